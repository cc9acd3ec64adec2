#include "internal/cli/vitals/reporting.h"

#include "internal/cli/shared/args.h"
#include "internal/cli/shared/output.h"
#include "internal/reportingclient/service.h"

namespace vantor::cli::vitals {

errs::Error RunReporting(const ctx::Context& c, const leaf::Leaf& l, const ReportingRun& run,
                         const ReportingOptions& options) {
  auto svc = reportingclient::NewService(c);
  if (!svc.ok()) {
    if (options.WrapService.empty()) return svc.error();
    return errs::Errorf("%s: %w", options.WrapService, svc.error());
  }
  const reportingclient::Service& service = **svc;
  auto resolved = shared::ResolvePackageName(*l.Package, service.Cfg.get());
  if (!resolved.ok()) return resolved.error();
  const std::string package = std::move(resolved).value();
  if (package.empty()) return errs::New("--package is required");
  return leaf::WithBound(c, service.Cfg.get(), leaf::Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
    auto result = run(bc, service, package);
    if (!result.ok()) return result.error();
    return shared::PrintOutputContext(bc, *result, l.Output.Format(), l.Output.IsPretty());
  });
}

}  // namespace vantor::cli::vitals
