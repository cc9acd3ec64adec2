#include "internal/cli/doctor/doctor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "internal/cli/auth/sandbox_test.h"
#include "internal/jsonx/parse.h"
#include "internal/localexec/localexec.h"

namespace vantor::cli::doctor {
namespace {

using auth::authtest::RunResult;
using auth::authtest::Sandbox;

config::Config configured() {
  config::Config cfg;
  config::Profile p;
  p.Name = "main";
  p.Type = "service_account";
  p.KeyPath = "/keys/main.json";
  cfg.Profiles = {p};
  cfg.DefaultProfile = "main";
  cfg.PackageName = "com.example.app";
  cfg.MaxRetries = 3;
  return cfg;
}

// A healthy world around the sandbox's home: every check but "env credentials" (which reads
// the process environment) passes.
struct FakeWorld {
  explicit FakeWorld(const Sandbox& sb) : home(sb.home) {
    files = {{home, true}, {"/keys/main.json", false}, {"/logs/audit.log", false}};
  }

  Env Make() {
    Env env;
    env.Now = [] { return timex::Time::Date(2026, 3, 1, 12, 0, 5, 0, 2 * 3600); };
    env.LookPath = [this](const std::string& file) -> errs::Result<std::string> {
      if (!gcloud) return errs::Errorf("exec: %q: executable file not found in $PATH", file);
      return "/opt/sdk/bin/" + file;
    };
    env.Stat = [this](const std::string& path) -> errs::Result<FileInfo> {
      auto it = files.find(path);
      if (it == files.end()) return errs::NewPathError("stat", path, ENOENT);
      return FileInfo{it->second};
    };
    env.HomeDir = [this]() -> errs::Result<std::string> {
      if (home.empty()) return errs::New("$HOME is not defined");
      return home;
    };
    env.LookupHost = [this](const ctx::Context& c, const std::string& host) -> errs::Error {
      looked_up = host;
      lookup_deadline = c.Deadline();
      return dns_err;
    };
    env.DiskFree = [this](const std::string& path) -> errs::Result<uint64_t> {
      disk_path = path;
      if (disk_err) return disk_err;
      return free_bytes;
    };
    env.LoadConfig = [this]() -> errs::Result<std::optional<config::Config>> {
      if (load_err) return load_err;
      return cfg;
    };
    env.AuditPath = [this]() -> errs::Result<std::string> {
      if (audit_path_err) return audit_path_err;
      return std::string("/logs/audit.log");
    };
    env.AuditEnabled = [this] { return audit_on; };
    return env;
  }

  std::string home;
  std::map<std::string, bool> files;  // path -> is a directory
  bool gcloud = true;
  errs::Error dns_err;
  uint64_t free_bytes = 10ull << 30;
  errs::Error disk_err;
  std::optional<config::Config> cfg = configured();
  errs::Error load_err;
  errs::Error audit_path_err;
  bool audit_on = true;

  std::string looked_up, disk_path;
  std::optional<ctx::TimePoint> lookup_deadline;
};

const CheckResult& check(const Report& r, const std::string& name) {
  for (const auto& c : r.Checks) {
    if (c.Name == name) return c;
  }
  static const CheckResult none{"<missing>", "", "", ""};
  return none;
}

std::string line(const CheckResult& c) { return c.Severity + "|" + c.Detail + "|" + c.Hint; }

TEST(DoctorChecks, HealthyWorld) {
  Sandbox sb;
  FakeWorld w(sb);
  auto before = ctx::SteadyClock::now();
  Report r = doctor::Run(ctx::Context::Background(), w.Make());
  ASSERT_EQ(r.Checks.size(), 16u);
  std::vector<std::string> got;
  for (const auto& c : r.Checks) got.push_back(c.Name + "|" + line(c));
  std::vector<std::string> want = {
      "home dir|ok|" + sb.home + "|",
      "config file|ok|1 profile(s) configured|",
      "default profile|ok|main|",
      "service account file|ok||",
      "gcloud CLI|ok|/opt/sdk/bin/gcloud|",
      "network (DNS)|ok|androidpublisher.googleapis.com resolves|",
      "disk space|ok|10240 MB free|",
      "system clock|ok|2026-03-01T12:00:05+02:00|",
      "env credentials|ok|none set|",
      "audit log|ok|/logs/audit.log|",
      "timeout config|ok|default timeout|",
      "default package|ok||",
      "retry config|ok|max_retries=3|",
      r.Checks[13].Name + "|ok|" + r.Checks[13].Detail + "|",
      r.Checks[14].Name + "|ok|" + r.Checks[14].Detail + "|",
      "home writable|ok|" + sb.home + "/.vantor|",
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(r.Checks[13].Name, "C++ runtime");
  EXPECT_NE(r.Checks[13].Detail, "");
  EXPECT_EQ(r.Checks[14].Name, "OS/arch");
  EXPECT_NE(r.Checks[14].Detail.find('/'), std::string::npos);
  EXPECT_EQ(r.Passed, 16);
  EXPECT_EQ(r.Warnings + r.Failures + r.Skipped, 0);

  EXPECT_EQ(w.looked_up, "androidpublisher.googleapis.com");
  ASSERT_TRUE(w.lookup_deadline);
  EXPECT_LE(*w.lookup_deadline - before, std::chrono::seconds(5) + std::chrono::milliseconds(500));
  EXPECT_EQ(w.disk_path, sb.home);
  EXPECT_EQ(Sandbox::Mode(sb.home + "/.vantor"), 0700u);
}

TEST(DoctorChecks, ConfigurationStates) {
  Sandbox sb;
  const std::vector<std::string> dependents = {"default profile", "service account file", "timeout config",
                                               "default package", "retry config"};
  {
    FakeWorld w(sb);
    w.cfg.reset();
    Report r = doctor::Run(ctx::Context::Background(), w.Make());
    EXPECT_EQ(line(check(r, "config file")),
              "warn|no profiles configured|run `vantor auth setup --auto` or `vantor auth init`");
    EXPECT_EQ(line(check(r, "default profile")), "skip|no config loaded|");
    EXPECT_EQ(line(check(r, "service account file")), "skip|no profile to inspect|");
    for (const auto& name : dependents) EXPECT_EQ(check(r, name).Severity, "skip") << name;
    EXPECT_EQ(r.Failures, 0);
  }
  {
    FakeWorld w(sb);
    w.load_err = errs::New("invalid config at /x: duplicate profile name: \"a\"");
    Report r = doctor::Run(ctx::Context::Background(), w.Make());
    EXPECT_EQ(line(check(r, "config file")),
              "fail|invalid config at /x: duplicate profile name: \"a\"|run `vantor auth init` to scaffold");
    for (const auto& name : dependents) EXPECT_EQ(check(r, name).Severity, "skip") << name;
    EXPECT_EQ(r.Failures, 1);
  }
  {
    FakeWorld w(sb);
    w.cfg->Profiles.clear();
    w.cfg->DefaultProfile = " ";
    Report r = doctor::Run(ctx::Context::Background(), w.Make());
    EXPECT_EQ(line(check(r, "config file")).substr(0, 28), "warn|no profiles configured|");
    EXPECT_EQ(line(check(r, "default profile")),
              "warn|no default profile selected|`vantor auth switch --profile <name>`");
    EXPECT_EQ(line(check(r, "service account file")), "skip|no profile to inspect|");
  }
  {
    FakeWorld w(sb);
    w.cfg->DefaultProfile = "Main";
    w.cfg->Timeout = config::DurationValue{std::chrono::seconds(90), "90"};
    w.cfg->PackageName = " ";
    w.cfg->MaxRetries = 31;
    Report r = doctor::Run(ctx::Context::Background(), w.Make());
    EXPECT_EQ(line(check(r, "default profile")), "fail|default_profile \"Main\" missing from profiles|");
    EXPECT_EQ(line(check(r, "timeout config")), "ok|90|");
    EXPECT_EQ(line(check(r, "default package")),
              "warn|no default package|set package_name in config or export VANTOR_PACKAGE");
    EXPECT_EQ(line(check(r, "retry config")), "fail|max_retries=31 out of range|");
    sb.Set("VANTOR_PACKAGE_NAME", "com.example.env");
    EXPECT_EQ(line(check(doctor::Run(ctx::Context::Background(), w.Make()), "default package")), "ok||");
  }
  // Timeout texts: as configured, written out, or the default for unusable values.
  struct TimeoutCase {
    config::DurationValue value;
    std::string detail;
  } timeouts[] = {
      {{std::chrono::seconds(90), "1m30s"}, "1m30s"},
      {{std::chrono::seconds(120), ""}, "2m0s"},
      {{std::chrono::seconds(0), "soon"}, "default timeout"},
      {{std::chrono::seconds(0), "-5s"}, "default timeout"},
  };
  for (const auto& tc : timeouts) {
    FakeWorld w(sb);
    w.cfg->Timeout = tc.value;
    EXPECT_EQ(check(doctor::Run(ctx::Context::Background(), w.Make()), "timeout config").Detail, tc.detail)
        << tc.value.Raw;
  }
}

TEST(DoctorChecks, ServiceAccountProblemsAreJoined) {
  Sandbox sb;
  FakeWorld w(sb);
  config::Profile empty, dir, missing, oauth;
  empty.Name = "empty";
  empty.Type = "service_account";
  dir.Name = "dir";
  dir.Type = "service_account";
  dir.KeyPath = "/keys";
  missing.Name = "missing";
  missing.Type = "service_account";
  missing.KeyPath = "/nope.json";
  oauth.Name = "web";
  oauth.Type = "oauth";
  // Only the exact type is examined.
  config::Profile spelled = missing;
  spelled.Name = "spelled";
  spelled.Type = "service-account";
  w.cfg->Profiles.insert(w.cfg->Profiles.end(), {empty, dir, oauth, spelled, missing});
  w.files["/keys"] = true;
  Report r = doctor::Run(ctx::Context::Background(), w.Make());
  EXPECT_EQ(
      line(check(r, "service account file")),
      "fail|profile \"empty\": key_path empty; profile \"dir\": key_path is a directory; profile \"missing\": stat "
      "/nope.json: no such file or directory|");
}

TEST(DoctorChecks, MachineStates) {
  Sandbox sb;
  {
    FakeWorld w(sb);
    w.gcloud = false;
    w.dns_err = errs::New("lookup androidpublisher.googleapis.com: no such host");
    w.free_bytes = 200ull * 1024 * 1024;
    w.audit_on = false;
    Report r = doctor::Run(ctx::Context::Background(), w.Make());
    EXPECT_EQ(line(check(r, "gcloud CLI")),
              "warn|not found on PATH|install from https://cloud.google.com/sdk/docs/install; required only for "
              "`vantor auth setup --auto`");
    EXPECT_EQ(line(check(r, "network (DNS)")),
              "fail|lookup androidpublisher.googleapis.com: no such host|check DNS / proxy / firewall");
    EXPECT_EQ(line(check(r, "disk space")), "ok|200 MB free|");
    EXPECT_EQ(line(check(r, "audit log")), "warn|disabled via VANTOR_AUDIT|enable for quota tracking");
    EXPECT_EQ(r.Passed + r.Warnings + r.Failures + r.Skipped, 16);
    EXPECT_EQ(r.Warnings, 2);
    EXPECT_EQ(r.Failures, 1);
  }
  {
    FakeWorld w(sb);
    w.free_bytes = 200ull * 1024 * 1024 - 1;
    w.files.erase("/logs/audit.log");
    Env env = w.Make();
    env.LookupHost = nullptr;
    env.Now = [] { return timex::Time(); };
    Report r = doctor::Run(ctx::Context::Background(), env);
    EXPECT_EQ(line(check(r, "disk space")), "warn|only 199 MB free in " + sb.home + "|");
    EXPECT_EQ(line(check(r, "network (DNS)")), "skip||");
    EXPECT_EQ(line(check(r, "system clock")), "skip||");
    EXPECT_EQ(line(check(r, "audit log")), "ok|not yet created|");
  }
  {
    FakeWorld w(sb);
    w.disk_err = errs::New("statfs /h: permission denied");
    w.audit_path_err = errs::New("failed to get home directory: $HOME is not defined");
    Report r = doctor::Run(ctx::Context::Background(), w.Make());
    EXPECT_EQ(line(check(r, "disk space")), "skip|statfs /h: permission denied|");
    EXPECT_EQ(line(check(r, "audit log")), "warn|failed to get home directory: $HOME is not defined|");
    Env env = w.Make();
    env.AuditEnabled = nullptr;
    EXPECT_EQ(line(check(doctor::Run(ctx::Context::Background(), env), "audit log")), "skip||");
    w.audit_path_err = {};
    env = w.Make();
    env.Stat = [](const std::string& path) -> errs::Result<FileInfo> {
      return errs::NewPathError("stat", path, EACCES);
    };
    r = doctor::Run(ctx::Context::Background(), env);
    EXPECT_EQ(line(check(r, "audit log")), "warn|stat /logs/audit.log: permission denied|");
    EXPECT_EQ(line(check(r, "home dir")), "fail|" + sb.home + ": stat " + sb.home + ": permission denied|");
  }
  {
    FakeWorld w(sb);
    w.home.clear();
    Report r = doctor::Run(ctx::Context::Background(), w.Make());
    EXPECT_EQ(line(check(r, "home dir")), "fail|$HOME is not defined|");
    EXPECT_EQ(line(check(r, "disk space")), "skip|$HOME is not defined|");
    EXPECT_EQ(line(check(r, "home writable")), "skip||");
  }
  {
    // The tool's directory cannot be made: a file stands in its place.
    FakeWorld w(sb);
    std::filesystem::remove_all(sb.home + "/.vantor");
    Sandbox::WriteFile(sb.home + "/.vantor", "x");
    CheckResult c = check(doctor::Run(ctx::Context::Background(), w.Make()), "home writable");
    EXPECT_EQ(c.Severity, "fail");
    EXPECT_NE(c.Detail.find(sb.home + "/.vantor"), std::string::npos) << c.Detail;
  }
}

// The doctor makes <home>/.vantor and nothing else; a home that does not exist it reports
// without making it.
TEST(DoctorChecks, HomeWritableNeverMakesTheHome) {
  Sandbox sb;
  FakeWorld w(sb);
  w.home = sb.home + "/missing";
  Report r = doctor::Run(ctx::Context::Background(), w.Make());
  EXPECT_EQ(line(check(r, "home writable")), "fail|" + w.home + ": stat " + w.home + ": no such file or directory|");
  EXPECT_FALSE(std::filesystem::exists(w.home));

  std::filesystem::remove_all(sb.home + "/.vantor");
  ASSERT_TRUE(std::filesystem::is_empty(sb.home));
  FakeWorld present(sb);
  EXPECT_EQ(line(check(doctor::Run(ctx::Context::Background(), present.Make()), "home writable")),
            "ok|" + sb.home + "/.vantor|");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(sb.home)) left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{sb.home + "/.vantor"});
}

// A regular file named as the home is no usable home: both home checks fail, naming it.
TEST(DoctorChecks, AFileAsHomeIsNotOK) {
  Sandbox sb;
  FakeWorld w(sb);
  w.home = sb.root + "/home-file";
  Sandbox::WriteFile(w.home, "x");
  w.files[w.home] = false;
  Report r = doctor::Run(ctx::Context::Background(), w.Make());
  EXPECT_EQ(line(check(r, "home dir")), "fail|" + w.home + ": not a directory|");
  EXPECT_EQ(check(r, "home writable").Severity, "fail");
}

TEST(DoctorChecks, EnvCredentialsInOrder) {
  Sandbox sb;
  FakeWorld w(sb);
  sb.Set("GOOGLE_APPLICATION_CREDENTIALS", "/adc.json");
  sb.Set("VANTOR_OAUTH_TOKEN_PATH", " ");
  sb.Set("VANTOR_SERVICE_ACCOUNT_JSON", "/k.json");
  EXPECT_EQ(line(check(doctor::Run(ctx::Context::Background(), w.Make()), "env credentials")),
            "ok|env: VANTOR_SERVICE_ACCOUNT_JSON,GOOGLE_APPLICATION_CREDENTIALS|");
}

TEST(DoctorReport, TextLayout) {
  Report r;
  r.Checks = {{"a", "ok", "fine", "never shown"},
              {"b", "warn", "", "do this"},
              {"c", "fail", "broken", "fix it"},
              {"d", "skip", "n/a", "not shown"},
              {"e", "odd", "", ""}};
  r.Passed = 1;
  r.Warnings = 1;
  r.Failures = 1;
  r.Skipped = 1;
  iox::StringWriter w;
  ASSERT_FALSE(printTextReport(w, r));
  EXPECT_EQ(w.str(),
            "vantor doctor\n"
            "=============\n"
            "  [OK  ] a \u2014 fine\n"
            "  [WARN] b\n"
            "         hint: do this\n"
            "  [FAIL] c \u2014 broken\n"
            "         hint: fix it\n"
            "  [SKIP] d \u2014 n/a\n"
            "  [????] e\n"
            "\nSummary: 1 ok / 1 warn / 1 fail / 1 skip\n");
  EXPECT_EQ(jsonx::Marshal(ToJSON(r.Checks[1])), R"({"name":"b","severity":"warn","hint":"do this"})");
}

// The command through the runner, with the world replaced.
class DoctorCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.hook = [this](runtime::Runtime& rt) {
      rt.serviceFactories.Set<Env>([this](const ctx::Context&) { return world.Make(); });
    };
  }

  Sandbox sb;
  FakeWorld world{sb};
};

TEST_F(DoctorCommandTest, TextAndExitCodes) {
  RunResult r = sb.Run({"doctor"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("vantor doctor\n=============\n  [OK  ] home dir \u2014 " + sb.home + "\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nSummary: 16 ok / 0 warn / 0 fail / 0 skip\n"), std::string::npos) << r.out;

  world.dns_err = errs::New("lookup androidpublisher.googleapis.com: no such host");
  world.gcloud = false;
  r = sb.Run({"doctor"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("  [FAIL] network (DNS) \u2014 lookup androidpublisher.googleapis.com: no such host\n         "
                       "hint: check DNS / proxy / firewall\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nSummary: 14 ok / 1 warn / 1 fail / 0 skip\n"), std::string::npos) << r.out;
}

TEST_F(DoctorCommandTest, OtherFormats) {
  world.dns_err = errs::New("offline");
  RunResult r = sb.Run({"doctor", "--output", "json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  auto parsed = jsonx::Parse(r.out);
  ASSERT_TRUE(parsed.ok()) << r.out;
  EXPECT_EQ(parsed->Get("checks").size(), 16u);
  EXPECT_EQ(jsonx::Marshal(parsed->Get("checks")[5]),
            R"j({"name":"network (DNS)","severity":"fail","detail":"offline","hint":"check DNS / proxy / firewall"})j");
  EXPECT_EQ(r.out.substr(r.out.find("],\"passed\"")), "],\"passed\":15,\"warnings\":0,\"failures\":1,\"skipped\":0}\n");

  world.dns_err = {};
  r = sb.Run({"doctor", "--output", "table"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"checks\": [\n    {\n      \"name\": \"home dir\",", 0), 0u) << r.out;

  r = sb.Run({"doctor", "--output", "json", "--pretty"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"checks\": [", 0), 0u) << r.out;

  r = sb.Run({"doctor", "--output", "xml"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("unsupported output format: xml"), std::string::npos) << r.err;
}

TEST(DoctorEnv, NameLookupIsBounded) {
  // The loopback name resolves without a network.
  EXPECT_FALSE(lookupHost(ctx::Context::Background(), "localhost"));

  auto [cancelled, cancel] = ctx::WithCancel(ctx::Context::Background());
  cancel();
  errs::Error err = lookupHost(cancelled, "example.invalid");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "lookup example.invalid: operation was canceled");

  // A name that never resolves fails within the bound, whether or not there is a network.
  auto start = std::chrono::steady_clock::now();
  auto [bounded, release] = ctx::WithTimeout(ctx::Context::Background(), std::chrono::seconds(2));
  err = lookupHost(bounded, "vantor-doctor-test.invalid");
  release();
  EXPECT_TRUE(err);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(DoctorEnv, DiskFreeAndDefaults) {
  Sandbox sb;
  auto free_bytes = diskFree(sb.home);
  ASSERT_TRUE(free_bytes.ok()) << free_bytes.error().Message();
  EXPECT_GT(*free_bytes, 0u);
  auto missing = diskFree(sb.home + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(errs::Is(missing.error(), errs::ErrNotExist));

  Env env = DefaultEnv(ctx::Context::Background());
  EXPECT_EQ(*env.HomeDir(), sb.home);
  EXPECT_TRUE(env.Stat(sb.home)->IsDir);
  EXPECT_TRUE(errs::Is(env.Stat(sb.home + "/missing").error(), errs::ErrNotExist));
  // No configuration file is no failure.
  auto cfg = env.LoadConfig();
  ASSERT_TRUE(cfg.ok());
  EXPECT_FALSE(cfg->has_value());
  Sandbox::WriteFile(sb.home + "/.vantor/config.json", "[");
  EXPECT_FALSE(env.LoadConfig().ok());
  EXPECT_FALSE(env.Now().IsZero());
}

// The standalone executable as a user runs it, with a fake gcloud first on PATH.
TEST(DoctorEndToEnd, PrintsSixteenChecksAndSummary) {
  Sandbox sb;
  const std::string bin = sb.root + "/bin";
  Sandbox::WriteFile(bin + "/gcloud", "#!/bin/sh\nexit 0\n");
  ::chmod((bin + "/gcloud").c_str(), 0755);
  localexec::Request req;
  req.Executable = VANTOR_STANDALONE_BIN;
  req.Args = {"doctor"};
  req.Dir = sb.work;
  req.Env = std::vector<std::string>{"PATH=" + bin + ":/usr/bin:/bin", "HOME=" + sb.home, "VANTOR_AUDIT=off"};
  auto out = std::make_shared<iox::StringWriter>();
  auto err = std::make_shared<iox::StringWriter>();
  req.Stdout = out;
  req.Stderr = err;
  auto start = std::chrono::steady_clock::now();
  errs::Error run_err = localexec::SystemRunner()->Run(ctx::Context::Background(), req);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));

  std::vector<std::string> lines;
  for (size_t pos = 0, next; pos < out->str().size(); pos = next + 1) {
    next = out->str().find('\n', pos);
    if (next == std::string::npos) next = out->str().size();
    lines.push_back(out->str().substr(pos, next - pos));
  }
  int check_lines = 0;
  for (const auto& l : lines) check_lines += l.rfind("  [", 0) == 0 ? 1 : 0;
  EXPECT_EQ(check_lines, 16) << out->str();
  EXPECT_NE(out->str().find("  [OK  ] gcloud CLI \u2014 " + bin + "/gcloud\n"), std::string::npos) << out->str();
  EXPECT_NE(out->str().find("  [WARN] audit log \u2014 disabled via VANTOR_AUDIT\n"), std::string::npos);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Summary: ", 0), 0u) << out->str();
  // Without a network only the name lookup fails; with one, nothing does.
  bool failed = out->str().find("[FAIL]") != std::string::npos;
  EXPECT_EQ(static_cast<bool>(run_err), failed) << out->str();
  EXPECT_EQ(err->str(), "");
}

}  // namespace
}  // namespace vantor::cli::doctor
