// The steps every leaf of the vitals family takes after its own checks, in one place: the
// Reporting service of the run, the package name, one request time bound over all the leaf's
// requests, and the print of the result.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/cli/leaf/leaf.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::reportingclient {
class Service;
}

namespace vantor::cli::vitals {

// What a leaf asks of the service, under the bound context, for the resolved package. The
// result is printed as it is: a leaf that prints API resources normalises them itself.
using ReportingRun = std::function<errs::Result<jsonx::Value>(const ctx::Context&, const reportingclient::Service&,
                                                              const std::string& package)>;

struct ReportingOptions {
  // When not empty, a failure to make the service is returned as "<text>: <failure>" (the
  // failure kept for its exit code); otherwise unchanged.
  std::string_view WrapService{};
};

// reportingclient::NewService, the package from the --package value, the environment, the
// configuration and the relay project file ("--package is required" when none names one),
// then run under one request bound (released on every way out) and the print of its result
// with the leaf's --output and --pretty. A failure prints nothing.
errs::Error RunReporting(const ctx::Context& c, const leaf::Leaf& l, const ReportingRun& run,
                         const ReportingOptions& options = {});

}  // namespace vantor::cli::vitals
