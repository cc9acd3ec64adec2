#include "internal/cli/availability/availability.h"

#include <string>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::availability {

command::CommandPtr GetCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "availability get",
                                 .ShortUsage = "vantor availability get --package <name> --edit <id> --track <track>",
                                 .ShortHelp = "Get country availability for a track."});
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  std::string* track = l.Flags->String("track", "", "Track name (e.g., production, beta, alpha, internal)");
  return leaf::Handle(cmd, l, [l = l, edit, track](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit), leaf::Text("track", track)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(
        c, *play, l.Output,
        leaf::EditCall("androidpublisher.edits.countryavailability.get", *play, *edit).Path("track", *track));
  });
}

command::CommandPtr AvailabilityCommand() {
  return shared::NewGroup({.Name = "availability",
                           .ShortUsage = "vantor availability <subcommand> [flags]",
                           .Subcommands = {GetCommand()}});
}

}  // namespace vantor::cli::availability
