#include "internal/cli/insights/insights.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/errkind/errors.h"
#include "internal/flag/flag.h"
#include "internal/insights/insights.h"
#include "internal/output/output.h"
#include "internal/textx/format.h"

namespace vantor::cli::insights {

namespace {

namespace lib = vantor::insights;

constexpr const char* kGroupLongHelp =
    "Compare Google Play trends from official CSV report exports.\n"
    "\n"
    "Insights are local and deterministic: they use no credentials, make no network\n"
    "requests, and never modify a Play account. Download source files with\n";
// Where the source files come from: the reports download is named only where the program has it.
constexpr const char* kSourcesWithReports =
    "\"vantor reports stats download\" or Play Console's documented report export.";
constexpr const char* kSourcesWithoutReports = "Play Console's documented report export.";

constexpr const char* kWeeklyLongHelp =
    "Compare a Monday-to-Sunday window with the immediately preceding week.\n"
    "\n"
    "Inputs are the official Google Play monthly CSV exports. Supply at least one\n"
    "file. Each file must represent one breakdown/dimension so totals are not double\n"
    "counted. UTF-8 and Google Play's UTF-16 exports are supported.\n"
    "\n"
    "This command is entirely local: it uses no credentials, contacts no API, and\n"
    "does not change Google Play. Missing sources or columns are reported as\n"
    "unavailable instead of inventing values.\n"
    "\n"
    "Examples:\n"
    "  vantor insights weekly --package com.example.app --week 2026-08-17 --installs-file "
    "./installs_com.example.app_202608_country.csv\n"
    "  vantor insights weekly --package com.example.app --week 2026-08-17 --installs-file ./installs.csv "
    "--crashes-file ./crashes.csv --store-performance-file ./store.csv --output table";

constexpr const char* kDailyLongHelp =
    "Compare one UTC report date with the preceding date.\n"
    "\n"
    "The same official, local-only input and unavailable-metric guarantees as\n"
    "\"insights weekly\" apply. Supply at least one report file.\n"
    "\n"
    "Example:\n"
    "  vantor insights daily --package com.example.app --date 2026-08-24 --crashes-file ./crashes.csv --output table";

// An absent value is an em dash; a present one the shortest text that reads back as the same
// float, never with an exponent.
std::string formatNumber(const std::optional<double>& value) {
  if (!value) return "\u2014";
  return textx::FormatFloatShortest(*value, 'f');
}

output::Rows metricRows(const std::vector<lib::Metric>& metrics) {
  output::Rows rows;
  rows.reserve(metrics.size());
  for (const lib::Metric& m : metrics) {
    rows.push_back({m.Name, formatNumber(m.Current), formatNumber(m.Previous), formatNumber(m.Delta),
                    formatNumber(m.DeltaPercent), m.Status, m.Reason});
  }
  return rows;
}

// Both reports print as one row per metric; the package, the dates and the sources appear
// only in JSON.
void registerReportTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::vector<std::string> headers = {"METRIC", "CURRENT", "PREVIOUS", "DELTA", "DELTA %", "STATUS", "REASON"};
    output::RegisterType<lib::Report>(headers, [](const lib::Report& r) { return metricRows(r.Metrics); });
    output::RegisterType<lib::DailyReport>(headers, [](const lib::DailyReport& r) { return metricRows(r.Metrics); });
  });
}

// The flag values a comparison command passes on.
struct comparisonFlags {
  const std::string* package_name;
  const std::string* date;
  const std::string* installs;
  const std::string* crashes;
  const std::string* store_performance;
  shared::OutputFlags out;
};

// Builds the report and prints it, or returns the library's failure wrapped.
using comparisonFunc = std::function<errs::Error(const ctx::Context&, const comparisonFlags&)>;

// The run of a comparison: the library's report printed, or its failure as
// "build <period> insights: %w".
template <class Report>
comparisonFunc printReport(errs::Result<Report> (*build)(const ctx::Context&, std::string_view, std::string_view,
                                                         std::string_view, std::string_view, std::string_view),
                           std::string period) {
  return [build, period](const ctx::Context& cx, const comparisonFlags& f) -> errs::Error {
    auto report = build(cx, *f.package_name, *f.date, *f.installs, *f.crashes, *f.store_performance);
    if (!report) return errs::Errorf("build %s insights: %w", period, report.error());
    return shared::PrintOutputContext(cx, *report, *f.out.Output, *f.out.Pretty);
  };
}

// What tells the weekly and the daily command apart.
struct comparisonCommand {
  std::string name;
  std::string short_usage;
  std::string short_help;
  std::string long_help;
  std::string date_flag;
  std::string date_usage;
  comparisonFunc run;
};

bool blank(const std::string* s) { return textx::TrimSpace(*s).empty(); }

command::CommandPtr newComparisonCommand(comparisonCommand desc) {
  registerReportTables();
  auto c =
      shared::NewLeafCommand(desc.name, "insights " + desc.name, desc.short_usage, desc.short_help, desc.long_help);
  comparisonFlags flags{
      c->FlagSet->String("package", "", "Package name (applicationId)"),
      c->FlagSet->String(desc.date_flag, "", desc.date_usage),
      c->FlagSet->String("installs-file", "", "Official installs statistics CSV for one breakdown"),
      c->FlagSet->String("crashes-file", "", "Official crashes statistics CSV for one breakdown"),
      c->FlagSet->String("store-performance-file", "", "Official store performance CSV for one breakdown"),
      shared::BindOutputFlags(*c->FlagSet),
  };
  c->Exec = [flags, date_flag = desc.date_flag, run = desc.run](const ctx::Context& cx,
                                                                const std::vector<std::string>& args) -> errs::Error {
    if (!args.empty()) return errkind::UsageErrorf("unexpected argument(s): %s", textx::Join(args, " "));
    if (blank(flags.package_name)) return errkind::UsageError("--package is required");
    if (blank(flags.date)) return errkind::UsageErrorf("--%s is required", date_flag);
    if (blank(flags.installs) && blank(flags.crashes) && blank(flags.store_performance)) {
      return errkind::UsageError(
          "at least one of --installs-file, --crashes-file, or --store-performance-file is required");
    }
    if (auto err = shared::ValidateOutputFlags(*flags.out.Output, *flags.out.Pretty, {})) return err;
    return run(cx, flags);
  };
  return c;
}

}  // namespace

command::CommandPtr WeeklyCommand() {
  return newComparisonCommand(
      {.name = "weekly",
       .short_usage = "vantor insights weekly --package <name> --week <Monday> [report files]",
       .short_help = "Compare weekly trends with the previous week using official local CSV exports.",
       .long_help = kWeeklyLongHelp,
       .date_flag = "week",
       .date_usage = "Monday starting the comparison week (YYYY-MM-DD)",
       .run = printReport(lib::Weekly, "weekly")});
}

command::CommandPtr DailyCommand() {
  return newComparisonCommand(
      {.name = "daily",
       .short_usage = "vantor insights daily --package <name> --date <YYYY-MM-DD> [report files]",
       .short_help = "Compare one day with the preceding day using official local CSV exports.",
       .long_help = kDailyLongHelp,
       .date_flag = "date",
       .date_usage = "UTC report date to compare (YYYY-MM-DD)",
       .run = printReport(lib::Daily, "daily")});
}

command::CommandPtr InsightsCommand(const std::function<bool(std::string_view command)>& has_command) {
  const bool reports = !has_command || has_command("vantor reports stats download");
  return shared::NewGroup(
      {.Name = "insights",
       .ShortUsage = "vantor insights <subcommand> [flags]",
       .LongHelp = std::string(kGroupLongHelp) + (reports ? kSourcesWithReports : kSourcesWithoutReports),
       .Subcommands = {WeeklyCommand(), DailyCommand()}});
}

}  // namespace vantor::cli::insights
