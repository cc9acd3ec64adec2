#include "internal/cli/promote/promote.h"

#include <string>
#include <vector>

#include "internal/cli/leaf/edit.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/release/pipeline.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/progress.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::promote {

namespace {

constexpr const char* kLongHelp =
    "Promote a release from one track to another.\n"
    "\n"
    "In an edit of its own, the command:\n"
    "  1. creates the edit,\n"
    "  2. gets the current release of the source track (its first completed or inProgress\n"
    "     release),\n"
    "  3. configures the destination track with the same version codes, name and release notes,\n"
    "  4. validates and commits the edit.\n"
    "\n"
    "A --rollout below 1 makes the promotion a staged rollout.\n"
    "\n"
    "Examples:\n"
    "  vantor promote --package com.example.app --from beta --to production\n"
    "  vantor promote --package com.example.app --from internal --to production --rollout 0.1";

struct promoteFlags {
  leaf::Leaf l;
  std::string* from;
  std::string* to;
  double* rollout;
  std::string* status;
  std::string* release_notes;
  bool* not_for_review;
};

// The first release of the track whose status is exactly completed or inProgress.
const jsonx::Value* sourceRelease(const jsonx::Value& track) {
  for (const jsonx::Value& r : track.Get("releases").items()) {
    const std::string& status = r.Get("status").string_value();
    if (status == "completed" || status == "inProgress") return &r;
  }
  return nullptr;
}

// Refusals of a release the API would refuse only after the edit was made: a draft carrying
// a fraction, and an inProgress release without a fraction strictly between 0 and 1.
errs::Error checkStatusAndRollout(const std::string& status, double rollout) {
  if (status == "draft" && rollout > 0 && rollout < 1) {
    return errs::New(
        "--rollout applies only to inProgress, halted and completed releases; a draft carries no fraction");
  }
  return release::CheckInProgressRollout(status, rollout);
}

errs::Error runPromote(const ctx::Context& c, const promoteFlags& f) {
  if (auto err = leaf::CheckRequired({leaf::Text("from", f.from), leaf::Text("to", f.to)})) return err;
  if (auto err = shared::ValidateRolloutFraction(*f.rollout)) return err;
  if (auto err = checkStatusAndRollout(*f.status, *f.rollout)) return err;
  auto play = leaf::OpenPlay(c, *f.l.Package);
  if (!play.ok()) return play.error();

  // The rollout rule: below 1 the fraction goes out whatever the status, and completed
  // becomes inProgress; at 1 no fraction, the status as given. A fraction of 0 is not sent.
  std::string status = *f.status;
  double fraction = 0;
  if (*f.rollout < 1) {
    fraction = *f.rollout;
    if (status == "completed") status = "inProgress";
  }

  std::vector<std::string> codes;
  auto steps = [&](const ctx::Context& ec, const std::string& edit_id) -> errs::Error {
    shared::Progress(ec, "Getting source track: " + *f.from + "\n");
    auto source =
        leaf::Do(ec, *play, leaf::EditCall("androidpublisher.edits.tracks.get", *play, edit_id).Path("track", *f.from));
    if (!source.ok()) return errs::Errorf("failed to get source track: %w", source.error());
    const jsonx::Value* from = sourceRelease(*source);
    if (!from) return errs::Errorf("no active release found in %s track", *f.from);
    codes = leaf::VersionCodeTexts(*from);
    shared::Progress(ec, "Found release with version codes: " + textx::FormatList(codes) + "\n");
    shared::Progress(ec, "Configuring destination track: " + *f.to + "\n");

    jsonx::Value dest = jsonx::Value::EmptyObject()
                            .AppendMember("status", status)
                            .AppendMember("versionCodes", from->Get("versionCodes"))
                            .AppendMember("name", from->Get("name"));
    if (fraction > 0) dest.AppendMember("userFraction", fraction);
    if (!textx::TrimSpace(*f.release_notes).empty()) {
      auto notes = leaf::LoadAPIJSONArg(*f.release_notes, {.Name = "LocalizedText", .List = true});
      if (!notes.ok()) return errs::Errorf("invalid release notes JSON: %w", notes.error());
      dest.AppendMember("releaseNotes", std::move(*notes));
    } else {
      dest.AppendMember("releaseNotes", from->Get("releaseNotes"));
    }
    jsonx::Value body = jsonx::Value::EmptyObject()
                            .AppendMember("track", *f.to)
                            .AppendMember("releases", jsonx::Value::EmptyArray().Append(std::move(dest)));
    auto updated = leaf::Do(ec, *play,
                            leaf::EditCall("androidpublisher.edits.tracks.update", *play, edit_id)
                                .Path("track", *f.to)
                                .Body(apijson::Encode(body, {.Name = "Track"})));
    if (!updated.ok()) return errs::Errorf("failed to update destination track: %w", updated.error());
    shared::Progress(ec, "Destination track configured\n");
    return {};
  };
  auto edit_id = leaf::RunOwnEdit(c, *play, steps,
                                  {.ReadsEdit = true, .ChangesNotSentForReview = *f.not_for_review, .Announce = true});
  if (!edit_id.ok()) return edit_id.error();

  jsonx::Value result = jsonx::Value::EmptyObject()
                            .AppendMember("editId", *edit_id)
                            .AppendMember("packageName", play->Package)
                            .AppendMember("fromTrack", *f.from)
                            .AppendMember("toTrack", *f.to)
                            .AppendMember("versionCodes", jsonx::ArrayOf(codes))
                            .AppendMember("status", status);
  if (fraction > 0 && fraction < 1) result.AppendMember("rolloutFraction", fraction);
  return shared::PrintOutputContext(c, result.SortKeys(), f.l.Output.Format(), f.l.Output.IsPretty());
}

}  // namespace

command::CommandPtr PromoteCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "promote",
                     .ShortUsage = "vantor promote --package <name> --from <track> --to <track> [--rollout <fraction>]",
                     .ShortHelp = "Promote a release from one track to another.",
                     .LongHelp = kLongHelp});
  promoteFlags f{
      l,
      l.Flags->String("from", "", "Source track (e.g., internal, alpha, beta)"),
      l.Flags->String("to", "", "Destination track (e.g., beta, production)"),
      l.Flags->Float64("rollout", 1, "Staged rollout fraction for destination (0.0-1.0)"),
      l.Flags->String("status", "completed", "Release status: draft, inProgress, halted, completed"),
      l.Flags->String("release-notes", "", "Release notes JSON (or @file) - if not provided, copies from source"),
      l.Flags->Bool("changes-not-sent-for-review", false, "Changes not sent for review")};
  return leaf::Handle(cmd, l, [f](const ctx::Context& c) { return runPromote(c, f); });
}

}  // namespace vantor::cli::promote
