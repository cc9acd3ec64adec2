#include "internal/cli/publish/publish.h"

#include "internal/cli/leaf/edit.h"
#include "internal/cli/release/flags.h"
#include "internal/cli/release/pipeline.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/validate/readiness.h"
#include "internal/textx/format.h"

namespace vantor::cli::publish {

namespace {

constexpr const char* kGroupHelp =
    "Canonical Google Play release workflows.\n"
    "\n"
    "publish track is the standard way to ship an artifact to a track. The lower-level commands\n"
    "release, promote and rollout stay available for advanced control.";

constexpr const char* kTrackHelp =
    "Run preflight and publish to a Play track, in three steps:\n"
    "\n"
    "  1. Build the release-readiness report for exactly what is about to be published.\n"
    "  2. Stop when it holds blocking issues (with --strict, also on warnings).\n"
    "  3. Run the lower-level release workflow when the check passes.\n"
    "\n"
    "The printed record holds the readiness report and, once published, the release result.";

}  // namespace

command::CommandPtr TrackCommand() {
  auto cmd = shared::NewLeafCommand(
      "track", "publish track",
      "vantor publish track --package <name> --track <track> (--bundle <path> | --apk <path>) [flags]",
      "Run preflight and publish to a Play track.", kTrackHelp);
  flag::FlagSet& f = *cmd->FlagSet;
  std::string* package = f.String("package", "", "Package name (applicationId)");
  const release::ArtifactFlags a =
      release::BindArtifactFlags(f, {.TrackDefault = "production",
                                     .Track = "Target track",
                                     .Bundle = "Path to .aab bundle file",
                                     .APK = "Path to .apk file",
                                     .ReleaseNotes = "Release notes: plain text, JSON array, or @file",
                                     .Rollout = "Staged rollout fraction (0.0-1.0)",
                                     .VersionName = "Optional version name override",
                                     .Wait = "Wait for the published release to appear in the target track",
                                     .ListingsDir = "Path to listings metadata directory",
                                     .ScreenshotsDir = "Path to screenshots directory",
                                     .SkipMetadata = "Skip metadata sync even if --listings-dir is set",
                                     .SkipScreenshots = "Skip screenshot sync even if --screenshots-dir is set"});
  bool* strict = f.Bool("strict", false, "Treat readiness warnings as publish blockers");
  std::string* app_content = f.String("app-content", "", "Offline app-content inventory JSON or @file");
  std::string* app_type = f.String("app-type", "",
                                   "Submission policy: mobile, wear, automotive, tv, xr, private (permanently private "
                                   "organization apps) (default: detected from the manifest, else mobile)");
  int64_t* min_target =
      f.Int("min-target-sdk", 0, "Minimum accepted targetSdkVersion (default: the current Play requirement)");
  auto out = shared::BindOutputFlags(f, "json", "Output format: json (default), table, markdown");

  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    // A release the API would refuse only after the upload is refused before the report's edit.
    if (auto err = a.Check()) return err;
    // The wait reads the track through edits of its own, which a dry run cannot open.
    if (*a.Wait) {
      if (auto err = leaf::RefuseOwnEditInDryRun(c, false)) return err;
    }
    auto pkg = shared::RequirePackageName(*package, nullptr);
    if (!pkg.ok()) return pkg.error();

    const validation::ReadinessReport report =
        validate::BuildReadinessReport(c, validate::ReadinessOptions{.Package = *pkg,
                                                                     .Track = *a.Track,
                                                                     .Bundle = *a.Bundle,
                                                                     .APK = *a.APK,
                                                                     .ListingsDir = *a.ListingsDir,
                                                                     .ScreenshotsDir = *a.ScreenshotsDir,
                                                                     .ReleaseNotes = *a.ReleaseNotes,
                                                                     .AppContent = *app_content,
                                                                     .AppType = *app_type,
                                                                     .MinTargetSDK = *min_target,
                                                                     .Strict = *strict});
    // A report built after the run ended holds checks its end cut short: none is printed.
    if (auto err = c.Err()) return err;
    jsonx::Value record = jsonx::Value::EmptyObject()
                              .AppendMember("packageName", jsonx::Value::String(*pkg))
                              .AppendMember("preflight", validation::ToJSON(report))
                              .AppendMember("published", jsonx::Value::Bool(false));
    auto print = [&]() {
      record.AppendMember("track", jsonx::Value::String(*a.Track));
      return shared::PrintOutputContext(c, record, *out.Output, *out.Pretty);
    };
    if (auto gate = validate::ReadinessGate(report, *strict, "publish track", "blocking readiness issue(s)")) {
      if (auto err = print()) return err;
      return gate;
    }
    // The release goes to the track the report judged (trimmed, "production" when blank): the
    // typed value with blanks around it names no track and would fail only after the upload.
    // The record keeps the value as typed.
    auto result = release::Execute(c, a.Options(*pkg, validate::normalizedTrack(*a.Track)));
    if (!result.ok()) return result.error();
    record.Set("published", jsonx::Value::Bool(true));
    record.AppendMember("release", *result);
    return print();
  };
  return cmd;
}

command::CommandPtr PublishCommand() {
  return shared::NewGroup({.Name = "publish",
                           .ShortUsage = "vantor publish <subcommand> [flags]",
                           .LongHelp = kGroupHelp,
                           .Subcommands = {TrackCommand()}});
}

}  // namespace vantor::cli::publish
