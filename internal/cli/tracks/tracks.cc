#include "internal/cli/tracks/tracks.h"

#include <string>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::tracks {

namespace {

constexpr const char* kCreateLongHelp =
    "Create a new custom track.\n"
    "\n"
    "Custom tracks serve for testing beyond the standard production, beta, alpha and internal\n"
    "tracks.";

constexpr const char* kReleasesListLongHelp =
    "List the non-obsolete releases of a track, as the releases-list operation of the API\n"
    "returns them. No edit ID is needed.";

// A new leaf of the group with --edit and, when track_help is given, --track.
struct trackLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  std::string* edit = nullptr;
  std::string* track = nullptr;
};

trackLeaf newTrackLeaf(leaf::LeafTexts def, const char* track_help) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  trackLeaf t{cmd, l, l.Flags->String("edit", "", "Edit ID")};
  if (track_help) t.track = l.Flags->String("track", "", track_help);
  return t;
}

// The call of a --track leaf on (package, edit, track).
using trackCall = std::function<googleapi::Call(const leaf::Play&, const std::string& edit, const std::string& track)>;

// The --track leaves with one call on the track: the track checked first, then the service,
// the package and the edit.
command::CommandPtr trackCommand(leaf::LeafTexts def, const char* track_help, trackCall call) {
  auto [cmd, l, edit, track] = newTrackLeaf(std::move(def), track_help);
  return leaf::Handle(cmd, l, [l = l, edit = edit, track = track, call = std::move(call)](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("track", track)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    return leaf::CallAndPrint(c, *play, l.Output, call(*play, *edit, *track));
  });
}

// update and patch: the releases are read after the package and edit checks, and sent in a
// Track body with the track name as typed.
command::CommandPtr updateTrack(leaf::LeafTexts def, const char* method) {
  auto [cmd, l, edit, track] = newTrackLeaf(std::move(def), "Track name");
  std::string* releases = l.Flags->String("releases", "", "JSON array of track releases (or @file)");
  return leaf::Handle(cmd, l, [l = l, edit = edit, track = track, releases, method](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("track", track), leaf::Text("releases", releases)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    auto list = leaf::LoadAPIJSONArg(*releases, {.Name = "TrackRelease", .List = true});
    if (!list.ok()) return errs::Errorf("invalid releases JSON: %w", list.error());
    jsonx::Value body = jsonx::Value::EmptyObject();
    body.AppendMember("track", jsonx::Value::String(*track));
    body.AppendMember("releases", std::move(*list));
    return leaf::CallAndPrint(
        c, *play, l.Output,
        leaf::EditCall(method, *play, *edit).Path("track", *track).Body(apijson::Encode(body, {.Name = "Track"})));
  });
}

}  // namespace

command::CommandPtr ListCommand() {
  auto [cmd, l, edit, track] = newTrackLeaf({.Path = "tracks list",
                                             .ShortUsage = "vantor tracks list --package <name> --edit <id>",
                                             .ShortHelp = "List tracks in an edit."},
                                            nullptr);
  return leaf::Handle(cmd, l, [l = l, edit = edit](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    return leaf::CallAndPrint(c, *play, l.Output, leaf::EditCall("androidpublisher.edits.tracks.list", *play, *edit));
  });
}

command::CommandPtr GetCommand() {
  return trackCommand({.Path = "tracks get",
                       .ShortUsage = "vantor tracks get --package <name> --edit <id> --track <name>",
                       .ShortHelp = "Get a track in an edit."},
                      "Track name (production, beta, alpha, internal)",
                      [](const leaf::Play& play, const std::string& edit, const std::string& track) {
                        return leaf::EditCall("androidpublisher.edits.tracks.get", play, edit).Path("track", track);
                      });
}

command::CommandPtr CreateCommand() {
  return trackCommand({.Path = "tracks create",
                       .ShortUsage = "vantor tracks create --package <name> --edit <id> --track <name>",
                       .ShortHelp = "Create a new custom track.",
                       .LongHelp = kCreateLongHelp},
                      "Track name to create",
                      [](const leaf::Play& play, const std::string& edit, const std::string& track) {
                        jsonx::Value config = jsonx::Value::EmptyObject();
                        config.AppendMember("track", jsonx::Value::String(track));
                        return leaf::EditCall("androidpublisher.edits.tracks.create", play, edit)
                            .Body(apijson::Encode(config, {.Name = "TrackConfig"}));
                      });
}

command::CommandPtr UpdateCommand() {
  return updateTrack(
      {.Path = "tracks update",
       .ShortUsage = "vantor tracks update --package <name> --edit <id> --track <name> --releases <json>",
       .ShortHelp = "Update a track."},
      "androidpublisher.edits.tracks.update");
}

command::CommandPtr PatchCommand() {
  return updateTrack({.Path = "tracks patch",
                      .ShortUsage = "vantor tracks patch --package <name> --edit <id> --track <name> --releases <json>",
                      .ShortHelp = "Patch a track."},
                     "androidpublisher.edits.tracks.patch");
}

command::CommandPtr ReleasesListCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "tracks releases list",
                                 .ShortUsage = "vantor tracks releases list --package <name> --track <name>",
                                 .ShortHelp = "List non-obsolete published releases for a track.",
                                 .LongHelp = kReleasesListLongHelp});
  std::string* track = l.Flags->String("track", "", "Track name (production, beta, alpha, internal, or custom track)");
  return leaf::Handle(cmd, l, [l = l, track](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("track", track)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    // The parent is a reserved expansion: each segment is escaped, so a track name cannot
    // reach another path.
    return leaf::CallAndPrint(c, *play, l.Output,
                              googleapi::Call("androidpublisher.applications.tracks.releases.list")
                                  .PathSegments("parent", {"applications", play->Package, "tracks", *track}),
                              {.WrapAs = "list track releases"});
  });
}

command::CommandPtr ReleasesCommand() {
  command::CommandPtr group = shared::NewGroup({.Name = "releases",
                                                .ShortUsage = "vantor tracks releases <subcommand> [flags]",
                                                .ShortHelp = "List published releases for a track.",
                                                .Subcommands = {ReleasesListCommand()}});
  group->FlagSet = std::make_shared<flag::FlagSet>("tracks releases");
  return group;
}

command::CommandPtr TracksCommand() {
  return shared::NewGroup({.Name = "tracks",
                           .ShortUsage = "vantor tracks <subcommand> [flags]",
                           .Subcommands = {ListCommand(), GetCommand(), CreateCommand(), UpdateCommand(),
                                           PatchCommand(), ReleasesCommand()}});
}

}  // namespace vantor::cli::tracks
