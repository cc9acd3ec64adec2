#include "internal/cli/rollout/rollout.h"

#include <cmath>
#include <string>
#include <vector>

#include "internal/cli/leaf/edit.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/runctx/context.h"

namespace vantor::cli::rollout {

namespace {

constexpr const char* kHaltLongHelp =
    "Halt a staged or completed rollout: new users stop getting the update.\n"
    "\n"
    "The release halted is the track's active or halted staged release; a completed release is\n"
    "selected only when the track has no staged or halted release. A track with several eligible\n"
    "releases is refused: use tracks update to select the release explicitly.\n"
    "\n"
    "Users who already have the update keep it. Google requires an eligible previous release on\n"
    "the track as the fallback.\n"
    "\n"
    "Example:\n"
    "  vantor rollout halt --package com.example.app --track production";

constexpr const char* kResumeLongHelp =
    "Resume a halted rollout.\n"
    "\n"
    "The halted release goes back to a staged rollout, at its own fraction or at a new, larger one\n"
    "given with --rollout. A halted release without a fraction needs --rollout. A fraction of 1\n"
    "completes the rollout.\n"
    "\n"
    "Example:\n"
    "  vantor rollout resume --package com.example.app --track production --rollout 0.2";

constexpr const char* kUpdateLongHelp =
    "Update the rollout percentage of the track's active staged release.\n"
    "\n"
    "The new fraction must be greater than the current one; a fraction of 1 completes the\n"
    "rollout.\n"
    "\n"
    "Example:\n"
    "  vantor rollout update --package com.example.app --track production --rollout 0.5";

constexpr const char* kCompleteLongHelp =
    "Complete a staged rollout: the release goes to all users.\n"
    "\n"
    "Example:\n"
    "  vantor rollout complete --package com.example.app --track production";

// A release's user fraction; 0 when it has none.
double currentFraction(const jsonx::Value& release) {
  const jsonx::Value* f = release.Find("userFraction");
  return f && f->is_number() ? f->Double().value_or(0) : 0;
}

// The releases of the track that the action may change (statuses compared exactly).
std::vector<size_t> candidates(const jsonx::Value& releases, const std::string& action) {
  auto pick = [&](std::initializer_list<std::string_view> statuses) {
    std::vector<size_t> out;
    for (size_t i = 0; i < releases.size(); ++i) {
      const std::string& status = releases[i].Get("status").string_value();
      for (std::string_view s : statuses) {
        if (status == s) out.push_back(i);
      }
    }
    return out;
  };
  if (action == "update") return pick({"inProgress"});
  if (action == "resume") return pick({"halted"});
  std::vector<size_t> out = pick({"inProgress", "halted"});
  if (out.empty() && action == "halt") out = pick({"completed"});
  return out;
}

// Why the track offers no single release to change, or nothing.
errs::Error noSingleCandidate(const jsonx::Value& releases, const std::vector<size_t>& found, const std::string& action,
                              const std::string& track) {
  if (found.size() > 1) {
    return errs::Errorf("multiple eligible releases in %s; use tracks update to select the release explicitly", track);
  }
  if (!found.empty()) return {};
  if (action == "update") {
    return errs::Errorf("no active staged release found in %s track; use rollout resume to restart a halted release",
                        track);
  }
  if (action == "resume") {
    for (const jsonx::Value& r : releases.items()) {
      if (r.Get("status").string_value() == "inProgress") {
        return errs::Errorf("the staged release in %s track is not halted; use rollout update to change the fraction",
                            track);
      }
    }
  }
  return errs::Errorf("no eligible release found in %s track", track);
}

// The fraction checks of the one candidate at fraction current, with the fraction given.
errs::Error checkFraction(const std::string& action, const std::string& target, const std::string& track, double given,
                          double current) {
  if (action == "update" && given <= current) {
    return errs::Errorf("--rollout must be greater than the current fraction %g", current);
  }
  if (given > 0 && given < current) return errs::Errorf("--rollout cannot decrease the current fraction %g", current);
  if (action == "resume" && given == 0 && current == 0) {
    return errs::Errorf(
        "the halted release in %s track has no rollout fraction; use --rollout <fraction> to resume a staged "
        "rollout, or rollout complete to release to all users",
        track);
  }
  if (target == "inProgress" && given == 0 && !(current > 0 && current < 1)) {
    return errs::New("--rollout must specify a fraction strictly between 0 and 1 for a staged release");
  }
  return {};
}

// Changes the rollout of the one eligible release of the track in an edit of its own, and
// prints what it became. action: "halt", "resume", "update" or "complete".
errs::Error updateRolloutStatus(const ctx::Context& c, const std::string& package_flag, const std::string& track,
                                const std::string& action, bool changes_not_sent_for_review,
                                const shared::OutputFlags& out, double fraction) {
  if (auto err = leaf::CheckOutput(out)) return err;
  if (!std::isfinite(fraction) || fraction < 0 || fraction > 1) {
    return errs::New("--rollout must be finite and between 0 and 1; use rollout complete for 100%");
  }
  std::string target = action == "halt" ? "halted" : action == "complete" ? "completed" : "inProgress";
  if (fraction == 1) target = "completed";

  auto play = leaf::OpenPlay(c, package_flag);
  if (!play.ok()) return play.error();

  jsonx::Value changed;
  auto steps = [&](const ctx::Context& ec, const std::string& edit_id) -> errs::Error {
    (void)runctx::Stderr(ec)->Write("Getting current track state...\n");
    auto current =
        leaf::Do(ec, *play, leaf::EditCall("androidpublisher.edits.tracks.get", *play, edit_id).Path("track", track));
    if (!current.ok()) return errs::Errorf("failed to get track: %w", current.error());
    const jsonx::Value& releases = current->Get("releases");
    const std::vector<size_t> found = candidates(releases, action);
    if (auto err = noSingleCandidate(releases, found, action, track)) return err;
    changed = releases[found[0]];
    const double now = currentFraction(changed);
    if (auto err = checkFraction(action, target, track, fraction, now)) return err;

    (void)runctx::Stderr(ec)->Write("Updating rollout status to: " + target + "\n");
    changed.Set("status", target);
    if (target == "completed") {
      changed.Erase("userFraction");
      changed.Erase("countryTargeting");
    } else if (fraction > 0) {
      changed.Set("userFraction", fraction);
    }
    jsonx::Value body = jsonx::Value::EmptyObject()
                            .AppendMember("track", track)
                            .AppendMember("releases", jsonx::Value::EmptyArray().Append(changed));
    auto updated = leaf::Do(ec, *play,
                            leaf::EditCall("androidpublisher.edits.tracks.update", *play, edit_id)
                                .Path("track", track)
                                .Body(apijson::Encode(body, {.Name = "Track"})));
    if (!updated.ok()) return errs::Errorf("failed to update track: %w", updated.error());
    return {};
  };
  auto edit_id = leaf::RunOwnEdit(c, *play, steps,
                                  {.ReadsEdit = true, .ChangesNotSentForReview = changes_not_sent_for_review});
  if (!edit_id.ok()) return edit_id.error();
  (void)runctx::Stderr(c)->Write("Rollout updated successfully\n");

  jsonx::Value result = jsonx::Value::EmptyObject()
                            .AppendMember("editId", *edit_id)
                            .AppendMember("packageName", play->Package)
                            .AppendMember("track", track)
                            .AppendMember("status", target)
                            .AppendMember("versionCodes", jsonx::ArrayOf(leaf::VersionCodeTexts(changed)));
  if (const double f = currentFraction(changed); f > 0 && f < 1) result.AppendMember("rolloutFraction", f);
  return shared::PrintOutputContext(c, result.SortKeys(), out.Format(), out.IsPretty());
}

struct leafDef {
  const char* action;
  const char* short_usage;
  const char* short_help;
  const char* long_help;
  const char* rollout_help;  // null: no --rollout flag
  double fixed_fraction;     // the fraction passed without a --rollout flag
};

command::CommandPtr newRolloutLeaf(const leafDef& def) {
  auto [cmd, l] = leaf::NewLeaf({.Path = std::string("rollout ") + def.action,
                                 .ShortUsage = def.short_usage,
                                 .ShortHelp = def.short_help,
                                 .LongHelp = def.long_help});
  std::string* track = l.Flags->String("track", "production", "Track name");
  bool* not_for_review = l.Flags->Bool("changes-not-sent-for-review", false, "Changes not sent for review");
  double* rollout = def.rollout_help ? l.Flags->Float64("rollout", 0, def.rollout_help) : nullptr;
  const std::string action = def.action;
  const double fixed = def.fixed_fraction;
  // update checks its --rollout before the handler's own steps; updateRolloutStatus checks the
  // output flags again as its first step (the frame's output check has run before both).
  cmd->Exec = [l = l, track, not_for_review, rollout, action, fixed](const ctx::Context& c,
                                                                 const std::vector<std::string>&) -> errs::Error {
    const double fraction = rollout ? *rollout : fixed;
    if (action == "update" && (shared::ValidateRolloutFraction(fraction) || fraction == 0)) {
      return errs::New("--rollout must be between 0.0 and 1.0");
    }
    return updateRolloutStatus(c, *l.Package, *track, action, *not_for_review, l.Output, fraction);
  };
  return cmd;
}

}  // namespace

command::CommandPtr HaltCommand() {
  return newRolloutLeaf({"halt", "vantor rollout halt --package <name> --track <track>",
                         "Halt a staged or completed rollout.", kHaltLongHelp, nullptr, 0});
}

command::CommandPtr ResumeCommand() {
  return newRolloutLeaf({"resume", "vantor rollout resume --package <name> --track <track> [--rollout <fraction>]",
                         "Resume a halted rollout.", kResumeLongHelp, "New rollout fraction (0 = keep current)", 0});
}

command::CommandPtr UpdateCommand() {
  return newRolloutLeaf({"update", "vantor rollout update --package <name> --track <track> --rollout <fraction>",
                         "Update rollout percentage.", kUpdateLongHelp, "New rollout fraction (required)", 0});
}

command::CommandPtr CompleteCommand() {
  return newRolloutLeaf({"complete", "vantor rollout complete --package <name> --track <track>",
                         "Complete a staged rollout to 100%.", kCompleteLongHelp, nullptr, 1});
}

command::CommandPtr RolloutCommand() {
  return shared::NewGroup({.Name = "rollout",
                           .ShortUsage = "vantor rollout <subcommand> [flags]",
                           .Subcommands = {HaltCommand(), ResumeCommand(), UpdateCommand(), CompleteCommand()}});
}

}  // namespace vantor::cli::rollout
