// `vantor doctor`: sixteen checks of the machine and the configuration that the other
// commands depend on, one report, and a failure when any check fails. Every outside effect
// goes through Env, so the checks can run against substitutes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/config/config.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/value.h"
#include "internal/runctx/service_factory.h"
#include "internal/timex/time.h"

namespace vantor::cli::doctor {

// The top-level command "doctor".
command::CommandPtr DoctorCommand();

// Severities of a check result.
inline constexpr std::string_view SeverityOK = "ok";
inline constexpr std::string_view SeverityWarn = "warn";
inline constexpr std::string_view SeverityFail = "fail";
inline constexpr std::string_view SeveritySkip = "skip";

struct CheckResult {
  std::string Name;
  std::string Severity;
  std::string Detail;  // left out of JSON when empty
  std::string Hint;    // left out of JSON when empty
};

struct Report {
  std::vector<CheckResult> Checks;  // always the sixteen checks, in order
  int Passed = 0;
  int Warnings = 0;
  int Failures = 0;
  int Skipped = 0;
};

jsonx::Value ToJSON(const CheckResult& r);
jsonx::Value ToJSON(const Report& r);

// What Stat tells about a path (links followed).
struct FileInfo {
  bool IsDir = false;
};

// The outside world of the checks. LookPath, Stat, HomeDir and DiskFree must be set; without
// Now the clock check skips, without LookupHost the network check, without AuditEnabled or
// AuditPath the audit check, and without LoadConfig there is no configuration.
struct Env {
  std::function<timex::Time()> Now;
  std::function<errs::Result<std::string>(const std::string& file)> LookPath;
  // A missing path fails with a failure that errs::Is(err, errs::ErrNotExist) recognises.
  std::function<errs::Result<FileInfo>(const std::string& path)> Stat;
  std::function<errs::Result<std::string>()> HomeDir;
  // Resolves the host name; must give up when the context ends.
  std::function<errs::Error(const ctx::Context& c, const std::string& host)> LookupHost;
  // Bytes available to unprivileged users on the file system holding the path.
  std::function<errs::Result<uint64_t>(const std::string& path)> DiskFree;
  // The configuration in use; none (and no failure) when there is no configuration file.
  std::function<errs::Result<std::optional<config::Config>>()> LoadConfig;
  std::function<errs::Result<std::string>()> AuditPath;
  std::function<bool()> AuditEnabled;
};

// The production environment: the context's clock at the local zone offset, the executable
// search path, stat, $HOME, a bounded name lookup, statvfs, the configuration layer and the
// audit log.
Env DefaultEnv(const ctx::Context& c);

}  // namespace vantor::cli::doctor

// The environment the command uses is DefaultEnv unless the context carries a factory of Env
// (runctx::ContextWithServiceFactory<Env>, or Runtime::serviceFactories in a test).
template <>
struct vantor::runctx::ServiceFactoryOf<vantor::cli::doctor::Env> {
  using type = std::function<vantor::cli::doctor::Env(const ctx::Context&)>;
};

namespace vantor::cli::doctor {

// The production name lookup: getaddrinfo on a worker thread, given up when the context
// ends (the lookup itself is left to finish in the background). Failures read as
// "lookup <host>: <reason>".
errs::Error lookupHost(const ctx::Context& c, const std::string& host);

// Bytes available to unprivileged users on the file system holding the path.
errs::Result<uint64_t> diskFree(const std::string& path);

// Runs the sixteen checks in order and counts the severities.
Report Run(const ctx::Context& c, const Env& env);

// The text report: title, one line per check (and a hint line for warn and fail), summary.
errs::Error printTextReport(iox::Writer& w, const Report& report);

// The host name the network check resolves.
inline constexpr std::string_view kAPIHost = "androidpublisher.googleapis.com";

}  // namespace vantor::cli::doctor
