#include "internal/cli/preflight/preflight.h"

#include "internal/cli/shared/group.h"

namespace vantor::preflight {

command::CommandPtr PreflightCommand() {
  return shared::NewGroup("preflight", "vantor preflight <subcommand> [flags]", "Run offline compliance and hygiene checks against an AAB/APK.", "", {});
}

}  // namespace vantor::preflight
