#include "testsupport/command_runner.h"

#include <optional>

#include "cmd/run.h"
#include "internal/cli/runtime/runtime.h"
#include "internal/iox/writer.h"

namespace vantor::testsupport {
namespace {

class noAudit : public cli::runtime::AuditSink {
 public:
  bool Enabled() const override { return false; }
  errs::Error Write(const audit::Entry&) override { return {}; }
};

// The variables a run exports itself: the root flags and the relay's global flags.
constexpr const char* kExportedByRun[] = {"VANTOR_PROFILE", "VANTOR_DEBUG", "VANTOR_NO_UPDATE", "VANTOR_ACCOUNT",
                                          "VANTOR_PROJECT"};

}  // namespace

std::shared_ptr<cli::runtime::AuditSink> NoAudit() {
  static const std::shared_ptr<cli::runtime::AuditSink> sink = std::make_shared<noAudit>();
  return sink;
}

RunResult RunProcess(localexec::Request req) {
  auto out = std::make_shared<iox::StringWriter>();
  auto err = std::make_shared<iox::StringWriter>();
  req.Stdout = out;
  req.Stderr = err;
  // The child is this tool: it gets the environment the test gives it, credentials included.
  req.KeepCredentials = true;
  int code = 0;
  if (errs::Error e = localexec::SystemRunner()->Run(ctx::Context::Background(), req)) {
    auto* exit = errs::As<localexec::ExitError>(e);
    code = exit ? exit->ExitCode() : -1;
  }
  return {code, out->str(), err->str()};
}

CommandRunner& CommandRunner::SetEnv(std::string name, std::string value) {
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

CommandRunner& CommandRunner::UnsetEnv(std::string name) {
  env_.emplace_back(std::move(name), std::nullopt);
  return *this;
}

RunResult CommandRunner::Run(const std::vector<std::string>& args) const {
  ScopedEnv env;
  for (const char* name : kExportedByRun) env.Save(name);
  for (const auto& [name, value] : env_) {
    if (value) {
      env.Set(name, *value);
    } else {
      env.Unset(name);
    }
  }
  std::optional<ScopedMode> scoped_mode;
  if (mode != 0) scoped_mode.emplace(mode);

  auto out = std::make_shared<iox::StringWriter>();
  auto err = std::make_shared<iox::StringWriter>();
  const int code = cmd::RunWithRuntime(args, version, [&](cli::runtime::Runtime& rt) {
    rt.stdout_writer = out;
    rt.stderr_writer = err;
    rt.auditSink = audit_sink ? audit_sink : NoAudit();
    if (clock) rt.clock = clock;
    if (filesystem) rt.filesystem = filesystem;
    if (hook) hook(rt);
  });
  return {code, out->str(), err->str()};
}

}  // namespace vantor::testsupport
