#include "internal/cli/doctor/doctor.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/errkind/errors.h"
#include "internal/flag/flag.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::doctor {

namespace {

constexpr const char* kLongHelp =
    "Run 15+ checks across config, credentials, network, disk, and environment.\n"
    "\n"
    "Examples:\n"
    "  vantor doctor\n"
    "  vantor doctor --output json --pretty\n"
    "  vantor doctor --output markdown";

constexpr const char* kGcloudInstallURL = "https://cloud.google.com/sdk/docs/install";
constexpr uint64_t kMinFreeBytes = 200ull * 1024 * 1024;
constexpr auto kLookupTimeout = std::chrono::seconds(5);

CheckResult result(std::string name, std::string_view severity, std::string detail = "", std::string hint = "") {
  return CheckResult{std::move(name), std::string(severity), std::move(detail), std::move(hint)};
}

bool blank(const char* s) { return s == nullptr || textx::TrimSpace(s).empty(); }

// The configuration as the checks see it: a failure, none, or one.
struct loadedConfig {
  errs::Error err;
  std::optional<config::Config> cfg;
};

loadedConfig loadConfig(const Env& env) {
  if (!env.LoadConfig) return {};
  auto r = env.LoadConfig();
  if (!r.ok()) return {r.error(), std::nullopt};
  return {{}, std::move(r).value()};
}

CheckResult checkHomeDir(const Env& env) {
  auto home = env.HomeDir();
  if (!home.ok()) return result("home dir", SeverityFail, home.error().Message());
  auto info = env.Stat(*home);
  // A home that is not a directory (a file at its place) holds nothing the tool could write.
  if (info.ok() && !info->IsDir) return result("home dir", SeverityFail, textx::Sprintf("%s: not a directory", *home));
  if (info.ok()) return result("home dir", SeverityOK, *home);
  return result("home dir", SeverityFail, textx::Sprintf("%s: %v", *home, info.error().Message()));
}

CheckResult checkConfigFile(const Env& env) {
  loadedConfig l = loadConfig(env);
  if (l.err) return result("config file", SeverityFail, l.err.Message(), "run `vantor auth init` to scaffold");
  if (l.cfg && !l.cfg->Profiles.empty()) {
    return result("config file", SeverityOK, textx::Sprintf("%d profile(s) configured", l.cfg->Profiles.size()));
  }
  return result("config file", SeverityWarn, "no profiles configured",
                "run `vantor auth setup --auto` or `vantor auth init`");
}

CheckResult checkDefaultProfile(const Env& env) {
  loadedConfig l = loadConfig(env);
  if (l.err || !l.cfg) return result("default profile", SeveritySkip, "no config loaded");
  const std::string& def = l.cfg->DefaultProfile;
  if (textx::TrimSpace(def).empty()) {
    return result("default profile", SeverityWarn, "no default profile selected",
                  "`vantor auth switch --profile <name>`");
  }
  for (const auto& p : l.cfg->Profiles) {
    if (p.Name == def) return result("default profile", SeverityOK, def);
  }
  return result("default profile", SeverityFail, textx::Sprintf("default_profile %q missing from profiles", def));
}

CheckResult checkServiceAccountFiles(const Env& env) {
  loadedConfig l = loadConfig(env);
  if (l.err || !l.cfg || l.cfg->Profiles.empty()) {
    return result("service account file", SeveritySkip, "no profile to inspect");
  }
  std::vector<std::string> problems;
  for (const auto& p : l.cfg->Profiles) {
    if (p.Type != "service_account") continue;
    if (p.KeyPath.empty()) {
      problems.push_back(textx::Sprintf("profile %q: key_path empty", p.Name));
      continue;
    }
    auto info = env.Stat(p.KeyPath);
    if (!info.ok()) {
      problems.push_back(textx::Sprintf("profile %q: %v", p.Name, info.error().Message()));
    } else if (info->IsDir) {
      problems.push_back(textx::Sprintf("profile %q: key_path is a directory", p.Name));
    }
  }
  if (!problems.empty()) return result("service account file", SeverityFail, textx::Join(problems, "; "));
  return result("service account file", SeverityOK);
}

CheckResult checkGcloud(const Env& env) {
  auto path = env.LookPath("gcloud");
  if (path.ok()) return result("gcloud CLI", SeverityOK, *path);
  return result("gcloud CLI", SeverityWarn, "not found on PATH",
                textx::Sprintf("install from %s; required only for `vantor auth setup --auto`", kGcloudInstallURL));
}

CheckResult checkNetwork(const ctx::Context& c, const Env& env) {
  if (!env.LookupHost) return result("network (DNS)", SeveritySkip);
  auto [lookup_ctx, cancel] = ctx::WithTimeout(c, kLookupTimeout);
  errs::Error err = env.LookupHost(lookup_ctx, std::string(kAPIHost));
  cancel();
  if (err) return result("network (DNS)", SeverityFail, err.Message(), "check DNS / proxy / firewall");
  return result("network (DNS)", SeverityOK, std::string(kAPIHost) + " resolves");
}

CheckResult checkDiskSpace(const Env& env) {
  auto home = env.HomeDir();
  if (!home.ok()) return result("disk space", SeveritySkip, home.error().Message());
  auto free_bytes = env.DiskFree(*home);
  if (!free_bytes.ok()) return result("disk space", SeveritySkip, free_bytes.error().Message());
  uint64_t mb = *free_bytes / (1024 * 1024);
  if (*free_bytes >= kMinFreeBytes) return result("disk space", SeverityOK, textx::Sprintf("%d MB free", mb));
  return result("disk space", SeverityWarn, textx::Sprintf("only %d MB free in %s", mb, *home));
}

CheckResult checkClock(const Env& env) {
  timex::Time now = env.Now ? env.Now() : timex::Time();
  if (now.IsZero()) return result("system clock", SeveritySkip);
  return result("system clock", SeverityOK, now.FormatRFC3339());
}

CheckResult checkEnvCredentials() {
  std::vector<std::string> set;
  for (const char* name :
       {"VANTOR_SERVICE_ACCOUNT_JSON", "VANTOR_OAUTH_TOKEN_PATH", "GOOGLE_APPLICATION_CREDENTIALS"}) {
    if (!blank(std::getenv(name))) set.push_back(name);
  }
  if (set.empty()) return result("env credentials", SeverityOK, "none set");
  return result("env credentials", SeverityOK, "env: " + textx::Join(set, ","));
}

CheckResult checkAuditLog(const Env& env) {
  if (!env.AuditEnabled || !env.AuditPath) return result("audit log", SeveritySkip);
  if (!env.AuditEnabled()) {
    return result("audit log", SeverityWarn, "disabled via VANTOR_AUDIT", "enable for quota tracking");
  }
  auto path = env.AuditPath();
  if (!path.ok()) return result("audit log", SeverityWarn, path.error().Message());
  auto info = env.Stat(*path);
  if (info.ok()) return result("audit log", SeverityOK, *path);
  if (errs::Is(info.error(), errs::ErrNotExist)) return result("audit log", SeverityOK, "not yet created");
  return result("audit log", SeverityWarn, info.error().Message());
}

CheckResult checkTimeout(const Env& env) {
  loadedConfig l = loadConfig(env);
  if (l.err || !l.cfg) return result("timeout config", SeveritySkip);
  auto [span, set] = l.cfg->Timeout.Value();
  if (!set) return result("timeout config", SeverityOK, "default timeout");
  std::string text = l.cfg->Timeout.String();
  return result("timeout config", SeverityOK, text.empty() ? timex::FormatDuration(span) : text);
}

CheckResult checkDefaultPackage(const Env& env) {
  loadedConfig l = loadConfig(env);
  if (l.err || !l.cfg) return result("default package", SeveritySkip);
  if (!textx::TrimSpace(l.cfg->PackageName).empty() || !blank(std::getenv("VANTOR_PACKAGE")) ||
      !blank(std::getenv("VANTOR_PACKAGE_NAME"))) {
    return result("default package", SeverityOK);
  }
  return result("default package", SeverityWarn, "no default package",
                "set package_name in config or export VANTOR_PACKAGE");
}

CheckResult checkRetry(const Env& env) {
  loadedConfig l = loadConfig(env);
  if (l.err || !l.cfg) return result("retry config", SeveritySkip);
  int64_t n = l.cfg->MaxRetries;
  if (n >= 0 && n <= 30) return result("retry config", SeverityOK, textx::Sprintf("max_retries=%d", n));
  return result("retry config", SeverityFail, textx::Sprintf("max_retries=%d out of range", n));
}

// The C++ runtime the program was built with.
CheckResult checkRuntime() {
  std::string detail;
#if defined(__clang__)
  detail = "clang " __clang_version__;
#elif defined(__GNUC__)
  detail = "g++ " __VERSION__;
#else
  detail = "unknown compiler";
#endif
#if defined(_GLIBCXX_RELEASE)
  detail += textx::Sprintf(", libstdc++ %d", _GLIBCXX_RELEASE);
#elif defined(_LIBCPP_VERSION)
  detail += textx::Sprintf(", libc++ %d", _LIBCPP_VERSION);
#endif
  detail += textx::Sprintf(", C++%d", (__cplusplus / 100) % 100);
  return result("C++ runtime", SeverityOK, detail);
}

// The operating system and processor the program was built for, in the usual short names.
CheckResult checkPlatform() {
#if defined(__APPLE__)
  const char* os = "darwin";
#elif defined(__linux__)
  const char* os = "linux";
#elif defined(__FreeBSD__)
  const char* os = "freebsd";
#else
  const char* os = "unknown";
#endif
#if defined(__aarch64__)
  const char* arch = "arm64";
#elif defined(__x86_64__)
  const char* arch = "amd64";
#elif defined(__i386__)
  const char* arch = "386";
#elif defined(__arm__)
  const char* arch = "arm";
#else
  const char* arch = "unknown";
#endif
  return result("OS/arch", SeverityOK, textx::Sprintf("%s/%s", os, arch));
}

CheckResult checkHomeWritable(const Env& env) {
  auto home = env.HomeDir();
  if (!home.ok()) return result("home writable", SeveritySkip);
  // <home>/.vantor is made below the home, never the home itself.
  if (auto info = env.Stat(*home); !info.ok()) {
    return result("home writable", SeverityFail, textx::Sprintf("%s: %v", *home, info.error().Message()));
  }
  const std::string dir = pathx::Join(*home, ".vantor");
  auto root = rootfs::OpenOrCreate(dir, 0700);
  if (!root.ok()) return result("home writable", SeverityFail, root.error().Message());
  if (auto err = root->CheckWritable()) return result("home writable", SeverityFail, err.Message());
  return result("home writable", SeverityOK, dir);
}

std::string symbol(std::string_view severity) {
  if (severity == SeverityOK) return "OK  ";
  if (severity == SeverityWarn) return "WARN";
  if (severity == SeverityFail) return "FAIL";
  if (severity == SeveritySkip) return "SKIP";
  return "????";
}

errs::Error runDoctor(const ctx::Context& c, const std::string& format, bool pretty) {
  if (auto err = shared::ValidateOutputFlags(format, pretty, {"text"})) return err;
  const auto* env = runctx::ServiceFactoryFrom<Env>(c);
  Report report = Run(c, env ? (*env)(c) : DefaultEnv(c));
  if (format == "text") {
    if (auto err = printTextReport(*runctx::Stdout(c), report)) return err;
    if (report.Failures > 0) {
      return errkind::NewReportedError(
          errs::Errorf("doctor: %d failure(s), %d warning(s)", report.Failures, report.Warnings));
    }
    return {};
  }
  if (auto err = shared::PrintOutputContext(c, report, format, pretty)) return err;
  if (report.Failures > 0) return errkind::NewReportedError(errs::Errorf("doctor: %d failure(s)", report.Failures));
  return {};
}

}  // namespace

jsonx::Value ToJSON(const CheckResult& r) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("name", r.Name);
  o.AppendMember("severity", r.Severity);
  if (!r.Detail.empty()) o.AppendMember("detail", r.Detail);
  if (!r.Hint.empty()) o.AppendMember("hint", r.Hint);
  return o;
}

jsonx::Value ToJSON(const Report& r) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("checks", jsonx::ArrayOf(r.Checks, [](const CheckResult& c) { return ToJSON(c); }));
  o.AppendMember("passed", r.Passed);
  o.AppendMember("warnings", r.Warnings);
  o.AppendMember("failures", r.Failures);
  o.AppendMember("skipped", r.Skipped);
  return o;
}

Report Run(const ctx::Context& c, const Env& env) {
  Report report;
  report.Checks = {
      checkHomeDir(env),     checkConfigFile(env), checkDefaultProfile(env), checkServiceAccountFiles(env),
      checkGcloud(env),      checkNetwork(c, env), checkDiskSpace(env),      checkClock(env),
      checkEnvCredentials(), checkAuditLog(env),   checkTimeout(env),        checkDefaultPackage(env),
      checkRetry(env),       checkRuntime(),       checkPlatform(),          checkHomeWritable(env),
  };
  for (const auto& check : report.Checks) {
    if (check.Severity == SeverityOK) {
      report.Passed++;
    } else if (check.Severity == SeverityWarn) {
      report.Warnings++;
    } else if (check.Severity == SeverityFail) {
      report.Failures++;
    } else if (check.Severity == SeveritySkip) {
      report.Skipped++;
    }
  }
  return report;
}

errs::Error printTextReport(iox::Writer& w, const Report& report) {
  const std::string title = "vantor doctor";
  std::string out = title + "\n" + std::string(title.size(), '=') + "\n";
  for (const auto& check : report.Checks) {
    out += textx::Sprintf("  [%s] %s", symbol(check.Severity), check.Name);
    if (!check.Detail.empty()) out += textx::Sprintf(" \u2014 %s", check.Detail);
    out += "\n";
    if (!check.Hint.empty() && (check.Severity == SeverityWarn || check.Severity == SeverityFail)) {
      out += textx::Sprintf("         hint: %s\n", check.Hint);
    }
  }
  out += textx::Sprintf("\nSummary: %d ok / %d warn / %d fail / %d skip\n", report.Passed, report.Warnings,
                        report.Failures, report.Skipped);
  return w.Write(out);
}

command::CommandPtr DoctorCommand() {
  auto c = std::make_shared<command::Command>();
  c->Name = "doctor";
  c->ShortUsage = "vantor doctor [flags]";
  c->ShortHelp = "Diagnose CLI setup, network, credentials, and configuration.";
  c->LongHelp = kLongHelp;
  c->Usage = shared::DefaultUsageFunc;
  c->FlagSet = std::make_shared<flag::FlagSet>("doctor");
  shared::OutputFlags out =
      shared::BindOutputFlags(*c->FlagSet, "text", "Output format: text (default), json, markdown, table");
  c->Exec = [out](const ctx::Context& cx, const std::vector<std::string>&) {
    return runDoctor(cx, *out.Output, *out.Pretty);
  };
  return c;
}

}  // namespace vantor::cli::doctor
