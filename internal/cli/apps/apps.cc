#include "internal/cli/apps/apps.h"

#include <string>
#include <vector>

#include "internal/cli/shared/group.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/config/resolve.h"
#include "internal/flag/flag.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/call.h"
#include "internal/googleapi/page_guard.h"
#include "internal/googleapi/print.h"
#include "internal/jsonx/value.h"
#include "internal/reportingclient/service.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::apps {

namespace {

constexpr const char* kSearchMethod = "playdeveloperreporting.apps.search";

struct listFlags {
  int64_t* page_size;
  bool* paginate;
  shared::OutputFlags out;
};

// One page; a page of a walk is fetched through the walk's guard.
errs::Result<jsonx::Value> searchApps(const ctx::Context& c, const googleapi::Client& api, int64_t page_size,
                                      const std::string& page_token, googleapi::PaginationGuard* walk = nullptr) {
  googleapi::Call call(kSearchMethod);
  call.Query("pageSize", std::to_string(page_size));
  if (!textx::TrimSpace(page_token).empty()) call.Query("pageToken", page_token);
  auto answer = walk ? walk->Fetch(c, api, call) : api.Do(c, call);
  if (!answer.ok()) return googleapi::WrapGoogleAPIError("list accessible apps", answer.error());
  return answer;
}

// One page printed as the API's answer, or with --paginate every page's apps as one list.
errs::Error listApps(const ctx::Context& c, const googleapi::Client& api, const listFlags& flags) {
  if (!*flags.paginate) {
    auto answer = searchApps(c, api, *flags.page_size, "");
    if (!answer.ok()) return answer.error();
    return shared::PrintOutputContext(c, googleapi::NormalizeResource(*answer), *flags.out.Output, *flags.out.Pretty);
  }
  googleapi::PaginationGuard guard = googleapi::NewPaginationGuard();
  // Null until an app arrives, as an unfilled list prints.
  jsonx::Value all;
  std::string token;
  for (;;) {
    auto answer = searchApps(c, api, *flags.page_size, token, &guard);
    if (!answer.ok()) return answer.error();
    if (const jsonx::Value* apps = answer->Find("apps"); apps && apps->is_array()) {
      for (const jsonx::Value& app : apps->items()) all.Append(googleapi::NormalizeResource(app));
    }
    const jsonx::Value* next = answer->Find("nextPageToken");
    token = next && next->is_string() ? next->string_value() : std::string();
    auto done = guard.Advance(token);
    if (!done.ok()) return done.error();
    if (*done) return shared::PrintOutputContext(c, all, *flags.out.Output, *flags.out.Pretty);
  }
}

errs::Error runList(const ctx::Context& c, const listFlags& flags) {
  if (auto err = shared::ValidateOutputFlags(*flags.out.Output, *flags.out.Pretty, {})) return err;
  if (*flags.page_size < 1 || *flags.page_size > 1000) return errs::New("--page-size must be between 1 and 1000");
  auto svc = reportingclient::NewService(c);
  if (!svc.ok()) return errs::Errorf("creating service: %w", svc.error());
  auto [call_ctx, cancel] = config::ContextWithTimeout(c, (*svc)->Cfg.get());
  errs::Error err = listApps(call_ctx, (*svc)->API, flags);
  cancel();
  return err;
}

}  // namespace

command::CommandPtr ListCommand(runtime::RuntimePtr /*rt*/) {
  auto c = std::make_shared<command::Command>();
  c->Name = "list";
  c->ShortUsage = "vantor apps list [flags]";
  c->ShortHelp = "List all apps accessible by the service account.";
  c->FlagSet = std::make_shared<flag::FlagSet>("apps list");
  listFlags flags{
      c->FlagSet->Int("page-size", 50, "Page size (1-1000)"),
      c->FlagSet->Bool("paginate", false, "Fetch all pages"),
      shared::BindOutputFlags(*c->FlagSet, "json", "Output format: json (default), table, markdown"),
  };
  c->Usage = shared::DefaultUsageFunc;
  c->Exec = [flags](const ctx::Context& cx, const std::vector<std::string>&) { return runList(cx, flags); };
  return c;
}

command::CommandPtr AppsCommand(runtime::RuntimePtr rt) {
  return shared::NewGroup({.Name = "apps",
                           .ShortUsage = "vantor apps <subcommand> [flags]",
                           .Subcommands = {ListCommand(rt)},
                           .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::apps
