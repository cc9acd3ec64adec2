#include "internal/cli/users/users.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/users/frame.h"
#include "internal/config/resolve.h"
#include "internal/googleapi/page_guard.h"
#include "internal/googleapi/print.h"

namespace vantor::cli::users {

namespace {

constexpr const char* kUserType = "User";

constexpr std::array<Permission, 18> kAccountPermissions{{
    {"CAN_VIEW_NON_FINANCIAL_DATA_GLOBAL", "View app information and download bulk reports (read-only)"},
    {"CAN_VIEW_FINANCIAL_DATA_GLOBAL", "View financial data, orders, and cancellation survey responses"},
    {"CAN_MANAGE_PERMISSIONS_GLOBAL", "Admin (all permissions)"},
    {"CAN_EDIT_GAMES_GLOBAL", "Edit Play Games Services projects"},
    {"CAN_PUBLISH_GAMES_GLOBAL", "Publish Play Games Services projects"},
    {"CAN_REPLY_TO_REVIEWS_GLOBAL", "Reply to reviews"},
    {"CAN_MANAGE_PUBLIC_APKS_GLOBAL", "Release to production, exclude devices, and use app signing by Google Play"},
    {"CAN_MANAGE_TRACK_APKS_GLOBAL", "Release to testing tracks"},
    {"CAN_MANAGE_TRACK_USERS_GLOBAL", "Manage testing tracks and edit tester lists"},
    {"CAN_MANAGE_PUBLIC_LISTING_GLOBAL", "Manage store presence"},
    {"CAN_MANAGE_DRAFT_APPS_GLOBAL", "Create, edit, and delete draft apps"},
    {"CAN_CREATE_MANAGED_PLAY_APPS_GLOBAL", "Create and publish private apps to your organization"},
    {"CAN_MANAGE_ORDERS_GLOBAL", "Manage orders and subscriptions"},
    {"CAN_MANAGE_APP_CONTENT_GLOBAL", "Manage policy pages for all apps"},
    {"CAN_VIEW_APP_QUALITY_GLOBAL", "View app quality data for all apps"},
    {"CAN_MANAGE_DEEPLINKS_GLOBAL", "Manage the deep link setup for all apps"},
    {"CAN_VIEW_CONNECTED_APPS_GLOBAL", "View connected apps in Play Console"},
    {"CAN_EDIT_CONNECTED_APPS_GLOBAL", "Edit connected apps in Play Console"},
}};

constexpr const char* kPermissionsHeading = "Available account permissions:";

std::string parentOf(const std::string& developer) { return "developers/" + developer; }
std::string userName(const std::string& developer, const std::string& email) {
  return parentOf(developer) + "/users/" + email;
}

std::string createHelp() {
  jsonx::Value example = PermissionExample("developerAccountPermissions",
                                           {"CAN_MANAGE_DRAFT_APPS_GLOBAL", "CAN_VIEW_FINANCIAL_DATA_GLOBAL"});
  example.AppendMember("expirationTime", jsonx::Value::String("2025-12-31T23:59:59Z"));
  return BodyLongHelp("Create a new user in the developer account.", example, kPermissionsHeading, kAccountPermissions,
                      false);
}

std::string updateHelp() {
  return BodyLongHelp("Update a developer account user.",
                      PermissionExample("developerAccountPermissions",
                                        {"CAN_VIEW_NON_FINANCIAL_DATA_GLOBAL", "CAN_VIEW_FINANCIAL_DATA_GLOBAL"}),
                      kPermissionsHeading, kAccountPermissions, true);
}

// users create (a new user, the one --email names) and users update (the user's
// permissions, the body as decoded).
command::CommandPtr writeCommand(bool create) {
  const std::string verb = create ? "create" : "update";
  auto c =
      NewLeaf("users " + verb, "vantor users " + verb + " --developer <id> --email <email> --json <json>",
              create ? "Create a new user." : "Update a user's permissions.", create ? createHelp() : updateHelp());
  auto* developer = c->FlagSet->String("developer", "", "Developer ID");
  auto* email = c->FlagSet->String("email", "", "User email address");
  auto* json = c->FlagSet->String(
      "json", "", create ? "User permissions JSON (or @file)" : "Updated user permissions JSON (or @file)");
  std::string* mask = create ? nullptr : c->FlagSet->String("update-mask", "", "Fields to update (comma-separated)");
  auto out = BindOutput(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = RequireFlag(*developer, "developer")) return err;
    if (auto err = RequireFlag(*email, "email")) return err;
    if (auto err = RequireFlag(*json, "json")) return err;
    auto svc = playclient::NewService(cx);
    if (!svc.ok()) return svc.error();
    auto body = DecodeBody(*json, kUserType);
    if (!body.ok()) return body.error();
    if (create) {
      // The user is the one --email names, whatever address the JSON holds.
      body->Set("email", jsonx::Value::String(*email));
      googleapi::Call call("androidpublisher.users.create");
      call.Path("parent", parentOf(*developer)).Body(EncodeBody(*body, kUserType));
      return SendAndPrint(cx, **svc, call, out);
    }
    googleapi::Call call("androidpublisher.users.patch");
    call.Path("name", userName(*developer, *email)).Body(EncodeBody(*body, kUserType));
    SetUpdateMask(call, *mask);
    return SendAndPrint(cx, **svc, call, out);
  };
  return c;
}

}  // namespace

command::CommandPtr UsersCommand() {
  return shared::NewGroup({.Name = "users",
                           .ShortUsage = "vantor users <subcommand> [flags]",
                           .LongHelp = "Manage users in your Google Play developer account.\n\n"
                                       "Users can be granted access to specific apps or the entire\n"
                                       "developer account with various permission levels.",
                           .Subcommands = {ListCommand(), CreateCommand(), UpdateCommand(), DeleteCommand()}});
}

command::CommandPtr ListCommand() {
  auto c = NewLeaf("users list", "vantor users list --developer <id>", "List all users in the developer account.");
  auto* developer = c->FlagSet->String("developer", "", "Developer ID (from Play Console URL)");
  auto* page_size = c->FlagSet->Int("page-size", 100, "Page size");
  auto* paginate = c->FlagSet->Bool("paginate", false, "Fetch all pages");
  auto out = BindOutput(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = RequireFlag(*developer, "developer")) return err;
    auto svc = playclient::NewService(cx);
    if (!svc.ok()) return svc.error();
    // pageSize goes out whatever its value: 0 and negative numbers are the API's to judge.
    googleapi::Call call("androidpublisher.users.list");
    call.Path("parent", parentOf(*developer)).Query("pageSize", std::to_string(*page_size));
    if (!*paginate) return SendAndPrint(cx, **svc, call, out);

    auto [call_ctx, cancel] = config::ContextWithTimeout(cx, (*svc)->Cfg.get());
    googleapi::PaginationGuard guard = googleapi::NewPaginationGuard();
    googleapi::PageOptions options;
    options.Guard = &guard;
    // Null until a page holds a user, as a list that was never filled prints.
    jsonx::Value all;
    errs::Error err = (*svc)->API.Pages(
        call_ctx, std::move(call),
        [&all](jsonx::Value& page) {
          if (jsonx::Value* users = page.Find("users"); users && users->is_array()) {
            for (jsonx::Value& user : users->items()) all.Append(googleapi::NormalizeResource(std::move(user)));
          }
          return errs::Error();
        },
        options);
    cancel();
    if (err) return err;
    return shared::PrintOutputContext(cx, all, out.Format(), out.IsPretty());
  };
  return c;
}

command::CommandPtr CreateCommand() { return writeCommand(true); }

command::CommandPtr UpdateCommand() { return writeCommand(false); }

command::CommandPtr DeleteCommand() {
  auto c = NewLeaf("users delete", "vantor users delete --developer <id> --email <email> --confirm",
                   "Remove a user from the developer account.");
  auto* developer = c->FlagSet->String("developer", "", "Developer ID");
  auto* email = c->FlagSet->String("email", "", "User email address");
  auto* confirm = c->FlagSet->Bool("confirm", false, "Confirm deletion");
  auto out = BindOutput(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = RequireFlag(*developer, "developer")) return err;
    if (auto err = RequireFlag(*email, "email")) return err;
    if (!*confirm) return errs::New("--confirm is required");
    auto svc = playclient::NewService(cx);
    if (!svc.ok()) return svc.error();
    auto answer =
        Send(cx, **svc, googleapi::Call("androidpublisher.users.delete").Path("name", userName(*developer, *email)));
    if (!answer.ok()) return answer.error();
    return shared::PrintOutputContext(cx, DeletedRecord(*email), out.Format(), out.IsPretty());
  };
  return c;
}

}  // namespace vantor::cli::users
