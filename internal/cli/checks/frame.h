// What every leaf of `vantor checks` shares: the leaf skeleton and its common flags, the
// Checks account, the resource names of the Checks API, the page size and the page walk, the
// severity ranks and the threshold error of the gates, and "print the result, then fail".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/checksclient/service.h"
#include "internal/cli/command/command.h"
#include "internal/cli/shared/output.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/flag/flag.h"
#include "internal/googleapi/call.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::checks {

// Help texts of the flags that several leaves share.
inline constexpr const char* kAccountUsage = "Checks account ID (overrides VANTOR_CHECKS_ACCOUNT/checks_account)";
inline constexpr const char* kAppUsage = "Checks app ID or resource name";
inline constexpr const char* kOutputUsage = "Output format: json (default), table, markdown";

// --output (default "json") and --pretty. A handler checks them with leaf::CheckOutput and
// prints an API message with leaf::PrintResource.
shared::OutputFlags bindOutput(flag::FlagSet& fs);

// The usage error "--<flag> is required" when the value is blank after trimming.
errs::Error requireFlag(std::string_view value, std::string_view flag);

// The Checks account of a leaf, after the leaf's own required-flag checks. The configuration
// is loaded first ("load config: %w" when it cannot be read; a missing file is no
// configuration); then the first non-blank trimmed value of the flag, VANTOR_CHECKS_ACCOUNT
// and the configuration's checks_account. None: the usage error "--account is required (or
// set VANTOR_CHECKS_ACCOUNT/checks_account)".
errs::Result<std::string> resolveAccountForCommand(std::string_view flag_value);

// Resource names of the Checks API. Each builder trims its last argument and strips every
// leading and trailing "/" from it; a value that then begins with "accounts/" is a full name
// and is used as it is, one that begins with the child's own prefix ("apps/", "reports/"...)
// is put below the parent, and any other value is the child's id. Prefixes are compared
// with letter case.
std::string accountResource(std::string_view account);
std::string appResource(std::string_view account, std::string_view app);
std::string reportResource(std::string_view account, std::string_view app, std::string_view report);
std::string operationResource(std::string_view account, std::string_view app, std::string_view operation);
std::string repoResource(std::string_view account, std::string_view repo);
std::string repoScanResource(std::string_view account, std::string_view repo, std::string_view scan);
std::string repoOperationResource(std::string_view account, std::string_view repo, std::string_view operation);

// "--page-size must be between 1 and 50" unless 1 <= n <= 50.
errs::Error validatePageSize(int64_t n);

// Builds the Checks service (its failure unchanged) and runs fn with a context bounded by
// the configured request time limit, cancelled when fn returns.
using serviceFunc = std::function<errs::Error(const ctx::Context&, const checksclient::Service&)>;
errs::Error withService(const ctx::Context& c, const serviceFunc& fn);

// One call; a failure goes through WrapGoogleAPIError with the operation text.
errs::Result<jsonx::Value> callAPI(const ctx::Context& c, const googleapi::Client& api, const googleapi::Call& call,
                                   const std::string& op);

// A get leaf's work: the call through withService (callAPI with the operation text) and its
// answer printed as the generated client prints it.
errs::Error getAndPrint(const ctx::Context& c, const googleapi::Call& call, const std::string& op,
                        const shared::OutputFlags& out);

// A list leaf's call with pageSize. Without paginate the one answer is printed whole. With
// it every page is fetched behind the pagination guard and the items under items_key of all
// pages print as one array (null when no page held any). Failures, a stop of the guard
// included, go through WrapGoogleAPIError with the operation text; nothing is printed then.
errs::Error listPages(const ctx::Context& c, const googleapi::Client& api, googleapi::Call call, int64_t page_size,
                      bool paginate, std::string_view items_key, const std::string& op, const shared::OutputFlags& out);

// What a gate does when it trips: the result is printed first, so that a pipeline sees it,
// and then the gate's failure is returned; a failure to print is returned instead.
errs::Error printThenFail(const ctx::Context& c, const jsonx::Value& resource, const shared::OutputFlags& out,
                          const errs::Error& failure);

// The ranks of the Checks severities: OPPORTUNITY 1, POTENTIAL 2, PRIORITY 3.
const std::map<std::string, int, std::less<>>& severityRanks();
// The rank of a severity name as written (upper case); 0 for any other text.
int severityRank(std::string_view severity);

// The one failure of the Checks gates: "checks severity threshold exceeded".
extern const errs::Error ErrSeverityThresholdExceeded;

}  // namespace vantor::cli::checks
