// The metric-rate queries of the vitals family: crash and ANR rate, slow start, slow
// rendering, excessive wake-ups and stuck background wake locks. They differ only in data (a
// MetricRate member), so one algorithm runs them all: the query body, the page loop and the
// leaf steps after each leaf's own checks.
//
// Every request goes through the Reporting service (reportingclient::NewService, through the
// run's service slot), which has no dry-run layer: these are reads, and they are sent under
// --dry-run too.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/leaf/leaf.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::reportingclient {
class Service;
}

namespace vantor::cli::vitals {

// Every request asks for this many rows.
inline constexpr int kQueryPageSize = 1000;

// How a member turns the --dimension value into the request's dimensions.
enum class DimensionRule {
  kAsGiven,         // buildDimensions
  kStartTypeFirst,  // startupDimensions
};

// One member of the metric-rate query.
struct MetricRate {
  // The metric set below apps/<package>/ ("crashRateMetricSet").
  std::string_view MetricSet;
  // The REST method ("playdeveloperreporting.vitals.crashrate.query").
  std::string_view Method;
  // The metrics requested, in this order; the user cannot choose them.
  std::vector<std::string> Metrics;
  // The operation text of an API failure ("query crash rate metrics").
  std::string_view Operation;
  DimensionRule Dimensions = DimensionRule::kAsGiven;
};

// What a member is asked: the resolved package and the flag values as typed.
struct QueryArgs {
  std::string Package;
  std::string From;
  std::string To;
  std::string Dimension;
  bool Paginate = false;
};

// The --dimension value trimmed: none when blank, else that one value (sent untested).
std::vector<std::string> buildDimensions(std::string_view dimension);
// buildDimensions with "startType" in front unless the list holds exactly that text; the API
// wants start-up rates split by start type.
std::vector<std::string> startupDimensions(std::string_view dimension);

// The query request: dimensions (left out when none), metrics, pageSize, pageToken (left out
// when empty: only follow-up pages carry one) and timelineSpec (left out when null).
jsonx::Value QueryBody(const std::vector<std::string>& dimensions, const std::vector<std::string>& metrics,
                       const jsonx::Value& timeline, const std::string& page_token);

// Runs a member: the timeline (its failure unchanged), then without --paginate one request
// whose whole answer is the result; with --paginate request after request, the token of each
// page's nextPageToken travelling in the next body, until a page names no next one, under a
// page guard (repeated token, 1000 pages), the result being every page's rows in one list
// (null without rows). An API failure on any page is wrapped with the member's operation text
// and drops what was gathered. Results are normalised as the API client prints them.
errs::Result<jsonx::Value> QueryMetricRate(const ctx::Context& c, const reportingclient::Service& svc,
                                           const MetricRate& member, const QueryArgs& args);

// The flags of a metric-rate leaf: the leaf kit's --package, --output and --pretty, and
// --from, --to, --dimension and --paginate.
struct QueryFlags {
  leaf::Leaf Leaf;
  std::string* From = nullptr;
  std::string* To = nullptr;
  std::string* Dimension = nullptr;
  bool* Paginate = nullptr;
};

// The usage texts of --from, --to and --dimension, which differ between the leaves.
struct QueryFlagTexts {
  std::string_view From;
  std::string_view To;
  std::string_view Dimension;
};

// Binds --from, --to, --dimension and --paginate on the leaf's flag set.
QueryFlags BindQueryFlags(const leaf::Leaf& l, const QueryFlagTexts& texts);

// The query a leaf runs, under the bound context, with its service and arguments.
using RunQuery =
    std::function<errs::Result<jsonx::Value>(const ctx::Context&, const reportingclient::Service&, const QueryArgs&)>;

// The query of one member.
RunQuery RunMember(const MetricRate& member);

// The steps of a leaf after its own checks: the Reporting service (its failure unchanged),
// the package name ("--package is required" when none), one request time bound over the whole
// of run (every page and every query), released on every way out, and the print of the
// result. A failure prints nothing.
errs::Error ExecuteQuery(const ctx::Context& c, const QueryFlags& f, const RunQuery& run);

}  // namespace vantor::cli::vitals
