#include "internal/cli/recovery/recovery.h"

#include <cstdint>
#include <string>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::recovery {

namespace {

constexpr const char* kGroupLongHelp =
    "Manage app recovery actions.\n"
    "\n"
    "App recovery triggers actions on user devices to mitigate crashes of a bad release, such\n"
    "as forcing an update. Use with caution: these actions directly affect users.";

// Only members the request schema declares appear here: the body is read strictly.
constexpr const char* kCreateLongHelp =
    "Create a draft recovery action.\n"
    "\n"
    "Examples:\n"
    "  Target version codes with a remote in-app update:\n"
    "  {\n"
    "    \"targeting\": {\"versionList\": {\"versionCodes\": [\"42\", \"43\"]}},\n"
    "    \"remoteInAppUpdate\": {\"isRemoteInAppUpdateRequested\": true}\n"
    "  }\n"
    "\n"
    "  Target all users with a remote in-app update:\n"
    "  {\n"
    "    \"targeting\": {\"allUsers\": {\"isAllUsersRequested\": true}},\n"
    "    \"remoteInAppUpdate\": {\"isRemoteInAppUpdateRequested\": true}\n"
    "  }";

constexpr const char* kAddTargetingLongHelp =
    "Add targeting criteria to a recovery action.\n"
    "\n"
    "Targeting is added to a draft action. Example body:\n"
    "  {\n"
    "    \"targetingUpdate\": {\"regions\": {\"regionCode\": [\"US\", \"CA\"]}}\n"
    "  }";

googleapi::Call actionCall(std::string_view method, const leaf::Play& play, int64_t id) {
  return googleapi::Call(method).Path("packageName", play.Package).Path("appRecoveryId", std::to_string(id));
}

struct actionLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  int64_t* id;
};

actionLeaf newActionLeaf(leaf::LeafTexts def) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  return {cmd, l, l.Flags->Int64("recovery-id", 0, "Recovery action ID")};
}

}  // namespace

command::CommandPtr ListCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "recovery list",
                                 .ShortUsage = "vantor recovery list --package <name> [--version-code <code>]",
                                 .ShortHelp = "List recovery actions."});
  int64_t* version = l.Flags->Int64("version-code", 0, "Version code (optional, filters by version)");
  return leaf::Handle(cmd, l, [l = l, version](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    googleapi::Call call = googleapi::Call("androidpublisher.apprecovery.list").Path("packageName", play->Package);
    if (*version > 0) call.Query("versionCode", std::to_string(*version));
    return leaf::CallAndPrint(c, *play, l.Output, call);
  });
}

command::CommandPtr CreateCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "recovery create",
                                 .ShortUsage = "vantor recovery create --package <name> --json <json>",
                                 .ShortHelp = "Create a draft recovery action.",
                                 .LongHelp = kCreateLongHelp});
  std::string* json = l.Flags->String("json", "", "CreateDraftAppRecoveryRequest JSON (or @file)");
  return leaf::Handle(cmd, l, [l = l, json](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("json", json)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto body = leaf::ReadBody(*json, {.Name = "CreateDraftAppRecoveryRequest"});
    if (!body.ok()) return body.error();
    return leaf::CallAndPrint(
        c, *play, l.Output,
        googleapi::Call("androidpublisher.apprecovery.create").Path("packageName", play->Package).Body(*body));
  });
}

command::CommandPtr DeployCommand() {
  auto [cmd, l, id] =
      newActionLeaf({.Path = "recovery deploy",
                     .ShortUsage = "vantor recovery deploy --package <name> --recovery-id <id> --confirm",
                     .ShortHelp = "Deploy a recovery action to users."});
  bool* confirm = l.Flags->Bool("confirm", false, "Confirm deployment");
  return leaf::Handle(cmd, l, [l = l, id = id, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({{"recovery-id", *id == 0}})) return err;
    if (!*confirm) return errs::New("--confirm is required (this action affects users)");
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(
        c, *play, l.Output,
        actionCall("androidpublisher.apprecovery.deploy", *play, *id).Body(jsonx::Value::EmptyObject()));
  });
}

command::CommandPtr CancelCommand() {
  auto [cmd, l, id] = newActionLeaf({.Path = "recovery cancel",
                                     .ShortUsage = "vantor recovery cancel --package <name> --recovery-id <id>",
                                     .ShortHelp = "Cancel a recovery action."});
  return leaf::Handle(cmd, l, [l = l, id = id](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({{"recovery-id", *id == 0}})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(
        c, *play, l.Output,
        actionCall("androidpublisher.apprecovery.cancel", *play, *id).Body(jsonx::Value::EmptyObject()));
  });
}

command::CommandPtr AddTargetingCommand() {
  auto [cmd, l, id] =
      newActionLeaf({.Path = "recovery add-targeting",
                     .ShortUsage = "vantor recovery add-targeting --package <name> --recovery-id <id> --json <json>",
                     .ShortHelp = "Add targeting criteria to a recovery action.",
                     .LongHelp = kAddTargetingLongHelp});
  std::string* json = l.Flags->String("json", "", "AddTargetingRequest JSON (or @file)");
  return leaf::Handle(cmd, l, [l = l, id = id, json](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({{"recovery-id", *id == 0}, leaf::Text("json", json)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto body = leaf::ReadBody(*json, {.Name = "AddTargetingRequest"});
    if (!body.ok()) return body.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              actionCall("androidpublisher.apprecovery.addTargeting", *play, *id).Body(*body));
  });
}

command::CommandPtr RecoveryCommand() {
  return shared::NewGroup(
      {.Name = "recovery",
       .ShortUsage = "vantor recovery <subcommand> [flags]",
       .LongHelp = kGroupLongHelp,
       .Subcommands = {ListCommand(), CreateCommand(), DeployCommand(), CancelCommand(), AddTargetingCommand()}});
}

}  // namespace vantor::cli::recovery
