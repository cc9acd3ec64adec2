#include "internal/cli/generatedapks/generatedapks.h"

#include <string>

#include "internal/cli/generatedapks/download.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"
#include "internal/textx/format.h"

namespace vantor::cli::generatedapks {

namespace {

constexpr const char* kGroupLongHelp =
    "Download device-specific APKs generated from app bundles.\n"
    "\n"
    "From an uploaded app bundle Google Play generates optimised APKs for each device\n"
    "configuration. These can be listed and downloaded for testing or for distribution\n"
    "outside the store.";

}  // namespace

command::CommandPtr ListCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "generated-apks list",
                                 .ShortUsage = "vantor generated-apks list --package <name> --version-code <code>",
                                 .ShortHelp = "List generated APKs for a version."});
  int64_t* version = l.Flags->Int64("version-code", 0, "Version code of the app bundle");
  return leaf::Handle(cmd, l, [l = l, version](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({{"version-code", *version == 0}})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              googleapi::Call("androidpublisher.generatedapks.list")
                                  .Path("packageName", play->Package)
                                  .Path("versionCode", std::to_string(*version)));
  });
}

command::CommandPtr DownloadCommand() {
  DownloadLeaf d = NewDownloadLeaf(
      "generated-apks download",
      "vantor generated-apks download --package <name> --version-code <code> --download-id <id> --output <dir>",
      "Download a generated APK.");
  std::string* id = d.Command->FlagSet->String("download-id", "", "Download ID from list command");
  d.Command->Exec = [d, id](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = CheckDownloadOutput(d)) return err;
    if (auto err = leaf::CheckRequired({{"version-code", *d.VersionCode == 0}, leaf::Text("download-id", id)})) {
      return err;
    }
    // The id becomes part of the file name: it must not lead out of the output directory.
    if (id->find('/') != std::string::npos || id->find('\0') != std::string::npos) {
      return errs::New("--download-id must be a single file-name part");
    }
    auto play = leaf::OpenPlay(c, *d.Package);
    if (!play.ok()) return play.error();
    const googleapi::Call call = googleapi::Call("androidpublisher.generatedapks.download")
                                     .Path("packageName", play->Package)
                                     .Path("versionCode", std::to_string(*d.VersionCode))
                                     .Path("downloadId", *id);
    return DownloadAndPrint(c, d, *play, call, textx::Sprintf("%s_%d_%s.apk", play->Package, *d.VersionCode, *id));
  };
  return d.Command;
}

command::CommandPtr GeneratedAPKsCommand() {
  return shared::NewGroup({.Name = "generated-apks",
                           .ShortUsage = "vantor generated-apks <subcommand> [flags]",
                           .LongHelp = kGroupLongHelp,
                           .Subcommands = {ListCommand(), DownloadCommand()}});
}

}  // namespace vantor::cli::generatedapks
