#include "internal/cli/validate/validate.h"
#include "internal/cli/shared/usage.h"

#include "internal/cli/shared/args.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/validate/legacy.h"
#include "internal/cli/validate/readiness.h"
#include "internal/errkind/errors.h"
#include "internal/flag/flag.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::validate {

namespace {

constexpr const char* kOutputHelp = "Output format: json (default), table, markdown";
constexpr const char* kReleaseNotesHelp = "Release notes input: plain text, JSON array, or @file";
constexpr const char* kAppContentHelp = "Offline app-content inventory JSON or @file";
constexpr const char* kOfflineHelp = "Skip authentication and every remote Play check";
constexpr const char* kStrictHelp = "Treat warnings as failures";

constexpr const char* kValidateHelp =
    "The canonical pre-release verification command: one release-readiness report that combines\n"
    "  - local artifact checks (--bundle or --apk)\n"
    "  - local metadata and screenshot checks (--listings-dir, --screenshots-dir, --dir)\n"
    "  - release-notes validation (--release-notes)\n"
    "  - the remote Play track and listing state (skipped with --offline)\n"
    "  - manual follow-up items for checks only the Play Console can confirm\n"
    "\n"
    "The report exits with 1 when it holds blocking issues, and with --strict also on warnings.\n"
    "\n"
    "Legacy subcommands: bundle, listing, screenshots, submission.";

constexpr const char* kSubmissionHelp =
    "Runs the canonical release-readiness report through the legacy entry point, reading the\n"
    "listings and screenshots of a metadata directory (--dir, default ./metadata).\n"
    "\n"
    "Prefer: vantor validate --package <name> [flags]";

constexpr const char* kAppContentLongHelp =
    "Validate a local inventory of the Play Console's app-content declarations: privacy policy and\n"
    "contact, ads, reviewer access, target audience, content rating, Data Safety, category,\n"
    "launch countries, policy declarations and sensitive-permission declarations.\n"
    "\n"
    "Fully offline: no authentication, no call to Google, and no claim that Console-only state was\n"
    "read.\n"
    "\n"
    "Example inventory:\n"
    "  {\"privacyPolicyUrl\":\"https://example.com/privacy\",\"supportEmail\":\"support@example.com\","
    "\"ads\":\"no\",\"appAccess\":\"all-accessible\",\"targetAudience\":[\"18+\"],\"contentRatingStatus\":\"complete\","
    "\"dataSafetyStatus\":\"complete\",\"category\":\"TOOLS\",\"initialCountries\":[\"US\"],"
    "\"declarations\":{\"financial-features\":\"not-applicable\",\"health\":\"not-applicable\","
    "\"news\":\"not-applicable\"},\"policyDeclarationsReviewed\":true,\"sensitivePermissionsReviewed\":true}";

bool blank(const std::string& s) { return textx::TrimSpace(s).empty(); }

errs::Result<std::string> resolvePackage(const std::string& flag_value, bool offline) {
  if (offline) return std::string(textx::TrimSpace(flag_value));
  return shared::RequirePackageName(flag_value, nullptr);
}

}  // namespace

command::CommandPtr SubmissionCommand() {
  auto cmd = shared::NewLeafCommand("submission", "validate submission",
                                    "vantor validate submission --package <name> [--dir <path>] [--output json|table]",
                                    "Compatibility alias for the canonical readiness command.", kSubmissionHelp);
  flag::FlagSet& f = *cmd->FlagSet;
  std::string* package = f.String("package", "", "Application package name");
  std::string* dir = f.String("dir", "./metadata", "Directory containing listing metadata");
  std::string* track = f.String("track", "production", "Target track to validate");
  std::string* notes = f.String("release-notes", "", kReleaseNotesHelp);
  std::string* app_content = f.String("app-content", "", kAppContentHelp);
  bool* offline = f.Bool("offline", false, kOfflineHelp);
  f.String("format", "fastlane", "Metadata format: fastlane (default), json");  // accepted, no effect
  auto out = shared::BindOutputFlags(f, "json", kOutputHelp);
  bool* strict = f.Bool("strict", false, kStrictHelp);
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    std::string pkg = *package;
    if (!*offline) {
      auto resolved = shared::RequirePackageName(*package, nullptr);
      if (!resolved.ok()) return resolved.error();
      pkg = *resolved;
    }
    return runReadinessCommand(c, ReadinessOptions{.Package = pkg,
                                                   .Track = *track,
                                                   .Dir = *dir,
                                                   .ReleaseNotes = *notes,
                                                   .AppContent = *app_content,
                                                   .Offline = *offline,
                                                   .Strict = *strict,
                                                   .Output = *out.Output,
                                                   .Pretty = *out.Pretty});
  };
  return cmd;
}

command::CommandPtr AppContentCommand() {
  auto cmd = shared::NewLeafCommand(
      "app-content", "validate app-content", "vantor validate app-content --json @app-content.json [flags]",
      "Validate a local inventory of Play Console app-content declarations.", kAppContentLongHelp);
  flag::FlagSet& f = *cmd->FlagSet;
  std::string* json = f.String("json", "", "App-content inventory JSON or @file");
  std::string* package = f.String("package", "", "Optional package name for the report");
  bool* strict = f.Bool("strict", false, kStrictHelp);
  auto out = shared::BindOutputFlags(f, "json", "Output format: json, table, markdown");
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>& args) -> errs::Error {
    if (auto err = shared::RejectArguments(args)) return err;
    if (blank(*json)) return errkind::UsageError("--json is required");
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    validation::ReadinessReport report;
    report.PackageName = std::string(textx::TrimSpace(*package));
    report.Offline = true;
    report.Checks.emplace();
    addAppContentChecks(c, report, *json);
    (void)runctx::Stderr(c)->Write(report.SummaryLine() + "\n");
    if (auto err = shared::PrintOutputContext(c, validation::ToJSON(report), *out.Output, *out.Pretty)) return err;
    return ReadinessGate(report, *strict, "validate app-content");
  };
  return cmd;
}

command::CommandPtr ValidateCommand() {
  auto cmd = shared::NewLeafCommand("validate", "validate", "vantor validate --package <name> [flags]",
                                    "Canonical Google Play release-readiness report.", kValidateHelp);
  flag::FlagSet& f = *cmd->FlagSet;
  std::string* package = f.String("package", "", "Package name (applicationId)");
  std::string* track = f.String("track", "production", "Target track to validate");
  std::string* bundle = f.String("bundle", "", "Path to .aab bundle file to validate");
  std::string* apk = f.String("apk", "", "Path to .apk file to validate");
  std::string* dir = f.String("dir", "", "Metadata directory to validate (legacy combined layout)");
  std::string* listings = f.String("listings-dir", "", "Directory containing listing metadata");
  std::string* shots =
      f.String("screenshots-dir", "", "Directory containing screenshots grouped by locale/device type");
  std::string* notes = f.String("release-notes", "", kReleaseNotesHelp);
  std::string* app_content = f.String("app-content", "", kAppContentHelp);
  std::string* app_type = f.String("app-type", "",
                                   "Submission policy: mobile, wear, automotive, tv, xr, private (permanently private "
                                   "organization apps) (default: detected from the manifest, else mobile)");
  int64_t* min_target =
      f.Int("min-target-sdk", 0, "Minimum accepted targetSdkVersion (default: the current Play requirement)");
  bool* offline = f.Bool("offline", false, kOfflineHelp);
  bool* strict = f.Bool("strict", false, kStrictHelp);
  auto out = shared::BindOutputFlags(f, "json", kOutputHelp);
  cmd->Subcommands = {BundleCommand(), ListingCommand(), ScreenshotsCommand(), SubmissionCommand(),
                      AppContentCommand()};
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    if (!blank(*bundle) && !blank(*apk)) return errs::New("use either --bundle or --apk, not both");
    const bool no_input = blank(*package) && blank(*bundle) && blank(*apk) && blank(*dir) && blank(*listings) &&
                          blank(*shots) && blank(*notes) && blank(*app_content);
    if (no_input && !*offline && !*strict) return flag::ErrHelp();
    auto pkg = resolvePackage(*package, *offline);
    if (!pkg.ok()) return pkg.error();
    return runReadinessCommand(c, ReadinessOptions{.Package = *pkg,
                                                   .Track = *track,
                                                   .Bundle = *bundle,
                                                   .APK = *apk,
                                                   .Dir = *dir,
                                                   .ListingsDir = *listings,
                                                   .ScreenshotsDir = *shots,
                                                   .ReleaseNotes = *notes,
                                                   .AppContent = *app_content,
                                                   .AppType = *app_type,
                                                   .MinTargetSDK = *min_target,
                                                   .Offline = *offline,
                                                   .Strict = *strict,
                                                   .Output = *out.Output,
                                                   .Pretty = *out.Pretty});
  };
  return cmd;
}

}  // namespace vantor::cli::validate
