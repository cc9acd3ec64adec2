#include "internal/cli/internalsharing/internalsharing.h"

#include <string>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::internalsharing {

namespace {

constexpr const char* kGroupLongHelp =
    "Quick internal testing without review.\n"
    "\n"
    "Internal app sharing shares builds with internal testers without review. The artifacts\n"
    "are reachable only by users of your organisation, need no track, and come with a\n"
    "shareable address for direct installation.";

// An upload of one artifact to internal app sharing.
command::CommandPtr uploadCommand(const std::string& word, const std::string& file_usage, const char* label,
                                  const char* method, const char* wrap_as, const std::string& what) {
  auto [cmd, l] = leaf::NewLeaf({.Path = "internal-sharing " + word,
                                 .ShortUsage = "vantor internal-sharing " + word + " --package <name> --file <path>",
                                 .ShortHelp = "Upload " + what + " for internal sharing.",
                                 .LongHelp = "Upload " + what +
                                             " for internal sharing.\n"
                                             "\n"
                                             "The answer holds a download address to share with internal testers."});
  std::string* file = l.Flags->String("file", "", file_usage);
  return leaf::Handle(cmd, l, [l = l, file, label, method, wrap_as](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("file", file)})) return err;
    return leaf::UploadAndPrint(
        c, l, *file, label,
        [&](const leaf::Play& play) { return googleapi::Call(method).Path("packageName", play.Package); }, wrap_as);
  });
}

}  // namespace

command::CommandPtr InternalSharingCommand() {
  return shared::NewGroup({.Name = "internal-sharing",
                           .ShortUsage = "vantor internal-sharing <subcommand> [flags]",
                           .LongHelp = kGroupLongHelp,
                           .Subcommands = {
                               uploadCommand("upload-apk", "Path to .apk file", "APK file",
                                             "androidpublisher.internalappsharingartifacts.uploadapk",
                                             "failed to upload APK for internal sharing", "an APK"),
                               uploadCommand("upload-bundle", "Path to .aab bundle file", "bundle file",
                                             "androidpublisher.internalappsharingartifacts.uploadbundle",
                                             "failed to upload bundle for internal sharing", "a bundle"),
                           }});
}

}  // namespace vantor::cli::internalsharing
