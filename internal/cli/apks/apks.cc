#include "internal/cli/apks/apks.h"

#include <string>

#include "internal/cli/leaf/catalogue.h"
#include "internal/cli/shared/group.h"

namespace vantor::cli::apks {

namespace {

constexpr const char* kAddExternallyHostedLongHelp =
    "Add an externally hosted APK without uploading.\n"
    "\n"
    "The entry references an APK hosted at an external address instead of one uploaded to\n"
    "Google Play; it is meant for very large APKs.\n"
    "\n"
    "Example body:\n"
    "  {\n"
    "    \"externallyHostedApk\": {\n"
    "      \"packageName\": \"com.example.app\",\n"
    "      \"versionCode\": 42,\n"
    "      \"versionName\": \"1.4.2\",\n"
    "      \"applicationLabel\": \"Example\",\n"
    "      \"fileSize\": \"104857600\",\n"
    "      \"fileSha1Base64\": \"...\",\n"
    "      \"fileSha256Base64\": \"...\",\n"
    "      \"externallyHostedUrl\": \"https://example.com/app.apk\",\n"
    "      \"minimumSdk\": 24,\n"
    "      \"nativeCodes\": [\"arm64-v8a\"],\n"
    "      \"usesPermissions\": [{\"name\": \"android.permission.INTERNET\"}]\n"
    "    }\n"
    "  }";

}  // namespace

command::CommandPtr UploadCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "apks upload",
                                 .ShortUsage = "vantor apks upload --package <name> --edit <id> --file <path>",
                                 .ShortHelp = "Upload an APK to an edit."});
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  std::string* file = l.Flags->String("file", "", "Path to .apk file");
  return leaf::Handle(cmd, l, [l = l, edit, file](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("file", file), leaf::Text("edit", edit)})) return err;
    return leaf::UploadAndPrint(
        c, l, *file, "APK file",
        [&](const leaf::Play& play) { return leaf::EditCall("androidpublisher.edits.apks.upload", play, *edit); },
        "failed to upload APK", "APK");
  });
}

command::CommandPtr ListCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "apks list",
                                 .ShortUsage = "vantor apks list --package <name> --edit <id>",
                                 .ShortHelp = "List APKs in an edit."});
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  return leaf::Handle(cmd, l, [l = l, edit](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    return leaf::CallAndPrint(c, *play, l.Output, leaf::EditCall("androidpublisher.edits.apks.list", *play, *edit));
  });
}

command::CommandPtr AddExternallyHostedCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "apks addexternallyhosted",
                     .ShortUsage = "vantor apks addexternallyhosted --package <name> --edit <id> --json <json>",
                     .ShortHelp = "Add an externally hosted APK without uploading.",
                     .LongHelp = kAddExternallyHostedLongHelp});
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  std::string* json = l.Flags->String("json", "", "ExternallyHostedApk JSON (or @file)");
  return leaf::Handle(cmd, l, [l = l, edit, json](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("json", json)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    auto body = leaf::ReadBody(*json, {.Name = "ApksAddExternallyHostedRequest"});
    if (!body.ok()) return body.error();
    return leaf::CallAndPrint(
        c, *play, l.Output, leaf::EditCall("androidpublisher.edits.apks.addexternallyhosted", *play, *edit).Body(*body),
        {.WrapAs = "failed to add externally hosted APK"});
  });
}

command::CommandPtr APKsCommand() {
  return shared::NewGroup({.Name = "apks",
                           .ShortUsage = "vantor apks <subcommand> [flags]",
                           .Subcommands = {UploadCommand(), ListCommand(), AddExternallyHostedCommand()}});
}

}  // namespace vantor::cli::apks
