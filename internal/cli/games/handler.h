// What every leaf of `games` shares: the leaf skeleton, the Play Games application id, the
// --data body, the games service under the request time limit, list paging and printing.
//
// Ids are checked trimmed but sent and echoed as the user typed them; the application id is
// always used trimmed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/cli/command/command.h"
#include "internal/cli/shared/output.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/flag/flag.h"
#include "internal/gamesclient/service.h"
#include "internal/googleapi/call.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::games {

// The usage text of --output on every games leaf that has one.
inline constexpr const char* kOutputUsage = "Output format: json (default), table, markdown";

// --output (default "json") and --pretty.
shared::OutputFlags bindOutput(flag::FlagSet& fs);
// The output check of a handler: ValidateOutputFlags, its failure unchanged.
errs::Error checkOutput(const shared::OutputFlags& out);

// A leaf below `vantor games`: path is the command path without the program name
// ("games achievements list") and names the flag set; the short usage is "vantor " + path
// + usage_tail. The caller adds flags and the handler.
command::CommandPtr newLeaf(const std::string& path, const std::string& usage_tail, const std::string& short_help);

// The configuration is loaded first, so a file that cannot be read or is invalid fails with
// "load config: %w" even when the flag is given (a missing file is no configuration); then
// the first non-blank trimmed value of the flag, VANTOR_GAMES_APP_ID and the configuration's
// games_application_id. Empty when none is set.
errs::Result<std::string> resolveApplicationID(std::string_view flag_value);

// resolveApplicationID; an empty id is the usage error "--application-id is required (or
// set VANTOR_GAMES_APP_ID/games_application_id)".
errs::Result<std::string> requireApplicationID(std::string_view flag_value);

// The usage error "--<flag> is required" when the value is blank.
errs::Error requireFlag(std::string_view value, std::string_view flag);

// The --data value of a create or update: blank is the usage error "--data is required
// (<what> JSON, inline or @file)"; otherwise inline JSON or "@file", exactly one value,
// decoded strictly as the configuration API's type_name; any failure is the usage error
// "invalid --data JSON: %v". Returns the request body to send.
errs::Result<jsonx::Value> decodeData(std::string_view value, std::string_view type_name, std::string_view what);

// Builds the games service (its failure unchanged), then runs fn with the request context
// bounded by the request time limit.
using serviceFunc = std::function<errs::Error(const ctx::Context&, const gamesclient::Service&)>;
errs::Error withService(const ctx::Context& c, const serviceFunc& fn);

// One call; a failure goes through WrapGoogleAPIError with the operation.
errs::Result<jsonx::Value> callAPI(const ctx::Context& c, const googleapi::Client& api, const googleapi::Call& call,
                                   const std::string& op);

// callAPI, then the answer printed with printResource.
errs::Error callAndPrint(const ctx::Context& c, const googleapi::Client& api, const googleapi::Call& call,
                         const std::string& op, const shared::OutputFlags& out);

// A list call: maxResults only above 0. Without paginate the one answer is printed; with it
// every page is fetched behind the pagination guard and the items of all pages print as one
// array (null when no page held one). Failures, stops of the guard included, go through
// WrapGoogleAPIError with the operation, and nothing is printed.
errs::Error listPages(const ctx::Context& c, const googleapi::Client& api, googleapi::Call call, int64_t max_results,
                      bool paginate, const std::string& op, const shared::OutputFlags& out);

// An API resource printed as a generated client prints it.
errs::Error printResource(const ctx::Context& c, const jsonx::Value& resource, const shared::OutputFlags& out);

// A status object of text values (or lists), keys in ascending order as a map prints.
jsonx::Value statusObject(const std::map<std::string, jsonx::Value>& members);

// A status object on one compact JSON line: the leaves without output flags.
errs::Error printCompact(const ctx::Context& c, const jsonx::Value& v);

}  // namespace vantor::cli::games
