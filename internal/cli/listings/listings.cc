#include "internal/cli/listings/listings.h"

#include <string>
#include <vector>

#include "internal/cli/leaf/edit.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/output.h"
#include "internal/textx/format.h"

namespace vantor::cli::listings {

namespace {

constexpr const char* kListingsLongHelp =
    "Manage store listings in an edit.\n"
    "\n"
    "A listing holds the store texts of one language:\n"
    "  title: App name (max 30 characters for most locales)\n"
    "  short description: Short description (max 80 characters)\n"
    "  full description: Full description (max 4000 characters)\n"
    "  video: YouTube video URL (optional)\n"
    "\n"
    "Listings are scoped to an edit created with \"vantor edits create\"; changes take effect\n"
    "when the edit is committed.";

constexpr const char* kUpdateLongHelp =
    "Update or create the listing of a locale.\n"
    "\n"
    "Sets all fields for the given locale. Fields not provided will be cleared.";

constexpr const char* kPatchLongHelp =
    "Patch the listing of a locale.\n"
    "\n"
    "Only the fields whose flags are given are changed; a field given empty is cleared.";

// The listing fields, each with its flag, in the order the body names them.
struct listingField {
  const char* flag;
  const char* member;
  const char* usage;
};
constexpr listingField kFields[] = {
    {"title", "title", "Listing title"},
    {"full-description", "fullDescription", "Full description"},
    {"short-description", "shortDescription", "Short description"},
    {"video", "video", "YouTube promotional video URL (empty to clear)"},
};

bool hasPrefix(std::string_view s, std::string_view prefix) { return textx::HasPrefix(s, prefix); }

// A new leaf of the group with --edit and, when locale is set, --locale.
struct listingLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  std::string* edit = nullptr;
  std::string* locale = nullptr;
};

listingLeaf newListingLeaf(leaf::LeafTexts def, bool with_locale) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  listingLeaf out{cmd, l, l.Flags->String("edit", "", "Edit ID")};
  if (with_locale) out.locale = l.Flags->String("locale", "", "Locale (e.g. en-US)");
  return out;
}

// The force-sent members of the body: all four for update; for patch those whose flags were
// given on the command line, whatever their value.
std::vector<std::string> listingForceSendFields(const leaf::Leaf& l, bool patch) {
  std::vector<std::string> out;
  for (const listingField& f : kFields) {
    if (!patch || l.Given(f.flag)) out.emplace_back(f.member);
  }
  return out;
}

// update and patch.
command::CommandPtr updateListing(leaf::LeafTexts def, bool patch) {
  auto [cmd, l, edit, locale] = newListingLeaf(std::move(def), true);
  std::vector<std::string*> values;
  for (const listingField& f : kFields) values.push_back(shared::UserTextFlag(*l.Flags, f.flag, "", f.usage));
  return leaf::Handle(cmd, l, [l = l, edit = edit, locale = locale, values, patch](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("locale", locale)})) return err;
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    const std::string& video = *values[3];
    if (auto err = ValidateVideoURL(video)) return err;
    jsonx::Value body = jsonx::Value::EmptyObject();
    for (size_t i = 0; i < std::size(kFields); ++i) body.AppendMember(kFields[i].member, *values[i]);
    const char* method = patch ? "androidpublisher.edits.listings.patch" : "androidpublisher.edits.listings.update";
    return leaf::CallAndPrint(c, *play, l.Output,
                              leaf::EditCall(method, *play, *edit)
                                  .Path("language", *locale)
                                  .Body(apijson::Encode(body, {.Name = "Listing"}, listingForceSendFields(l, patch))));
  });
}

// The leaves with one call of method on the edit (and the --locale language, when the leaf
// has the flag): --locale and --confirm checked first, when the leaf has them, then the
// service, the package and the edit.
command::CommandPtr oneCallCommand(leaf::LeafTexts def, bool with_locale, bool with_confirm, const char* method) {
  auto [cmd, l, edit, locale] = newListingLeaf(std::move(def), with_locale);
  bool* confirm = with_confirm ? l.Flags->Bool("confirm", false, "Confirm delete") : nullptr;
  return leaf::Handle(cmd, l, [l = l, edit = edit, locale = locale, confirm, method](const ctx::Context& c) -> errs::Error {
    if (locale) {
      if (auto err = leaf::CheckRequired({leaf::Text("locale", locale)})) return err;
    }
    if (confirm) {
      if (auto err = leaf::CheckRequired({leaf::Switch("confirm", confirm)})) return err;
    }
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    googleapi::Call call = leaf::EditCall(method, *play, *edit);
    if (locale) call.Path("language", *locale);
    return leaf::CallAndPrint(c, *play, l.Output, call);
  });
}

// The languages of the listings in the API's order, blank ones included.
jsonx::Value localesResponse(const jsonx::Value& answer) {
  jsonx::Value locales = jsonx::Value::EmptyArray();
  for (const jsonx::Value& listing : answer.Get("listings").items()) locales.Append(listing.Get("language"));
  const size_t total = locales.size();
  return jsonx::Value::EmptyObject().AppendMember("locales", std::move(locales)).AppendMember("total", total);
}

}  // namespace

errs::Error ValidateVideoURL(std::string_view value) {
  if (value.empty()) return {};
  std::string_view rest = value;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (hasPrefix(rest, scheme)) {
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  if (hasPrefix(rest, "www.")) rest.remove_prefix(4);
  bool host = false;
  for (std::string_view start : {"youtube.com/watch?v=", "youtu.be/"}) {
    if (hasPrefix(rest, start)) {
      rest.remove_prefix(start.size());
      host = true;
      break;
    }
  }
  auto idChar = [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
  };
  if (host && !rest.empty() && idChar(rest.front())) return {};
  return errs::Errorf("invalid YouTube URL: %s (expected youtube.com/watch?v=... or youtu.be/...)", value);
}

command::CommandPtr ListCommand() {
  return oneCallCommand({.Path = "listings list",
                         .ShortUsage = "vantor listings list --package <name> --edit <id>",
                         .ShortHelp = "List listings in an edit."},
                        false, false, "androidpublisher.edits.listings.list");
}

command::CommandPtr GetCommand() {
  return oneCallCommand({.Path = "listings get",
                         .ShortUsage = "vantor listings get --package <name> --edit <id> --locale <lang>",
                         .ShortHelp = "Get a listing."},
                        true, false, "androidpublisher.edits.listings.get");
}

command::CommandPtr UpdateCommand() {
  return updateListing({.Path = "listings update",
                        .ShortUsage = "vantor listings update --package <name> --edit <id> --locale <lang> [flags]",
                        .ShortHelp = "Update or create a listing.",
                        .LongHelp = kUpdateLongHelp},
                       false);
}

command::CommandPtr PatchCommand() {
  return updateListing({.Path = "listings patch",
                        .ShortUsage = "vantor listings patch --package <name> --edit <id> --locale <lang> [flags]",
                        .ShortHelp = "Patch a listing.",
                        .LongHelp = kPatchLongHelp},
                       true);
}

command::CommandPtr DeleteCommand() {
  return oneCallCommand({.Path = "listings delete",
                         .ShortUsage = "vantor listings delete --package <name> --edit <id> --locale <lang> --confirm",
                         .ShortHelp = "Delete a listing."},
                        true, true, "androidpublisher.edits.listings.delete");
}

command::CommandPtr DeleteAllCommand() {
  return oneCallCommand({.Path = "listings delete-all",
                         .ShortUsage = "vantor listings delete-all --package <name> --edit <id> --confirm",
                         .ShortHelp = "Delete all listings in an edit."},
                        false, true, "androidpublisher.edits.listings.deleteall");
}

command::CommandPtr LocalesCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "listings locales",
                                 .ShortUsage = "vantor listings locales --package <name> [flags]",
                                 .ShortHelp = "List supported locales for an app's store listings."});
  std::string* edit = l.Flags->String("edit", "", "Edit ID (if omitted, creates a temporary edit)");
  return leaf::Handle(cmd, l, [l = l, edit](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    jsonx::Value result;
    auto read = [&](const ctx::Context& rc, const std::string& edit_id) -> errs::Error {
      auto answer = leaf::Do(rc, *play, leaf::EditCall("androidpublisher.edits.listings.list", *play, edit_id));
      if (!answer.ok()) return answer.error();
      result = localesResponse(*answer);
      return {};
    };
    const std::string given = textx::TrimSpace(*edit);
    errs::Error err = !given.empty()
                          ? read(c, given)
                          : leaf::WithTemporaryEdit(
                                c, *play, read,
                                {.EditFlag = true, .KeepOnFailure = true, .CreateFailure = "creating temporary edit"});
    if (err) return err;
    return shared::PrintOutputContext(c, result, l.Output.Format(), l.Output.IsPretty());
  });
}

command::CommandPtr ListingsCommand() {
  return shared::NewGroup({.Name = "listings",
                           .ShortUsage = "vantor listings <subcommand> [flags]",
                           .LongHelp = kListingsLongHelp,
                           .Subcommands = {ListCommand(), GetCommand(), UpdateCommand(), PatchCommand(),
                                           DeleteCommand(), DeleteAllCommand(), LocalesCommand()}});
}

}  // namespace vantor::cli::listings
