// Media upload: one multipart/related request for small media, a resumable session sent in
// chunks for large media. The media is streamed from its file region; nothing holds it whole.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <functional>
#include <mutex>

#include "internal/googleapi/call.h"
#include "internal/googleapi/error.h"
#include "internal/hashx/beside.h"
#include "internal/hashx/random.h"
#include "internal/hashx/sha256.h"
#include "internal/jsonx/encode.h"
#include "internal/redact/redact.h"
#include "internal/textx/format.h"

namespace vantor::googleapi {

namespace {

constexpr ctx::Duration kMaxChunkRetryDelay = std::chrono::seconds(30);

// A multipart boundary: 30 random bytes in hexadecimal.
errs::Result<std::string> randomBoundary() {
  auto b = hashx::RandomHex(30);
  if (!b) return errs::Errorf("googleapi: multipart boundary: %w", b.error());
  return b;
}

std::string mediaType(const Media& media) {
  return media.ContentType.empty() ? std::string("application/octet-stream") : media.ContentType;
}

// The metadata part: the call's body as one JSON line, or nothing.
std::string metadataJSON(const Call& call) { return call.body() ? jsonx::EncodeLine(*call.body()) : std::string(); }

// "bytes=0-16777215" -> 16777216 (the offset of the next byte to send).
std::optional<int64_t> nextOffsetFromRange(std::string_view range) {
  constexpr std::string_view kPrefix = "bytes=";
  if (!textx::HasPrefix(range, kPrefix)) return std::nullopt;
  range.remove_prefix(kPrefix.size());
  size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view last = range.substr(dash + 1);
  int64_t end = 0;
  auto [ptr, ec] = std::from_chars(last.data(), last.data() + last.size(), end);
  if (ec != std::errc() || ptr != last.data() + last.size() || end < 0) return std::nullopt;
  return end + 1;
}

// Where the answer of an upload names the SHA-256 of the bytes the server stored, by the
// method's answer schema (a bundle or an internal-sharing artifact at the top, an APK in its
// binary, an image in the image); empty where the answer names none.
std::vector<std::string_view> storedDigestPath(std::string_view response_type) {
  if (response_type == "Bundle" || response_type == "InternalAppSharingArtifact") return {"sha256"};
  if (response_type == "Apk") return {"binary", "sha256"};
  if (response_type == "ImagesUploadResponse") return {"image", "sha256"};
  return {};
}

// A digest an answer named, as a failure shows it: hexadecimal digits as they are; anything
// else quoted, cleared of credentials and cut at 100 bytes, since the server wrote it.
std::string shownDigest(const std::string& named) {
  if (std::all_of(named.begin(), named.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); }) &&
      named.size() <= 128) {
    return named;
  }
  std::string cleared = redact::RedactSentCredentials(redact::RedactCredentialsInText(named));
  if (cleared.size() > 100) cleared = cleared.substr(0, 100) + "...";
  return textx::Quote(cleared);
}

// What the upload compares of its file: where it is, how long it is and when it changed.
struct fileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  nlink_t links = 0;
  struct timespec modified {};
  struct timespec changed {};
};

fileStamp stampOf(const struct stat& st) {
  return fileStamp{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size), st.st_nlink, st.st_mtim, st.st_ctim};
}

// The stat of the open file, or of the path when there is none; a failure is a path error.
errs::Error statMedia(const std::string& path, const httpx::SharedFile& file, struct stat* st) {
  if (file ? ::fstat(file->get(), st) == 0 : ::stat(path.c_str(), st) == 0) return {};
  return errs::NewPathError("stat", path, errno);
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// How the file changed between two stamps; empty when it did not, or when only its change
// time moved, which *metadata_moved then says. A file read by its path is another file once
// the path names another one. A change time that moved alone follows a change of the file's
// metadata (its mode, owner, extended attributes, a name added or removed, its path replaced
// while it is open), which says nothing of its bytes: those are then compared with what was
// sent.
std::string describeChange(const fileStamp& before, const fileStamp& after, bool by_path, bool* metadata_moved) {
  if (by_path && (before.dev != after.dev || before.ino != after.ino)) return "it was replaced by another file";
  if (before.size != after.size) return textx::Sprintf("its size went from %d to %d bytes", before.size, after.size);
  if (!sameTime(before.modified, after.modified)) return "it was written to";
  if (!sameTime(before.changed, after.changed) || before.links != after.links) *metadata_moved = true;
  return {};
}

// What a change of content is called once the bytes were compared.
constexpr const char* kWrittenTo = "it was written to";

// The file as the upload found it at its start, and the check, once the last byte of the media
// has been read for sending, that it is still that file: a file that grows or is written while
// it is uploaded would otherwise be sent as a mix, or as the first bytes of something longer.
class fileWatch {
 public:
  fileWatch(std::string path, httpx::SharedFile file, fileStamp start)
      : path_(std::move(path)), file_(std::move(file)), start_(start) {}

  int64_t StartSize() const { return start_.size; }
  void SetLength(int64_t length) { length_ = length; }
  int64_t Length() const { return length_; }

  // The last byte of the media has been read (again, for a chunk sent once more): compares
  // the file with its start. A change found is kept for the answer.
  void LastByteRead() {
    std::lock_guard<std::mutex> lock(mu_);
    last_read_ = true;
    if (!changed_) changed_ = compare();
  }

  // A body found the file ending before the bytes it was to send: the change that cut it
  // short, or nothing when the file shows none.
  errs::Error EndedEarly() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!changed_) changed_ = compare();
    return changed_;
  }

  // Nothing when the file was unchanged each time its last byte was read, or now, when no
  // body has read that far.
  errs::Error Check() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!last_read_ && !changed_) changed_ = compare();
    return changed_;
  }

  // The change a comparison has found so far, without comparing again.
  errs::Error Found() {
    std::lock_guard<std::mutex> lock(mu_);
    return changed_;
  }

  // Whether a comparison found the change time moved with nothing else: the bytes then tell.
  bool MetadataMoved() {
    std::lock_guard<std::mutex> lock(mu_);
    return metadata_moved_;
  }

  // "<path> changed while it was uploaded: <how>".
  errs::Error Changed(std::string_view how) const {
    return errs::Errorf("%s changed while it was uploaded: %s", path_, how);
  }

 private:
  // Under mu_.
  errs::Error compare() {
    struct stat st {};
    if (auto err = statMedia(path_, file_, &st)) return errs::Errorf("%s changed while it was uploaded: %w", path_, err);
    const std::string how = describeChange(start_, stampOf(st), !file_, &metadata_moved_);
    if (how.empty()) return {};
    return Changed(how);
  }

  std::string path_;
  httpx::SharedFile file_;  // null: the file is read by its path
  fileStamp start_;
  int64_t length_ = 0;
  std::mutex mu_;
  bool last_read_ = false;
  bool metadata_moved_ = false;
  errs::Error changed_;
};

// A body over the stretch [at, end) of the media that hands every byte it reads to the
// upload's digest, at its place in the media, and compares the file with its start when the
// last byte of the media has been read. A file that ends before the stretch does fails the
// body with the change that cut it short, which names the file.
class mediaTapBody : public httpx::Body {
 public:
  mediaTapBody(httpx::BodyPtr inner, std::shared_ptr<hashx::SHA256Beside> digest, std::shared_ptr<fileWatch> watch,
               int64_t at, int64_t end)
      : inner_(std::move(inner)), digest_(std::move(digest)), watch_(std::move(watch)), at_(at), end_(end) {}
  errs::Result<size_t> Read(char* p, size_t n) override {
    auto got = inner_->Read(p, n);
    if (got.ok() && *got > 0) {
      digest_->WriteAt(at_, p, *got);
      at_ += static_cast<int64_t>(*got);
      if (at_ == watch_->Length()) watch_->LastByteRead();
    } else if (got.ok() && n > 0 && at_ < end_) {
      if (auto err = watch_->EndedEarly()) return err;
    }
    return got;
  }
  errs::Error Close() override { return inner_->Close(); }

 private:
  httpx::BodyPtr inner_;
  std::shared_ptr<hashx::SHA256Beside> digest_;
  std::shared_ptr<fileWatch> watch_;
  int64_t at_;   // the media offset of the next byte read
  int64_t end_;  // the media offset the stretch ends at
};

bool isResumeIncomplete(const httpx::Response& resp) {
  return resp.StatusCode == 308 || resp.Header.Get("X-Http-Status-Code-Override") == "308";
}

bool isTransientStatus(int status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

// A chunk that failed on the way (a network failure or a connection closed early) is worth
// sending again; the context ending, or a file that cannot be read, is not.
bool isTransientFailure(const ctx::Context& c, const errs::Error& err) {
  if (c.Done()) return false;
  return errs::As<httpx::NetError>(err) != nullptr || errs::Is(err, httpx::ErrUnexpectedEOF());
}

}  // namespace

// Where the media bytes come from: Path opened anew for each request, or one duplicate of
// the caller's open file shared by every request of the upload.
//
// Every body read from the source feeds the digest of the media, computed beside the sending
// (hashx::SHA256Beside). When the method's answer names the SHA-256 of what the server
// stored, CheckStored compares the two once the answer is there. Every body also watches for
// its last media byte: the file is then compared with the one the upload started from, and
// CheckUnchanged fails the upload when it changed; when only its change time moved, the file
// is read again and compared with the digest of what was sent.
class Client::mediaSource {
 public:
  // Duplicates media.Fd when it is set, and notes the file as it is now; failures are path
  // errors with media.Path.
  static errs::Result<mediaSource> Open(const Media& media, std::string_view response_type) {
    mediaSource src;
    src.path_ = media.Path;
    src.media_offset_ = media.Offset;
    src.digest_path_ = storedDigestPath(response_type);
    src.digest_ = std::make_shared<hashx::SHA256Beside>();
    if (media.Fd >= 0) {
      int fd = ::fcntl(media.Fd, F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return errs::NewPathError("dup", media.Path, errno);
      src.file_ = std::make_shared<const iox::UniqueFd>(fd);
    }
    struct stat st {};
    if (auto err = statMedia(src.path_, src.file_, &st)) return err;
    src.watch_ = std::make_shared<fileWatch>(src.path_, src.file_, stampOf(st));
    return src;
  }

  // The bytes from offset to the end of the file, as it was when the source was opened.
  int64_t SizeFrom(int64_t offset) const { return std::max<int64_t>(0, watch_->StartSize() - offset); }

  // The number of media bytes the upload sends, whose last one sets off the comparison.
  void SetLength(int64_t length) const { watch_->SetLength(length); }

  // Nothing when the file is the one the upload started from; otherwise "<path> changed while
  // it was uploaded: <how>". Compared when the last media byte was read, or now when no body
  // read that far (a transport that answered without reading it). When only the file's
  // change time moved, its length bytes of media are read again: other bytes than the ones
  // sent fail as "it was written to".
  errs::Error CheckUnchanged(const ctx::Context& c, int64_t length) const {
    if (auto err = watch_->Check()) return err;
    if (!watch_->MetadataMoved()) return {};
    auto sent = sentDigest(c, length);
    if (!sent.ok()) return sent.error();
    auto now = plainRegion(media_offset_, length);
    if (!now.ok()) return errs::Errorf("%s changed while it was uploaded: %w", path_, now.error());
    hashx::SHA256 sha;
    errs::Error read = readAll(c, **now, [&](std::string_view piece) { sha.Update(piece); });
    (void)(*now)->Close();  // read-only: nothing to lose
    if (c.Done()) return c.Err();
    if (read) return errs::Errorf("%s changed while it was uploaded: %w", path_, read);
    if (sha.HexSum() != *sent) return watch_->Changed(kWrittenTo);
    return {};
  }

  // A request that failed while its body was read: the change of the file a body found on
  // the way (a file cut short ends the body with it), which the transport's words for the
  // failure would hide; nothing when none was found.
  errs::Error ChangeFound() const { return watch_->Found(); }

  // A body over length bytes from offset, feeding the digest.
  errs::Result<httpx::BodyPtr> Region(int64_t offset, int64_t length) const {
    auto body = plainRegion(offset, length);
    if (!body.ok()) return body;
    return tap(*body, offset, length);
  }

  // Asks the system to start reading length bytes from offset into its cache, so that the
  // next chunk is at hand when the one in flight is answered. Only a hint: nothing is held.
  void Prefetch(int64_t offset, int64_t length) const {
    if (file_ && length > 0) (void)::posix_fadvise(file_->get(), offset, length, POSIX_FADV_WILLNEED);
  }

  // Gives req a body over length bytes from offset, which its replays read again; each of them
  // feeds the digest.
  errs::Error SetBody(httpx::Request& req, int64_t offset, int64_t length) const {
    errs::Error err = file_ ? httpx::SetBodyFileRegion(req, file_, path_, offset, length)
                            : httpx::SetBodyFileRegion(req, path_, offset, length);
    if (err || !req.HasBody()) return err;
    req.Body = tap(req.Body, offset, length);
    req.GetBody = [replay = std::move(req.GetBody), src = *this, offset, length]() -> errs::Result<httpx::BodyPtr> {
      auto body = replay();
      if (!body.ok()) return body;
      return src.tap(*body, offset, length);
    };
    return {};
  }

  // Nothing when the answer names no SHA-256 of the stored bytes, or names the one of the
  // length bytes of media; otherwise "the server stored other bytes than <path>: SHA-256
  // <answered>, expected <local>". Bytes the sending did not read (a transport that answered
  // without reading the whole body) are read for the digest here.
  errs::Error CheckStored(const ctx::Context& c, const jsonx::Value& answer, int64_t length) const {
    if (digest_path_.empty()) return {};
    const jsonx::Value* named = &answer;
    for (std::string_view member : digest_path_) {
      named = named->Find(member);
      if (!named) return {};
    }
    // A digest in another form than text cannot be the media's: it fails as other bytes do.
    if (named->is_null() || (named->is_string() && named->string_value().empty())) return {};
    auto sent = sentDigest(c, length);
    if (!sent.ok()) return sent.error();
    const std::string& want = *sent;
    const std::string got = named->is_string() ? named->string_value() : jsonx::Marshal(*named);
    if (named->is_string() && textx::ToLower(got) == want) return {};
    return errs::Errorf("the server stored other bytes than %s: SHA-256 %s, expected %s", path_, shownDigest(got),
                        want);
  }

 private:
  // Reads the body to its end in pieces of at most 1 MiB, handing each to consume; stops when
  // the context ends.
  static errs::Error readAll(const ctx::Context& c, httpx::Body& body,
                             const std::function<void(std::string_view)>& consume) {
    std::string piece(size_t{1} << 20, '\0');
    for (;;) {
      if (c.Done()) return c.Err();
      auto got = body.Read(piece.data(), piece.size());
      if (!got.ok()) return got.error();
      if (*got == 0) return {};
      consume(std::string_view(piece.data(), *got));
    }
  }

  // The digest of the length bytes of media sent. Bytes the sending did not read (a transport
  // that answered without reading the whole body) are read for it here.
  errs::Result<std::string> sentDigest(const ctx::Context& c, int64_t length) const {
    if (const int64_t taken = digest_->Taken(); taken < length) {
      auto rest = Region(media_offset_ + taken, length - taken);  // feeds the digest as it is read
      if (!rest.ok()) return rest.error();
      errs::Error read = readAll(c, **rest, [](std::string_view) {});
      (void)(*rest)->Close();  // read-only: nothing to lose
      if (read) return read;
    }
    return digest_->HexSum();
  }

  errs::Result<httpx::BodyPtr> plainRegion(int64_t offset, int64_t length) const {
    if (!file_) return httpx::OpenFileRegion(path_, offset, length);
    return httpx::FileRegion(file_, path_, offset, length);
  }
  // body (length bytes read from the file offset) feeding the digest and the watch.
  httpx::BodyPtr tap(httpx::BodyPtr body, int64_t offset, int64_t length) const {
    return std::make_shared<mediaTapBody>(std::move(body), digest_, watch_, offset - media_offset_,
                                          offset - media_offset_ + length);
  }

  std::string path_;
  httpx::SharedFile file_;  // null: the path is opened for each body
  int64_t media_offset_ = 0;
  std::vector<std::string_view> digest_path_;  // empty: the answers name no digest
  std::shared_ptr<hashx::SHA256Beside> digest_;
  std::shared_ptr<fileWatch> watch_;
};

errs::Result<jsonx::Value> Client::Upload(const ctx::Context& c, const Call& call, const Media& media) const {
  const MethodDescriptor* m = call.method();
  if (!m) return errs::Errorf("googleapi: unknown method %q", call.method_id());
  if (!m->SupportsMediaUpload || (m->SimpleUploadPath.empty() && m->ResumableUploadPath.empty())) {
    return errs::Errorf("googleapi: %s does not support media upload", m->ID);
  }
  if (auto err = checkPathValues(c, call)) return err;
  auto source = mediaSource::Open(media, m->ResponseType);
  if (!source) return source.error();
  const int64_t length = media.Length >= 0 ? media.Length : source->SizeFrom(media.Offset);
  if (media.WholeFile && media.Offset == 0 && length != source->SizeFrom(0)) {
    return errs::Errorf("%s changed while it was uploaded: its size went from %d to %d bytes", media.Path, length,
                        source->SizeFrom(0));
  }
  source->SetLength(length);
  const int64_t chunk = ChunkSize > 0 ? ChunkSize : kDefaultChunkSize;
  if (length < chunk) return uploadMultipart(c, call, media, *source, length);
  return uploadResumable(c, call, media, *source, length);
}

errs::Result<jsonx::Value> Client::uploadMultipart(const ctx::Context& c, const Call& call, const Media& media,
                                                   const mediaSource& source, int64_t length) const {
  const MethodDescriptor& m = *call.method();
  std::string_view path = m.SimpleUploadPath.empty() ? m.ResumableUploadPath : m.SimpleUploadPath;
  auto req = buildRequest(call, "json", path, "multipart");
  if (!req) return req.error();
  auto boundary = randomBoundary();
  if (!boundary) return boundary.error();

  // The multipart layout: the JSON part, then the media part, each with its
  // Content-Type, then the closing delimiter.
  auto head = std::make_shared<const std::string>("--" + *boundary + "\r\nContent-Type: application/json\r\n\r\n" +
                                                  metadataJSON(call) + "\r\n--" + *boundary +
                                                  "\r\nContent-Type: " + mediaType(media) + "\r\n\r\n");
  auto tail = std::make_shared<const std::string>("\r\n--" + *boundary + "--\r\n");
  const int64_t offset = media.Offset;
  httpx::GetBodyFunc make_body = [head, tail, source, offset, length]() -> errs::Result<httpx::BodyPtr> {
    std::vector<httpx::BodyPtr> parts{httpx::SharedBytesBody(head)};
    if (length > 0) {
      auto region = source.Region(offset, length);
      if (!region) return region.error();
      parts.push_back(*region);
    }
    parts.push_back(httpx::SharedBytesBody(tail));
    return httpx::MultiBody(std::move(parts));
  };
  auto body = make_body();
  if (!body) return body.error();
  req->Body = *body;
  req->ContentLength = static_cast<int64_t>(head->size() + tail->size()) + length;
  req->GetBody = std::move(make_body);
  req->Header.Set("Content-Type", "multipart/related; boundary=" + *boundary);

  auto resp = roundTrip(c, std::move(*req));
  if (!resp) {
    if (auto changed = source.ChangeFound()) return changed;
    return resp.error();
  }
  if (auto err = CheckResponse(*resp)) return err;
  auto result = decodeAnswer(m, *resp);
  if (!result.ok()) return result;
  if (auto err = source.CheckUnchanged(c, length)) return err;
  if (auto err = source.CheckStored(c, *result, length)) return err;
  if (media.Progress) media.Progress(length, length);
  return result;
}

errs::Result<jsonx::Value> Client::uploadResumable(const ctx::Context& c, const Call& call, const Media& media,
                                                   const mediaSource& source, int64_t length) const {
  const MethodDescriptor& m = *call.method();
  std::string_view path = m.ResumableUploadPath.empty() ? m.SimpleUploadPath : m.ResumableUploadPath;
  auto start = buildRequest(call, "json", path, "resumable");
  if (!start) return start.error();
  const std::string media_type = mediaType(media);
  // The session is opened with the metadata alone; the media follows in chunks.
  start->Header.Set("Content-Type", "application/json");
  start->Header.Set("X-Upload-Content-Type", media_type);
  start->Header.Set("X-Upload-Content-Length", std::to_string(length));
  const urlx::URL start_url = start->URL;

  auto opened = roundTrip(c, std::move(*start));
  if (!opened) return opened.error();
  if (auto err = CheckResponse(*opened)) return err;
  std::string location = opened->Header.Get("Location");
  if (location.empty()) {
    // Under --dry-run the dry-run layer answers the opening POST itself (200, "{}", no
    // Location): there is no session to send chunks to, nothing is uploaded, and the upload
    // returns that empty result like any other write answered by the dry run.
    return decodeAnswer(m, *opened);
  }
  (void)opened->Body->Close();  // only its Location header is used
  auto session = start_url.Parse(location);
  if (!session) return errs::Errorf("googleapi: invalid upload session URL %q: %w", location, session.error());
  // The session URL is the upload's own credential: on another origin than the API's, the
  // chunks go there without the client's (an access token, an API key).
  const bool session_elsewhere = !httpx::SameOrigin(start_url, *session);

  const int64_t chunk = ChunkSize > 0 ? ChunkSize : kDefaultChunkSize;
  const int attempts_per_chunk = std::max(1, ChunkAttempts);
  int64_t offset = 0;
  int64_t sent = 0;  // the end of the furthest chunk the session answered
  int failures = 0;  // failed attempts at the current offset

  // Waits before the next attempt at the same offset; a failure when the attempts are spent
  // or the context ends.
  auto backOff = [&]() -> errs::Error {
    ctx::Duration delay = ChunkRetryDelay;
    for (int i = 1; i < failures && delay < kMaxChunkRetryDelay; ++i) delay *= 2;
    delay = std::min(delay, kMaxChunkRetryDelay);
    return Sleep ? Sleep(c, delay) : c.Sleep(delay);
  };

  for (;;) {
    const int64_t n = std::min(chunk, length - offset);
    httpx::Request put;
    put.Method = "PUT";
    put.URL = *session;
    put.CrossOrigin = session_elsewhere;
    put.Header.Set("User-Agent", UserAgent);
    put.Header.Set("Content-Type", media_type);
    put.Header.Set("Content-Range", textx::Sprintf("bytes %d-%d/%d", offset, offset + n - 1, length));
    if (auto err = source.SetBody(put, media.Offset + offset, n)) return err;
    source.Prefetch(media.Offset + offset + n, std::min(chunk, length - offset - n));

    auto resp = roundTrip(c, std::move(put));
    if (!resp) {
      if (auto changed = source.ChangeFound()) return changed;
      if (!isTransientFailure(c, resp.error()) || ++failures >= attempts_per_chunk) return resp.error();
      if (auto err = backOff()) return err;
      continue;
    }
    // An answer to the chunk: the session has seen at most the bytes up to its end.
    sent = std::max(sent, offset + n);
    if (isResumeIncomplete(*resp)) {
      std::string range = resp->Header.Get("Range");
      (void)resp->Body->Close();  // only its Range header is used
      int64_t next = 0;           // no Range: nothing of the upload is stored yet
      if (!range.empty()) {
        auto parsed = nextOffsetFromRange(range);
        if (!parsed) return errs::Errorf("googleapi: upload session answered with an invalid Range header %q", range);
        // Bytes that were never sent cannot be stored: the session is not this upload's.
        if (*parsed > sent) {
          return errs::Errorf("googleapi: upload session answered 308 with Range %q, past the %d bytes sent of %d",
                              range, sent, length);
        }
        next = *parsed;
      }
      if (next > offset) {
        offset = next;
        failures = 0;
        if (media.Progress) media.Progress(offset, length);
        if (offset < length) continue;
        return errs::Errorf("googleapi: upload session stored all %d bytes but did not complete the upload", length);
      }
      // No progress: the chunk counts as failed and is sent again from what is stored.
      offset = next;
      if (++failures >= attempts_per_chunk) {
        return errs::Errorf("googleapi: upload session stopped storing data at byte %d of %d", offset, length);
      }
      if (auto err = backOff()) return err;
      continue;
    }
    if (resp->StatusCode >= 200 && resp->StatusCode <= 299) {
      // Complete on a chunk before the last one: the server cannot hold the file.
      if (offset + n < length) {
        (void)resp->Body->Close();
        return errs::Errorf("googleapi: upload session answered %d after only %d of %d bytes were sent",
                            resp->StatusCode, offset + n, length);
      }
      auto result = decodeAnswer(m, *resp);
      if (!result.ok()) return result;
      if (auto err = source.CheckUnchanged(c, length)) return err;
      if (auto err = source.CheckStored(c, *result, length)) return err;
      if (media.Progress) media.Progress(length, length);
      return result;
    }
    if (isTransientStatus(resp->StatusCode) && ++failures < attempts_per_chunk) {
      (void)resp->Body->Close();  // dropped for the retry
      if (auto err = backOff()) return err;
      continue;
    }
    return CheckResponse(*resp);
  }
}

}  // namespace vantor::googleapi
