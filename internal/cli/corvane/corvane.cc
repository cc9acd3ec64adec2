#include "internal/cli/corvane/corvane.h"

#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/usage.h"
#include "internal/corvane/config.h"
#include "internal/corvane/relay_error.h"
#include "internal/errkind/errors.h"
#include "internal/flag/flag.h"
#include "internal/jsonx/encode.h"
#include "internal/output/output.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/textx/tabwriter.h"

namespace vantor::cli::corvane {

namespace {

constexpr const char* kNotConnected = "The Team's owner hasn't connected Google Play.";

// A text from the backend as one table cell or one line: no control sequences, no breaks.
std::string cell(std::string_view text) {
  std::string out = output::SanitizeTerminal(text);
  for (char& ch : out) {
    if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
  }
  return out;
}

errs::Error notConnected() {
  return errs::Make<vantor::corvane::RelayError>("google_play_not_connected", kNotConnected, 0, false);
}

errs::Error runAccounts(const ctx::Context& c, const std::vector<std::string>& args, const std::string& output_flag) {
  if (!args.empty()) return errkind::UsageErrorf("unexpected argument %q", args[0]);
  auto accounts = vantor::corvane::NewClient().ServiceAccounts(c);
  if (!accounts.ok()) return accounts.error();
  std::string format = textx::ToLower(textx::TrimSpace(output_flag));
  if (format == "json") {
    return writeJSON(c, jsonx::ArrayOf(*accounts, [](const vantor::corvane::ServiceAccount& a) {
                       return vantor::corvane::ToJSON(a);
                     }));
  }
  if (format != "table" && !format.empty())
    return errkind::UsageErrorf("unsupported --output %q (table or json)", output_flag);
  if (accounts->empty()) return notConnected();
  textx::TabWriter tw(0, 4, 2, ' ');
  tw.Write("EMAIL\tCLOUD PROJECT\tID\n");
  for (const auto& a : *accounts) {
    tw.Write(textx::Sprintf("%s\t%s\t%s\n", cell(a.ClientEmail), cell(a.CloudProjectID), cell(a.ID)));
  }
  return runctx::Stdout(c)->Write(tw.Flush());
}

// The failure of an app that no account of the Team can manage, listing what each asked
// account answered.
errs::Error appNotFound(const std::string& package_name, const vantor::corvane::AppLookup& lookup) {
  std::string reason = package_name + " is not manageable by the Team's Google Play accounts";
  if (lookup.Accounts && !lookup.Accounts->empty()) {
    std::vector<std::string> parts;
    parts.reserve(lookup.Accounts->size());
    for (const auto& candidate : *lookup.Accounts) {
      parts.push_back(cell(candidate.Account.ClientEmail) + " (" + cell(candidate.Probe) + ")");
    }
    reason += ": " + textx::Join(parts, ", ");
  }
  reason += ".";
  return errs::Make<vantor::corvane::RelayError>("google_play_app_not_found", reason, 0, false, package_name);
}

errs::Error runAppCheck(const ctx::Context& c, const std::vector<std::string>& args, const std::string& package_flag,
                        const std::string& output_flag) {
  if (!args.empty()) return errkind::UsageErrorf("unexpected argument %q", args[0]);
  auto resolved = shared::ResolvePackageName(package_flag, nullptr);
  if (!resolved.ok()) return resolved.error();
  std::string package_name = std::move(resolved).value();
  if (package_name.empty()) {
    return errkind::UsageError(
        "name the app with --package <applicationId> (or set signing.package in .corvane/corvane.android_beta.yaml)");
  }
  vantor::corvane::Config settings = vantor::corvane::ConfigFromEnv();
  auto lookup = vantor::corvane::NewClient().LookupApp(c, settings.ProjectID, package_name, settings.Account);
  if (!lookup.ok()) {
    errs::Error err = lookup.error();
    // A refusal about the app names it, so that its hint can carry the package.
    if (const auto* relay = dynamic_cast<const vantor::corvane::RelayError*>(err.node());
        relay && relay->PackageName.empty()) {
      vantor::corvane::RelayError named = *relay;
      named.PackageName = package_name;
      err = errs::Make<vantor::corvane::RelayError>(std::move(named));
    }
    return err;
  }
  std::string format = textx::ToLower(textx::TrimSpace(output_flag));
  if (format == "json") {
    if (auto err = writeJSON(c, vantor::corvane::ToJSON(*lookup))) return err;
  } else if (format != "text" && !format.empty()) {
    return errkind::UsageErrorf("unsupported --output %q (text or json)", output_flag);
  }
  if (lookup->Binding == "no_accounts") return notConnected();
  if (lookup->Exists) {
    if (format != "json") {
      std::string email = lookup->Account ? lookup->Account->ClientEmail : std::string();
      return runctx::Stdout(c)->Write(
          textx::Sprintf("%s is in Play Console; %s manages it.\n", cell(lookup->PackageName), cell(email)));
    }
    return {};
  }
  return appNotFound(package_name, *lookup);
}

}  // namespace

errs::Error writeJSON(const ctx::Context& c, const jsonx::Value& value) {
  return runctx::Stdout(c)->Write(jsonx::MarshalIndent(value, "", "  ") + "\n");
}

command::CommandPtr AccountsCommand() {
  auto c = std::make_shared<command::Command>();
  c->Name = "accounts";
  c->ShortUsage = "vantor accounts [--output table|json]";
  c->ShortHelp = "List the Google Play accounts the Team publishes with.";
  c->LongHelp =
      "List the Team owner's Google Play service accounts, as connected in Corvane.\n"
      "vantor never holds a key: Corvane signs every request with one of these.\n"
      "\n"
      "With one account it is used automatically. With several, vantor uses the one\n"
      "that manages the app (and remembers it for the Project); name one with\n"
      "--account <email> (or VANTOR_ACCOUNT) for a request about no app.";
  c->FlagSet = std::make_shared<flag::FlagSet>("accounts");
  const std::string* output_flag = c->FlagSet->String("output", "table", "Output format: table or json");
  c->Usage = shared::DefaultUsageFunc;
  // The backend is asked before the format is checked, and a format it does not know names
  // the two it has.
  c->ChecksOwnOutput = true;
  c->Exec = [output_flag](const ctx::Context& cx, const std::vector<std::string>& args) {
    return runAccounts(cx, args, *output_flag);
  };
  return c;
}

command::CommandPtr appCheckCommand() {
  auto c = std::make_shared<command::Command>();
  c->Name = "check";
  c->ShortUsage = "vantor app check [--package <applicationId>] [--account <email>] [--project <id>]";
  c->ShortHelp = "Check that the app is in Play Console and which account manages it.";
  c->LongHelp =
      "Ask whether one of the Team's Google Play accounts can manage the app. Without\n"
      "--account the Project's account is found (and remembered); with it only that\n"
      "account is asked.\n"
      "\n"
      "Google's API cannot create apps or invite users. When no account can manage\n"
      "the app, vantor prints the google_play_task cards to send (create_app if the\n"
      "app does not exist, grant_access if it does); the card checks Google itself\n"
      "and wakes the Agent when it is done. Each check opens and deletes an edit, which\n"
      "ends an edit the same account has open: do not run it in the middle of an\n"
      "edit.";
  c->FlagSet = std::make_shared<flag::FlagSet>("app check");
  const std::string* package_flag = c->FlagSet->String(
      "package", "",
      "Android applicationId (default: signing.package in .corvane/corvane.android_beta.yaml, or VANTOR_PACKAGE)");
  const std::string* output_flag = c->FlagSet->String("output", "text", "Output format: text or json");
  c->Usage = shared::DefaultUsageFunc;
  c->ChecksOwnOutput = true;  // as accounts does
  c->Exec = [package_flag, output_flag](const ctx::Context& cx, const std::vector<std::string>& args) {
    return runAppCheck(cx, args, *package_flag, *output_flag);
  };
  return c;
}

command::CommandPtr AppCommand() {
  return shared::NewGroup({.Name = "app",
                           .ShortUsage = "vantor app check [flags]",
                           .Subcommands = {appCheckCommand()},
                           .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::corvane
