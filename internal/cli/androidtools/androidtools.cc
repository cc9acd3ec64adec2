#include "internal/cli/androidtools/androidtools.h"

#include <memory>
#include <utility>

#include "internal/cli/androidtools/tools.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/usage.h"

namespace vantor::cli::androidtools {

command::CommandPtr leafCommand(std::string name, std::string short_usage, std::string short_help,
                                std::string long_help) {
  auto c = std::make_shared<command::Command>();
  c->Name = std::move(name);
  c->ShortUsage = std::move(short_usage);
  c->ShortHelp = std::move(short_help);
  c->LongHelp = std::move(long_help);
  c->Usage = shared::DefaultUsageFunc;
  c->FlagSet = std::make_shared<flag::FlagSet>(c->Name);
  return c;
}

command::CommandPtr AndroidCommand() {
  return shared::NewGroup({.Name = "android",
                           .ShortUsage = "vantor android <build|signing|screenshots> [flags]",
                           .LongHelp = "Run local Android toolchain helpers without contacting Google Play.\n"
                                       "\n"
                                       "Gradle wrappers, Android SDK tools, JDK signing tools, and adb are invoked\n"
                                       "directly without a shell. Normal vantor API commands never depend on these\n"
                                       "tools.",
                           .Subcommands = {BuildCommand(), SigningCommand(), ScreenshotsCommand()}});
}

command::CommandPtr SigningCommand() {
  return shared::NewGroup({.Name = "signing",
                           .ShortUsage = "vantor android signing <verify|inspect> [flags]",
                           .ShortHelp = "Verify release signatures and inspect upload certificates locally.",
                           .Subcommands = {VerifySignatureCommand(), InspectKeystoreCommand()}});
}

command::CommandPtr ScreenshotsCommand() {
  return shared::NewGroup({.Name = "screenshots",
                           .ShortUsage = "vantor android screenshots capture [flags]",
                           .ShortHelp = "Capture validated Play listing screenshots from Android devices.",
                           .Subcommands = {CaptureScreenshotCommand()}});
}

}  // namespace vantor::cli::androidtools
