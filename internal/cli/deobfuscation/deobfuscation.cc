#include "internal/cli/deobfuscation/deobfuscation.h"

#include <string>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"
#include "internal/flag/flag.h"
#include "internal/textx/format.h"

namespace vantor::cli::deobfuscation {

std::string canonicalDeobfuscationType(std::string_view value) {
  const std::string key = textx::ToLower(textx::TrimSpace(value));
  if (key == "proguard") return "proguard";
  if (key == "nativecode") return "nativeCode";
  return "";
}

command::CommandPtr UploadCommand() {
  auto [cmd, l] = leaf::NewLeaf(
      {.Path = "deobfuscation upload",
       .ShortUsage = "vantor deobfuscation upload --package <name> --edit <id> --apk-version <code> --file <path> "
                     "[--type proguard|nativeCode]",
       .ShortHelp = "Upload a deobfuscation file for crash symbolication."});
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  std::string* version = l.Flags->String("apk-version", "", "APK version code");
  std::string* type = l.Flags->String("type", "proguard", "Deobfuscation file type: proguard (default), nativeCode");
  std::string* file = l.Flags->String("file", "", "Path to mapping file (e.g., mapping.txt)");
  return leaf::Handle(cmd, l, [l = l, edit, version, type, file](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired(
            {leaf::Text("edit", edit), leaf::Text("apk-version", version), leaf::Text("file", file)})) {
      return err;
    }
    const std::string file_type = canonicalDeobfuscationType(*type);
    if (file_type.empty()) return errs::New("--type must be 'proguard' or 'nativeCode'");
    auto code = flag::ParseDecimalInt(*version);
    if (!code.ok()) return errs::Errorf("invalid --apk-version: %w", code.error());
    return leaf::UploadAndPrint(
        c, l, *file, "deobfuscation file",
        [&](const leaf::Play& play) {
          return leaf::EditCall("androidpublisher.edits.deobfuscationfiles.upload", play, *edit)
              .Path("apkVersionCode", std::to_string(*code))
              .Path("deobfuscationFileType", file_type);
        },
        "failed to upload deobfuscation file");
  });
}

command::CommandPtr DeobfuscationCommand() {
  return shared::NewGroup({.Name = "deobfuscation",
                           .ShortUsage = "vantor deobfuscation <subcommand> [flags]",
                           .Subcommands = {UploadCommand()}});
}

}  // namespace vantor::cli::deobfuscation
