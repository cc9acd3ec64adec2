#include "internal/cli/sync/sync.h"

#include "internal/cli/shared/group.h"
#include "internal/cli/sync/apply.h"
#include "internal/cli/sync/legacy_commands.h"
#include "internal/cli/sync/plan.h"

namespace vantor::cli::sync {

namespace {

constexpr const char* kSyncLongHelp =
    "Sync metadata between a local directory and the Play Store.\n"
    "\n"
    "The local directory uses the fastlane metadata layout:\n"
    "\n"
    "  metadata/\n"
    "    en-US/\n"
    "      title.txt\n"
    "      short_description.txt\n"
    "      full_description.txt\n"
    "      video.txt\n"
    "      changelogs/\n"
    "        default.txt\n"
    "        123.txt\n"
    "      images/\n"
    "        phoneScreenshots/\n"
    "        sevenInchScreenshots/\n"
    "        tenInchScreenshots/\n"
    "        tvScreenshots/\n"
    "        wearScreenshots/\n"
    "        featureGraphic.png\n"
    "        icon.png\n"
    "        promoGraphic.png\n"
    "        tvBanner.png\n"
    "    de-DE/\n"
    "      ...\n"
    "\n"
    "plan compares the directory with an edit and writes the changes to a plan file; nothing\n"
    "is changed on Google Play until the plan is applied. apply carries a plan out and keeps a\n"
    "receipt from which an interrupted apply resumes; run plans and applies in one step.";

}  // namespace

command::CommandPtr SyncCommand() {
  return shared::NewGroup(
      {.Name = "sync",
       .ShortUsage = "vantor sync <subcommand> [flags]",
       .LongHelp = kSyncLongHelp,
       .Subcommands = {PlanCommand(), ApplyCommand(), RunCommand(), ExportListingsCommand(), ImportListingsCommand(),
                       ExportImagesCommand(), ImportImagesCommand(), DiffListingsCommand()}});
}

}  // namespace vantor::cli::sync
