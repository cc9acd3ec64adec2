#include "internal/cli/runtime/runtime.h"

namespace vantor::cli::runtime {
namespace {

class productionAuditSink : public AuditSink {
 public:
  bool Enabled() const override { return vantor::audit::Enabled(); }
  errs::Error Write(const vantor::audit::Entry& entry) override { return vantor::audit::Write(entry); }
};

}  // namespace

std::shared_ptr<AuditSink> ProductionAuditSink() {
  static std::shared_ptr<AuditSink> sink = std::make_shared<productionAuditSink>();
  return sink;
}

RuntimePtr NewRoot(flag::FlagSet* fs) {
  auto rt = std::make_shared<Runtime>();
  rt->auditSink = ProductionAuditSink();
  if (fs) rt->RootFlags = shared::BindRootFlags(*fs);
  return rt;
}

RuntimePtr NewDetached() {
  auto rt = std::make_shared<Runtime>();
  rt->auditSink = ProductionAuditSink();
  return rt;
}

RuntimePtr Ensure(RuntimePtr rt) { return rt ? rt : NewDetached(); }

errs::Result<ctx::Context> Runtime::ApplyRootContext(const ctx::Context& c) const {
  ctx::Context out = c;
  if (clock) out = runctx::ContextWithClock(out, clock);
  if (stdout_writer || stderr_writer) out = runctx::ContextWithIO(out, stdout_writer, stderr_writer);
  if (stdin_reader) out = runctx::ContextWithStdin(out, stdin_reader);
  if (filesystem) out = runctx::ContextWithFilesystem(out, filesystem);
  out = serviceFactories.ApplyTo(out);
  if (RootFlags) {
    RootFlags->Apply();
    if (auto err = RootFlags->ValidateReportFlags()) return err;
    if (*RootFlags->DryRun) out = runctx::ContextWithDryRun(out);
  }
  return out;
}

}  // namespace vantor::cli::runtime
