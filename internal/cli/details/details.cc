#include "internal/cli/details/details.h"

#include <string>
#include <vector>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/textx/format.h"

namespace vantor::cli::details {

namespace {

constexpr apijson::Type kAppDetails{.Name = "AppDetails"};

constexpr const char* kUpdateLongHelp =
    "Update app details (replaces entire resource).\n"
    "\n"
    "Replaces the entire resource. Give the details as flags, or as a whole AppDetails JSON\n"
    "document with --json, which then overrides the field flags.";

constexpr const char* kPatchLongHelp =
    "Patch app details (partial update).\n"
    "\n"
    "Changes only the fields given, as flags or as a partial AppDetails JSON document with\n"
    "--json, which then overrides the field flags.";

// The field flags and the members they set.
struct detailsField {
  const char* flag;
  const char* member;
  const char* usage;
};
constexpr detailsField kFields[] = {
    {"contact-email", "contactEmail", "Contact email address"},
    {"contact-phone", "contactPhone", "Contact phone number"},
    {"contact-website", "contactWebsite", "Contact website URL"},
    {"default-language", "defaultLanguage", "Default language (BCP-47 code)"},
};

struct detailsLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  std::string* edit;
};

detailsLeaf newDetailsLeaf(leaf::LeafTexts def) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  return {cmd, l, l.Flags->String("edit", "", "Edit ID")};
}

// The body: the --json document alone when it is not blank (read strictly), else the field
// flags that are not blank, with their values as typed. Nothing is force-sent.
errs::Result<jsonx::Value> detailsBody(const std::string& json, const std::vector<std::string*>& values) {
  if (!textx::TrimSpace(json).empty()) {
    auto doc = leaf::LoadAPIJSONArg(json, kAppDetails);
    if (!doc.ok()) return errs::Errorf("invalid JSON: %w", doc.error());
    return apijson::Encode(*doc, kAppDetails);
  }
  jsonx::Value body = jsonx::Value::EmptyObject();
  for (size_t i = 0; i < std::size(kFields); ++i) {
    if (!textx::TrimSpace(*values[i]).empty()) body.AppendMember(kFields[i].member, *values[i]);
  }
  return apijson::Encode(body, kAppDetails);
}

// update and patch (updateDetails): word is the leaf's name, method its API method.
command::CommandPtr updateDetails(const std::string& word, std::string short_help, const char* long_help,
                                  const char* json_usage, const char* method) {
  auto [cmd, l, edit] =
      newDetailsLeaf({.Path = "details " + word,
                      .ShortUsage = "vantor details " + word +
                                    " --package <name> --edit <id> [--contact-email <email>] [--contact-phone <phone>] "
                                    "[--contact-website <url>] [--default-language <lang>] [--json <json>]",
                      .ShortHelp = std::move(short_help),
                      .LongHelp = long_help});
  std::vector<std::string*> values;
  for (const detailsField& f : kFields) values.push_back(shared::UserTextFlag(*l.Flags, f.flag, "", f.usage));
  std::string* json = l.Flags->String("json", "", json_usage);
  return leaf::Handle(cmd, l, [l = l, edit = edit, values, json, method](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    auto body = detailsBody(*json, values);
    if (!body.ok()) return body.error();
    return leaf::CallAndPrint(c, *play, l.Output, leaf::EditCall(method, *play, *edit).Body(std::move(*body)));
  });
}

}  // namespace

command::CommandPtr GetCommand() {
  auto [cmd, l, edit] = newDetailsLeaf({.Path = "details get",
                                        .ShortUsage = "vantor details get --package <name> --edit <id>",
                                        .ShortHelp = "Get app details for an edit."});
  return leaf::Handle(cmd, l, [l = l, edit = edit](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    return leaf::CallAndPrint(c, *play, l.Output, leaf::EditCall("androidpublisher.edits.details.get", *play, *edit));
  });
}

command::CommandPtr UpdateCommand() {
  return updateDetails("update", "Update app details (replaces entire resource).", kUpdateLongHelp,
                       "Full AppDetails JSON (or @file) - overrides other flags",
                       "androidpublisher.edits.details.update");
}

command::CommandPtr PatchCommand() {
  return updateDetails("patch", "Patch app details (partial update).", kPatchLongHelp,
                       "Partial AppDetails JSON (or @file) - overrides other flags",
                       "androidpublisher.edits.details.patch");
}

command::CommandPtr DetailsCommand() {
  return shared::NewGroup({.Name = "details",
                           .ShortUsage = "vantor details <subcommand> [flags]",
                           .Subcommands = {GetCommand(), UpdateCommand(), PatchCommand()}});
}

}  // namespace vantor::cli::details
