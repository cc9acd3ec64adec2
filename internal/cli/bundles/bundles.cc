#include "internal/cli/bundles/bundles.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "internal/bundleanalysis/analysis.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/errkind/errors.h"

namespace vantor::cli::bundles {

namespace {

constexpr const char* kAnalyzeLongHelp =
    "Analyze a local AAB/APK: size per module, bucket, and largest files.\n"
    "\n"
    "Works offline, without API calls: reads the archive's ZIP structure and groups its\n"
    "entries into buckets (dex, resources, assets, native libraries...) and bundle modules.";

constexpr const char* kCompareLongHelp =
    "Diff two AAB/APK files and flag size regressions.\n"
    "\n"
    "Prints the size difference per module and bucket. With --threshold set the command exits\n"
    "non-zero when the uncompressed delta exceeds it, so build pipelines can gate on growth.";

// An offline leaf: the output pair, no --package.
struct offlineLeaf {
  command::CommandPtr cmd;
  shared::OutputFlags out;
};

offlineLeaf newOfflineLeaf(const std::string& name, std::string usage, std::string short_help, std::string long_help) {
  auto cmd =
      shared::NewLeafCommand(name, "bundles " + name, std::move(usage), std::move(short_help), std::move(long_help));
  return {cmd, shared::BindOutputFlags(*cmd->FlagSet, "json", "Output format: json (default), table, markdown")};
}

}  // namespace

command::CommandPtr UploadCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "bundles upload",
                                 .ShortUsage = "vantor bundles upload --package <name> --edit <id> --file <path>",
                                 .ShortHelp = "Upload an app bundle to an edit."});
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  std::string* file = l.Flags->String("file", "", "Path to .aab file");
  return leaf::Handle(cmd, l, [l = l, edit, file](const ctx::Context& c) -> errs::Error {
    if (auto err = leaf::CheckRequired({leaf::Text("file", file), leaf::Text("edit", edit)})) return err;
    return leaf::UploadAndPrint(
        c, l, *file, "bundle file",
        [&](const leaf::Play& play) { return leaf::EditCall("androidpublisher.edits.bundles.upload", play, *edit); },
        "failed to upload bundle", "bundle");
  });
}

command::CommandPtr ListCommand() {
  auto [cmd, l] = leaf::NewLeaf({.Path = "bundles list",
                                 .ShortUsage = "vantor bundles list --package <name> --edit <id>",
                                 .ShortHelp = "List app bundles in an edit."});
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  return leaf::Handle(cmd, l, [l = l, edit](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", edit)})) return err;
    return leaf::CallAndPrint(c, *play, l.Output, leaf::EditCall("androidpublisher.edits.bundles.list", *play, *edit));
  });
}

command::CommandPtr AnalyzeCommand() {
  auto [cmd, out] =
      newOfflineLeaf("analyze", "vantor bundles analyze --file <app.aab>",
                     "Analyze a local AAB/APK: size per module, bucket, and largest files.", kAnalyzeLongHelp);
  std::string* file = cmd->FlagSet->String("file", "", "Path to .aab or .apk (required)");
  int64_t* top = cmd->FlagSet->Int("top-files", 20, "Number of largest individual files to include");
  cmd->Exec = [out = out, file, top](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = leaf::CheckRequired({leaf::Text("file", file)})) return err;
    if (*top < 0) return errs::New("--top-files must be non-negative");
    auto analysis = bundleanalysis::Analyze(*file, static_cast<int>(std::min<int64_t>(*top, INT32_MAX)));
    if (!analysis.ok()) return analysis.error();
    return shared::PrintOutputContext(c, bundleanalysis::ToJSON(*analysis), out.Format(), out.IsPretty());
  };
  return cmd;
}

command::CommandPtr CompareCommand() {
  auto [cmd, out] =
      newOfflineLeaf("compare", "vantor bundles compare --base <a.aab> --candidate <b.aab> [--threshold 2M]",
                     "Diff two AAB/APK files and flag size regressions.", kCompareLongHelp);
  std::string* base = cmd->FlagSet->String("base", "", "Baseline AAB/APK (required)");
  std::string* candidate = cmd->FlagSet->String("candidate", "", "Candidate AAB/APK (required)");
  std::string* threshold = cmd->FlagSet->String("threshold", "", "Regression threshold in bytes (e.g. 500K, 2M, 1G)");
  cmd->Exec = [out = out, base, candidate, threshold](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = leaf::CheckRequired({leaf::Text("base", base), leaf::Text("candidate", candidate)})) return err;
    auto limit = bundleanalysis::ParseSizeThreshold(*threshold);
    if (!limit.ok()) return errs::Errorf("--threshold: %w", limit.error());
    auto before = bundleanalysis::Analyze(*base, 0);
    if (!before.ok()) return errs::Errorf("analyze base: %w", before.error());
    auto after = bundleanalysis::Analyze(*candidate, 0);
    if (!after.ok()) return errs::Errorf("analyze candidate: %w", after.error());
    const bundleanalysis::Diff diff = bundleanalysis::Compare(*before, *after, *limit);
    if (auto err = shared::PrintOutputContext(c, bundleanalysis::ToJSON(diff), out.Format(), out.IsPretty())) {
      return err;
    }
    if (!diff.Regression) return {};
    return errkind::NewReportedError(
        errs::Errorf("bundle regression: +%d uncompressed bytes exceeds threshold %d", diff.DeltaUncompr, *limit));
  };
  return cmd;
}

command::CommandPtr BundlesCommand() {
  return shared::NewGroup({.Name = "bundles",
                           .ShortUsage = "vantor bundles <subcommand> [flags]",
                           .Subcommands = {UploadCommand(), ListCommand(), AnalyzeCommand(), CompareCommand()}});
}

}  // namespace vantor::cli::bundles
