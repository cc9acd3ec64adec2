#include "cmd/run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "cmd/root_usage.h"
#include "cmd/run_record.h"
#include "internal/audit/audit.h"
#include "internal/cli/registry/registry.h"
#include "internal/corvane/mode.h"
#include "internal/corvane/relay_error.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/error.h"
#include "internal/localexec/localexec.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/reportingclient/service.h"
#include "internal/runctx/context.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_backend.h"
#include "testsupport/fake_google.h"
#include "testsupport/scoped.h"

namespace vantor::cmd {
namespace {

const char* kLine = "1.0.2+corvane.1 (commit: 912dd29caeae, date: 2026-11-08T04:27:50Z)";

class RecordingSink : public cli::runtime::AuditSink {
 public:
  bool Enabled() const override { return true; }
  errs::Error Write(const audit::Entry& e) override {
    entries.push_back(e);
    return {};
  }
  std::vector<audit::Entry> entries;
};

using testsupport::RunResult;

// Runs the runner with captured writers, a recording audit sink and the given mode.
class RunTest : public ::testing::Test {
 protected:
  RunResult RunArgs(const std::vector<std::string>& args, int mode = testsupport::kStandalone) {
    testsupport::CommandRunner runner;
    runner.mode = mode;
    runner.version = kLine;
    runner.audit_sink = sink;
    return runner.Run(args);
  }

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(RunTest, VersionForms) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool prints;
  } cases[] = {
      {{"--version"}, 0, true},
      {{"-version"}, 0, true},
      {{"version"}, 0, true},
      {{"version", "extra", "words"}, 0, true},
      {{"--version", "tracks", "list"}, 0, true},
      {{"version", "--json"}, 2, false},
      {{"VERSION"}, 0, true},
  };
  for (const auto& tc : cases) {
    for (int mode : {1, 2}) {
      RunResult r = RunArgs(tc.args, mode);
      EXPECT_EQ(r.code, tc.code) << tc.args[0] << " mode " << mode;
      EXPECT_EQ(r.out, tc.prints ? std::string(kLine) + "\n" : "") << tc.args[0];
    }
  }
  // The single-argument form is answered before parsing: nothing is recorded.
  sink->entries.clear();
  RunArgs({"--version"});
  EXPECT_TRUE(sink->entries.empty());
  EXPECT_EQ(versionInfo(), kLine);
}

TEST_F(RunTest, BareAndHelp) {
  RunResult bare = RunArgs({});
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err.rfind("USAGE\n  vantor <command> [flags]\n\nA CLI for Google Play Console.\n\n", 0), 0u);

  RunResult help = RunArgs({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, bare.err);
}

TEST_F(RunTest, UnknownCommandSuggestsAndIsRecordedOk) {
  RunResult r = RunArgs({"trcks"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("Unknown command \"trcks\". Did you mean \"tracks\"?\n\nRun 'vantor --help' for a list of "
                        "commands.\nUSAGE\n",
                        0),
            0u)
      << r.err;
  ASSERT_EQ(sink->entries.size(), 1u);
  EXPECT_EQ(sink->entries[0].Status, "ok");
  EXPECT_EQ(sink->entries[0].Error, "");
  EXPECT_EQ(sink->entries[0].Command, "vantor trcks");
}

TEST_F(RunTest, AuthExistsOnlyInStandaloneMode) {
  RunResult relay = RunArgs({"auth"}, testsupport::kRelay);
  EXPECT_EQ(relay.code, 2);
  EXPECT_NE(relay.err.find("Unknown command \"auth\""), std::string::npos);

  RunResult standalone = RunArgs({"auth"}, testsupport::kStandalone);
  EXPECT_EQ(standalone.code, 2);
  EXPECT_EQ(standalone.err.find("Unknown command"), std::string::npos);
  EXPECT_EQ(
      standalone.err.rfind("USAGE\n  vantor auth <subcommand> [flags]\n\nManage Google Play authentication.\n", 0), 0u)
      << standalone.err;
  EXPECT_EQ(RunArgs({"auth", "--help"}, testsupport::kStandalone).code, 0);
}

TEST_F(RunTest, FlagErrorsExitTwoWithoutRecord) {
  RunResult r = RunArgs({"--no-such-flag"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("flag provided but not defined: -no-such-flag\nUSAGE\n", 0), 0u) << r.err;
  RunResult sub = RunArgs({"tracks", "--bogus"});
  EXPECT_EQ(sub.code, 2);
  EXPECT_EQ(sub.err.rfind("flag provided but not defined: -bogus\nUSAGE\n  vantor tracks", 0), 0u) << sub.err;
  // Dashes alone are a flag without a name, before the command word or after it.
  using Args = std::vector<std::string>;
  for (const Args& args : {Args{"---"}, Args{"-----", "tracks"}, Args{"tracks", "---"}}) {
    RunResult dashes = RunArgs(args);
    EXPECT_EQ(dashes.code, 2) << args[0];
    EXPECT_EQ(dashes.err.rfind("bad flag syntax: ---", 0), 0u) << dashes.err;
  }
  EXPECT_TRUE(sink->entries.empty());
}

TEST_F(RunTest, ReportFlagsAreCheckedBeforeTheCommand) {
  RunResult r = RunArgs({"--report", "junit", "version"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: --report-file is required when --report is set\n");
  RunResult bad = RunArgs({"--report", " XML ", "--report-file", "x.xml", "version"});
  EXPECT_EQ(bad.err, "Error: unsupported report format \"xml\" (supported: junit)\n");
}

TEST_F(RunTest, JUnitReportForASuccessfulRun) {
  testsupport::TempDir tmp("vantor-junit");
  const std::string dir = tmp.Path();
  std::string path = dir + "/reports/out.xml";
  RunResult r = RunArgs({"--report", "JUnit", "--report-file", path, "version"});
  EXPECT_EQ(r.code, 0);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string doc = ss.str();
  EXPECT_EQ(
      doc.rfind(
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"vantor\" tests=\"1\" failures=\"0\" time=\"",
          0),
      0u)
      << doc;
  EXPECT_NE(doc.find("\">\n  <testcase name=\"vantor\" classname=\"vantor\" time=\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"></testcase>\n</testsuite>\n"), std::string::npos) << doc;
  struct stat st {};
  ASSERT_EQ(stat((dir + "/reports").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(RunTest, JUnitWriteFailureTurnsSuccessIntoOne) {
  RunResult r = RunArgs({"--report", "junit", "--report-file", "/proc/no/such/dir/out.xml", "version"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Error: failed to write JUnit report: ", 0), 0u) << r.err;
}

TEST_F(RunTest, FailuresArePrintedAndMapped) {
  struct Case {
    std::string name;
    errs::Error err;
    std::string printed;
    int code;
  } cases[] = {
      {"usage", errkind::UsageError("--package is required"), "Error: --package is required\n", 2},
      {"reported", errkind::NewReportedError(errkind::NewNotFoundError("x", {}, "")), "", 4},
      {"relay", corvane::localError("google_play_host_not_relayed", "The Checks API is not reachable through Corvane."),
       "Error: The Checks API is not reachable through Corvane.\n\nHint: Only the Google Play APIs are reachable "
       "through "
       "Corvane (Checks, Cloud Storage reports and other Google APIs are not).\n",
       2},
      {"google", errs::Errorf("failed to list tracks: %w", googleapi::NewError(409, "edit conflict")),
       "Error: failed to list tracks: googleapi: Error 409: edit conflict\n\nHint: Conflict: an edit may already be "
       "open. Commit or discard it with `vantor edits delete`, then retry.\n",
       5},
      {"redacted", errs::New("GET https://user:pw@example.com/x?access_token=abc failed"),
       "Error: GET https://example.com/x?access_token=%3Credacted%3E failed\n", 1},
  };
  for (const auto& tc : cases) {
    auto undo = RegisterTestCommand("fail-test", [&] {
      auto c = std::make_shared<cli::command::Command>();
      c->Name = "fail-test";
      c->Usage = [](const cli::command::Command&) { return std::string("USAGE-TEXT"); };
      errs::Error e = tc.err;
      c->Exec = [e](const ctx::Context&, const std::vector<std::string>&) { return e; };
      return c;
    });
    RunResult r = RunArgs({"fail-test"});
    undo();
    EXPECT_EQ(r.code, tc.code) << tc.name;
    std::string expect = tc.name == "usage" ? "USAGE-TEXT\n" + tc.printed : tc.printed;
    EXPECT_EQ(r.err, expect) << tc.name;
  }
}

// A server that quotes the credential it received in its error message: the access token or
// Team token of the run appears neither on the error stream, nor in a command's JSON output,
// nor in the JUnit report or the audit entry; the redaction marker stands in its place.
TEST_F(RunTest, CredentialsEchoedByAServerAreRedactedWhereverTheFailureGoes) {
  using testsupport::FakeBackend;
  using testsupport::FakeGoogle;
  // Built at run time, so that no credential-shaped text sits in the sources.
  const std::string access_token = "sa-" + std::string("live-access-") + "0c1d2e3f4a5b";
  const std::string team_token = "cvt_" + std::string("live_") + "9f8e7d6c5b4a";
  struct Case {
    const char* name;
    int mode;
    bool relay_refusal;  // the backend itself refuses, quoting the token in its reason
    std::string secret;
  };
  const Case cases[] = {
      {"standalone, Google error", testsupport::kStandalone, false, access_token},
      {"relay, Google error", testsupport::kRelay, false, team_token},
      {"relay, refusal of the backend", testsupport::kRelay, true, team_token},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    testsupport::TempDir dir("vantor-echo");
    FakeGoogle api;
    FakeBackend backend;
    api.OnPrefix("", "/androidpublisher/").Handle([](const FakeGoogle::Request& r) {
      return FakeGoogle::GoogleError(403, "echo " + r.Header.Get("Authorization"), "forbidden");
    });
    backend.OnRelay([&](const FakeBackend::Request& r) {
      const std::string echo = "echo " + r.Header("Authorization");
      return tc.relay_refusal ? FakeBackend::Refusal(403, "relay_forbidden", echo)
                              : FakeBackend::GoogleError(403, echo, "PERMISSION_DENIED");
    });
    testsupport::CommandRunner runner;
    runner.mode = tc.mode;
    runner.audit_sink = sink;
    for (const char* name : playclient::clienttest::kClientVars) runner.UnsetEnv(name);
    runner.SetEnv("VANTOR_CONFIG_PATH", dir.Join("none.json"));
    if (tc.mode == testsupport::kStandalone) {
      runner.SetEnv("VANTOR_OAUTH_TOKEN_PATH", dir.Write("token.json", R"({"access_token":")" + access_token + "\"}"))
          .SetEnv("VANTOR_OAUTH_CLIENT_ID", "client")
          .SetEnv("VANTOR_OAUTH_CLIENT_SECRET", "client-secret-value")
          .SetEnv("VANTOR_API_BASE_URL", api.BaseURL());
    } else {
      runner.SetEnv("CORVANE_BACKEND_URL", backend.URL()).SetEnv("CORVANE_TEAM_TOKEN", tc.secret);
    }
    // The status snapshot's second source fails here without a request.
    runner.hook = [](cli::runtime::Runtime& rt) {
      rt.serviceFactories.Set<reportingclient::Service>(
          [](const ctx::Context&) -> errs::Result<std::shared_ptr<reportingclient::Service>> {
            return errs::New("no vitals in this test");
          });
    };
    const std::string report = dir.Join("report.xml");
    sink->entries.clear();

    RunResult failed =
        runner.Run({"--report", "junit", "--report-file", report, "reviews", "list", "--package", "com.example.app"});
    EXPECT_NE(failed.code, 0);
    EXPECT_NE(failed.err.find("echo Bearer <redacted>"), std::string::npos) << failed.err;
    const std::string junit = dir.Read("report.xml");
    EXPECT_NE(junit.find("echo Bearer &lt;redacted&gt;"), std::string::npos) << junit;
    ASSERT_EQ(sink->entries.size(), 1u);
    const std::string entry = audit::EncodeEntry(sink->entries[0]);

    RunResult status = runner.Run({"status", "--package", "com.example.app"});
    EXPECT_EQ(status.code, 1) << status.err;
    EXPECT_NE(status.out.find("echo Bearer \\u003credacted\\u003e"), std::string::npos) << status.out;

    for (const std::string& text : {failed.err, junit, entry, status.out, status.err}) {
      EXPECT_EQ(text.find(tc.secret), std::string::npos) << text;
    }
  }
}

TEST_F(RunTest, InterruptCancelsTheCommandAndKillsItsChild) {
  pid_t child_pid = 0;
  std::string pid_file = "/tmp/vantor-wait-test-" + std::to_string(::getpid());
  std::remove(pid_file.c_str());
  auto undo = RegisterTestCommand("wait-test", [&] {
    auto c = std::make_shared<cli::command::Command>();
    c->Name = "wait-test";
    c->Exec = [&](const ctx::Context& cx, const std::vector<std::string>&) {
      localexec::Request req;
      req.Executable = "/bin/sh";
      req.Args = {"-c", "echo $$ > " + pid_file + "; exec sleep 30"};
      errs::Error err = localexec::RunnerFrom(cx)->Run(cx, req);
      // The child is killed when the context ends; the command reports why it stopped.
      if (cx.Err()) return cx.Err();
      return err;
    };
    return c;
  });
  std::thread interrupter([&] {
    // Wait until the child has written its pid, then interrupt the process.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(pid_file);
      if (in >> child_pid && child_pid > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(::getpid(), SIGINT);
  });
  auto start = std::chrono::steady_clock::now();
  RunResult r = RunArgs({"wait-test"});
  interrupter.join();
  undo();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: context canceled\n");
  ASSERT_GT(child_pid, 0);
  // The child is gone (killed and reaped).
  EXPECT_NE(::kill(child_pid, 0), 0);
  std::remove(pid_file.c_str());
}

// A command that never looks at its context and returns success after a termination reached
// it does not end the run as a success, and its record says so.
TEST_F(RunTest, ATerminationDuringACommandThatNeverLooksFailsTheRun) {
  auto undo = RegisterTestCommand("busy-test", [] {
    auto c = std::make_shared<cli::command::Command>();
    c->Name = "busy-test";
    c->Exec = [](const ctx::Context&, const std::vector<std::string>&) -> errs::Error {
      ::raise(SIGTERM);  // handled before raise returns: noted, and nothing looks
      return {};
    };
    return c;
  });
  RunResult r = RunArgs({"busy-test"});
  undo();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: context canceled\n");
  ASSERT_EQ(sink->entries.size(), 1u);
  EXPECT_NE(sink->entries[0].Status, "ok");
}

// Once a signal reached the run, nothing more reaches standard output, whether the command
// looks at the failed write or not, and the run fails.
TEST_F(RunTest, NothingIsPrintedAfterATermination) {
  for (bool returns_the_write : {false, true}) {
    auto undo = RegisterTestCommand("late-test", [returns_the_write] {
      auto c = std::make_shared<cli::command::Command>();
      c->Name = "late-test";
      c->Exec = [returns_the_write](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
        if (auto err = runctx::Stdout(cx)->Write("before\n")) return err;
        ::raise(SIGTERM);
        errs::Error late = runctx::Stdout(cx)->Write("{\"valid\":true}\n");
        return returns_the_write ? late : errs::Error();
      };
      return c;
    });
    RunResult r = RunArgs({"late-test"});
    undo();
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "before\n");
    EXPECT_EQ(r.err, "Error: context canceled\n");
  }
}

TEST(SelectedRootCommand, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--report", "junit", "--report-file", "out.xml", "tracks"}, "tracks"},
      {{"--profile=work", "tracks"}, "tracks"},
      {{"--", "tracks"}, "tracks"},
      {{"--", " -x "}, "-x"},
      {{"--"}, ""},
      {{"", "tracks"}, ""},
      {{"-", "tracks"}, "-"},
      {{"---profile", "p", " Tracks "}, "Tracks"},
      {{"---", "tracks"}, "tracks"},
      {{"---"}, ""},
      {{"--dry-run", "edits"}, "edits"},
      {{"--debug"}, ""},
      {{}, ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(selectedRootCommand(tc.args), tc.want);
}

TEST(GetCommandName, Table) {
  EXPECT_EQ(getCommandName({"--dry-run", "tracks", "list"}), "vantor");
  EXPECT_EQ(getCommandName({"tracks", "list", "--package", "p"}), "vantor tracks list");
  EXPECT_EQ(getCommandName({}), "vantor");
  EXPECT_EQ(getCommandName({"", "x"}), "vantor  x");
}

TEST(Catalog, SizesOrderAndLazyConstruction) {
  for (int mode : {1, 2}) {
    corvane::SetModeOverride(mode);
    auto cat = cli::registry::NewCatalog(kLine, cli::runtime::NewDetached());
    const auto& entries = cat->Entries();
    if (mode == 1) {
      ASSERT_EQ(entries.size(), 66u);
      EXPECT_EQ(entries[0].Path, "vantor accounts");
      EXPECT_EQ(entries[1].Path, "vantor app");
      EXPECT_EQ(entries[0].Provider, "corvane");
      for (const auto& s : entries) EXPECT_NE(s.Path, "vantor auth");
    } else {
      ASSERT_EQ(entries.size(), 75u);
      EXPECT_EQ(entries[0].Path, "vantor auth");
      EXPECT_EQ(entries[74].Path, "vantor version");
      EXPECT_EQ(entries[10].Intents.size(), 4u);
      EXPECT_EQ(entries[10].Provider, "local");
    }
    auto count_built = [](const std::vector<cli::command::CommandPtr>& list) {
      int n = 0;
      for (const auto& c : list) n += c->Exec ? 1 : 0;
      return n;
    };
    auto stubs = cat->MetadataCommands();
    EXPECT_EQ(count_built(stubs), 0);
    auto one = cat->CommandsFor(" TRACKS ");
    EXPECT_EQ(count_built(one), 1);
    for (size_t i = 0; i < one.size(); ++i) {
      EXPECT_EQ(one[i]->Name, stubs[i]->Name);
      if (one[i]->Exec) {
        EXPECT_EQ(one[i]->Name, "tracks");
      }
    }
    EXPECT_EQ(count_built(cat->CommandsFor("track")), 0);
    auto all = cat->All();
    EXPECT_EQ(count_built(all), static_cast<int>(entries.size()));
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ("vantor " + all[i]->Name, entries[i].Path);
  }
  corvane::SetModeOverride(0);
}

TEST(RootUsage, GroupsPerMode) {
  auto section = [](const std::string& help, const std::string& title) {
    auto b = help.find(title + "\n");
    if (b == std::string::npos) return std::vector<std::string>();
    auto e = help.find("\n\n", b);
    std::vector<std::string> words;
    std::istringstream lines(help.substr(b + title.size() + 1, e - b - title.size() - 1));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream ws(line);
      std::string w;
      ws >> w;
      words.push_back(w.rfind("--", 0) == 0 ? w.substr(2) : w);
    }
    return words;
  };
  using V = std::vector<std::string>;
  for (int mode : {1, 2}) {
    corvane::SetModeOverride(mode);
    auto [root, rt] = constructRootCommandForArgs(kLine, {});
    std::string help = RootUsageFunc(*root);
    if (mode == 1) {
      EXPECT_EQ(section(help, "GETTING STARTED"), (V{"accounts", "app", "docs"}));
      EXPECT_EQ(section(help, "AUTOMATION"), (V{"notify", "migrate", "release-notes", "recovery"}));
      EXPECT_EQ(section(help, "UTILITIES"), (V{"version", "completion", "docs"}));
      EXPECT_EQ(section(help, "ADDITIONAL COMMANDS"),
                (V{"app-signing", "app-stores", "capabilities", "search", "schema", "bootstrap", "audit", "quota",
                   "preflight", "metadata", "integrity", "publish", "experiments", "verification", "insights", "games",
                   "custom-apps", "workflow", "web"}));
      EXPECT_EQ(section(help, "GLOBAL FLAGS (before the command)"),
                (V{"account", "debug", "dry-run", "project", "report", "report-file", "version"}));
    } else {
      EXPECT_EQ(section(help, "GETTING STARTED"), (V{"auth", "init", "docs"}));
      EXPECT_EQ(
          section(help, "ADDITIONAL COMMANDS"),
          (V{"setup",  "android",     "app-signing", "app-stores", "capabilities", "search",       "install-skills",
             "schema", "bootstrap",   "audit",       "quota",      "doctor",       "preflight",    "rtdn",
             "checks", "metadata",    "integrity",   "publish",    "experiments",  "verification", "insights",
             "games",  "custom-apps", "snitch",      "workflow",   "web"}));
      EXPECT_EQ(section(help, "GLOBAL FLAGS (before the command)"),
                (V{"debug", "dry-run", "profile", "report", "report-file", "version"}));
    }
  }
  corvane::SetModeOverride(0);
  // Each block is aligned on its own.
  corvane::SetModeOverride(2);
  auto [root, rt] = constructRootCommandForArgs(kLine, {});
  std::string help = RootUsageFunc(*root);
  EXPECT_NE(
      help.find("TESTING\n  testers           Manage testers for closed testing tracks.\n  internal-sharing  Quick "
                "internal testing without review.\n\n"),
      std::string::npos)
      << help;
  corvane::SetModeOverride(0);
}

TEST(ScrubArgs, Table) {
  using V = std::vector<std::string>;
  struct Case {
    V in, want;
  } cases[] = {
      {{"--service-account", "key.json", "--dry-run"}, {"--service-account", "<redacted>", "--dry-run"}},
      {{"--token=abc"}, {"--token=<redacted>"}},
      {{"--no-token-check", "x", "--skip-secret-scan", "y"}, {"--no-token-check", "x", "--skip-secret-scan", "y"}},
      {{"--param", "region=eu"}, {"--param", "region=<redacted>"}},
      {{"--param=region=eu"}, {"--param=region=<redacted>"}},
      {{"--param=eu"}, {"--param=<redacted>"}},
      {{"--param", "eu"}, {"--param", "<redacted>"}},
      {{"--keystore", "release.jks"}, {"--keystore", "<redacted>"}},
      {{"--api-key", "--dry-run"}, {"--api-key", "<redacted>"}},
      {{"--JSON", "{}", "=x"}, {"--JSON", "<redacted>", "=x"}},
      {{"--password"}, {"--password"}},
      {{}, {}},
  };
  for (const auto& tc : cases) EXPECT_EQ(scrubArgs(tc.in), tc.want);
}

TEST(JUnit, FailureIsRedactedAndEscaped) {
  class MemFS : public runctx::Filesystem {
   public:
    errs::Error AtomicWriteFile(const std::string& p, std::string_view d, mode_t fm, mode_t dm) override {
      path = p;
      data = d;
      file_mode = fm;
      dir_mode = dm;
      return {};
    }
    errs::Error CreateExclusiveFile(const std::string&, std::string_view, mode_t, mode_t) override { return {}; }
    errs::Result<std::string> ReadFile(const std::string&) override { return std::string(); }
    std::string path, data;
    mode_t file_mode = 0, dir_mode = 0;
  } fs;
  auto err = errs::New("GET https://x.test/a?token=s3cret failed\n<b>");
  ASSERT_FALSE(writeJUnitReport(fs, "r.xml", "vantor tracks list", err, std::chrono::milliseconds(1500)));
  EXPECT_EQ(fs.data,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuite name=\"vantor\" tests=\"1\" failures=\"1\" time=\"1.500\">\n"
            "  <testcase name=\"vantor tracks list\" classname=\"vantor tracks list\" time=\"1.500\">\n"
            "    <failure message=\"GET https://x.test/a?token=%3Credacted%3E failed&#xA;&lt;b&gt;\">GET "
            "https://x.test/a?token=%3Credacted%3E failed&#xA;&lt;b&gt;</failure>\n"
            "  </testcase>\n"
            "</testsuite>\n");
  EXPECT_EQ(fs.file_mode, 0644u);
  EXPECT_EQ(fs.dir_mode, 0755u);

  // Characters that XML 1.0 forbids, and bytes that are not UTF-8, become U+FFFD in the name,
  // the attribute and the text; tab and line breaks stay character references.
  const std::string fffd = "\xef\xbf\xbd";
  auto controls = errs::New(std::string("bell\a esc\x1b[0m nul") + '\0' + " bad\xff \xc3\xa9 \xef\xbf\xbf\ttab");
  ASSERT_FALSE(writeJUnitReport(fs, "r.xml", "vantor \x01x", controls, std::chrono::milliseconds(0)));
  const std::string text =
      "bell" + fffd + " esc" + fffd + "[0m nul" + fffd + " bad" + fffd + " \xc3\xa9 " + fffd + "&#x9;tab";
  EXPECT_NE(fs.data.find("<testcase name=\"vantor " + fffd + "x\" classname=\"vantor " + fffd + "x\""),
            std::string::npos)
      << fs.data;
  EXPECT_NE(fs.data.find("<failure message=\"" + text + "\">" + text + "</failure>"), std::string::npos) << fs.data;
  for (char ch : fs.data) EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << int(ch);
}

}  // namespace
}  // namespace vantor::cmd
