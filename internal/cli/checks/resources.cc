// The leaves of `checks apps`, `checks reports` and `checks operations`.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/checks/checks.h"
#include "internal/cli/checks/frame.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/googleapi/actionable.h"
#include "internal/textx/format.h"

namespace vantor::cli::checks {

namespace {

using checksclient::Service;

// --account and, where the leaf addresses an app, --app.
struct appFlags {
  std::string* account = nullptr;
  std::string* app = nullptr;
};

appFlags bindApp(flag::FlagSet& fs) {
  return {.account = fs.String("account", "", kAccountUsage), .app = fs.String("app", "", kAppUsage)};
}

struct pageFlags {
  int64_t* size = nullptr;
  bool* paginate = nullptr;
};

pageFlags bindPages(flag::FlagSet& fs) {
  return {.size = fs.Int("page-size", 10, "Results per page (1-50)"),
          .paginate = fs.Bool("paginate", false, "Fetch all pages")};
}

// A filter goes out as typed, but only when it is not blank.
void queryIfNotBlank(googleapi::Call& call, const std::string& name, const std::string& value) {
  if (!textx::TrimSpace(value).empty()) call.Query(name, value);
}

// A filter of a list leaf: its flag, help text and query parameter.
struct filterFlag {
  std::string flag, help, query;
};

// What sets one list leaf apart from the others.
struct listDef {
  std::string path;  // "checks reports list"
  std::string usage_tail;
  std::string short_help;
  std::string method;
  std::string name_param;  // the path parameter naming the parent
  bool of_app = false;     // the parent is the app of --app, not the account
  std::vector<filterFlag> filters{};
  std::string items_key;  // the list member of a page
  std::string op;         // the operation text of failures
};

// A list leaf: the checks (output flags, page size, --app for an app's list, account), then
// one page or, with --paginate, every page.
command::CommandPtr listCommand(const listDef& def) {
  auto cmd = shared::NewLeaf(def.path, def.usage_tail, def.short_help);
  flag::FlagSet& fs = *cmd->FlagSet;
  appFlags f{.account = fs.String("account", "", kAccountUsage)};
  if (def.of_app) f.app = fs.String("app", "", kAppUsage);
  std::vector<std::string*> filters;
  for (const filterFlag& filter : def.filters) filters.push_back(fs.String(filter.flag, "", filter.help));
  pageFlags pages = bindPages(fs);
  shared::OutputFlags out = bindOutput(fs);
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = validatePageSize(*pages.size)) return err;
    if (def.of_app) {
      if (auto err = requireFlag(*f.app, "app")) return err;
    }
    auto acct = resolveAccountForCommand(*f.account);
    if (!acct.ok()) return acct.error();
    googleapi::Call call(def.method);
    call.Path(def.name_param, def.of_app ? appResource(*acct, *f.app) : accountResource(*acct));
    for (size_t i = 0; i < filters.size(); ++i) queryIfNotBlank(call, def.filters[i].query, *filters[i]);
    return withService(c, [&](const ctx::Context& cc, const Service& svc) {
      return listPages(cc, svc.API, call, *pages.size, *pages.paginate, def.items_key, def.op, out);
    });
  };
  return cmd;
}

command::CommandPtr appsListCommand() {
  return listCommand({.path = "checks apps list",
                      .usage_tail = " --account <account-id> [flags]",
                      .short_help = "List apps under a Checks account.",
                      .method = "checks.accounts.apps.list",
                      .name_param = "parent",
                      .items_key = "apps",
                      .op = "list Checks apps"});
}

command::CommandPtr appsGetCommand() {
  auto cmd = shared::NewLeaf("checks apps get", " --account <account-id> --app <app-id> [flags]", "Get a Checks app.");
  appFlags f = bindApp(*cmd->FlagSet);
  shared::OutputFlags out = bindOutput(*cmd->FlagSet);
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = requireFlag(*f.app, "app")) return err;
    auto acct = resolveAccountForCommand(*f.account);
    if (!acct.ok()) return acct.error();
    return getAndPrint(c, googleapi::Call("checks.accounts.apps.get").Path("name", appResource(*acct, *f.app)),
                       "get Checks app", out);
  };
  return cmd;
}

command::CommandPtr reportsListCommand() {
  return listCommand({.path = "checks reports list",
                      .usage_tail = " --account <account-id> --app <app-id> [flags]",
                      .short_help = "List Checks reports for an app.",
                      .method = "checks.accounts.apps.reports.list",
                      .name_param = "parent",
                      .of_app = true,
                      .filters = {{"filter", "AIP-160 filter for reports", "filter"},
                                  {"checks-filter", "AIP-160 filter for checks within reports", "checksFilter"}},
                      .items_key = "reports",
                      .op = "list Checks reports"});
}

command::CommandPtr reportsGetCommand() {
  auto cmd =
      shared::NewLeaf("checks reports get", " --account <account-id> --app <app-id> --report <report-id> [flags]",
                      "Get a Checks report.");
  flag::FlagSet& fs = *cmd->FlagSet;
  appFlags f = bindApp(fs);
  std::string* report = fs.String("report", "", "Checks report ID or resource name");
  std::string* checks_filter = fs.String("checks-filter", "", "AIP-160 filter for checks within the report");
  shared::OutputFlags out = bindOutput(fs);
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = requireFlag(*f.app, "app")) return err;
    if (auto err = requireFlag(*report, "report")) return err;
    auto acct = resolveAccountForCommand(*f.account);
    if (!acct.ok()) return acct.error();
    googleapi::Call call("checks.accounts.apps.reports.get");
    call.Path("name", reportResource(*acct, *f.app, *report));
    queryIfNotBlank(call, "checksFilter", *checks_filter);
    return getAndPrint(c, call, "get Checks report", out);
  };
  return cmd;
}

// What an operations leaf does with the operation's name; its answer is printed.
using operationAction =
    std::function<errs::Result<jsonx::Value>(const ctx::Context&, const Service&, const std::string& name)>;

// The leaves get, wait, cancel and delete: the checks (output flags, --app, --operation,
// account), the call of action under the request time limit, a failure wrapped as
// "<verb> Checks operation", and the answer printed. bind defines the leaf's further flags
// and gives its action.
command::CommandPtr operationCommand(const std::string& verb, const std::string& short_help,
                                     const std::function<operationAction(flag::FlagSet&)>& bind) {
  auto cmd = shared::NewLeaf("checks operations " + verb,
                             " --account <account-id> --app <app-id> --operation <operation-id> [flags]", short_help);
  flag::FlagSet& fs = *cmd->FlagSet;
  appFlags f = bindApp(fs);
  std::string* operation = fs.String("operation", "", "Operation ID or resource name");
  operationAction action = bind(fs);
  shared::OutputFlags out = bindOutput(fs);
  const std::string op = verb + " Checks operation";
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = requireFlag(*f.app, "app")) return err;
    if (auto err = requireFlag(*operation, "operation")) return err;
    auto acct = resolveAccountForCommand(*f.account);
    if (!acct.ok()) return acct.error();
    const std::string name = operationResource(*acct, *f.app, *operation);
    return withService(c, [&](const ctx::Context& cc, const Service& svc) {
      auto result = action(cc, svc, name);
      if (!result.ok()) return googleapi::WrapGoogleAPIError(op, result.error());
      return leaf::PrintResource(c, *result, out);
    });
  };
  return cmd;
}

// An action that needs no flags of its own: one call of the method on the name, the answer
// kept (or, with empty_result, printed as the empty message {}).
std::function<operationAction(flag::FlagSet&)> callOnName(std::string method, bool with_body, bool empty_result) {
  return [=](flag::FlagSet&) -> operationAction {
    return [=](const ctx::Context& c, const Service& svc, const std::string& name) -> errs::Result<jsonx::Value> {
      googleapi::Call call(method);
      call.Path("name", name);
      if (with_body) call.Body(jsonx::Value::EmptyObject());
      auto answer = svc.API.Do(c, call);
      if (!answer.ok() || !empty_result) return answer;
      return jsonx::Value::EmptyObject();
    };
  };
}

operationAction bindWait(flag::FlagSet& fs) {
  auto* timeout = fs.Duration("timeout", std::chrono::minutes(10), "Maximum time to wait");
  return [timeout](const ctx::Context& c, const Service& svc, const std::string& name) {
    jsonx::Value request = jsonx::Value::EmptyObject();
    if (std::string t = formatWaitTimeout(*timeout); !t.empty()) request.AppendMember("timeout", t);
    return svc.API.Do(c, googleapi::Call("checks.accounts.apps.operations.wait").Path("name", name).Body(request));
  };
}

command::CommandPtr operationsListCommand() {
  return listCommand({.path = "checks operations list",
                      .usage_tail = " --account <account-id> --app <app-id> [flags]",
                      .short_help = "List Checks operations for an app.",
                      .method = "checks.accounts.apps.operations.list",
                      .name_param = "name",
                      .of_app = true,
                      .filters = {{"filter", "AIP-160 filter for operations", "filter"}},
                      .items_key = "operations",
                      .op = "list Checks operations"});
}

}  // namespace

std::string formatWaitTimeout(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return "";
  constexpr int64_t kSecond = 1'000'000'000;
  int64_t seconds = d.count() / kSecond;
  const int64_t rest = d.count() % kSecond;
  // To the nearest whole second, a tie to the even one.
  if (rest > kSecond / 2 || (rest == kSecond / 2 && seconds % 2 == 1)) ++seconds;
  return std::to_string(seconds) + "s";
}

command::CommandPtr AppsCommand() {
  return shared::NewGroup({.Name = "apps",
                           .ShortUsage = "vantor checks apps <subcommand> [flags]",
                           .ShortHelp = "List and inspect apps connected to Checks.",
                           .Subcommands = {appsListCommand(), appsGetCommand()}});
}

command::CommandPtr ReportsCommand() {
  return shared::NewGroup({.Name = "reports",
                           .ShortUsage = "vantor checks reports <subcommand> [flags]",
                           .ShortHelp = "List and inspect Checks compliance reports.",
                           .Subcommands = {reportsListCommand(), reportsGetCommand()}});
}

command::CommandPtr OperationsCommand() {
  return shared::NewGroup({.Name = "operations",
                           .ShortUsage = "vantor checks operations <subcommand> [flags]",
                           .ShortHelp = "Manage Checks app analysis operations.",
                           .Subcommands = {
                               operationCommand("get", "Get a Checks operation.",
                                                callOnName("checks.accounts.apps.operations.get", false, false)),
                               operationCommand("wait", "Wait for a Checks operation.", bindWait),
                               operationCommand("cancel", "Cancel a Checks operation.",
                                                callOnName("checks.accounts.apps.operations.cancel", true, true)),
                               operationsListCommand(),
                               operationCommand("delete", "Delete a Checks operation.",
                                                callOnName("checks.accounts.apps.operations.delete", false, true)),
                           }});
}

}  // namespace vantor::cli::checks
