#include "internal/cli/testers/testers.h"

#include <optional>
#include <string>
#include <vector>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/errkind/errors.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"

namespace vantor::cli::testers {

namespace {

constexpr const char* kUpdateLongHelp =
    "Update testers for a track, replacing the entire tester resource.\n"
    "\n"
    "Testers not in the request are removed; use patch to keep the existing ones. The Play\n"
    "Developer API manages testers as Google Groups.\n"
    "\n"
    "Examples:\n"
    "  vantor testers update --package com.example.app --edit EDIT_ID --track beta \\\n"
    "    --json '{\"googleGroups\":[\"testers@example.com\"]}' --confirm\n"
    "  vantor testers update --package com.example.app --edit EDIT_ID --track beta \\\n"
    "    --google-groups testers@example.com --confirm";

constexpr const char* kPatchLongHelp =
    "Patch testers for a track: the fields given are merged into the existing tester resource.\n"
    "\n"
    "Examples:\n"
    "  vantor testers patch --package com.example.app --edit EDIT_ID --track beta \\\n"
    "    --json '{\"googleGroups\":[\"testers@example.com\"]}'\n"
    "  vantor testers patch --package com.example.app --edit EDIT_ID --track beta \\\n"
    "    --google-groups testers@example.com";

struct testersFlags {
  leaf::Leaf l;
  std::string* edit;
  std::string* track;
  std::string* emails = nullptr;
  std::string* groups = nullptr;
  std::string* json = nullptr;
  bool* confirm = nullptr;  // update only
};

// The groups of a --json body: one object whose only member is googleGroups, and nothing but
// white space after it. given: whether the member name "googleGroups" occurs in the object,
// spelled exactly.
struct jsonGroups {
  std::vector<std::string> groups;
  bool given = false;
};

errs::Result<jsonGroups> readTestersJSON(std::string_view value) {
  auto data = shared::LoadJSONArgRaw(value);
  if (!data.ok()) return data.error();
  jsonx::Decoder dec(*data);
  auto first = dec.Decode();
  if (!first.ok()) return first.error();
  jsonGroups out;
  {
    std::optional<std::vector<std::string>> groups;
    jsonx::ObjectReader r(*first, jsonx::DecodePolicy::kStrict, "testers.testersJSON");
    r.Read("googleGroups", &groups);
    if (auto err = r.Finish()) return err;
    out.groups = groups.value_or(std::vector<std::string>{});
  }
  // A further value is read as into an empty record: a failure there is its own, and a value
  // that reads (an empty object, null) is one value too many.
  auto next = dec.Decode();
  if (!next.ok() && !errs::Is(next.error(), jsonx::ErrEOF)) return next.error();
  if (next.ok()) {
    jsonx::ObjectReader extra(*next, jsonx::DecodePolicy::kStrict, "struct {}");
    if (auto err = extra.Finish()) return err;
    return errs::New("multiple JSON values");
  }
  // The presence test reads the same object leniently and looks for the exact name.
  out.given = first->is_object() && first->Find("googleGroups") != nullptr;
  return out;
}

// update (partial off) and patch (partial on): the body from --json, else from
// --google-groups when it was given on the command line; the groups member force-sent by
// update always and by patch when the groups were given.
errs::Error updateTesters(const ctx::Context& c, const testersFlags& f, bool partial) {
  if (auto err = leaf::CheckRequired({leaf::Text("edit", f.edit), leaf::Text("track", f.track)})) return err;
  if (!textx::TrimSpace(*f.emails).empty()) {
    return errkind::UsageErrorf(
        "--emails is not supported by the Google Play Android Publisher API; create a Google Group and pass its "
        "address with --google-groups");
  }
  std::vector<std::string> groups;
  bool given = false;
  if (!textx::TrimSpace(*f.json).empty()) {
    auto read = readTestersJSON(*f.json);
    if (!read.ok()) return errs::Errorf("invalid JSON: %w", read.error());
    groups = std::move(read->groups);
    given = read->given;
  } else if (f.l.Given("google-groups")) {
    groups = shared::SplitUniqueCSV(*f.groups);
    given = true;
  }
  if (!partial && !*f.confirm) {
    return errkind::UsageErrorf("--confirm is required because testers update replaces the entire tester resource");
  }
  const bool force = !partial || given;
  jsonx::Value body = jsonx::Value::EmptyObject().AppendMember("googleGroups", jsonx::ArrayOf(groups));

  auto play = leaf::OpenPlay(c, *f.l.Package);
  if (!play.ok()) return play.error();
  std::vector<std::string> force_send;
  if (force) force_send.push_back("googleGroups");
  return leaf::CallAndPrint(
      c, *play, f.l.Output,
      leaf::EditCall(partial ? "androidpublisher.edits.testers.patch" : "androidpublisher.edits.testers.update", *play,
                     *f.edit)
          .Path("track", *f.track)
          .Body(apijson::Encode(body, {.Name = "Testers"}, force_send)));
}

command::CommandPtr writeCommand(leaf::LeafTexts def, bool partial) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  testersFlags f{l, l.Flags->String("edit", "", "Edit ID"), l.Flags->String("track", "", "Track name")};
  f.emails = l.Flags->String(
      "emails", "",
      "Deprecated: individual tester emails are not supported by the Google Play API; use --google-groups");
  f.groups = shared::UserTextFlag(*l.Flags, "google-groups", "", "Comma-separated list of Google Group email addresses");
  f.json = l.Flags->String("json", "",
                           partial ? "Partial Testers JSON (or @file) - overrides other flags"
                                   : "Full Testers JSON (or @file) - overrides other flags");
  if (!partial) f.confirm = l.Flags->Bool("confirm", false, "Confirm replacement of the entire tester resource");
  return leaf::Handle(cmd, l, [f, partial](const ctx::Context& c) { return updateTesters(c, f, partial); });
}

}  // namespace

command::CommandPtr GetCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "testers get",
                                 .ShortUsage = "vantor testers get --package <name> --edit <id> --track <track>",
                                 .ShortHelp = "Get testers for a track."});
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  std::string* track = l.Flags->String("track", "", "Track name (e.g., internal, alpha, beta, or custom track name)");
  return leaf::Handle(cmd, l, [l = l, edit, track](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit), leaf::Text("track", track)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              leaf::EditCall("androidpublisher.edits.testers.get", *play, *edit).Path("track", *track));
  });
}

command::CommandPtr UpdateCommand() {
  return writeCommand({.Path = "testers update",
                       .ShortUsage = "vantor testers update --package <name> --edit <id> --track <track> "
                                     "[--google-groups <list>] [--json <json>] --confirm",
                       .ShortHelp = "Update testers for a track (replaces entire resource).",
                       .LongHelp = kUpdateLongHelp},
                      false);
}

command::CommandPtr PatchCommand() {
  return writeCommand({.Path = "testers patch",
                       .ShortUsage = "vantor testers patch --package <name> --edit <id> --track <track> "
                                     "[--google-groups <list>] [--json <json>]",
                       .ShortHelp = "Patch testers for a track (partial update).",
                       .LongHelp = kPatchLongHelp},
                      true);
}

command::CommandPtr TestersCommand() {
  return shared::NewGroup({.Name = "testers",
                           .ShortUsage = "vantor testers <subcommand> [flags]",
                           .Subcommands = {GetCommand(), UpdateCommand(), PatchCommand()}});
}

}  // namespace vantor::cli::testers
