#include "internal/cli/vitals/performance/performance.h"

#include <map>
#include <string>
#include <string_view>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/vitals/metric_rate.h"
#include "internal/textx/format.h"

namespace vantor::cli::vitals::performance {

namespace {

const MetricRate& slowStartRate() {
  static const MetricRate member{
      .MetricSet = "slowStartRateMetricSet",
      .Method = "playdeveloperreporting.vitals.slowstartrate.query",
      .Metrics = {"slowStartRate", "slowStartRate7dUserWeighted", "slowStartRate28dUserWeighted", "distinctUsers"},
      .Operation = "query slow start rate metrics",
      .Dimensions = DimensionRule::kStartTypeFirst,
  };
  return member;
}

const MetricRate& slowRenderingRate() {
  static const MetricRate member{
      .MetricSet = "slowRenderingRateMetricSet",
      .Method = "playdeveloperreporting.vitals.slowrenderingrate.query",
      .Metrics = {"slowRenderingRate20Fps", "slowRenderingRate20Fps7dUserWeighted",
                  "slowRenderingRate20Fps28dUserWeighted", "slowRenderingRate30Fps",
                  "slowRenderingRate30Fps7dUserWeighted", "slowRenderingRate30Fps28dUserWeighted", "distinctUsers"},
      .Operation = "query slow rendering rate metrics",
  };
  return member;
}

const MetricRate& excessiveWakeupRate() {
  static const MetricRate member{
      .MetricSet = "excessiveWakeupRateMetricSet",
      .Method = "playdeveloperreporting.vitals.excessivewakeuprate.query",
      .Metrics = {"excessiveWakeupRate", "excessiveWakeupRate7dUserWeighted", "excessiveWakeupRate28dUserWeighted",
                  "distinctUsers"},
      .Operation = "query excessive wakeup rate metrics",
  };
  return member;
}

const MetricRate& stuckBackgroundWakelockRate() {
  static const MetricRate member{
      .MetricSet = "stuckBackgroundWakelockRateMetricSet",
      .Method = "playdeveloperreporting.vitals.stuckbackgroundwakelockrate.query",
      .Metrics = {"stuckBgWakelockRate", "stuckBgWakelockRate7dUserWeighted", "stuckBgWakelockRate28dUserWeighted",
                  "distinctUsers"},
      .Operation = "query stuck background wakelock rate metrics",
  };
  return member;
}

// The leaf shape the three performance leaves share: the leaf kit's flags and the query flags.
struct performanceLeaf {
  command::CommandPtr Command;
  QueryFlags Flags;
};

performanceLeaf newPerformanceLeaf(std::string_view name, std::string short_help, std::string long_help) {
  const std::string path = "vitals performance " + std::string(name);
  auto [cmd, l] = leaf::NewLeaf({.Path = path,
                                 .ShortUsage = "vantor " + path + " --package <name> [flags]",
                                 .ShortHelp = std::move(short_help),
                                 .LongHelp = std::move(long_help)});
  return {cmd, BindQueryFlags(l, {.From = "Start date (YYYY-MM-DD)",
                                  .To = "End date (YYYY-MM-DD)",
                                  .Dimension = "Breakdown dimension (e.g. apiLevel, deviceModel, country)"})};
}

// A leaf that runs one member: the package check, then the query.
command::CommandPtr singleQueryLeaf(performanceLeaf p, const MetricRate& member) {
  return leaf::Handle(p.Command, p.Flags.Leaf, [f = p.Flags, &member](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("package", f.Leaf.Package)})) return err;
    return ExecuteQuery(c, f, RunMember(member));
  });
}

// Both battery queries in turn, the first failure ending the run; the result is an object
// built as a map, so its members come out in name order (wakelock, wakeup).
errs::Result<jsonx::Value> queryBothBatteryRates(const ctx::Context& c, const reportingclient::Service& svc,
                                                 const QueryArgs& args) {
  auto wakeup = QueryMetricRate(c, svc, excessiveWakeupRate(), args);
  if (!wakeup.ok()) return wakeup.error();
  auto wakelock = QueryMetricRate(c, svc, stuckBackgroundWakelockRate(), args);
  if (!wakelock.ok()) return wakelock.error();
  const std::map<std::string, jsonx::Value> both = {{"wakeup", std::move(*wakeup)}, {"wakelock", std::move(*wakelock)}};
  return jsonx::ObjectSorted(both);
}

}  // namespace

command::CommandPtr PerformanceCommand() {
  return shared::NewGroup({.Name = "performance",
                           .ShortUsage = "vantor vitals performance <subcommand> [flags]",
                           .ShortHelp = "App startup, rendering, and battery performance metrics.",
                           .Subcommands = {StartupCommand(), RenderingCommand(), BatteryCommand()},
                           .OnStrayWord = shared::StrayWord::kReport});
}

command::CommandPtr StartupCommand() {
  return singleQueryLeaf(
      newPerformanceLeaf("startup", "Get app startup time metrics.",
                         "Get slow start rates for an app over a date range.\n\n"
                         "Results are broken down by start type (cold, warm, hot), which Play requires.\n"
                         "Use --dimension to add a breakdown by API level (apiLevel), device model\n"
                         "(deviceModel) or country."),
      slowStartRate());
}

command::CommandPtr RenderingCommand() {
  return singleQueryLeaf(
      newPerformanceLeaf("rendering", "Get slow rendering metrics.",
                         "Get the percentage of frames that exceeded the 16 ms and 700 ms render-time\n"
                         "thresholds, for an app over a date range.\n\n"
                         "Use --dimension to break results down by API level, device model or country."),
      slowRenderingRate());
}

command::CommandPtr BatteryCommand() {
  performanceLeaf p =
      newPerformanceLeaf("battery", "Get battery usage metrics.",
                         "Get excessive wake-up or stuck partial wake-lock metrics for an app over a date range.\n\n"
                         "Use --type to choose between \"wakeup\" (excessive wake-ups) and \"wakelock\" (stuck\n"
                         "partial wake locks); without --type both are returned.\n"
                         "Use --dimension to break results down by API level, device model or country.");
  std::string* type = p.Flags.Leaf.Flags->String("type", "", "Battery metric type: wakeup or wakelock");
  return leaf::Handle(p.Command, p.Flags.Leaf, [f = p.Flags, type](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("package", f.Leaf.Package)})) return err;
    const std::string kind = textx::ToLower(textx::TrimSpace(*type));
    if (!kind.empty() && kind != "wakeup" && kind != "wakelock") {
      return errs::New("--type must be 'wakeup' or 'wakelock'");
    }
    if (kind == "wakeup") return ExecuteQuery(c, f, RunMember(excessiveWakeupRate()));
    if (kind == "wakelock") return ExecuteQuery(c, f, RunMember(stuckBackgroundWakelockRate()));
    return ExecuteQuery(c, f, queryBothBatteryRates);
  });
}

}  // namespace vantor::cli::vitals::performance
