#include "internal/cli/edits/edits.h"

#include <string>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/usage.h"

namespace vantor::cli::edits {

namespace {

constexpr const char* kEditsLongHelp =
    "Manage Google Play app edits.\n"
    "\n"
    "An edit is a transaction on one app: create an edit, make changes in it with other\n"
    "commands (tracks, listings, bundles...), validate it, then commit it. Nothing changes on\n"
    "Google Play until the edit is committed; deleting it discards every change.\n"
    "\n"
    "Pass the edit ID printed by create to the other commands with --edit. An edit expires\n"
    "after a period of inactivity.";

constexpr const char* kCommitLongHelp =
    "Commit an edit.\n"
    "\n"
    "With --changes-not-sent-for-review the changes are committed without being sent for\n"
    "review, for metadata-only updates.\n"
    "\n"
    "Examples:\n"
    "  vantor edits commit --package com.example --edit EDIT_ID\n"
    "  vantor edits commit --package com.example --edit EDIT_ID --changes-not-sent-for-review";

constexpr const char* kDeleteLongHelp =
    "Delete an edit, discarding every change made in it.\n"
    "\n"
    "--confirm is required, to guard against deleting an edit by accident.";

// A new leaf of the group with its --edit flag.
struct editLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  std::string* edit;
};

editLeaf newEditLeaf(leaf::LeafTexts def) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  return {cmd, l, l.Flags->String("edit", "", "Edit ID")};
}

// A leaf whose one call is the method on the --edit edit, printing the edit it answers.
command::CommandPtr readEditCommand(leaf::LeafTexts def, const char* method) {
  auto [cmd, l, edit] = newEditLeaf(std::move(def));
  return leaf::Handle(cmd, l, [l = l, edit = edit, method](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output, leaf::EditCall(method, *play, *edit));
  });
}

}  // namespace

command::CommandPtr CreateCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "edits create",
                                 .ShortUsage = "vantor edits create --package <name>",
                                 .ShortHelp = "Create a new edit."});
  return leaf::Handle(cmd, l, [l = l](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              googleapi::Call("androidpublisher.edits.insert")
                                  .Path("packageName", play->Package)
                                  .Body(jsonx::Value::EmptyObject()));
  });
}

command::CommandPtr GetCommand() {
  return readEditCommand(
      {.Path = "edits get", .ShortUsage = "vantor edits get --package <name> --edit <id>", .ShortHelp = "Get an edit."},
      "androidpublisher.edits.get");
}

command::CommandPtr ValidateCommand() {
  return readEditCommand({.Path = "edits validate",
                          .ShortUsage = "vantor edits validate --package <name> --edit <id>",
                          .ShortHelp = "Validate an edit."},
                         "androidpublisher.edits.validate");
}

command::CommandPtr CommitCommand() {
  auto [cmd, l, edit] = newEditLeaf({.Path = "edits commit",
                                     .ShortUsage = "vantor edits commit --package <name> --edit <id>",
                                     .ShortHelp = "Commit an edit.",
                                     .LongHelp = kCommitLongHelp});
  bool* not_for_review = l.Flags->Bool("changes-not-sent-for-review", false, "Changes not sent for review");
  return leaf::Handle(cmd, l, [l = l, edit = edit, not_for_review](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    googleapi::Call call = leaf::EditCall("androidpublisher.edits.commit", *play, *edit);
    if (*not_for_review) call.Query("changesNotSentForReview", "true");
    return leaf::CallAndPrint(c, *play, l.Output, call, {.AfterPrint = shared::SuggestGitHubStar});
  });
}

command::CommandPtr DeleteCommand() {
  auto [cmd, l, edit] = newEditLeaf({.Path = "edits delete",
                                     .ShortUsage = "vantor edits delete --package <name> --edit <id> --confirm",
                                     .ShortHelp = "Delete an edit.",
                                     .LongHelp = kDeleteLongHelp});
  bool* confirm = l.Flags->Bool("confirm", false, "Confirm delete");
  return leaf::Handle(cmd, l, [l = l, edit = edit, confirm](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit), leaf::Switch("confirm", confirm)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output, leaf::EditCall("androidpublisher.edits.delete", *play, *edit));
  });
}

command::CommandPtr EditsCommand() {
  return shared::NewGroup(
      {.Name = "edits",
       .ShortUsage = "vantor edits <subcommand> [flags]",
       .LongHelp = kEditsLongHelp,
       .Subcommands = {CreateCommand(), GetCommand(), ValidateCommand(), CommitCommand(), DeleteCommand()}});
}

}  // namespace vantor::cli::edits
