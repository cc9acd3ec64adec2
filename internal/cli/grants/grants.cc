#include "internal/cli/grants/grants.h"

#include <array>
#include <string>
#include <vector>

#include "internal/apijson/apijson.h"
#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/users/frame.h"

namespace vantor::cli::grants {

namespace {

using users::Permission;

constexpr apijson::Type kGrantType{.Name = "Grant"};

constexpr std::array<Permission, 13> kAppPermissions{{
    {"CAN_VIEW_NON_FINANCIAL_DATA", "View app information (read-only)"},
    {"CAN_VIEW_FINANCIAL_DATA", "View financial data"},
    {"CAN_MANAGE_PERMISSIONS", "Admin (all permissions)"},
    {"CAN_REPLY_TO_REVIEWS", "Reply to reviews"},
    {"CAN_MANAGE_PUBLIC_APKS", "Release to production, exclude devices, and use app signing by Google Play"},
    {"CAN_MANAGE_TRACK_APKS", "Release to testing tracks"},
    {"CAN_MANAGE_TRACK_USERS", "Manage testing tracks and edit tester lists"},
    {"CAN_MANAGE_PUBLIC_LISTING", "Manage store presence"},
    {"CAN_MANAGE_DRAFT_APPS", "Edit and delete draft apps"},
    {"CAN_MANAGE_ORDERS", "Manage orders and subscriptions"},
    {"CAN_MANAGE_APP_CONTENT", "Manage policy pages"},
    {"CAN_VIEW_APP_QUALITY", "View app quality data, such as vitals and crashes"},
    {"CAN_MANAGE_DEEPLINKS", "Manage the deep link setup of the app"},
}};

constexpr const char* kPermissionsHeading = "Available app permissions:";

std::string userName(const std::string& developer, const std::string& email) {
  return "developers/" + developer + "/users/" + email;
}
std::string grantName(const std::string& developer, const std::string& email, const std::string& package_name) {
  return userName(developer, email) + "/grants/" + package_name;
}

// The ids of every grants leaf, checked in this order before the service.
struct grantFlags {
  std::string* developer;
  std::string* email;
};

grantFlags addGrantFlags(flag::FlagSet& fs) {
  return {fs.String("developer", "", "Developer ID"), shared::UserTextFlag(fs, "email", "", "User email address")};
}

// grants create (the body's packageName becomes the resolved package) and grants update (the
// body goes as decoded; the grant is named by the resolved package).
command::CommandPtr writeCommand(bool create) {
  const std::string verb = create ? "create" : "update";
  std::string long_help =
      create ? users::BodyLongHelp(
                   "Create a permission grant for a user on a specific app.",
                   users::PermissionExample("appLevelPermissions", {"CAN_VIEW_NON_FINANCIAL_DATA",
                                                                    "CAN_VIEW_APP_QUALITY", "CAN_REPLY_TO_REVIEWS"}),
                   kPermissionsHeading, kAppPermissions, false)
             : users::BodyLongHelp("Update permissions for an existing app-level grant.",
                                   users::PermissionExample("appLevelPermissions", {"CAN_VIEW_NON_FINANCIAL_DATA",
                                                                                    "CAN_MANAGE_PUBLIC_LISTING"}),
                                   kPermissionsHeading, kAppPermissions, true);
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "grants " + verb,
       .ShortUsage = "vantor grants " + verb + " --developer <id> --email <email> --package <pkg> --json <json>",
       .ShortHelp = create ? "Create a grant for a user on an app." : "Update a grant's permissions.",
       .LongHelp = std::move(long_help)});
  grantFlags flags = addGrantFlags(*l.Flags);
  auto* json = l.Flags->String(
      "json", "", create ? "Grant permissions JSON (or @file)" : "Updated grant permissions JSON (or @file)");
  std::string* mask = create ? nullptr : l.Flags->String("update-mask", "", "Fields to update (comma-separated)");
  return leaf::Handle(cmd, l, [=, l = l](const ctx::Context& cx) -> errs::Error {
    if (auto err = leaf::CheckRequired(
            {leaf::Text("developer", flags.developer), leaf::Text("email", flags.email), leaf::Text("json", json)})) {
      return err;
    }
    auto play = leaf::OpenPlay(cx, *l.Package);
    if (!play.ok()) return play.error();
    auto body = leaf::ReadObjectBody(*json, kGrantType);
    if (!body.ok()) return body.error();
    if (create) {
      body->Set("packageName", jsonx::Value::String(play->Package));
      googleapi::Call call("androidpublisher.grants.create");
      call.Path("parent", userName(*flags.developer, *flags.email)).Body(apijson::Encode(*body, kGrantType));
      return leaf::CallAndPrint(cx, *play, l.Output, call);
    }
    googleapi::Call call("androidpublisher.grants.patch");
    call.Path("name", grantName(*flags.developer, *flags.email, play->Package))
        .Body(apijson::Encode(*body, kGrantType));
    users::SetUpdateMask(call, *mask);
    return leaf::CallAndPrint(cx, *play, l.Output, call);
  });
}

}  // namespace

command::CommandPtr GrantsCommand() {
  return shared::NewGroup({.Name = "grants",
                           .ShortUsage = "vantor grants <subcommand> [flags]",
                           .LongHelp = "Manage per-app permission grants for users.\n\n"
                                       "Grants give users specific permissions for individual apps,\n"
                                       "as opposed to account-wide permissions.",
                           .Subcommands = {CreateCommand(), UpdateCommand(), DeleteCommand()}});
}

command::CommandPtr CreateCommand() { return writeCommand(true); }

command::CommandPtr UpdateCommand() { return writeCommand(false); }

command::CommandPtr DeleteCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "grants delete",
                     .ShortUsage = "vantor grants delete --developer <id> --email <email> --package <pkg> --confirm",
                     .ShortHelp = "Remove a grant from a user."});
  grantFlags flags = addGrantFlags(*l.Flags);
  auto* confirm = l.Flags->Bool("confirm", false, "Confirm deletion");
  return leaf::Handle(cmd, l, [=, l = l](const ctx::Context& cx) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("developer", flags.developer), leaf::Text("email", flags.email),
                                        leaf::Switch("confirm", confirm)})) {
      return err;
    }
    auto play = leaf::OpenPlay(cx, *l.Package);
    if (!play.ok()) return play.error();
    auto answer = leaf::Do(cx, *play,
                           googleapi::Call("androidpublisher.grants.delete")
                               .Path("name", grantName(*flags.developer, *flags.email, play->Package)));
    if (!answer.ok()) return answer.error();
    jsonx::Value result = users::DeletedRecord(*flags.email);
    result.AppendMember("packageName", jsonx::Value::String(play->Package));
    return shared::PrintOutputContext(cx, result, l.Output.Format(), l.Output.IsPretty());
  });
}

}  // namespace vantor::cli::grants
