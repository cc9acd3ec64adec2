#include "internal/cli/audit/audit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/audit/audit.h"
#include "internal/cli/runtime/runtime.h"
#include "internal/cli/shared/output.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/parse.h"
#include "internal/localexec/localexec.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "testsupport/command_runner.h"
#include "testsupport/parts_writer.h"
#include "testsupport/scoped.h"

namespace vantor::cli::audit {
namespace {

namespace fs = std::filesystem;

using testsupport::RunResult;

// A scratch HOME and working directory, a fixed clock, and every environment variable the
// runs read or export restored afterwards.
class AuditCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::current_path(dir_);
    env_.Set("HOME", home_);
    env_.Set("PWD", dir_);
    env_.Unset("VANTOR_AUDIT_LOG");
    env_.Unset("VANTOR_DEFAULT_OUTPUT");
    env_.Unset("VANTOR_CONFIG_PATH");
    runner_.clock = clock_;
  }

  RunResult Run(const std::vector<std::string>& args) { return runner_.Run(args); }

  // Appends one run, ago before the fixed now.
  void Seed(timex::Duration ago, const std::string& command, const std::string& status) {
    vantor::audit::Entry e;
    e.Timestamp = now_.Add(-ago);
    e.Command = command;
    e.Status = status;
    ASSERT_FALSE(vantor::audit::writeTo(log_, e));
  }

  testsupport::TempDir tmp_{"vantor-auditcmd"};
  testsupport::ScopedEnv env_;
  testsupport::ScopedCwd cwd_;
  const std::string dir_ = tmp_.Path();
  const std::string home_ = dir_ + "/home";
  const std::string log_ = home_ + "/.vantor/audit.log";
  timex::Time now_ = timex::Time::Date(2025, 3, 10, 12, 0, 0, 0);
  std::shared_ptr<timex::FixedClock> clock_ = std::make_shared<timex::FixedClock>(now_);
  testsupport::CommandRunner runner_;
};

using std::chrono::hours;
using std::chrono::minutes;

TEST_F(AuditCommandTest, ListOnEmptyHome) {
  RunResult r = Run({"audit", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"count\":0,\"entries\":null}\n");
  EXPECT_FALSE(fs::exists(home_ + "/.vantor"));
}

TEST_F(AuditCommandTest, ListAndSearchFilters) {
  Seed(hours(24 * 10), "vantor tracks list", "ok");
  Seed(hours(24 * 3), "vantor edits insert", "error");
  Seed(hours(2), "vantor tracks get", "ok");
  Seed(minutes(30), "vantor version", "error");
  Seed(minutes(1), "vantor tracks list", "ok");

  RunResult newest = Run({"audit", "list", "--limit", "1"});
  EXPECT_EQ(newest.code, 0) << newest.err;
  EXPECT_EQ(newest.out,
            "{\"count\":1,\"entries\":[{\"timestamp\":\"2025-03-10T11:59:00Z\",\"command\":\"vantor tracks list\","
            "\"status\":\"ok\"}]}\n");

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> commands;  // newest first
  } cases[] = {
      {{"audit", "list"},
       {"vantor tracks list", "vantor version", "vantor tracks get", "vantor edits insert", "vantor tracks list"}},
      {{"audit", "list", "--limit", "0"},
       {"vantor tracks list", "vantor version", "vantor tracks get", "vantor edits insert", "vantor tracks list"}},
      {{"audit", "list", "--limit", "3"}, {"vantor tracks list", "vantor version", "vantor tracks get"}},
      {{"audit", "list", "--since", "7d"},
       {"vantor tracks list", "vantor version", "vantor tracks get", "vantor edits insert"}},
      {{"audit", "list", "--since", "24h"}, {"vantor tracks list", "vantor version", "vantor tracks get"}},
      {{"audit", "list", "--since", " 1h30m "}, {"vantor tracks list", "vantor version"}},
      // An entry exactly at the bound is kept; an offset names the same instant.
      {{"audit", "list", "--since", "2025-03-10T12:30:00+02:00"}, {"vantor tracks list", "vantor version"}},
      {{"audit", "list", "--status", "error"}, {"vantor version", "vantor edits insert"}},
      {{"audit", "list", "--status", "ERROR"}, {}},
      {{"audit", "search", "--command", "tracks"}, {"vantor tracks list", "vantor tracks get", "vantor tracks list"}},
      {{"audit", "search", "--command", "tracks", "--status", "ok", "--limit", "2"},
       {"vantor tracks list", "vantor tracks get"}},
      {{"audit", "search", "--status", "error"}, {"vantor version", "vantor edits insert"}},
  };
  for (const auto& c : cases) {
    std::string label = textx::Join(c.args, " ");
    RunResult r = Run(c.args);
    ASSERT_EQ(r.code, 0) << label << ": " << r.err;
    auto v = jsonx::Parse(r.out);
    ASSERT_TRUE(v.ok()) << label << ": " << r.out;
    EXPECT_EQ(v->Get("count").Int64(), static_cast<int64_t>(c.commands.size())) << label;
    if (c.commands.empty()) {
      EXPECT_TRUE(v->Get("entries").is_null()) << label;
      continue;
    }
    std::vector<std::string> got;
    for (const auto& e : v->Get("entries").items()) got.push_back(e.Get("command").string_value());
    EXPECT_EQ(got, c.commands) << label;
  }

  RunResult pretty = Run({"audit", "search", "--command", "version", "--pretty"});
  EXPECT_EQ(pretty.out,
            "{\n  \"count\": 1,\n  \"entries\": [\n    {\n      \"timestamp\": \"2025-03-10T11:30:00Z\",\n"
            "      \"command\": \"vantor version\",\n      \"status\": \"error\"\n    }\n  ]\n}\n");
}

// A long log is printed as the whole record would be, in every format and with filters, but
// entry by entry as it is read, never as one text.
TEST_F(AuditCommandTest, LongListIsWrittenAsItIsRead) {
  {
    std::vector<std::string> args(6, std::string(30, 'a'));
    args[1] = "<&> \xff";
    for (int i = 0; i < 3000; ++i) {
      vantor::audit::Entry e;
      e.Timestamp = now_.Add(-minutes(3000 - i));
      e.Command = "vantor tracks list " + std::to_string(i);
      e.Args = args;
      e.Status = i % 3 ? "ok" : "error";
      e.DurationM = i;
      ASSERT_FALSE(vantor::audit::writeTo(log_, e));
    }
  }
  struct Case {
    std::vector<std::string> args;
    std::string command, status;  // the filters the arguments give
    int limit;
    std::string format;
    bool pretty;
  } cases[] = {
      {{"audit", "list", "--limit", "0"}, "", "", 0, "json", false},
      {{"audit", "list", "--limit", "0", "--pretty"}, "", "", 0, "json", true},
      {{"audit", "list", "--limit", "0", "--output", "table"}, "", "", 0, "table", false},
      {{"audit", "list", "--limit", "2500", "--output", "markdown", "--status", "ok"},
       "",
       "ok",
       2500,
       "markdown",
       false},
      {{"audit", "search", "--command", "list 2", "--limit", "0", "--output", "md"}, "list 2", "", 0, "md", false},
  };
  for (const auto& c : cases) {
    const std::string label = textx::Join(c.args, " ");
    vantor::audit::Query q;
    q.Command = c.command;
    q.Status = c.status;
    q.Limit = c.limit;
    auto entries = vantor::audit::ReadFrom(log_, q);
    ASSERT_TRUE(entries.ok());
    ASSERT_GT(entries->size(), 1000u) << label;
    jsonx::Value list = jsonx::Value::EmptyArray();
    for (const auto& e : *entries) list.Append(vantor::audit::EntryJSON(e));
    jsonx::Value record = jsonx::Value::EmptyObject();
    record.AppendMember("count", jsonx::Value::Int(static_cast<int64_t>(entries->size())));
    record.AppendMember("entries", std::move(list));
    auto want = std::make_shared<iox::StringWriter>();
    ASSERT_FALSE(
        shared::PrintOutputContext(runctx::ContextWithIO(ctx::Context(), want, nullptr), record, c.format, c.pretty));

    auto out = std::make_shared<testsupport::PartsWriter>();
    runner_.hook = [&](runtime::Runtime& rt) { rt.stdout_writer = out; };
    RunResult r = Run(c.args);
    runner_.hook = nullptr;
    ASSERT_EQ(r.code, 0) << label << ": " << r.err;
    EXPECT_EQ(out->text, want->str()) << label;
    EXPECT_GT(out->text.size(), size_t{400} << 10) << label;
    EXPECT_LT(out->largest, size_t{100} << 10) << label;
  }
}

TEST_F(AuditCommandTest, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"audit", "list", "--since", "7"}, "Error: --since: expected RFC3339 or duration, got \"7\"\n"},
      {{"audit", "list", "--since", "xd"}, "Error: --since: invalid days value: xd\n"},
      {{"audit", "list", "--since", "-1d"}, "Error: --since: invalid days value: -1d\n"},
      {{"audit", "list", "--since", "d"}, "Error: --since: invalid days value: d\n"},
      {{"audit", "list", "--since", "1 h"}, "Error: --since: expected RFC3339 or duration, got \"1 h\"\n"},
      {{"audit", "search"}, "Error: at least one of --command or --status is required\n"},
      {{"audit", "search", "--command", " ", "--status", "\t"},
       "Error: at least one of --command or --status is required\n"},
      {{"audit", "clear"}, "Error: --confirm is required\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 1) << textx::Join(c.args, " ");
    EXPECT_EQ(r.err, c.err) << textx::Join(c.args, " ");
    EXPECT_EQ(r.out, "");
  }

  env_.Set("VANTOR_AUDIT_LOG", dir_ + "/audit.log");
  std::ofstream(dir_ + "/audit.log") << std::string(11 << 20, 'x');
  RunResult big = Run({"audit", "list"});
  EXPECT_EQ(big.code, 1);
  EXPECT_EQ(big.err, "Error: bufio.Scanner: token too long\n");

  RunResult stray = Run({"audit", "bogus"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_EQ(stray.err.rfind("Unknown subcommand: bogus\nUSAGE\n  vantor audit <subcommand> [flags]", 0), 0u)
      << stray.err;
}

TEST_F(AuditCommandTest, ClearHonoursConfirmAndDryRun) {
  Seed(minutes(5), "vantor version", "ok");
  const std::string before = testsupport::ReadFileOrEmpty(log_);
  ASSERT_FALSE(before.empty());
  ::chmod(log_.c_str(), 0640);

  EXPECT_EQ(Run({"audit", "clear"}).code, 1);
  EXPECT_EQ(testsupport::ReadFileOrEmpty(log_), before);

  RunResult dry = Run({"--dry-run", "audit", "clear", "--confirm"});
  EXPECT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.err, "[DRY RUN] Would truncate the audit log at " + log_ + ". No changes were made.\n");
  EXPECT_EQ(dry.out, "{\"cleared\":false,\"path\":\"" + log_ + "\",\"dry_run\":true}\n");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(log_), before);

  RunResult real = Run({"audit", "clear", "--confirm"});
  EXPECT_EQ(real.code, 0) << real.err;
  EXPECT_EQ(real.out, "{\"cleared\":true,\"path\":\"" + log_ + "\"}\n");
  EXPECT_EQ(real.err, "");
  struct stat st {};
  ASSERT_EQ(::stat(log_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A missing log counts as cleared and is not created.
  env_.Set("VANTOR_AUDIT_LOG", dir_ + "/none/audit.log");
  RunResult missing = Run({"audit", "clear", "--confirm"});
  EXPECT_EQ(missing.code, 0) << missing.err;
  EXPECT_EQ(missing.out, "{\"cleared\":true,\"path\":\"" + dir_ + "/none/audit.log\"}\n");
  EXPECT_FALSE(fs::exists(dir_ + "/none"));
}

TEST_F(AuditCommandTest, ClearRefusesALinkAtTheLogPath) {
  std::ofstream(dir_ + "/victim.txt") << "keep me";
  fs::create_symlink(dir_ + "/victim.txt", dir_ + "/link.log");
  env_.Set("VANTOR_AUDIT_LOG", "link.log");  // relative to the working directory
  RunResult r = Run({"audit", "clear", "--confirm"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: truncate link.log: refusing to follow symlink: link.log\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testsupport::ReadFileOrEmpty(dir_ + "/victim.txt"), "keep me");
}

TEST_F(AuditCommandTest, PathCommand) {
  RunResult home = Run({"audit", "path"});
  EXPECT_EQ(home.code, 0);
  EXPECT_EQ(home.out, log_ + "\n");
  env_.Set("VANTOR_AUDIT_LOG", " logs//./a.log ");
  EXPECT_EQ(Run({"audit", "path"}).out, "logs/a.log\n");
  env_.Unset("VANTOR_AUDIT_LOG");
  testsupport::ScopedPasswordHome no_password_home;
  env_.Unset("HOME");
  RunResult none = Run({"audit", "path"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err, "Error: resolving home: $HOME is not defined\n");
}

TEST(ParseSince, Forms) {
  const timex::Time now = timex::Time::Date(2025, 3, 10, 12, 0, 0, 0);
  struct Case {
    std::string text;
    timex::Time want;
  } cases[] = {
      {"2024-01-02T03:04:05.5Z", timex::Time::Date(2024, 1, 2, 3, 4, 5, 500000000)},
      {"7d", timex::Time::Date(2025, 3, 3, 12, 0, 0, 0)},
      {"0d", now},
      {"90m", timex::Time::Date(2025, 3, 10, 10, 30, 0, 0)},
      {"0.5h", timex::Time::Date(2025, 3, 10, 11, 30, 0, 0)},
      {"-2h", timex::Time::Date(2025, 3, 10, 14, 0, 0, 0)},  // ahead of now
  };
  for (const auto& c : cases) {
    auto got = parseSince(c.text, now);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(got->FormatRFC3339Nano(), c.want.FormatRFC3339Nano()) << c.text;
  }
  // Far more days than an instant can go back still gives a bound before every entry.
  auto far = parseSince("99999999999999d", now);
  ASSERT_TRUE(far.ok());
  EXPECT_TRUE(far->Before(timex::Time::Date(1, 1, 1, 0, 0, 0, 0)));
  EXPECT_EQ(parseSince("99999999999999999999d", now).error().Message(), "invalid days value: 99999999999999999999d");
  EXPECT_EQ(parseSince("+3d", now).error().Message(), "invalid days value: +3d");
  EXPECT_EQ(parseSince("3 days", now).error().Message(), "expected RFC3339 or duration, got \"3 days\"");
}

// Outside the process, as a user runs it, against a scratch HOME.
TEST(AuditCommandBinary, ListAndDryRunClear) {
  testsupport::TempDir tmp("vantor-auditbin");
  const std::string home = tmp.Path();
  auto run = [&](const std::vector<std::string>& args) {
    localexec::Request req;
    req.Executable = VANTOR_BIN;
    req.Args = args;
    req.Dir = home;
    req.Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home};
    auto out = std::make_shared<iox::StringWriter>();
    auto err = std::make_shared<iox::StringWriter>();
    req.Stdout = out;
    req.Stderr = err;
    errs::Error e = localexec::SystemRunner()->Run(ctx::Context::Background(), req);
    return std::make_pair(e ? 1 : 0, out->str() + err->str());
  };
  EXPECT_EQ(run({"audit", "list"}), std::make_pair(0, std::string("{\"count\":0,\"entries\":null}\n")));
  run({"version"});  // recorded in the log
  const std::string log = home + "/.vantor/audit.log";
  const std::string before = testsupport::ReadFileOrEmpty(log);
  ASSERT_NE(before.find("\"command\":\"vantor version\""), std::string::npos) << before;
  auto dry = run({"--dry-run", "audit", "clear", "--confirm"});
  EXPECT_EQ(dry.first, 0) << dry.second;
  // Nothing is emptied. With a global flag before the command word the run is named
  // "vantor" and so records itself after the old lines.
  const std::string after = testsupport::ReadFileOrEmpty(log);
  EXPECT_EQ(after.rfind(before, 0), 0u) << after;
  EXPECT_NE(after.find("\"command\":\"vantor\",\"args\":[\"--dry-run\",\"audit\""), std::string::npos) << after;
  EXPECT_EQ(run({"audit", "clear", "--confirm"}).first, 0);
  EXPECT_EQ(testsupport::ReadFileOrEmpty(log), "");
}

}  // namespace
}  // namespace vantor::cli::audit
