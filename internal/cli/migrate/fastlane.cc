#include "internal/cli/migrate/fastlane.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "internal/cli/shared/args.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/sync/layout.h"
#include "internal/cli/sync/scan.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::migrate {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;

constexpr const char* kFastlaneLongHelp =
    "Import metadata from a Fastlane directory structure.\n"
    "\n"
    "Reads the metadata/android/ directory of a Fastlane project:\n"
    "\n"
    "  metadata/android/\n"
    "    en-US/\n"
    "      title.txt\n"
    "      short_description.txt\n"
    "      full_description.txt\n"
    "      video.txt\n"
    "      changelogs/\n"
    "        100.txt\n"
    "      images/\n"
    "        phoneScreenshots/\n"
    "        sevenInchScreenshots/\n"
    "        tenInchScreenshots/\n"
    "        tvScreenshots/\n"
    "        wearScreenshots/\n"
    "        featureGraphic.png\n"
    "        icon.png\n"
    "        promoGraphic.png\n"
    "        tvBanner.png\n"
    "\n"
    "and copies the texts, changelogs and images of every locale to the same places under\n"
    "--output-dir. Files that cannot be copied are reported as warnings in the summary.";

jsonx::Value listOmitEmpty(jsonx::Value v, const char* key, const std::vector<std::string>& list) {
  if (!list.empty()) v.AppendMember(key, jsonx::ArrayOf(list));
  return v;
}

// Whether the name is there when its links are followed. A link that leads outside the
// source counts as there: its copy then fails with a warning instead of passing unnoticed.
bool exists(const rootfs::Root& root, const std::string& relative_path) {
  auto resolved = root.ResolveInside(relative_path);
  return resolved.ok() || !errs::Is(resolved.error(), errs::ErrNotExist);
}

// The entries of a directory of the source that are not directories themselves; nothing
// when it is missing or cannot be read.
std::vector<std::string> filesIn(const rootfs::Root& root, const std::string& relative_dir) {
  std::vector<std::string> out;
  auto resolved = root.ResolveInside(relative_dir);
  if (!resolved.ok()) return out;
  auto entries = root.ReadDir(*resolved);
  if (!entries.ok()) return out;
  for (const rootfs::DirEntry& e : *entries) {
    if (!e.IsDir()) out.push_back(e.name);
  }
  return out;
}

// Streams one file of the source into the batch, to the same name below the output root
// (mode 0644, missing directories 0755).
errs::Error copyFile(const rootfs::Root& root, const std::string& relative_path, rootfs::BatchWrite& batch) {
  auto resolved = root.ResolveInside(relative_path);
  if (!resolved.ok()) return resolved.error();
  auto file = root.OpenRead(*resolved);
  if (!file.ok()) return file.error();
  rootfs::WriteCount copied = batch.WriteFrom(relative_path, &*file, kFileMode);
  (void)file->Close();
  return copied.err;
}

class migration {
 public:
  migration(const rootfs::Root& root, const std::string& output_dir, FastlaneSummary& summary)
      : root_(root), output_dir_(output_dir), summary_(summary) {}

  // Puts every copied file in place, durably; nothing when nothing was copied.
  errs::Error Finish() {
    if (!batch_) return {};
    if (auto err = batch_->Commit()) return errs::Errorf("failed to write %s: %w", output_dir_, err);
    return {};
  }

  LocaleSummary Locale(const std::string& locale) {
    LocaleSummary ls{.Locale = locale};
    for (const sync::listingTextFile& text : sync::kListingTextFiles) {
      const std::string_view name = text.File;
      const std::string rel = sync::joinRelative({locale, name});
      if (!exists(root_, rel)) continue;
      ls.TextFiles.emplace_back(name);
      ++summary_.TotalFiles;
      copy(rel, "[%s] failed to copy %s: %v", locale, std::string(name));
    }

    for (const std::string& name : filesIn(root_, sync::joinRelative({locale, "changelogs"}))) {
      if (!textx::HasSuffix(name, ".txt")) continue;
      ls.Changelogs.push_back(name);
      ++summary_.TotalFiles;
      copy(sync::joinRelative({locale, "changelogs", name}), "[%s] failed to copy changelog %s: %v", locale, name);
    }
    std::sort(ls.Changelogs.begin(), ls.Changelogs.end());

    if (exists(root_, sync::joinRelative({locale, sync::kImagesDir}))) {
      for (std::string_view type : sync::kScreenshotTypes) {
        for (const std::string& name : filesIn(root_, sync::joinRelative({locale, sync::kImagesDir, type}))) {
          if (!sync::isSupportedImageFile(name)) continue;
          image(locale, sync::joinRelative({sync::kImagesDir, type, name}), ls);
        }
      }
      for (const sync::singleImage& single : sync::kSingleImages) {
        const std::string rel = sync::joinRelative({sync::kImagesDir, single.File});
        if (exists(root_, sync::joinRelative({locale, rel}))) image(locale, rel, ls);
      }
      std::sort(ls.Images.begin(), ls.Images.end());
    }
    return ls;
  }

 private:
  void image(const std::string& locale, const std::string& rel, LocaleSummary& ls) {
    ls.Images.push_back(rel);
    ++summary_.TotalImages;
    copy(sync::joinRelative({locale, rel}), "[%s] failed to copy %s: %v", locale, rel);
  }

  // Copies the file at rel below the source to the same place below the output directory;
  // a failure becomes the warning of the format (locale, name, cause).
  void copy(const std::string& rel, std::string_view warning, const std::string& locale, const std::string& name) {
    if (summary_.DryRun) return;
    if (auto err = copyInto(rel)) {
      summary_.Warnings.push_back(textx::Sprintf(warning, locale, name, err.Message()));
      ++summary_.FailedCopies;
    }
  }

  // The files are written to the output directory as one batch, flushed together at the end.
  errs::Error copyInto(const std::string& rel) {
    if (!batch_) {
      if (!out_) {
        auto opened = rootfs::OpenOrCreate(output_dir_, kDirMode);
        if (!opened.ok()) return opened.error();
        out_ = std::move(opened).value();
      }
      batch_.emplace(*out_);
    }
    return copyFile(root_, rel, *batch_);
  }

  const rootfs::Root& root_;
  const std::string& output_dir_;
  FastlaneSummary& summary_;
  std::optional<rootfs::Root> out_;
  std::optional<rootfs::BatchWrite> batch_;  // after out_: it goes first
};

}  // namespace

jsonx::Value ToJSON(const FastlaneSummary& s) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("source", s.Source);
  if (!s.OutputDir.empty()) v.AppendMember("outputDir", s.OutputDir);
  v.AppendMember("dryRun", s.DryRun);
  v.AppendMember("locales", jsonx::ArrayOf(s.Locales, [](const LocaleSummary& l) {
                   jsonx::Value lv = jsonx::Value::EmptyObject();
                   lv.AppendMember("locale", l.Locale);
                   lv = listOmitEmpty(std::move(lv), "textFiles", l.TextFiles);
                   lv = listOmitEmpty(std::move(lv), "changelogs", l.Changelogs);
                   return listOmitEmpty(std::move(lv), "images", l.Images);
                 }));
  v.AppendMember("totalFiles", s.TotalFiles).AppendMember("totalImages", s.TotalImages);
  return listOmitEmpty(std::move(v), "warnings", s.Warnings);
}

errs::Result<FastlaneSummary> runFastlaneMigration(const std::string& source, const std::string& output_dir,
                                                   bool dry_run,
                                                   const std::optional<std::vector<std::string>>& filter) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    return errs::Errorf("cannot access source directory: %w", errs::NewPathError("stat", source, errno));
  }
  if (!S_ISDIR(st.st_mode)) return errs::Errorf("source is not a directory: %s", source);
  auto root = rootfs::Open(source);
  if (!root.ok()) return errs::Errorf("cannot read source directory: %w", root.error());
  auto entries = root->ReadDir(".");
  if (!entries.ok()) return errs::Errorf("cannot read source directory: %w", entries.error());

  FastlaneSummary summary{.Source = source, .OutputDir = dry_run ? "" : output_dir, .DryRun = dry_run};
  std::vector<std::string> locales;
  for (const rootfs::DirEntry& e : *entries) {
    if (!e.IsDir()) continue;
    if (filter && std::find(filter->begin(), filter->end(), e.name) == filter->end()) continue;
    locales.push_back(e.name);
  }
  if (locales.empty()) {
    summary.Warnings.push_back("no locale directories found in source");
    return summary;
  }
  migration m(*root, output_dir, summary);
  for (const std::string& locale : locales) summary.Locales.push_back(m.Locale(locale));
  if (auto err = m.Finish()) return err;
  return summary;
}

command::CommandPtr FastlaneCommand() {
  auto cmd =
      shared::NewLeaf("migrate fastlane", " --source <path> [--output-dir <path>] [--dry-run] [--locales <list>]",
                      "Import metadata from Fastlane directory structure.");
  cmd->LongHelp = kFastlaneLongHelp;
  flag::FlagSet& fs = *cmd->FlagSet;
  std::string* source = fs.String("source", "", "Path to Fastlane metadata/android/ directory (required)");
  std::string* output_dir = fs.String("output-dir", ".vantor/metadata/", "Output directory for imported metadata");
  bool* dry_run_flag = fs.Bool("dry-run", false, "Preview what would be imported without writing files");
  std::string* locales = fs.String("locales", "", "Comma-separated list of locales to import (default: all)");
  const shared::OutputFlags out = shared::BindOutputFlags(fs);
  cmd->Exec = [source, output_dir, dry_run_flag, locales, out](const ctx::Context& c,
                                                               const std::vector<std::string>&) -> errs::Error {
    const bool dry_run = *dry_run_flag || runctx::IsDryRun(c);
    if (auto err = shared::ValidateOutputFlags(out.Format(), out.IsPretty(), {})) return err;
    if (textx::TrimSpace(*source).empty()) return errs::New("--source is required");
    std::optional<std::vector<std::string>> filter;
    if (!textx::TrimSpace(*locales).empty()) filter = shared::SplitCSV(*locales);
    auto summary = runFastlaneMigration(*source, *output_dir, dry_run, filter);
    if (!summary.ok()) return summary.error();
    if (auto err = shared::PrintOutputContext(c, *summary, out.Format(), out.IsPretty())) return err;
    if (summary->FailedCopies > 0) {
      return errs::Errorf("migrate fastlane: %d file(s) could not be copied", summary->FailedCopies);
    }
    return {};
  };
  return cmd;
}

}  // namespace vantor::cli::migrate
