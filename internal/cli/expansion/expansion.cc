#include "internal/cli/expansion/expansion.h"

#include <cstdint>
#include <string>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"
#include "internal/textx/format.h"

namespace vantor::cli::expansion {

namespace {

constexpr const char* kExpansionLongHelp =
    "Manage expansion files (OBB files).\n"
    "\n"
    "Expansion files carry large assets (up to 2GB each) that do not fit the APK size limit.\n"
    "\"main\" is the required primary file; \"patch\" is an optional update of it.\n"
    "\n"
    "New apps should consider Play Asset Delivery instead.";

constexpr const char* kPatchLongHelp =
    "Reference an expansion file from another APK version.\n"
    "\n"
    "Reuses an existing expansion file for a new APK without uploading it again.";

constexpr const char* kUpdateLongHelp =
    "Update expansion file metadata.\n"
    "\n"
    "Uses edits.expansionfiles.update to replace the expansion file reference of an APK\n"
    "version with one to a file of another APK version.";

// The flags every leaf of the group shares.
struct expansionLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  std::string* edit;
  int64_t* version;
  std::string* type;
};

expansionLeaf newExpansionLeaf(leaf::LeafTexts def) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  int64_t* version = l.Flags->Int64("apk-version", 0, "APK version code");
  std::string* type = l.Flags->String("type", "main", "Expansion file type: main (default), patch");
  return {cmd, l, edit, version, type};
}

// The API's expansion file type of --type: "main" or "patch", else empty.
std::string expansionType(const std::string& value) {
  std::string t = textx::ToLower(textx::TrimSpace(value));
  return t == "main" || t == "patch" ? t : "";
}

errs::Error typeError() { return errs::New("--type must be 'main' or 'patch'"); }

googleapi::Call expansionCall(std::string_view method, const leaf::Play& play, const std::string& edit, int64_t version,
                              const std::string& type) {
  return leaf::EditCall(method, play, edit)
      .Path("apkVersionCode", std::to_string(version))
      .Path("expansionFileType", type);
}

// patch and update: the same steps and body; update wraps its failure.
command::CommandPtr referenceCommand(leaf::LeafTexts def, const char* method, std::string wrap_as) {
  auto [cmd, l, edit, version, type] = newExpansionLeaf(std::move(def));
  int64_t* references = l.Flags->Int64("references-version", 0, "APK version code that contains the file to reference");
  return leaf::Handle(
      cmd, l, [l = l, edit = edit, version = version, type = type, references, method, wrap_as](const ctx::Context& c) -> errs::Error {
        if (auto err = leaf::CheckRequired(
                {leaf::Text("edit", edit), {"apk-version", *version == 0}, {"references-version", *references == 0}})) {
          return err;
        }
        const std::string t = expansionType(*type);
        if (t.empty()) return typeError();
        auto play = leaf::OpenPlay(c, *l.Package);
        if (!play.ok()) return play.error();
        jsonx::Value body = jsonx::Value::EmptyObject();
        body.Set("referencesVersion", jsonx::Value::Int(*references));
        return leaf::CallAndPrint(c, *play, l.Output, expansionCall(method, *play, *edit, *version, t).Body(body),
                                  {.WrapAs = wrap_as});
      });
}

}  // namespace

command::CommandPtr GetCommand() {
  auto [cmd, l, edit, version, type] = newExpansionLeaf(
      {.Path = "expansion get",
       .ShortUsage = "vantor expansion get --package <name> --edit <id> --apk-version <code> --type <type>",
       .ShortHelp = "Get expansion file information."});
  return leaf::Handle(cmd, l, [l = l, edit = edit, version = version, type = type](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit), {"apk-version", *version == 0}})) return err;
    const std::string t = expansionType(*type);
    if (t.empty()) return typeError();
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output,
                              expansionCall("androidpublisher.edits.expansionfiles.get", *play, *edit, *version, t));
  });
}

command::CommandPtr UploadCommand() {
  auto [cmd, l, edit, version, type] = newExpansionLeaf(
      {.Path = "expansion upload",
       .ShortUsage =
           "vantor expansion upload --package <name> --edit <id> --apk-version <code> --type <type> --file <path>",
       .ShortHelp = "Upload an expansion file."});
  std::string* file = l.Flags->String("file", "", "Path to .obb file");
  return leaf::Handle(cmd, l, [l = l, edit = edit, version = version, type = type, file](const ctx::Context& c) -> errs::Error {
    if (auto err =
            leaf::CheckRequired({leaf::Text("edit", edit), {"apk-version", *version == 0}, leaf::Text("file", file)})) {
      return err;
    }
    const std::string t = expansionType(*type);
    if (t.empty()) return typeError();
    return leaf::UploadAndPrint(
        c, l, *file, "expansion file",
        [&](const leaf::Play& play) {
          return expansionCall("androidpublisher.edits.expansionfiles.upload", play, *edit, *version, t);
        },
        "failed to upload expansion file");
  });
}

command::CommandPtr PatchCommand() {
  return referenceCommand({.Path = "expansion patch",
                           .ShortUsage = "vantor expansion patch --package <name> --edit <id> --apk-version <code> "
                                         "--type <type> --references-version <code>",
                           .ShortHelp = "Reference an expansion file from another APK version.",
                           .LongHelp = kPatchLongHelp},
                          "androidpublisher.edits.expansionfiles.patch", "");
}

command::CommandPtr UpdateCommand() {
  return referenceCommand({.Path = "expansion update",
                           .ShortUsage = "vantor expansion update --package <name> --edit <id> --apk-version <code> "
                                         "--type <type> --references-version <code>",
                           .ShortHelp = "Update expansion file metadata.",
                           .LongHelp = kUpdateLongHelp},
                          "androidpublisher.edits.expansionfiles.update", "update expansion file");
}

command::CommandPtr ExpansionCommand() {
  return shared::NewGroup({.Name = "expansion",
                           .ShortUsage = "vantor expansion <subcommand> [flags]",
                           .LongHelp = kExpansionLongHelp,
                           .Subcommands = {GetCommand(), UploadCommand(), PatchCommand(), UpdateCommand()}});
}

}  // namespace vantor::cli::expansion
