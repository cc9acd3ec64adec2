#include "internal/cli/systemapks/systemapks.h"

#include <string>

#include "internal/cli/generatedapks/download.h"
#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/group.h"
#include "internal/textx/format.h"

namespace vantor::cli::systemapks {

namespace {

constexpr const char* kGroupLongHelp =
    "Create APKs for system image inclusion.\n"
    "\n"
    "System APKs are pre-installed on devices by device makers. These commands create\n"
    "variants for specific device configurations, list and read them, and download them.";

constexpr const char* kCreateLongHelp =
    "Create a system APK variant.\n"
    "\n"
    "Example body:\n"
    "  {\n"
    "    \"deviceSpec\": {\n"
    "      \"screenDensity\": 480,\n"
    "      \"supportedAbis\": [\"arm64-v8a\"],\n"
    "      \"supportedLocales\": [\"en-US\"]\n"
    "    },\n"
    "    \"options\": {\n"
    "      \"rotated\": false,\n"
    "      \"uncompressedDexFiles\": true,\n"
    "      \"uncompressedNativeLibraries\": true\n"
    "    }\n"
    "  }";

googleapi::Call variantsCall(std::string_view method, const leaf::Play& play, int64_t version) {
  return googleapi::Call(method).Path("packageName", play.Package).Path("versionCode", std::to_string(version));
}

struct variantLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  int64_t* version;
};

variantLeaf newVariantLeaf(leaf::LeafTexts def) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  return {cmd, l, l.Flags->Int64("version-code", 0, "Version code of the app bundle")};
}

}  // namespace

command::CommandPtr CreateCommand() {
  auto [cmd, l, version] =
      newVariantLeaf({.Path = "system-apks create",
                      .ShortUsage = "vantor system-apks create --package <name> --version-code <code> --json <json>",
                      .ShortHelp = "Create a system APK variant.",
                      .LongHelp = kCreateLongHelp});
  std::string* json = l.Flags->String("json", "", "SystemApkOptions JSON (or @file)");
  return leaf::Handle(cmd, l, [l = l, version = version, json](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({{"version-code", *version == 0}, leaf::Text("json", json)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto body = leaf::ReadBody(*json, {.Name = "Variant"});
    if (!body.ok()) return body.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              variantsCall("androidpublisher.systemapks.variants.create", *play, *version).Body(*body));
  });
}

command::CommandPtr ListCommand() {
  auto [cmd, l, version] =
      newVariantLeaf({.Path = "system-apks list",
                      .ShortUsage = "vantor system-apks list --package <name> --version-code <code>",
                      .ShortHelp = "List system APK variants."});
  return leaf::Handle(cmd, l, [l = l, version = version](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({{"version-code", *version == 0}})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              variantsCall("androidpublisher.systemapks.variants.list", *play, *version));
  });
}

command::CommandPtr GetCommand() {
  auto [cmd, l, version] =
      newVariantLeaf({.Path = "system-apks get",
                      .ShortUsage = "vantor system-apks get --package <name> --version-code <code> --variant-id <id>",
                      .ShortHelp = "Get a system APK variant."});
  int64_t* variant = l.Flags->Int64("variant-id", 0, "Variant ID");
  return leaf::Handle(cmd, l, [l = l, version = version, variant](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({{"version-code", *version == 0}, {"variant-id", *variant == 0}})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              variantsCall("androidpublisher.systemapks.variants.get", *play, *version)
                                  .Path("variantId", std::to_string(*variant)));
  });
}

command::CommandPtr DownloadCommand() {
  generatedapks::DownloadLeaf d = generatedapks::NewDownloadLeaf(
      "system-apks download",
      "vantor system-apks download --package <name> --version-code <code> --variant-id <id> --output <dir>",
      "Download a system APK variant.");
  int64_t* variant = d.Command->FlagSet->Int64("variant-id", 0, "Variant ID");
  d.Command->Exec = [d, variant](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = generatedapks::CheckDownloadOutput(d)) return err;
    if (auto err = leaf::CheckRequired({{"version-code", *d.VersionCode == 0}, {"variant-id", *variant == 0}})) {
      return err;
    }
    auto play = leaf::OpenPlay(c, *d.Package);
    if (!play.ok()) return play.error();
    return generatedapks::DownloadAndPrint(
        c, d, *play,
        variantsCall("androidpublisher.systemapks.variants.download", *play, *d.VersionCode)
            .Path("variantId", std::to_string(*variant)),
        textx::Sprintf("%s_%d_variant_%d.apk", play->Package, *d.VersionCode, *variant));
  };
  return d.Command;
}

command::CommandPtr SystemAPKsCommand() {
  return shared::NewGroup({.Name = "system-apks",
                           .ShortUsage = "vantor system-apks <subcommand> [flags]",
                           .LongHelp = kGroupLongHelp,
                           .Subcommands = {CreateCommand(), ListCommand(), GetCommand(), DownloadCommand()}});
}

}  // namespace vantor::cli::systemapks
