// The `android` commands: the local Android toolchain (the project's Gradle wrapper, the
// signing tools and adb) driven without contacting Google Play. Every tool is started
// directly with an argument list, never through a shell, and nothing secret is passed as an
// argument; under the global --dry-run every command prints its plan and starts nothing.
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::androidtools {

// The top-level command "android" with its subcommands build, signing and screenshots.
command::CommandPtr AndroidCommand();
// "android signing": verify and inspect.
command::CommandPtr SigningCommand();
// "android screenshots": capture.
command::CommandPtr ScreenshotsCommand();

command::CommandPtr BuildCommand();
command::CommandPtr VerifySignatureCommand();
command::CommandPtr InspectKeystoreCommand();
command::CommandPtr CaptureScreenshotCommand();

}  // namespace vantor::cli::androidtools
