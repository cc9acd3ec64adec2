#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <thread>

#include "internal/dryrun/dry_run.h"
#include "internal/googleapi/call.h"
#include "internal/hashx/sha256.h"
#include "internal/httpx/curl_transport.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "testsupport/fake_google.h"

namespace vantor::googleapi {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeGoogle;

// A temporary file with the given content, removed at the end of the test.
class tempFile {
 public:
  explicit tempFile(const std::string& content) {
    char tmpl[] = "/tmp/googleapi_media_XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    path_ = tmpl;
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = write(fd, content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
  ~tempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 4099) % 256);
  return s;
}

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() {
    api.Sleep = [this](const ctx::Context&, ctx::Duration d) {
      sleeps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
      return errs::Error();
    };
  }

  FakeGoogle fake;
  Client api{httpx::Client(std::make_shared<httpx::CurlTransport>()), fake.BaseURL()};
  std::vector<std::chrono::milliseconds> sleeps;
  ctx::Context c;
};

TEST_F(UploadTest, SmallMediaGoesInOneMultipartRequest) {
  const std::string content = pattern(1000);
  tempFile file(content);
  fake.On("POST", "/upload/storage/v1/b/bkt/o").Reply(FakeGoogle::JSON(R"({"name":"reports/x.csv","size":"50"})"));

  Media media{file.path(), 100, 50, "text/csv", nullptr};
  auto got = api.Upload(c,
                        Call("storage.objects.insert")
                            .Path("bucket", "bkt")
                            .Query("name", "reports/x.csv")
                            .Body(*jsonx::Parse(R"({"name":"reports/x.csv"})")),
                        media);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(jsonx::Marshal(*got), R"({"name":"reports/x.csv","size":"50"})");

  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].RawQuery, "alt=json&name=reports%2Fx.csv&prettyPrint=false&uploadType=multipart");
  std::smatch m;
  std::string type = reqs[0].Header.Get("Content-Type");
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/related; boundary=([0-9a-f]{60})"))) << type;
  const std::string b = m[1];
  EXPECT_EQ(reqs[0].Body, "--" + b + "\r\nContent-Type: application/json\r\n\r\n{\"name\":\"reports/x.csv\"}\n\r\n--" +
                              b + "\r\nContent-Type: text/csv\r\n\r\n" + content.substr(100, 50) + "\r\n--" + b +
                              "--\r\n");
  EXPECT_EQ(reqs[0].Header.Get("Content-Length"), std::to_string(reqs[0].BodySize));

  // Without metadata and with an empty file: an empty JSON part and an empty media part.
  tempFile empty("");
  got = api.Upload(c, Call("androidpublisher.edits.bundles.upload").Path("packageName", "com.x").Path("editId", "e1"),
                   Media{empty.path(), 0, -1, "", nullptr});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  auto uploads = fake.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].Path, "/upload/androidpublisher/v3/applications/com.x/edits/e1/bundles");
  EXPECT_EQ(uploads[1].Metadata, "");
  EXPECT_EQ(uploads[1].MediaType, "application/octet-stream");
  EXPECT_EQ(uploads[1].Data, "");
}

TEST_F(UploadTest, LargeMediaGoesInResumableChunksAndAFailedChunkIsSentAgain) {
  constexpr int64_t kTotal = 20 << 20;
  const std::string content = pattern(kTotal);
  tempFile file(content);
  const std::string answer = R"({"versionCode":42,"sha256":")" + hashx::Sum256Hex(content) + R"("})";
  fake.On("POST", "/resumable/upload/androidpublisher/v3/applications/com.x/edits/e1/bundles")
      .Reply(FakeGoogle::JSON(answer));
  fake.FailChunk(1, FakeGoogle::Text(503, "busy"));

  std::vector<std::pair<int64_t, int64_t>> progress;
  Media media{file.path(), 0, -1, "application/octet-stream",
              [&](int64_t done, int64_t total) { progress.emplace_back(done, total); }};
  auto got = api.Upload(
      c, Call("androidpublisher.edits.bundles.upload").Path("packageName", "com.x").Path("editId", "e1"), media);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(jsonx::Marshal(*got), answer);

  auto uploads = fake.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].Protocol, "resumable");
  EXPECT_TRUE(uploads[0].Complete);
  EXPECT_EQ(uploads[0].Chunks, 2);
  EXPECT_EQ(uploads[0].DeclaredLength, kTotal);
  EXPECT_EQ(uploads[0].MediaType, "application/octet-stream");
  EXPECT_TRUE(uploads[0].Data == content);

  auto start = fake.RequestsTo("POST", "/resumable/upload/");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].RawQuery, "alt=json&prettyPrint=false&uploadType=resumable");
  EXPECT_EQ(start[0].Header.Get("X-Upload-Content-Type"), "application/octet-stream");
  std::vector<std::string> ranges;
  for (const auto& r : fake.RequestsTo("PUT", "/_fake/upload/")) ranges.push_back(r.Header.Get("Content-Range"));
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-16777215/20971520", "bytes 16777216-20971519/20971520",
                                              "bytes 16777216-20971519/20971520"}));
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1000ms}));
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{16 << 20, kTotal}, {kTotal, kTotal}}));
}

TEST_F(UploadTest, AnOpenFileIsSentAsOpenedWhateverBecomesOfItsPath) {
  // The caller opened, checked and measured the file; then the path is replaced. Both upload
  // forms send the opened bytes, a retried chunk included, and leave the caller's descriptor
  // open where it was.
  api.ChunkSize = 1000;
  const std::string opened = pattern(2500);
  tempFile file(opened);
  tempFile other(std::string(4000, 'x'));
  int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);
  ASSERT_EQ(std::rename(other.path().c_str(), file.path().c_str()), 0);
  fake.FailChunk(1, FakeGoogle::Text(503, "busy"));

  auto upload = [&](int64_t length) {
    return api.Upload(c, Call("androidpublisher.edits.apks.upload").Path("packageName", "p").Path("editId", "1"),
                      Media{.Path = file.path(), .Length = length, .ContentType = "application/zip", .Fd = fd});
  };
  ASSERT_TRUE(upload(-1).ok());   // 2500 bytes: resumable, the second chunk sent twice
  ASSERT_TRUE(upload(900).ok());  // the checked size: one multipart request
  auto uploads = fake.Uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].Protocol, "resumable");
  EXPECT_EQ(fake.ChunkRequests(), 4);
  EXPECT_TRUE(uploads[0].Data == opened);
  EXPECT_EQ(uploads[1].Protocol, "multipart");
  EXPECT_EQ(uploads[1].MediaType, "application/zip");
  EXPECT_TRUE(uploads[1].Data == opened.substr(0, 900));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7);
  ::close(fd);

  // A descriptor that is not open fails before anything is sent, named by the path.
  fake.ClearRequests();
  EXPECT_EQ(upload(-1).error().Message(), "dup " + file.path() + ": bad file descriptor");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(UploadTest, ChunkFailuresThatLastOrAreNotTransientEndTheUpload) {
  api.ChunkSize = 1000;
  tempFile file(pattern(2500));
  auto upload = [&] {
    return api.Upload(c, Call("androidpublisher.edits.apks.upload").Path("packageName", "p").Path("editId", "1"),
                      Media{file.path(), 0, -1, "application/vnd.android.package-archive", nullptr});
  };

  for (int i = 1; i <= 4; ++i) fake.FailChunk(i, FakeGoogle::GoogleError(500, "Backend Error", "backendError"));
  auto got = upload();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "googleapi: Error 500: Backend Error, backendError");
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms}));
  EXPECT_EQ(fake.ChunkRequests(), 5);

  sleeps.clear();
  fake.FailChunk(6, FakeGoogle::GoogleError(400, "Bad chunk"));
  got = upload();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "googleapi: Error 400: Bad chunk");
  EXPECT_TRUE(sleeps.empty());

  // A refused start sends no chunk.
  fake.On("POST", "/resumable/upload/androidpublisher/v3/applications/p/edits/1/apks")
      .Reply(FakeGoogle::GoogleError(403, "The caller does not have permission", "forbidden"));
  int before = fake.ChunkRequests();
  got = upload();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "googleapi: Error 403: The caller does not have permission, forbidden");
  EXPECT_EQ(fake.ChunkRequests(), before);
}

TEST_F(UploadTest, ASessionThatClaimsBytesNeverSentFailsTheUpload) {
  // Three chunks of 1000 bytes; the session answers one of them as if it held more.
  api.ChunkSize = 1000;
  tempFile file(pattern(3000));
  struct Case {
    const char* name;
    int chunk;  // the chunk answered so (0-based)
    FakeGoogle::Answer answer;
    std::string want;
  } cases[] = {
      {"complete after the first chunk", 0, FakeGoogle::JSON(R"({"versionCode":42})"),
       "googleapi: upload session answered 200 after only 1000 of 3000 bytes were sent"},
      {"created after the second chunk", 1, FakeGoogle::JSON(R"({"versionCode":42})", 201),
       "googleapi: upload session answered 201 after only 2000 of 3000 bytes were sent"},
      {"a Range past the file", 0, FakeGoogle::Empty(308).WithHeader("Range", "bytes=0-40000000"),
       R"(googleapi: upload session answered 308 with Range "bytes=0-40000000", past the 1000 bytes sent of 3000)"},
      {"a Range past the chunk", 1, FakeGoogle::Empty(308).WithHeader("Range", "bytes=0-2000"),
       R"(googleapi: upload session answered 308 with Range "bytes=0-2000", past the 2000 bytes sent of 3000)"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const int before = fake.ChunkRequests();
    fake.FailChunk(before + tc.chunk, tc.answer);
    auto got = api.Upload(c, Call("androidpublisher.edits.bundles.upload").Path("packageName", "p").Path("editId", "1"),
                          Media{file.path(), 0, -1, "", nullptr});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), tc.want);
    EXPECT_EQ(fake.ChunkRequests(), before + tc.chunk + 1);  // nothing sent after that answer
  }
  EXPECT_TRUE(sleeps.empty());
}

// Answers every request 200 with a body, without reading what the request carries.
class answerUnreadTransport : public httpx::Transport {
 public:
  explicit answerUnreadTransport(std::string body) : body_(std::move(body)) {}
  errs::Result<httpx::Response> RoundTrip(const ctx::Context&, httpx::Request& req) override {
    req.CloseBody();
    httpx::Response resp;
    resp.StatusCode = 200;
    resp.Body = httpx::StringBody(body_);
    return resp;
  }

 private:
  std::string body_;
};

TEST_F(UploadTest, TheDigestTheAnswerNamesMustBeTheMediasOwn) {
  const std::string content = pattern(2500);
  const std::string right = hashx::Sum256Hex(content), wrong = hashx::Sum256Hex("other bytes");
  tempFile file(content);
  const std::string mismatch = "the server stored other bytes than " + file.path() + ": SHA-256 ";
  struct Case {
    const char* name;
    bool bundle;         // a Bundle answer (sha256 at the top), else an Apk (binary.sha256)
    int64_t chunk_size;  // 1000: resumable; above the size: multipart
    std::string digest;  // "-": none named
    std::string want;    // "": the upload succeeds
  } cases[] = {
      {"bundle, multipart, its own digest", true, 1 << 20, right, ""},
      {"bundle, multipart, in capitals", true, 1 << 20, textx::ToUpper(right), ""},
      {"bundle, multipart, other bytes", true, 1 << 20, wrong, mismatch + wrong + ", expected " + right},
      {"bundle, resumable, its own digest", true, 1000, right, ""},
      {"bundle, resumable, other bytes", true, 1000, wrong, mismatch + wrong + ", expected " + right},
      {"apk, resumable, other bytes", false, 1000, wrong, mismatch + wrong + ", expected " + right},
      {"apk, multipart, not a digest", false, 1 << 20, "not-hex", mismatch + "\"not-hex\", expected " + right},
      {"apk, multipart, a token", false, 1 << 20, "ya29.a0AR-secret-token",
       mismatch + "\"<redacted>\", expected " + right},
      {"apk, multipart, its own digest", false, 1 << 20, right, ""},
      {"no digest named", true, 1000, "-", ""},
      {"an empty digest", false, 1000, "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    api.ChunkSize = tc.chunk_size;
    // A chunk sent again and a session that lost part of a chunk: bytes are read more than
    // once, and the digest takes each of them once.
    if (tc.chunk_size == 1000) {
      fake.FailChunk(fake.ChunkRequests() + 1, FakeGoogle::Text(503, "busy"));
      fake.FailChunk(fake.ChunkRequests() + 2, FakeGoogle::Empty(308).WithHeader("Range", "bytes=0-499"));
    }
    const std::string kind = tc.bundle ? "bundles" : "apks";
    std::string answer = R"({"versionCode":42)";
    if (tc.digest != "-") {
      const std::string named = R"("sha256":")" + tc.digest + R"(")";
      answer += tc.bundle ? "," + named : R"(,"binary":{)" + named + "}";
    }
    answer += "}";
    fake.On("POST", "/resumable/upload/androidpublisher/v3/applications/p/edits/1/" + kind)
        .Reply(FakeGoogle::JSON(answer));
    fake.On("POST", "/upload/androidpublisher/v3/applications/p/edits/1/" + kind).Reply(FakeGoogle::JSON(answer));
    auto got =
        api.Upload(c, Call("androidpublisher.edits." + kind + ".upload").Path("packageName", "p").Path("editId", "1"),
                   Media{file.path(), 0, -1, "", nullptr});
    if (tc.want.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(jsonx::Marshal(*got), answer);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), tc.want);
    }
    EXPECT_TRUE(fake.Uploads().back().Data == content);
  }

  // A transport that answers without reading the media: the digest reads what it did not see.
  const std::string own = hashx::Sum256Hex(content.substr(100, 2000));
  for (const std::string& digest : {own, wrong}) {
    Client unread{httpx::Client(std::make_shared<answerUnreadTransport>(R"({"sha256":")" + digest + R"("})")),
                  fake.BaseURL()};
    auto got =
        unread.Upload(c, Call("androidpublisher.internalappsharingartifacts.uploadbundle").Path("packageName", "p"),
                      Media{file.path(), 100, 2000, "", nullptr});
    if (digest == own) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), mismatch + wrong + ", expected " + own);
    }
  }
}

// A transport that does something to the media file before it passes the numbered request
// (0-based) on, while the upload is under way.
class changeFileTransport : public httpx::Transport {
 public:
  changeFileTransport(int at, std::function<void()> change) : at_(at), change_(std::move(change)) {}
  errs::Result<httpx::Response> RoundTrip(const ctx::Context& c, httpx::Request& req) override {
    if (seen_++ == at_) change_();
    return base_.RoundTrip(c, req);
  }

 private:
  httpx::CurlTransport base_;
  int at_;
  int seen_ = 0;
  std::function<void()> change_;
};

void appendTo(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The file is compared with the one the upload started from once its last byte is read: one
// that grew, was cut short, was written in place or, read by its path, was replaced fails the
// upload, naming the file and the change; an open file whose path is replaced is still the
// bytes that were sent. A change of its metadata alone (mode, owner, an extended attribute, a
// link added and removed) moves only its change time: the bytes are compared again and the
// upload stands, unless they were rewritten with the modification time put back.
TEST_F(UploadTest, AFileThatChangesWhileItIsUploadedFailsTheUpload) {
  const std::string content = pattern(2500);
  const std::string grown = "changed while it was uploaded: its size went from 2500 to 2510 bytes";
  const std::string cut = "changed while it was uploaded: its size went from 2500 to 1000 bytes";
  const std::string written = "changed while it was uploaded: it was written to";
  struct Case {
    const char* name;
    int64_t chunk_size;  // 1000: resumable, the change after the first chunk; else multipart
    bool open_file;      // sent from an open file, else by its path
    std::string change;  // "append", "write" (in place), "replace" (the path), "truncate", "chmod",
                         // "chown", "xattr", "link" (added and removed), "rewrite" (bytes already
                         // sent, the modification time put back)
    std::string want;    // after the path: "" for success
  } cases[] = {
      {"resumable, open file, grows", 1000, true, "append", grown},
      {"multipart, open file, grows", 1 << 20, true, "append", grown},
      {"resumable, by path, grows", 1000, false, "append", grown},
      {"resumable, open file, cut short", 1000, true, "truncate", cut},
      {"multipart, by path, cut short", 1 << 20, false, "truncate", cut},
      {"resumable, open file, written in place", 1000, true, "write", written},
      {"resumable, open file, rewritten with its time put back", 1000, true, "rewrite", written},
      {"resumable, by path, replaced", 1000, false, "replace",
       "changed while it was uploaded: it was replaced by another file"},
      {"resumable, open file, its path replaced", 1000, true, "replace", ""},
      {"resumable, open file, mode changed", 1000, true, "chmod", ""},
      {"multipart, by path, mode changed", 1 << 20, false, "chmod", ""},
      {"resumable, by path, owner set", 1000, false, "chown", ""},
      {"resumable, open file, extended attribute set", 1000, true, "xattr", ""},
      {"resumable, by path, link added and removed", 1000, false, "link", ""},
      {"multipart, open file, link added and removed", 1 << 20, true, "link", ""},
      {"multipart, open file, unchanged", 1 << 20, true, "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tempFile file(content);
    // An old modification time, so that a write in place shows whatever the clock's grain.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.path().c_str(), old, 0), 0);
    tempFile other(content);
    auto change = [&] {
      // Past the grain of the file system's clock, so that the change time moves.
      std::this_thread::sleep_for(20ms);
      if (tc.change == "append") appendTo(file.path(), "0123456789");
      if (tc.change == "write") {
        int fd = ::open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(fd, "x", 1, 2400), 1);
        ::close(fd);
      }
      if (tc.change == "replace") {
        ASSERT_EQ(std::rename(other.path().c_str(), file.path().c_str()), 0);
      }
      if (tc.change == "truncate") {
        ASSERT_EQ(::truncate(file.path().c_str(), 1000), 0);
      }
      if (tc.change == "rewrite") {
        int fd = ::open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_EQ(::pwrite(fd, "x", 1, 500), 1);
        ::close(fd);
        ASSERT_EQ(::utimensat(AT_FDCWD, file.path().c_str(), old, 0), 0);
      }
      if (tc.change == "chmod") {
        ASSERT_EQ(::chmod(file.path().c_str(), 0400), 0);
      }
      if (tc.change == "chown") {
        ASSERT_EQ(::chown(file.path().c_str(), ::getuid(), ::getgid()), 0);
      }
      if (tc.change == "xattr") {
        ASSERT_EQ(::setxattr(file.path().c_str(), "user.checked", "1", 1, 0), 0);
      }
      if (tc.change == "link") {
        const std::string link = file.path() + ".link";
        ASSERT_EQ(::link(file.path().c_str(), link.c_str()), 0);
        ASSERT_EQ(::unlink(link.c_str()), 0);
      }
    };
    const int at = tc.chunk_size == 1000 ? 2 : 0;  // the second chunk of three, or the one request
    Client api_changing{httpx::Client(std::make_shared<changeFileTransport>(at, change)), fake.BaseURL()};
    api_changing.ChunkSize = tc.chunk_size;
    int fd = tc.open_file ? ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC) : -1;
    auto got = api_changing.Upload(
        c, Call("androidpublisher.edits.bundles.upload").Path("packageName", "p").Path("editId", "1"),
        Media{.Path = file.path(), .Length = tc.open_file ? 2500 : -1, .Fd = fd});
    if (fd >= 0) ::close(fd);
    if (tc.want.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
      EXPECT_TRUE(fake.Uploads().back().Data == content);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), file.path() + " " + tc.want);
    }
  }
}

// A file opened whole that has another size when its upload starts changed after it was
// opened: nothing is sent. A stretch of a file (not the whole) is sent as asked.
TEST_F(UploadTest, AWholeFileThatChangedBeforeItsUploadSendsNothing) {
  tempFile file(pattern(2500));
  int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  appendTo(file.path(), "0123456789");
  const size_t before = fake.Uploads().size();
  const Call call = Call("androidpublisher.edits.bundles.upload").Path("packageName", "p").Path("editId", "1");
  auto got = api.Upload(c, call, Media{.Path = file.path(), .Length = 2500, .Fd = fd, .WholeFile = true});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(),
            file.path() + " changed while it was uploaded: its size went from 2500 to 2510 bytes");
  EXPECT_EQ(fake.Uploads().size(), before);
  EXPECT_TRUE(api.Upload(c, call, Media{.Path = file.path(), .Length = 2500, .Fd = fd}).ok());
  ::close(fd);
}

// An answer whose digest member is not text cannot name the media's digest; a null one names
// none.
TEST_F(UploadTest, ADigestThatIsNotTextFailsTheCheck) {
  const std::string content = pattern(100);
  tempFile file(content);
  const std::string mismatch = "the server stored other bytes than " + file.path() + ": SHA-256 ";
  const std::string own = hashx::Sum256Hex(content);
  const std::pair<std::string, std::string> cases[] = {
      {"12345", mismatch + "12345, expected " + own},
      {"true", mismatch + "\"true\", expected " + own},
      {R"({"hex":")" + own + R"("})", mismatch + R"("{\"hex\":\")" + own + R"(\"}", expected )" + own},
      {"[\"" + own + "\"]", mismatch + R"("[\")" + own + R"(\"]", expected )" + own},
      {"null", ""},
  };
  for (const auto& [digest, want] : cases) {
    SCOPED_TRACE(digest);
    fake.On("POST", "/upload/androidpublisher/v3/applications/p/edits/1/bundles")
        .Reply(FakeGoogle::JSON(R"({"versionCode":42,"sha256":)" + digest + "}"));
    auto got = api.Upload(c, Call("androidpublisher.edits.bundles.upload").Path("packageName", "p").Path("editId", "1"),
                          Media{file.path(), 0, -1, "", nullptr});
    if (want.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(), want);
    }
  }
}

TEST_F(UploadTest, DryRunAnswersTheResumableStartAndSendsNoChunk) {
  auto out = std::make_shared<iox::StringWriter>();
  api.HTTP.Transport = std::make_shared<dryrun::DryRunTransport>(std::make_shared<httpx::CurlTransport>(), out);
  api.ChunkSize = 1000;
  tempFile file(pattern(2500));

  auto got = api.Upload(c, Call("storage.objects.insert").Path("bucket", "bkt").Body(*jsonx::Parse(R"({"name":"x"})")),
                        Media{file.path(), 0, -1, "text/csv", nullptr});
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(jsonx::Marshal(*got), "{}");
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_EQ(out->str(), "[DRY RUN] POST " + fake.BaseURL() +
                            "resumable/upload/storage/v1/b/bkt/o?alt=json&prettyPrint=false&uploadType=resumable\n"
                            "[DRY RUN] Body: {\"name\":\"x\"}\n[DRY RUN] No changes were made.\n");
}

TEST_F(UploadTest, RefusesMethodsWithoutMediaAndMissingFiles) {
  tempFile file("x");
  EXPECT_EQ(api.Upload(c, Call("androidpublisher.edits.delete").Path("packageName", "p").Path("editId", "1"),
                       Media{file.path(), 0, -1, "", nullptr})
                .error()
                .Message(),
            "googleapi: androidpublisher.edits.delete does not support media upload");
  EXPECT_EQ(api.Upload(c, Call("androidpublisher.edits.bundles.upload").Path("packageName", "p").Path("editId", "1"),
                       Media{"/nonexistent/app.aab", 0, -1, "", nullptr})
                .error()
                .Message(),
            "stat /nonexistent/app.aab: no such file or directory");
}

}  // namespace
}  // namespace vantor::googleapi
