#include "internal/cli/vitals/vitals.h"

#include <string>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/vitals/dates.h"
#include "internal/cli/vitals/errors/errors.h"
#include "internal/cli/vitals/metric_rate.h"
#include "internal/cli/vitals/performance/performance.h"
#include "internal/textx/format.h"

namespace vantor::cli::vitals {

namespace {

const MetricRate& crashRate() {
  static const MetricRate member{
      .MetricSet = "crashRateMetricSet",
      .Method = "playdeveloperreporting.vitals.crashrate.query",
      .Metrics = {"crashRate", "crashRate7dUserWeighted", "crashRate28dUserWeighted", "userPerceivedCrashRate",
                  "userPerceivedCrashRate7dUserWeighted", "userPerceivedCrashRate28dUserWeighted", "distinctUsers"},
      .Operation = "query crash rate metrics",
  };
  return member;
}

const MetricRate& anrRate() {
  static const MetricRate member{
      .MetricSet = "anrRateMetricSet",
      .Method = "playdeveloperreporting.vitals.anrrate.query",
      .Metrics = {"anrRate", "anrRate7dUserWeighted", "anrRate28dUserWeighted", "userPerceivedAnrRate",
                  "userPerceivedAnrRate7dUserWeighted", "userPerceivedAnrRate28dUserWeighted", "distinctUsers"},
      .Operation = "query ANR rate metrics",
  };
  return member;
}

}  // namespace

command::CommandPtr VitalsCommand() {
  return shared::NewGroup({.Name = "vitals",
                           .ShortUsage = "vantor vitals <subcommand> [flags]",
                           .Subcommands = {CrashesCommand(), performance::PerformanceCommand(), errors::ErrorsCommand(),
                                           MetricSetsCommand(), ReleaseFiltersCommand()},
                           .OnStrayWord = shared::StrayWord::kReport});
}

command::CommandPtr CrashesCommand() {
  return shared::NewGroup({.Name = "crashes",
                           .ShortUsage = "vantor vitals crashes <subcommand> [flags]",
                           .ShortHelp = "Query crash and ANR metrics.",
                           .Subcommands = {CrashesQueryCommand(), AnomaliesCommand()},
                           .OnStrayWord = shared::StrayWord::kReport});
}

command::CommandPtr CrashesQueryCommand() {
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "vitals crashes query",
       .ShortUsage = "vantor vitals crashes query --package <pkg> [--from <date>] [--to <date>] [--dimension <dim>] "
                     "[--type crash|anr]",
       .ShortHelp = "Query crash or ANR rate metrics.",
       .LongHelp = "Query crash or ANR rate metrics from the Play Developer Reporting API.\n\n"
                   "Use --type to choose the crash rate (crash, the default) or the ANR rate (anr).\n"
                   "Use --dimension to group results by versionCode, deviceModel, etc.\n"
                   "Give the date range with --from and --to in ISO 8601 format (YYYY-MM-DD).\n\n"
                   "Note: This command uses the Play Developer Reporting API, which is\n"
                   "separate from the Android Publisher API used by other commands."});
  QueryFlags f = BindQueryFlags(l, {.From = "Start date (ISO 8601, e.g. 2025-01-01)",
                                    .To = "End date (ISO 8601, e.g. 2025-01-31)",
                                    .Dimension = "Dimension to group by (versionCode, deviceModel, etc.)"});
  std::string* type = l.Flags->String("type", "crash", "Metric type: crash (default) or anr");
  return leaf::Handle(cmd, l, [f, type](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("package", f.Leaf.Package)})) return err;
    const std::string kind = textx::ToLower(textx::TrimSpace(*type));
    if (kind != "crash" && kind != "anr") return errs::Errorf("--type must be 'crash' or 'anr', got: %s", *type);
    // The dates are checked before the service is made, in a message style of their own.
    for (const auto& [name, value] : {std::pair{"--from", f.From}, std::pair{"--to", f.To}}) {
      if (textx::TrimSpace(*value).empty()) continue;
      if (auto err = validateISO8601Date(*value)) return errs::Errorf("%s: %w", name, err);
    }
    return ExecuteQuery(c, f, RunMember(kind == "anr" ? anrRate() : crashRate()));
  });
}

}  // namespace vantor::cli::vitals
