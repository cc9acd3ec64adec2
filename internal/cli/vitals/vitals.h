// `vantor vitals`: app quality metrics from the Play Developer Reporting API. This package
// holds the family's groups, the crash and ANR query, the anomalies, the raw metric sets and
// the release filters, and the conventions the other vitals commands follow (dates.h,
// metric_rate.h, reporting.h).
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::vitals {

// The top-level command "vitals".
command::CommandPtr VitalsCommand();
// "vitals crashes": the crash and ANR queries.
command::CommandPtr CrashesCommand();
// "vitals crashes query".
command::CommandPtr CrashesQueryCommand();
// "vitals crashes anomalies" (anomalies.h).
command::CommandPtr AnomaliesCommand();
// "vitals metric-sets" with get and query, and "vitals release-filters" (metric_sets.h).
command::CommandPtr MetricSetsCommand();
command::CommandPtr MetricSetGetCommand();
command::CommandPtr MetricSetQueryCommand();
command::CommandPtr ReleaseFiltersCommand();

}  // namespace vantor::cli::vitals
