#include "internal/cli/grants/grants.h"

#include <array>
#include <string>
#include <vector>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/users/frame.h"

namespace vantor::cli::grants {

namespace {

using users::BindOutput;
using users::Permission;
using users::RequireFlag;

constexpr const char* kGrantType = "Grant";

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

// The package of the grant: --package, the environment, the configuration or the project
// file; looked up once the service (and with it the configuration) is there.
errs::Result<std::string> packageOf(const std::string& flag_value, const playclient::Service& svc) {
  std::string name = shared::ResolvePackageName(flag_value, svc.Cfg.get());
  if (name.empty()) return errs::New("--package is required");
  return name;
}

// The flags of every grants leaf.
struct grantFlags {
  std::string* developer;
  std::string* email;
  std::string* package_name;

  errs::Error check() const {
    if (auto err = RequireFlag(*developer, "developer")) return err;
    return RequireFlag(*email, "email");
  }
};

grantFlags addGrantFlags(flag::FlagSet& fs) {
  return {fs.String("developer", "", "Developer ID"), fs.String("email", "", "User email address"),
          fs.String("package", "", "Package name (applicationId)")};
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
  auto c = users::NewLeaf(
      "grants " + verb, "vantor grants " + verb + " --developer <id> --email <email> --package <pkg> --json <json>",
      create ? "Create a grant for a user on an app." : "Update a grant's permissions.", std::move(long_help));
  grantFlags flags = addGrantFlags(*c->FlagSet);
  auto* json = c->FlagSet->String(
      "json", "", create ? "Grant permissions JSON (or @file)" : "Updated grant permissions JSON (or @file)");
  std::string* mask = create ? nullptr : c->FlagSet->String("update-mask", "", "Fields to update (comma-separated)");
  auto out = BindOutput(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = flags.check()) return err;
    if (auto err = RequireFlag(*json, "json")) return err;
    auto svc = playclient::NewService(cx);
    if (!svc.ok()) return svc.error();
    auto package_name = packageOf(*flags.package_name, **svc);
    if (!package_name.ok()) return package_name.error();
    auto body = users::DecodeBody(*json, kGrantType);
    if (!body.ok()) return body.error();
    if (create) {
      body->Set("packageName", jsonx::Value::String(*package_name));
      googleapi::Call call("androidpublisher.grants.create");
      call.Path("parent", userName(*flags.developer, *flags.email)).Body(users::EncodeBody(*body, kGrantType));
      return users::SendAndPrint(cx, **svc, call, out);
    }
    googleapi::Call call("androidpublisher.grants.patch");
    call.Path("name", grantName(*flags.developer, *flags.email, *package_name))
        .Body(users::EncodeBody(*body, kGrantType));
    users::SetUpdateMask(call, *mask);
    return users::SendAndPrint(cx, **svc, call, out);
  };
  return c;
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
  auto c =
      users::NewLeaf("grants delete", "vantor grants delete --developer <id> --email <email> --package <pkg> --confirm",
                     "Remove a grant from a user.");
  grantFlags flags = addGrantFlags(*c->FlagSet);
  auto* confirm = c->FlagSet->Bool("confirm", false, "Confirm deletion");
  auto out = BindOutput(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = flags.check()) return err;
    if (!*confirm) return errs::New("--confirm is required");
    auto svc = playclient::NewService(cx);
    if (!svc.ok()) return svc.error();
    auto package_name = packageOf(*flags.package_name, **svc);
    if (!package_name.ok()) return package_name.error();
    auto answer = users::Send(cx, **svc,
                              googleapi::Call("androidpublisher.grants.delete")
                                  .Path("name", grantName(*flags.developer, *flags.email, *package_name)));
    if (!answer.ok()) return answer.error();
    jsonx::Value result = users::DeletedRecord(*flags.email);
    result.AppendMember("packageName", jsonx::Value::String(*package_name));
    return shared::PrintOutputContext(cx, result, out.Format(), out.IsPretty());
  };
  return c;
}

}  // namespace vantor::cli::grants
