#include "internal/cli/users/users.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "internal/apijson/apijson.h"
#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/users/frame.h"

namespace vantor::cli::users {

namespace {

constexpr apijson::Type kUserType{.Name = "User"};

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
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "users " + verb,
                     .ShortUsage = "vantor users " + verb + " --developer <id> --email <email> --json <json>",
                     .ShortHelp = create ? "Create a new user." : "Update a user's permissions.",
                     .LongHelp = create ? createHelp() : updateHelp(),
                     .PackageFlag = false});
  auto* developer = l.Flags->String("developer", "", "Developer ID");
  auto* email = shared::UserTextFlag(*l.Flags, "email", "", "User email address");
  auto* json = l.Flags->String(
      "json", "", create ? "User permissions JSON (or @file)" : "Updated user permissions JSON (or @file)");
  std::string* mask = create ? nullptr : l.Flags->String("update-mask", "", "Fields to update (comma-separated)");
  return leaf::Handle(cmd, l, [=, l = l](const ctx::Context& cx) -> errs::Error {
    if (auto err = leaf::CheckRequired(
            {leaf::Text("developer", developer), leaf::Text("email", email), leaf::Text("json", json)})) {
      return err;
    }
    auto play = leaf::OpenPlayService(cx);
    if (!play.ok()) return play.error();
    auto body = leaf::ReadObjectBody(*json, kUserType);
    if (!body.ok()) return body.error();
    if (create) {
      // The user is the one --email names, whatever address the JSON holds.
      body->Set("email", jsonx::Value::String(*email));
      googleapi::Call call("androidpublisher.users.create");
      call.Path("parent", parentOf(*developer)).Body(apijson::Encode(*body, kUserType));
      return leaf::CallAndPrint(cx, *play, l.Output, call);
    }
    googleapi::Call call("androidpublisher.users.patch");
    call.Path("name", userName(*developer, *email)).Body(apijson::Encode(*body, kUserType));
    SetUpdateMask(call, *mask);
    return leaf::CallAndPrint(cx, *play, l.Output, call);
  });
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
  auto [cmd, l] = leaf::NewLeaf({.Path = "users list",
                                 .ShortUsage = "vantor users list --developer <id>",
                                 .ShortHelp = "List all users in the developer account.",
                                 .PackageFlag = false});
  auto* developer = l.Flags->String("developer", "", "Developer ID (from Play Console URL)");
  auto* page_size = l.Flags->Int("page-size", 100, "Page size");
  auto* paginate = l.Flags->Bool("paginate", false, "Fetch all pages");
  return leaf::Handle(cmd, l, [=, l = l](const ctx::Context& cx) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("developer", developer)})) return err;
    auto play = leaf::OpenPlayService(cx);
    if (!play.ok()) return play.error();
    // pageSize goes out whatever its value: 0 and negative numbers are the API's to judge.
    googleapi::Call call("androidpublisher.users.list");
    call.Path("parent", parentOf(*developer)).Query("pageSize", std::to_string(*page_size));
    return leaf::ListAndPrint(cx, *play, l.Output, call, {.ItemsMember = "users", .Paginate = *paginate});
  });
}

command::CommandPtr CreateCommand() { return writeCommand(true); }

command::CommandPtr UpdateCommand() { return writeCommand(false); }

command::CommandPtr DeleteCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "users delete",
                                 .ShortUsage = "vantor users delete --developer <id> --email <email> --confirm",
                                 .ShortHelp = "Remove a user from the developer account.",
                                 .PackageFlag = false});
  auto* developer = l.Flags->String("developer", "", "Developer ID");
  auto* email = shared::UserTextFlag(*l.Flags, "email", "", "User email address");
  auto* confirm = l.Flags->Bool("confirm", false, "Confirm deletion");
  return leaf::Handle(cmd, l, [=, l = l](const ctx::Context& cx) -> errs::Error {
    if (auto err = leaf::CheckRequired(
            {leaf::Text("developer", developer), leaf::Text("email", email), leaf::Switch("confirm", confirm)})) {
      return err;
    }
    auto play = leaf::OpenPlayService(cx);
    if (!play.ok()) return play.error();
    auto answer = leaf::Do(cx, *play,
                           googleapi::Call("androidpublisher.users.delete").Path("name", userName(*developer, *email)));
    if (!answer.ok()) return answer.error();
    return shared::PrintOutputContext(cx, DeletedRecord(*email), l.Output.Format(), l.Output.IsPretty());
  });
}

}  // namespace vantor::cli::users
