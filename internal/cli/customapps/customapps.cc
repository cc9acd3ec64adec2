#include "internal/cli/customapps/customapps.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/customappsclient/service.h"
#include "internal/flag/flag.h"
#include "internal/googleapi/actionable.h"
#include "internal/textx/format.h"

namespace vantor::cli::customapps {

command::CommandPtr CreateCommand() {
  auto cmd = shared::NewLeafCommand(
      "create", "custom-apps create",
      "vantor custom-apps create --developer <id> --title <title> --apk <path> [--organizations <ids>]",
      "Publish a private APK as a custom app.",
      "Publish a private APK as a custom app for Managed Google Play.\n\nThe app is created under the given developer "
      "account and the APK is uploaded in\nthe same request. Google assigns the package name and returns it in "
      "the\nresponse.\n\nExamples:\n  # Publish to the organization linked to the developer account\n  vantor "
      "custom-apps create --developer 1234567890 --title \"Field Tool\" --apk app.apk\n\n  # Restrict to specific "
      "organizations\n  vantor custom-apps create --developer 1234567890 --title \"Field Tool\" \\\n    --language "
      "en-US --organizations org-abc,org-def --apk app.apk");
  flag::FlagSet& fs = *cmd->FlagSet;
  std::string* developer = fs.String("developer", "", "Developer account ID (numeric, from the Play Console URL)");
  std::string* title = shared::UserTextFlag(fs, "title", "", "Title for the custom app");
  std::string* language = fs.String("language", "en-US", "Default listing language in BCP 47 format (e.g. en-US)");
  std::string* apk = fs.String("apk", "", "Path to the .apk file to publish");
  std::string* organizations =
      fs.String("organizations", "", "Comma-separated organization IDs to restrict availability (optional)");
  const shared::OutputFlags out = shared::BindOutputFlags(fs, "json", "Output format: json (default), table, markdown");
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = leaf::CheckRequired({leaf::Text("developer", developer)})) return err;
    auto account = flag::ParseDecimalInt(textx::TrimSpace(*developer));
    if (!account.ok()) return errs::Errorf("--developer must be a numeric account ID: %w", account.error());
    if (auto err = leaf::CheckRequired(
            {leaf::Text("title", title), leaf::Text("language", language), leaf::Text("apk", apk)})) {
      return err;
    }
    jsonx::Value app = jsonx::Value::EmptyObject();
    app.AppendMember("title", textx::TrimSpace(*title));
    app.AppendMember("languageCode", textx::TrimSpace(*language));
    // Without organisations the member is left out, and the app goes to the organisation
    // linked to the developer account.
    if (auto ids = shared::SplitCSV(*organizations); !ids.empty()) {
      jsonx::Value list = jsonx::Value::EmptyArray();
      for (const auto& id : ids) list.Append(jsonx::Value::EmptyObject().AppendMember("organizationId", id));
      app.AppendMember("organizations", std::move(list));
    }
    auto opened = shared::OpenUploadFile(*apk, "APK file");
    if (!opened.ok()) return opened.error();
    const std::shared_ptr<shared::UploadFile> file = *opened;
    auto svc = customappsclient::NewService(c);
    if (!svc.ok()) return svc.error();
    return leaf::WithBound(c, (*svc)->Cfg.get(), leaf::Bound::kUpload, [&](const ctx::Context& cc) -> errs::Error {
      auto call = googleapi::Call("playcustomapp.accounts.customApps.create")
                      .Path("account", std::to_string(*account))
                      .Body(std::move(app.SortKeys(true)));
      auto created = (*svc)->API.Upload(cc, call,
                                        googleapi::Media{.Path = file->Path(),
                                                         .Length = file->Size(),
                                                         .ContentType = "application/octet-stream",
                                                         .Fd = file->Fd(), .WholeFile = true});
      if (!created.ok()) return googleapi::WrapGoogleAPIError("failed to create custom app", created.error());
      return leaf::PrintResource(cc, *created, out);
    });
  };
  return cmd;
}

command::CommandPtr CustomAppsCommand() {
  return shared::NewGroup(
      {.Name = "custom-apps",
       .ShortUsage = "vantor custom-apps <subcommand> [flags]",
       .LongHelp =
           "Publish private (custom) apps through the Google Play Custom App Publishing API.\n\nCustom apps power "
           "Managed Google Play private distribution: an APK is published\nto specific organizations instead of the "
           "public Play Store. This is the API\nbehind \"private apps\" in the Managed Google Play iframe.\n\n"
           "Identifiers differ from the rest of vantor. Create takes the numeric developer\naccount ID (--developer, "
           "the ID from the Play Console URL developers/<id>), NOT\nthe Android package name \u2014 the package name "
           "is assigned by Google and returned\nin the response. Restrict availability with --organizations "
           "(comma-separated\norganization IDs); omit it to publish to the organization linked to the\ndeveloper "
           "account.\n\nCustom apps accept an APK only (not an AAB). The service account must have the\n"
           "developer-account-level permission to publish custom apps.",
       .Subcommands = {CreateCommand()},
       .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::customapps
