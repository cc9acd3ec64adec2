#include "internal/cli/datasafety/datasafety.h"

#include <string>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::datasafety {

namespace {

constexpr apijson::Type kRequest{.Name = "SafetyLabelsUpdateRequest"};

constexpr const char* kGroupLongHelp =
    "Manage data safety declarations.\n"
    "\n"
    "Data safety declarations inform users how the app collects and shares their data; they\n"
    "appear on the app's store listing.";

constexpr const char* kUpdateLongHelp =
    "Update data safety declarations.\n"
    "\n"
    "The declaration goes to the application directly; no edit is involved. The JSON form:\n"
    "\n"
    "  {\"safetyLabels\": \"<the safety labels in their Protocol Buffer encoding>\"}\n"
    "\n"
    "The content usually comes from the Play Console, as the answers of its data safety form.";

}  // namespace

command::CommandPtr UpdateCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "data-safety update",
                                 .ShortUsage = "vantor data-safety update --package <name> --json <json>",
                                 .ShortHelp = "Update data safety declarations.",
                                 .LongHelp = kUpdateLongHelp});
  std::string* json = l.Flags->String("json", "", "SafetyLabelsUpdateRequest JSON (or @file)");
  return leaf::Handle(cmd, l, [l = l, json](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("json", json)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto request = leaf::LoadAPIJSONArg(*json, kRequest);
    if (!request.ok()) return errs::Errorf("invalid JSON: %w", request.error());
    return leaf::CallAndPrint(c, *play, l.Output,
                              googleapi::Call("androidpublisher.applications.dataSafety")
                                  .Path("packageName", play->Package)
                                  .Body(apijson::Encode(*request, kRequest)));
  });
}

command::CommandPtr DataSafetyCommand() {
  return shared::NewGroup({.Name = "data-safety",
                           .ShortUsage = "vantor data-safety <subcommand> [flags]",
                           .LongHelp = kGroupLongHelp,
                           .Subcommands = {UpdateCommand()}});
}

}  // namespace vantor::cli::datasafety
