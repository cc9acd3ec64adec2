// The reports commands: the Play Console's monthly financial reports and aggregated
// statistics, which it exports as files into a Cloud Storage bucket of the developer account,
// listed by type and month range and downloaded into a local directory. Standalone mode only.
#pragma once

#include <string>
#include <string_view>

#include "internal/cli/command/command.h"
#include "internal/errs/errors.h"

namespace vantor::cli::reports {

// The group "reports" with financial and stats, each with list and download.
command::CommandPtr ReportsCommand();
command::CommandPtr FinancialCommand();
command::CommandPtr StatsCommand();
command::CommandPtr FinancialListCommand();
command::CommandPtr FinancialDownloadCommand();
command::CommandPtr StatsListCommand();
command::CommandPtr StatsDownloadCommand();

// Helpers of the commands, declared for their tests.

// A month as typed, YYYY-MM with a month 01 to 12, else "--<flag> must be in YYYY-MM format
// (got %q)".
errs::Error validateMonth(const std::string& value, std::string_view flag_name);
// The bucket of --bucket-id (trimmed): the name after "gs://" up to the next "/", else the
// Play Console's own name "pubsite_prod_rev_" followed by the account identifier.
std::string parseBucket(std::string_view value);
// Whether the first "20" and four digits in the object name, read as YYYYMM, lies within
// the months from..to (both YYYY-MM, either may be empty; both ends included). A name
// without such digits always matches.
bool matchesDateRange(std::string_view name, std::string_view from, std::string_view to);

}  // namespace vantor::cli::reports
