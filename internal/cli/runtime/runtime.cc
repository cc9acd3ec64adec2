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
  if (filesystem) out = runctx::ContextWithFilesystem(out, filesystem);
  if (newPlayService) out = playclient::ContextWithServiceFactory(out, newPlayService);
  if (newReportingService) out = reportingclient::ContextWithServiceFactory(out, newReportingService);
  if (newGamesService) out = gamesclient::ContextWithServiceFactory(out, newGamesService);
  if (newCustomAppsService) out = customappsclient::ContextWithServiceFactory(out, newCustomAppsService);
  if (newGCSService) out = gcsclient::ContextWithServiceFactory(out, newGCSService);
  if (newChecksService) out = checksclient::ContextWithServiceFactory(out, newChecksService);
  if (newIntegrityService) out = integrityclient::ContextWithServiceFactory(out, newIntegrityService);
  if (newAppSigningService) out = appsigningclient::ContextWithServiceFactory(out, newAppSigningService);
  if (newDeveloperIDService) out = developeridclient::ContextWithServiceFactory(out, newDeveloperIDService);
  if (RootFlags) {
    RootFlags->Apply();
    if (auto err = RootFlags->ValidateReportFlags()) return err;
    if (*RootFlags->DryRun) out = runctx::ContextWithDryRun(out);
  }
  return out;
}

}  // namespace vantor::cli::runtime
