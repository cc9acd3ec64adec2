#include "internal/cli/vitals/errors/errors.h"

#include <string>
#include <string_view>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/vitals/dates.h"
#include "internal/cli/vitals/reporting.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/call.h"
#include "internal/googleapi/page_guard.h"
#include "internal/googleapi/print.h"
#include "internal/reportingclient/service.h"
#include "internal/textx/format.h"

namespace vantor::cli::vitals::errors {

namespace {

constexpr std::string_view kDateRangeHelp =
    "--from and --to accept YYYY-MM-DD dates (both inclusive, interpreted as UTC).\n"
    "If neither is set, the API defaults to the last 24 hours.";

// What tells the two searches apart.
struct searchKind {
  std::string_view Name;         // the leaf word
  std::string_view Method;       // the REST method
  std::string_view ItemsKey;     // the list in each answer
  std::string_view Operation;    // the operation text of failures
  std::string_view PageSizeMax;  // named in --page-size's usage
  bool OrderBy = false;          // whether --order-by is offered
};

constexpr searchKind kIssues{.Name = "issues",
                             .Method = "playdeveloperreporting.vitals.errors.issues.search",
                             .ItemsKey = "errorIssues",
                             .Operation = "search error issues",
                             .PageSizeMax = "1000",
                             .OrderBy = true};

constexpr searchKind kReports{.Name = "reports",
                              .Method = "playdeveloperreporting.vitals.errors.reports.search",
                              .ItemsKey = "errorReports",
                              .Operation = "search error reports",
                              .PageSizeMax = "100"};

// The flags of a search leaf; OrderBy is null where the leaf does not offer it.
struct searchFlags {
  leaf::Leaf Leaf;
  std::string* Filter = nullptr;
  std::string* OrderBy = nullptr;
  std::string* From = nullptr;
  std::string* To = nullptr;
  int64_t* PageSize = nullptr;
  bool* Paginate = nullptr;
};

// One search, or with --paginate the items of every page, for the resolved package.
errs::Result<jsonx::Value> search(const ctx::Context& c, const reportingclient::Service& svc,
                                  const std::string& package, const searchKind& kind, const searchFlags& f,
                                  const DayRange& interval) {
  googleapi::Call call(kind.Method);
  // The package stays one segment of the name, whatever it holds.
  call.PathSegments("parent", {"apps", package}).Query("pageSize", std::to_string(*f.PageSize));
  // Sent as typed when they say anything at all.
  if (!textx::TrimSpace(*f.Filter).empty()) call.Query("filter", *f.Filter);
  if (f.OrderBy && !textx::TrimSpace(*f.OrderBy).empty()) call.Query("orderBy", *f.OrderBy);
  applyInterval(call, interval);
  const std::string operation(kind.Operation);
  if (!*f.Paginate) {
    auto answer = svc.API.Do(c, call);
    if (!answer.ok()) return googleapi::WrapGoogleAPIError(operation, answer.error());
    return googleapi::NormalizeResource(*answer);
  }
  auto items = googleapi::AllPageItems(c, svc.API, call, kind.ItemsKey);
  if (!items.ok()) return googleapi::WrapGoogleAPIError(operation + " (paginate)", items.error());
  return items;
}

command::CommandPtr searchCommand(const searchKind& kind, std::string short_help, std::string long_help) {
  const std::string path = "vitals errors " + std::string(kind.Name);
  auto [cmd, l] = leaf::NewLeaf({.Path = path,
                                 .ShortUsage = "vantor " + path + " --package <name> [flags]",
                                 .ShortHelp = std::move(short_help),
                                 .LongHelp = std::move(long_help)});
  searchFlags f{.Leaf = l};
  f.Filter = l.Flags->String("filter", "", "AIP-160 filter expression (e.g. 'errorIssueType = CRASH')");
  if (kind.OrderBy) f.OrderBy = l.Flags->String("order-by", "", "Order results (e.g. 'errorReportCount desc')");
  f.From = l.Flags->String("from", "", "Start date, inclusive (UTC, YYYY-MM-DD)");
  f.To = l.Flags->String("to", "", "End date, inclusive (UTC, YYYY-MM-DD)");
  f.PageSize = l.Flags->Int64("page-size", 50, "Max results per page (1-" + std::string(kind.PageSizeMax) + ")");
  f.Paginate = l.Flags->Bool("paginate", false, "Fetch all pages");
  return leaf::Handle(cmd, l, [&kind, f](const ctx::Context& c) -> errs::Error {
    auto interval = parseDayRange(*f.From, *f.To);
    if (!interval.ok()) return interval.error();
    return RunReporting(c, f.Leaf,
                        [&](const ctx::Context& bc, const reportingclient::Service& svc, const std::string& package) {
                          return search(bc, svc, package, kind, f, *interval);
                        });
  });
}

}  // namespace

void applyInterval(googleapi::Call& call, const DayRange& range) {
  auto set = [&call](std::string_view end, const timex::Time& day) {
    const std::string prefix = "interval." + std::string(end) + ".";
    call.Query(prefix + "year", std::to_string(day.Year()));
    call.Query(prefix + "month", std::to_string(day.Month()));
    call.Query(prefix + "day", std::to_string(day.Day()));
  };
  if (range.Start) set("startTime", *range.Start);
  if (range.End) set("endTime", *range.End);
}

command::CommandPtr ErrorsCommand() {
  return shared::NewGroup({.Name = "errors",
                           .ShortUsage = "vantor vitals errors <subcommand> [flags]",
                           .ShortHelp = "Search error issues and reports.",
                           .LongHelp =
                               "Search grouped error issues and individual error reports.\n\n"
                               "Uses the Google Play Developer Reporting API to retrieve crash, ANR, and non-fatal\n"
                               "error data for the application.",
                           .Subcommands = {IssuesCommand(), ReportsCommand()},
                           .OnStrayWord = shared::StrayWord::kReport});
}

command::CommandPtr IssuesCommand() {
  return searchCommand(
      kIssues, "Search grouped error issues.",
      "Search all error issues in which reports have been grouped.\n\n"
      "Supported --filter fields: apiLevel, versionCode, deviceModel, deviceBrand, deviceType,\n"
      "errorIssueType (CRASH, ANR, NON_FATAL), appProcessState (FOREGROUND, BACKGROUND),\n"
      "isUserPerceived.\n\n"
      "Supported --order-by values: errorReportCount desc, errorReportCount asc,\n"
      "distinctUsers desc, distinctUsers asc.\n\n" +
          std::string(kDateRangeHelp) +
          "\n\nExamples:\n"
          "  vantor vitals errors issues --package com.example.app\n"
          "  vantor vitals errors issues --package com.example.app --filter 'errorIssueType = CRASH'\n"
          "  vantor vitals errors issues --package com.example.app --order-by 'errorReportCount desc' --page-size 10\n"
          "  vantor vitals errors issues --package com.example.app --from 2025-01-01 --to 2025-01-31");
}

command::CommandPtr ReportsCommand() {
  return searchCommand(
      kReports, "Search individual error reports.",
      "Search all error reports received for an app.\n"
      "Returns individual error reports with stack traces and device info.\n\n"
      "Supported --filter fields: apiLevel, versionCode, deviceModel, deviceBrand, deviceType,\n"
      "errorIssueType (CRASH, ANR, NON_FATAL), appProcessState (FOREGROUND, BACKGROUND),\n"
      "isUserPerceived, errorIssueId, errorReportId.\n\n" +
          std::string(kDateRangeHelp) +
          "\n\nExamples:\n"
          "  vantor vitals errors reports --package com.example.app\n"
          "  vantor vitals errors reports --package com.example.app --filter 'errorIssueType = ANR'\n"
          "  vantor vitals errors reports --package com.example.app --filter 'errorIssueId = 1234' --page-size 10\n"
          "  vantor vitals errors reports --package com.example.app --from 2025-01-01 --to 2025-01-31");
}

}  // namespace vantor::cli::vitals::errors
