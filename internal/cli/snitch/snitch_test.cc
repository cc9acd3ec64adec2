#include "internal/cli/snitch/snitch.h"

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ctx/context.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/update/update.h"
#include "testsupport/command_runner.h"
#include "testsupport/interrupt.h"
#include "testsupport/scoped.h"
#include "testsupport/test_server.h"

namespace vantor::cli::snitch {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// A fake REST API: labels in pages, an empty search, issue 7 created, labels applied.
struct FakeAPI {
  testsupport::TestServer server;
  std::mutex mu;
  std::vector<std::string> log;  // "METHOD path?query body"
  std::vector<std::string> auths;
  int label_count = 1;
  std::string label_prefix = "bug";
  std::string search_items = "[]";

  FakeAPI() {
    server.server.Get("/repos/o/r/labels", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      int page = std::stoi(req.get_param_value("page"));
      std::string out = "[";
      for (int i = (page - 1) * 100; i < std::min(label_count, page * 100); ++i) {
        if (out.size() > 1) out += ",";
        out += "{\"name\":\"" + (label_count == 1 ? label_prefix : "l" + std::to_string(i)) + "\"}";
      }
      res.set_content(out + "]", "application/json");
    });
    server.server.Get("/search/issues", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("{\"items\":" + search_items + "}", "application/json");
    });
    server.server.Post("/repos/o/r/issues", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 201;
      res.set_content(
          "{\"number\":7,\"title\":\"vitals fails\",\"html_url\":\"https://h/o/r/issues/7\",\"state\":\"open\"}",
          "application/json");
    });
    server.server.Post("/repos/o/r/issues/7/labels", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("[]", "application/json");
    });
    update::Settings s = update::CurrentSettings();
    s.APIURL = server.URL();
    s.Repository = "o/r";
    update::SetSettingsOverrideForTest(s);
  }
  ~FakeAPI() { update::SetSettingsOverrideForTest(std::nullopt); }

  void record(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu);
    std::string q;
    for (const auto& [k, v] : req.params) q += (q.empty() ? "?" : "&") + k + "=" + v;
    log.push_back(req.method + " " + req.path + (req.method == "GET" ? q : " " + req.body));
    auths.push_back(req.get_header_value("Authorization"));
  }
};

const std::vector<std::string> kReport = {"snitch", "--repro", "vitals fails", "--expected", "e", "--actual", "a"};

std::vector<std::string> with(std::vector<std::string> more) {
  std::vector<std::string> args = kReport;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(Snitch, ConfirmedReportFilesTheIssueWithRepositoryLabels) {
  FakeAPI api;
  testsupport::CommandRunner runner;
  runner.SetEnv("GITHUB_TOKEN", "t").UnsetEnv("GH_TOKEN");
  auto r = runner.Run(with({"--label", "Bug", "--confirm"}));
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(api.log.size(), 4u);
  EXPECT_EQ(api.log[0], "GET /repos/o/r/labels?page=1&per_page=100");
  EXPECT_THAT(api.log[1], HasSubstr("GET /search/issues?"));
  EXPECT_THAT(api.log[1], HasSubstr("q=repo:o/r is:issue is:open in:title \"vitals fails\""));
  EXPECT_THAT(api.log[2], HasSubstr("POST /repos/o/r/issues {\"body\":\"## Reproduction Steps\\nvitals fails"));
  EXPECT_THAT(api.log[2], HasSubstr(",\"title\":\"vitals fails\"}"));
  EXPECT_EQ(api.log[3], "POST /repos/o/r/issues/7/labels {\"labels\":[\"vantor-snitch\",\"bug\"]}");
  for (const auto& a : api.auths) EXPECT_EQ(a, "Bearer t");
  EXPECT_THAT(r.err, HasSubstr("Issue created: #7 https://h/o/r/issues/7\n"));
  EXPECT_EQ(r.out, "{\"html_url\":\"https://h/o/r/issues/7\",\"number\":7,\"title\":\"vitals fails\"}\n");
  EXPECT_THAT(r.err + r.out, Not(HasSubstr("Bearer")));
}

TEST(Snitch, LabelChecksAtAndBelowThePageCap) {
  FakeAPI api;
  testsupport::CommandRunner runner;
  runner.SetEnv("GITHUB_TOKEN", "t");
  auto r = runner.Run(with({"--label", "nope"}));
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("--label must reference existing repo labels; unknown label(s): nope"));

  api.log.clear();
  api.label_count = 100;
  r = runner.Run(with({"--label", "nope"}));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(api.log[1], "GET /repos/o/r/labels?page=2&per_page=100");

  api.log.clear();
  api.label_count = 1000;
  r = runner.Run(with({"--label", "late"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Warning: the repository has more than 1000 labels; label(s) not verified: late\n"));
  EXPECT_THAT(r.err, HasSubstr("Labels: vantor-snitch, bug, late\n"));
  EXPECT_EQ(api.log[9], "GET /repos/o/r/labels?page=10&per_page=100");
}

TEST(Snitch, WithoutATokenNothingIsFiled) {
  FakeAPI api;
  testsupport::CommandRunner runner;
  runner.UnsetEnv("GITHUB_TOKEN").UnsetEnv("GH_TOKEN");
  auto r = runner.Run(with({"--confirm"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Note: skipping duplicate search because GITHUB_TOKEN or GH_TOKEN is not set.\n"
            "Error: snitch: GITHUB_TOKEN or GH_TOKEN is required to create issues\n");
  EXPECT_TRUE(api.log.empty());
}

TEST(Snitch, LocalLogAndFlush) {
  FakeAPI api;
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.Path());
  testsupport::CommandRunner runner;
  runner.SetEnv("GITHUB_TOKEN", "t");
  auto r = runner.Run({"snitch", "flush"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "No local snitch entries found.\n");

  r = runner.Run(with({"--local", "--label", "Whatever"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Friction logged to .vantor/snitch.log\n");
  EXPECT_TRUE(api.log.empty());
  struct stat st {};
  ASSERT_EQ(::stat((dir.Path() + "/.vantor/snitch.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.Path() + "/.vantor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  r = runner.Run({"snitch", "flush"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("[1] bug: vitals fails\nTimestamp: "));
  EXPECT_THAT(r.out, HasSubstr("Reproduction:\nvitals fails\nExpected:\ne\nActual:\na\nLabels: Whatever\n"));

  std::ofstream(dir.Path() + "/.vantor/snitch.log", std::ios::app) << "\nnot json\n";
  r = runner.Run({"snitch", "flush"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("snitch flush: invalid log entry on line 3: "));
}

// flush checks every line, then prints: both passes read the one file it opened, so a log
// replaced between them (by another run, or by someone) never prints lines that were not
// checked.
TEST(Snitch, FlushPrintsTheFileItCheckedThoughTheLogIsReplacedMeanwhile) {
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.Path());
  const std::string entry = R"({"description":"%s","severity":"bug","timestamp":"2026-11-08T06:27:50Z"})";
  dir.Write(".vantor/snitch.log", textx::Sprintf(entry, "checked") + "\n");
  std::string other;
  for (int i = 0; i < 3; ++i) other += textx::Sprintf(entry, "never checked") + "\n";
  dir.Write("other.log", other + "not json\n");
  // The first look at the run's context in the second pass: the log is replaced there.
  auto pieces = std::make_shared<int>(0);
  const std::string from = dir.Join("other.log"), to = dir.Join(".vantor/snitch.log");
  rootfs::SetPieceHookForTesting([pieces, from, to](const ctx::Context&) {
    if (++*pieces == 2) std::filesystem::rename(from, to);
  });
  testsupport::CommandRunner runner;
  auto r = runner.Run({"snitch", "flush"});
  rootfs::SetPieceHookForTesting(nullptr);
  EXPECT_EQ(*pieces, 2);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "[1] bug: checked\nTimestamp: 2026-11-08T06:27:50Z\n");
}

// A log comes with the working directory, and a search answer from the server: their texts
// reach the terminal without escape sequences or control characters, line feeds and tabs
// aside.
TEST(Snitch, TextsFromTheLogAndTheServerReachTheTerminalWithoutControlCharacters) {
  FakeAPI api;
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.Path());
  dir.Write(".vantor/snitch.log",
            R"({"description":"d\u001b]0;owned\u0007one","severity":"bug\u001b[2J",)"
            R"("timestamp":"2026-11-08T06:27:50Z","vantor_version":"v\u009b1m","os":"linux\r/amd64",)"
            R"("repro":"line1\nline2\u001b[31m","expected":"e\u0008x","actual":"a\u007f\u0000b",)"
            R"("labels":["l\u001b[1m","m\tn"]})"
            "\n");
  testsupport::CommandRunner runner;
  auto r = runner.Run({"snitch", "flush"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "[1] bug: done\nTimestamp: 2026-11-08T06:27:50Z\nvantor version: v1m\nOS: linux/amd64\n"
            "Reproduction:\nline1\nline2\nExpected:\nex\nActual:\nab\nLabels: l, m\tn\n");

  api.search_items = R"([{"number":3,"title":"t\u001b]0;x\u0007itle","html_url":"https://h/\u001b[2J3"}])";
  runner.SetEnv("GITHUB_TOKEN", "t");
  r = runner.Run(kReport);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("Potentially related issues (1):\n  #3 title\n       https://h/3\n\n"));
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

// Log lines are read as the records they were written as: keys in any case, every field of
// its own type, the timestamp a real time shown in the zone it was stored with.
TEST(Snitch, LogLinesAreDecodedAsEntries) {
  testsupport::TempDir dir;
  const std::string path = dir.Path() + "/snitch.log";
  auto read = [&](const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
    return readLocalLog(path);
  };

  auto ok = read(R"({"Description":"x","SEVERITY":"bug","timestamp":"2026-11-08T06:27:50.5+02:00","extra":1})"
                 "\nnull\n");
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ(formatLocalEntries(*ok), "[1] bug: x\nTimestamp: 2026-11-08T06:27:50+02:00\n\n[2] : \n");

  struct Case {
    std::string line;
    std::string cause;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"description":"x","labels":"bug"})",
            "cannot unmarshal string into field labels of LogEntry (want array)"},
           {R"({"description":5})", "cannot unmarshal number into field description of LogEntry (want string)"},
           {R"({"timestamp":"yesterday"})", R"(parsing time "yesterday")"},
           {R"({"timestamp":5})", "Time.UnmarshalJSON: input is not a JSON string"},
           {"[1]", "cannot unmarshal array into LogEntry (want object)"},
       }) {
    auto r = read("{}\n" + c.line);
    ASSERT_FALSE(r.ok()) << c.line;
    EXPECT_THAT(r.error().Message(), HasSubstr("invalid log entry on line 2: ")) << c.line;
    EXPECT_THAT(r.error().Message(), HasSubstr(c.cause)) << c.line;
  }
  // Lines are counted from the first one that is not blank; blank lines after it count.
  auto late = read("\n \t\r\n\n  {}\r\n\n\nnot json\n");
  ASSERT_FALSE(late.ok());
  EXPECT_THAT(late.error().Message(), HasSubstr("invalid log entry on line 4: "));
}

// One termination while the log is read ends the flush with nothing printed.
TEST(Snitch, ATerminationWhileTheLogIsReadPrintsNothing) {
  testsupport::TempDir dir;
  testsupport::ScopedCwd cwd(dir.Path());
  std::string log;
  for (int i = 0; i < 3; ++i)
    log += R"({"description":"d","severity":"bug"})"
           "\n";
  dir.Write(".vantor/snitch.log", log);
  testsupport::CommandRunner runner;
  testsupport::SignalAtFirstPiece term(SIGTERM);
  auto r = runner.Run({"snitch", "flush"});
  EXPECT_TRUE(term.Sent());
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("context canceled"));
}

}  // namespace
}  // namespace vantor::cli::snitch
