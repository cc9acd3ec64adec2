// `vantor vitals errors issues|reports`: searches of the error data the Reporting API holds
// for an app, grouped issues or single reports. The filter and the order travel to the API
// as typed and are judged there; an optional interval of UTC days (both ends included) is sent
// as the API's interval parameters; --paginate gathers the items of every page.
//
// Unlike the metric-rate leaves, these take the package from the whole chain: --package,
// VANTOR_PACKAGE, VANTOR_PACKAGE_NAME, the configuration and the relay project file.
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::googleapi {
class Call;
}

namespace vantor::cli::vitals {
struct DayRange;
}

namespace vantor::cli::vitals::errors {

// The group "errors": a stray word is reported before its usage.
command::CommandPtr ErrorsCommand();
// "errors issues" (vitals.errors.issues.search, with --order-by).
command::CommandPtr IssuesCommand();
// "errors reports" (vitals.errors.reports.search).
command::CommandPtr ReportsCommand();

// Adds interval.startTime.{year,month,day} for a range with a start and
// interval.endTime.{year,month,day} for one with an end, as decimal numbers without leading
// zeros; nothing for the parts the range lacks.
void applyInterval(googleapi::Call& call, const DayRange& range);

}  // namespace vantor::cli::vitals::errors
