// `vantor apps list`: the apps that the tool's Google identity can see (the service account
// in standalone mode, the Team's account chosen by the Corvane backend in relay mode), from
// the Play Developer Reporting API's apps.search, one page or all of them.
#pragma once

#include <functional>
#include <memory>

#include "internal/cli/command/command.h"
#include "internal/cli/runtime/runtime.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/reportingclient/factory.h"

namespace vantor::cli::apps {

// The top-level command "apps" with its one subcommand "list". Neither constructor reads the
// runtime.
command::CommandPtr AppsCommand(runtime::RuntimePtr rt);
// `vantor apps list`.
command::CommandPtr ListCommand(runtime::RuntimePtr rt);

// Where `apps list` gets the Reporting service: reportingclient::NewService unless replaced.
extern std::function<errs::Result<std::shared_ptr<reportingclient::Service>>(const ctx::Context&)>
    newReportingService;

}  // namespace vantor::cli::apps
