#include "internal/cli/reports/reports.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/cli/runtime/runtime.h"
#include "internal/gcsclient/service.h"
#include "internal/httpx/curl_transport.h"
#include "internal/jsonx/encode.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/textx/format.h"
#include "internal/zipx/ziptest.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_google.h"
#include "testsupport/scoped.h"

namespace vantor::cli::reports {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FakeGoogle;
using testsupport::RunResult;

TEST(ReportsHelpers, MonthsBucketsAndRanges) {
  EXPECT_FALSE(validateMonth("2024-01", "from"));
  EXPECT_FALSE(validateMonth("1999-12", "to"));
  for (const char* bad : {"2024-13", "2024-00", "2024-1", " 2024-01", "2024-01 ", "24-01", "2024/01", "2024-01\n"}) {
    EXPECT_EQ(validateMonth(bad, "from").Message(), "--from must be in YYYY-MM format (got " + jsonx::Quote(bad) + ")");
  }

  EXPECT_EQ(parseBucket("gs://my-bucket/some/path"), "my-bucket");
  EXPECT_EQ(parseBucket("  gs://my-bucket "), "my-bucket");
  EXPECT_EQ(parseBucket(" 123 "), "pubsite_prod_rev_123");
  EXPECT_EQ(parseBucket("GS://b/x"), "pubsite_prod_rev_GS://b/x");

  struct Case {
    const char* name;
    const char* from;
    const char* to;
    bool want;
  };
  const Case cases[] = {
      {"earnings/earnings_202401_123.zip", "2024-01", "", true},
      {"earnings/earnings_202401_123.zip", "", "2024-01", true},
      {"earnings/earnings_202401_123.zip", "2024-02", "", false},
      {"earnings/earnings_202401_123.zip", "2023-12", "2024-01", true},
      {"earnings/earnings_202402_123.zip", "2023-12", "2024-01", false},
      {"earnings/readme.txt", "2024-01", "2024-01", true},
      {"earnings/earnings_202401.zip", "", "", true},
      // The first "20" and four digits decide, even inside an identifier.
      {"earnings/id2099991_202401.zip", "2024-01", "2024-01", false},
      {"earnings/x20240.zip", "2024-01", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesDateRange(c.name, c.from, c.to), c.want) << c.name;
}

// One listed object as the storage API writes it.
std::string object(const std::string& name, size_t size) {
  return R"({"kind":"storage#object","name":")" + name + R"(","size":")" + std::to_string(size) +
         R"(","updated":"2024-02-03T04:05:06.789Z"})";
}

std::string listing(const std::vector<std::string>& objects) {
  std::string body = R"({"kind":"storage#objects","items":[)";
  for (size_t i = 0; i < objects.size(); ++i) body += (i ? "," : "") + objects[i];
  return body + "]}";
}

// The path of a media download of bucket/object.
std::string mediaPath(const std::string& bucket, std::string object) {
  std::string escaped;
  for (char ch : object) escaped += ch == '/' ? std::string("%2F") : std::string(1, ch);
  return "/b/" + bucket + "/o/" + escaped;
}

// A zipped report as the storage holds it: a ZIP archive of one CSV file.
std::string zipped(const std::string& csv) { return zipx::ziptest::Build({{.name = "report.csv", .data = csv}}); }

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ReportsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.UseServiceAccount(fake_);
    env_.env.Set("VANTOR_TEST_GCS_BASE_URL", fake_.BaseURL());
    env_.env.Set("VANTOR_MAX_RETRIES", "0");
    env_.env.Unset("VANTOR_DEFAULT_OUTPUT");
    out_ = dir_.Join("out");
  }

  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "reports");
    return runner_.Run(args);
  }

  size_t storageRequests() const { return fake_.RequestsTo("", "/b/").size(); }

  testsupport::ScopedMode mode_{testsupport::kStandalone};
  playclient::clienttest::ClientEnv env_;
  FakeGoogle fake_;
  testsupport::TempDir dir_{"vantor-reports"};
  testsupport::CommandRunner runner_;
  std::string out_;
};

TEST_F(ReportsCommandTest, ListsSelectByPackageAndMonth) {
  const std::string bucket = "pubsite_prod_rev_123";
  fake_.On("GET", "/b/" + bucket + "/o").Handle([](const FakeGoogle::Request& r) {
    const std::string prefix = r.Query.Get("prefix");
    if (prefix != "stats/installs/") return FakeGoogle::JSON(R"({"kind":"storage#objects"})");
    return FakeGoogle::JSON(listing({object("stats/installs/installs_com.app_202401_overview.csv", 10),
                                     object("stats/installs/installs_com.app.pro_202402_overview.csv", 11),
                                     object("stats/installs/installs_com.other_202401_overview.csv", 12),
                                     object("stats/installs/installs_com.app_202312_overview.csv", 13)}));
  });

  RunResult r = Run({"stats", "list", "--bucket-id", " 123 ", "--package", "com.app", "--from", "2024-01"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      R"({"bucket":"pubsite_prod_rev_123","reports":[)"
      R"({"name":"stats/installs/installs_com.app_202401_overview.csv","size":10,"updated":"2024-02-03T04:05:06.789Z"},)"
      R"({"name":"stats/installs/installs_com.app.pro_202402_overview.csv","size":11,"updated":"2024-02-03T04:05:06.789Z"}]})"
      "\n");
  // Every statistics prefix, in order.
  std::vector<std::string> prefixes;
  for (const auto& req : fake_.RequestsTo("GET", "/b/")) prefixes.push_back(req.Query.Get("prefix"));
  EXPECT_EQ(prefixes, (std::vector<std::string>{"stats/installs/", "stats/ratings/", "stats/crashes/",
                                                "stats/store_performance/", "financial-stats/subscriptions/"}));

  RunResult none = Run({"stats", "list", "--bucket-id", "123", "--package", "com.nothing", "--type", "installs"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "{\"bucket\":\"pubsite_prod_rev_123\",\"reports\":null}\n");

  fake_.On("GET", "/b/b/o").Reply(FakeGoogle::JSON(listing({object("sales/salesreport_202401.zip", 1)})));
  fake_.ClearRequests();
  RunResult financial = Run({"financial", "list", "--bucket-id", "gs://b/x", "--to", "2023-12"});
  ASSERT_EQ(financial.code, 0) << financial.err;
  EXPECT_EQ(financial.out, "{\"bucket\":\"b\",\"reports\":null}\n");
  EXPECT_EQ(fake_.RequestsTo("GET", "/b/b/o").size(), 5u);
  EXPECT_EQ(fake_.RequestsTo("GET", "/b/b/o").back().Query.Get("prefix"), "wht_statements/");
}

TEST_F(ReportsCommandTest, ListStopsAtTheAnswerBudget) {
  // A bucket that never runs out of pages, each of 1000 objects of about 112 bytes: the tenth
  // page takes the walk past a budget of 1 MiB.
  fake_.On("GET", "/b/b/o").Handle([](const FakeGoogle::Request& r) {
    const int n = r.Query.Has("pageToken") ? std::stoi(r.Query.Get("pageToken")) : 0;
    std::vector<std::string> objects;
    for (int i = 0; i < 1000; ++i)
      objects.push_back(object(textx::Sprintf("earnings/e_202401_%07d.zip", n * 1000 + i), 1));
    std::string body = listing(objects);
    body.insert(body.size() - 1, R"(,"nextPageToken":")" + std::to_string(n + 1) + "\"");
    return FakeGoogle::JSON(body);
  });
  auto svc = std::make_shared<gcsclient::Service>();
  svc->API = googleapi::Client(httpx::Client(std::make_shared<httpx::CurlTransport>()), fake_.BaseURL());
  svc->API.WalkAnswerBudget = 1 << 20;
  runner_.hook = [svc](runtime::Runtime& rt) {
    rt.serviceFactories.Set<gcsclient::Service>(
        [svc](const ctx::Context&) -> errs::Result<std::shared_ptr<gcsclient::Service>> { return svc; });
  };
  RunResult r = Run({"financial", "list", "--bucket-id", "gs://b/x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: list answer exceeds 1 MiB over 10 pages; narrow the query\n");
  EXPECT_EQ(storageRequests(), 10u);
}

TEST_F(ReportsCommandTest, ChecksComeBeforeAnyListing) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"financial", "download", "--bucket-id", "gs://b/x", "--from", "2024-01", "--type", "all"},
       "--type must be one of: earnings, sales, payouts, play_balance, wht_statements (got \"all\")"},
      {{"financial", "download", "--bucket-id", "gs://b/x", "--from", "2024-13"},
       "--from must be in YYYY-MM format (got \"2024-13\")"},
      {{"financial", "download", "--bucket-id", "gs://b/x", "--from", "2024-01", "--to", "2024-1", "--type", "all"},
       "--to must be in YYYY-MM format (got \"2024-1\")"},
      {{"financial", "download", "--bucket-id", " ", "--from", "2024-01"}, "--bucket-id is required"},
      {{"financial", "download", "--bucket-id", "b", "--from", " "}, "--from is required"},
      {{"financial", "list", "--bucket-id", "b", "--type", "Earnings"},
       "--type must be one of: earnings, sales, payouts, play_balance, wht_statements, all (got \"Earnings\")"},
      {{"stats", "download", "--bucket-id", "b", "--from", "2024-01", "--type", "installs"}, "--package is required"},
      {{"stats", "download", "--bucket-id", "b", "--package", "p", "--from", "2024-01"}, "--type is required"},
      {{"stats", "download", "--bucket-id", "b", "--package", "p", "--from", "2024-01", "--type", "all"},
       "--type must be one of: installs, ratings, crashes, store_performance, subscriptions (got \"all\")"},
      {{"stats", "list", "--bucket-id", "b", "--type", "reviews"},
       "--type must be one of: installs, ratings, crashes, store_performance, subscriptions, all (got \"reviews\")"},
      {{"stats", "list", "--bucket-id", "b", "--output", "table", "--pretty"},
       "--pretty is only valid with JSON output"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.want;
    EXPECT_EQ(r.err, "Error: " + c.want + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(storageRequests(), 0u);

  RunResult group = Run({"financial"});
  EXPECT_EQ(group.code, 2);
  EXPECT_THAT(group.err, StartsWith("USAGE\n  vantor reports financial <subcommand> [flags]\n\nManage financial"));
}

TEST_F(ReportsCommandTest, UnusableOrCollidingNamesRefuseTheWholeRun) {
  fake_.On("GET", "/b/b/o").Handle([](const FakeGoogle::Request& r) {
    if (r.Query.Get("prefix") == "earnings/") {
      return FakeGoogle::JSON(listing({object("earnings/202401_ok.zip", 1), object("earnings/..", 1)}));
    }
    return FakeGoogle::JSON(listing({object("sales/a/202401.zip", 1), object("sales/b/202401.zip", 2)}));
  });
  fake_.OnPrefix("GET", "/b/b/o/").Reply(FakeGoogle::Bytes("data"));

  RunResult dots = Run({"financial", "download", "--bucket-id", "gs://b", "--from", "2024-01", "--dir", out_});
  EXPECT_EQ(dots.code, 1);
  EXPECT_EQ(dots.err, "Error: object \"earnings/..\" has no usable file name; nothing was downloaded\n");
  RunResult twice =
      Run({"financial", "download", "--bucket-id", "gs://b", "--from", "2024-01", "--type", "sales", "--dir", out_});
  EXPECT_EQ(twice.code, 1);
  EXPECT_EQ(twice.err, "Error: objects \"sales/a/202401.zip\" and \"sales/b/202401.zip\" would both be written to " +
                           out_ + "/202401.zip; nothing was downloaded\n");
  EXPECT_EQ(fake_.RequestsTo("GET", "/b/b/o/").size(), 0u);
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(ReportsCommandTest, FailedDownloadKeepsEarlierFilesWhole) {
  fake_.On("GET", "/b/b/o")
      .Reply(FakeGoogle::JSON(listing({object("earnings/e_202401_1.zip", 5), object("earnings/e_202401_2.zip", 5),
                                       object("earnings/e_202401_3.zip", 5)})));
  fake_.On("GET", mediaPath("b", "earnings/e_202401_1.zip")).Reply(FakeGoogle::Bytes(zipped("one..")));
  fake_.On("GET", mediaPath("b", "earnings/e_202401_2.zip")).Reply(FakeGoogle::GoogleError(500, "Backend Error"));
  fake_.On("GET", mediaPath("b", "earnings/e_202401_3.zip")).Reply(FakeGoogle::Bytes(zipped("three")));

  RunResult r = Run({"financial", "download", "--bucket-id", "gs://b", "--from", "2024-01", "--dir", out_});
  EXPECT_EQ(r.code, 60);
  EXPECT_THAT(r.err, StartsWith("Error: failed to download earnings/e_202401_2.zip: download report: "));
  EXPECT_THAT(r.err, HasSubstr("Backend Error"));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(entries(out_), std::vector<std::string>{"e_202401_1.zip"});
  EXPECT_EQ(testsupport::ReadFileOrEmpty(out_ + "/e_202401_1.zip"), zipped("one.."));
  EXPECT_EQ(fake_.RequestsTo("GET", mediaPath("b", "earnings/e_202401_3.zip")).size(), 0u);

  // A file that cannot be written fails as a write, not as a download.
  const std::string blocked = dir_.Write("blocked", "a file, not a directory");
  RunResult w = Run({"financial", "download", "--bucket-id", "gs://b", "--from", "2024-01", "--dir", blocked + "/sub"});
  EXPECT_EQ(w.code, 1);
  EXPECT_THAT(w.err, StartsWith("Error: failed to download earnings/e_202401_1.zip: write file: create trusted parent "
                                "directory \"" +
                                blocked + "/sub\": "));
  EXPECT_EQ(w.out, "");
}

// An answer that is not the report (a sign-in page in place of a ZIP or a CSV report, a
// ZIP cut short) is never saved: the file already there stays and the run fails on it.
TEST_F(ReportsCommandTest, OnlyTheReportsBytesAreSaved) {
  const std::string page = "\n<!doctype html><title>Sign in</title>";
  fake_.On("GET", "/b/b/o").Handle([](const FakeGoogle::Request& r) {
    if (r.Query.Get("prefix") == "earnings/") {
      return FakeGoogle::JSON(listing({object("earnings/e_202401_1.zip", 5), object("earnings/e_202401_2.zip", 5)}));
    }
    return FakeGoogle::JSON(listing({object("stats/installs/installs_com.app_202401_overview.csv", 4)}));
  });
  const std::string good = zipped("kept");
  const std::string kept = dir_.Write("out/e_202401_1.zip", good);
  struct Case {
    const char* name;
    std::string bytes;
    std::string err;
  } cases[] = {
      {"page", page,
       "Error: failed to download earnings/e_202401_1.zip: refusing to save " + kept +
           ": the answer is not a ZIP archive as a report named .zip must be (it begins \"\\n<!doctype "
           "html><title>S\")\n"},
      {"cut short", good.substr(0, good.size() - 1),
       "Error: failed to download earnings/e_202401_1.zip: refusing to save " + kept +
           ": the answer is not a whole ZIP archive as a report named .zip must be (its end record is missing)\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fake_.On("GET", mediaPath("b", "earnings/e_202401_1.zip")).Reply(FakeGoogle::Bytes(tc.bytes));
    RunResult r = Run({"financial", "download", "--bucket-id", "gs://b", "--from", "2024-01", "--dir", out_});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, tc.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(entries(out_), std::vector<std::string>{"e_202401_1.zip"});
    EXPECT_EQ(testsupport::ReadFileOrEmpty(kept), good);
  }

  // A CSV report in UTF-16, as the statistics come, is saved; a page in its place is not.
  const std::string csv("\xFF\xFE" "a\0,\0b\0\n\0", 10);
  const std::string stats = mediaPath("b", "stats/installs/installs_com.app_202401_overview.csv");
  fake_.On("GET", stats).Reply(FakeGoogle::Bytes(csv));
  const std::vector<std::string> args = {"stats", "download", "--bucket-id", "gs://b", "--package", "com.app",
                                         "--from", "2024-01", "--type", "installs", "--dir", out_ + "/s"};
  RunResult saved = Run(args);
  ASSERT_EQ(saved.code, 0) << saved.err;
  EXPECT_EQ(testsupport::ReadFileOrEmpty(out_ + "/s/installs_com.app_202401_overview.csv"), csv);
  fake_.On("GET", stats).Reply(FakeGoogle::Bytes(page));
  RunResult refused = Run(args);
  EXPECT_EQ(refused.code, 1);
  EXPECT_THAT(refused.err, HasSubstr("the answer is not a CSV report but an HTML or XML page"));
  EXPECT_EQ(testsupport::ReadFileOrEmpty(out_ + "/s/installs_com.app_202401_overview.csv"), csv);
}

TEST_F(ReportsCommandTest, DryRunStillDownloads) {
  fake_.On("GET", "/b/pubsite_prod_rev_42/o")
      .Reply(FakeGoogle::JSON(listing({object("stats/crashes/crashes_com.app_202402_app_version.csv", 4),
                                       object("stats/crashes/crashes_com.app_202402_overview.csv", 0),
                                       object("stats/crashes/crashes_com.app_202403_overview.csv", 4)})));
  fake_.On("GET", mediaPath("pubsite_prod_rev_42", "stats/crashes/crashes_com.app_202402_app_version.csv"))
      .Reply(FakeGoogle::Bytes("a,b\n"));
  fake_.On("GET", mediaPath("pubsite_prod_rev_42", "stats/crashes/crashes_com.app_202402_overview.csv"))
      .Reply(FakeGoogle::Bytes(""));
  const std::string dir = out_ + "/nested/";

  RunResult r = runner_.Run({"--dry-run", "reports", "stats", "download", "--bucket-id", "42", "--package", "com.app",
                             "--from", "2024-02", "--type", "crashes", "--dir", dir});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string files = R"([{"name":"stats/crashes/crashes_com.app_202402_app_version.csv","path":")" + out_ +
                            R"(/nested/crashes_com.app_202402_app_version.csv","size":4},)"
                            R"({"name":"stats/crashes/crashes_com.app_202402_overview.csv","path":")" +
                            out_ + R"(/nested/crashes_com.app_202402_overview.csv","size":0}])";
  EXPECT_EQ(r.out, R"({"bucket":"pubsite_prod_rev_42","dir":")" + dir + R"(","files":)" + files +
                       R"(,"from":"2024-02","package":"com.app","to":"2024-02","type":"crashes"})"
                       "\n");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(out_ + "/nested/crashes_com.app_202402_app_version.csv"), "a,b\n");
  EXPECT_TRUE(fs::is_regular_file(out_ + "/nested/crashes_com.app_202402_overview.csv"));
  EXPECT_EQ(fs::file_size(out_ + "/nested/crashes_com.app_202402_overview.csv"), 0u);

  RunResult none = Run({"stats", "download", "--bucket-id", "42", "--package", "com.app", "--from", "2025-01", "--type",
                        "crashes", "--dir", dir});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_THAT(none.out, HasSubstr(R"("files":null,"from":"2025-01")"));
}

// The standalone executable, as a user runs it, against the fake storage API.
TEST(ReportsEndToEnd, DownloadsTheMonthIntoTheDirectory) {
  FakeGoogle fake;
  testsupport::TempDir work("vantor-reports-e2e");
  playclient::clienttest::ClientEnv keys;
  const std::string key = keys.WriteServiceAccountKey(fake.TokenURL());
  const std::string data = zipx::ziptest::Build({{.name = "earnings.csv", .data = std::string(300000, 'z'), .method = 0}});
  fake.On("GET", "/b/b/o")
      .Reply(FakeGoogle::JSON(
          listing({object("earnings/earnings_202312_9.zip", 1), object("earnings/earnings_202401_9.zip", data.size()),
                   object("earnings/earnings_202402_9.zip", 1)})));
  fake.On("GET", mediaPath("b", "earnings/earnings_202401_9.zip")).Reply(FakeGoogle::Bytes(data));

  RunResult r = testsupport::RunProcess(
      {.Executable = VANTOR_STANDALONE_BIN,
       .Args = {"reports", "financial", "download", "--bucket-id", "gs://b/x", "--from", "2024-01", "--dir", "out"},
       .Dir = work.Path(),
       .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + work.Path(), "VANTOR_AUDIT=off",
                                       "VANTOR_CONFIG_PATH=" + work.Join("none.json"),
                                       "VANTOR_SERVICE_ACCOUNT_JSON=" + key,
                                       "VANTOR_TEST_GCS_BASE_URL=" + fake.BaseURL()}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"bucket":"b","dir":"out","files":[{"name":"earnings/earnings_202401_9.zip",)"
            R"("path":"out/earnings_202401_9.zip","size":)" +
                std::to_string(data.size()) + R"(}],"from":"2024-01","to":"2024-01","type":"earnings"})"
                                              "\n");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(work.Join("out/earnings_202401_9.zip")), data);
  struct stat st {};
  ASSERT_EQ(::stat(work.Join("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(work.Join("out/earnings_202401_9.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  auto lists = fake.RequestsTo("GET", "/b/b/o");
  ASSERT_EQ(lists.size(), 2u);  // the listing and the one download
  EXPECT_EQ(lists[0].Query.Get("prefix"), "earnings/");
  EXPECT_EQ(lists[1].Query.Get("alt"), "media");

  // The relay build has no reports command at all.
  RunResult relay = testsupport::RunProcess(
      {.Executable = VANTOR_BIN,
       .Args = {"reports", "financial", "list", "--bucket-id", "b"},
       .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + work.Path(), "VANTOR_AUDIT=off"}});
  EXPECT_EQ(relay.code, 2);
  EXPECT_THAT(relay.err, StartsWith("Unknown command \"reports\"."));
}

}  // namespace
}  // namespace vantor::cli::reports
