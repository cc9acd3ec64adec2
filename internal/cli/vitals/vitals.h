// `vantor vitals`: app quality metrics from the Play Developer Reporting API. This package
// holds the family's groups, the crash and ANR query and the conventions the other vitals
// commands follow (dates.h, metric_rate.h).
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::vitals {

// The top-level command "vitals".
command::CommandPtr VitalsCommand();
// "vitals crashes": the crash and ANR queries.
command::CommandPtr CrashesCommand();
// "vitals crashes query".
command::CommandPtr CrashesQueryCommand();

}  // namespace vantor::cli::vitals
