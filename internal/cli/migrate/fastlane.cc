#include "internal/cli/migrate/fastlane.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include "internal/cli/shared/args.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/progress.h"
#include "internal/cli/sync/layout.h"
#include "internal/cli/sync/legacy.h"
#include "internal/cli/sync/scan.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/validation/listing_graphics.h"
#include "internal/validation/listing_text.h"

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

// The entries of a directory of the source, its links followed when they stay inside it;
// nothing when it cannot be listed.
errs::Result<std::vector<rootfs::DirEntry>> entriesOf(const rootfs::Root& root, const std::string& relative_dir) {
  auto resolved = root.ResolveInside(relative_dir);
  if (!resolved.ok()) return resolved.error();
  return root.ReadDir(*resolved);
}

// Streams one file of the source into the batch, to the same name below the output root
// (mode 0644, missing directories 0755); the copy stops between two pieces once c ends.
errs::Error copyFile(const ctx::Context& c, const rootfs::Root& root, const std::string& relative_path,
                     rootfs::BatchWrite& batch) {
  auto resolved = root.ResolveInside(relative_path);
  if (!resolved.ok()) return resolved.error();
  auto file = root.OpenRead(*resolved);
  if (!file.ok()) return file.error();
  rootfs::ContextReader in(c, &*file);
  rootfs::WriteCount copied = batch.WriteFrom(relative_path, &in, kFileMode);
  (void)file->Close();
  return copied.err;
}

class migration {
 public:
  migration(const ctx::Context& c, const rootfs::Root& root, const std::string& output_dir, FastlaneSummary& summary)
      : c_(c), root_(root), output_dir_(output_dir), summary_(summary) {}

  // Puts every copied file in place, durably; nothing when nothing was copied. A run that was
  // interrupted puts nothing in place and fails with the context's failure. A signal that
  // arrives while the files are put in place lets that finish whole (a half-placed import
  // would be worse), and the run still fails: a run a signal reached reports no success.
  errs::Error Finish() {
    if (auto err = c_.Err()) return err;
    if (!batch_) return {};
    if (auto err = batch_->Commit()) return errs::Errorf("failed to write %s: %w", output_dir_, err);
    if (auto err = rootfs::CheckPiece(c_)) {
      return errs::Errorf("interrupted once every file was in place in %s: %w", output_dir_, err);
    }
    return {};
  }

  LocaleSummary Locale(const std::string& locale) {
    LocaleSummary ls{.Locale = locale};
    auto entries = root_.ReadDir(locale);
    if (!entries.ok()) {
      skip(locale, "", textx::Sprintf("cannot be read: %v", entries.error().Message()));
      return ls;
    }
    for (const rootfs::DirEntry& e : *entries) {
      if (leadsNowhere(locale, e)) continue;
      const bool text = std::any_of(std::begin(sync::kListingTextFiles), std::end(sync::kListingTextFiles),
                                    [&](const sync::listingTextFile& t) { return t.File == e.name; });
      if (!text && e.name != "changelogs" && e.name != sync::kImagesDir) {
        skip(locale, e.name, "not part of the layout");
      }
    }

    for (const sync::listingTextFile& text : sync::kListingTextFiles) {
      const std::string name(text.File);
      const std::string rel = sync::joinRelative({locale, name});
      if (!exists(root_, rel) || refused(locale, name, "[%s] failed to copy %s: %v", name)) continue;
      ls.TextFiles.push_back(name);
      ++summary_.TotalFiles;
      checkText(locale, name);
      copy(rel, "[%s] failed to copy %s: %v", locale, name);
    }

    for (const rootfs::DirEntry& e : listing(locale, "changelogs")) {
      const std::string rel = sync::joinRelative({"changelogs", e.name});
      if (leadsNowhere(locale, e, rel)) continue;
      if (e.IsDir()) {
        skip(locale, rel, "a folder is not copied");
        continue;
      }
      if (!textx::HasSuffix(e.name, ".txt")) {
        skip(locale, rel, "not a .txt file");
        continue;
      }
      if (e.IsSymlink() && refused(locale, rel, "[%s] failed to copy changelog %s: %v", e.name)) continue;
      ls.Changelogs.push_back(e.name);
      ++summary_.TotalFiles;
      copy(sync::joinRelative({locale, rel}), "[%s] failed to copy changelog %s: %v", locale, e.name);
    }
    std::sort(ls.Changelogs.begin(), ls.Changelogs.end());

    images(locale, ls);
    std::sort(ls.Images.begin(), ls.Images.end());
    return ls;
  }

  // The warning lines of the entries that were not copied.
  std::vector<std::string> Skipped() && { return std::move(skipped_); }

 private:
  // The entries of <locale>/<dir> when it is there; one that is there but cannot be listed is
  // skipped with a warning.
  std::vector<rootfs::DirEntry> listing(const std::string& locale, std::string_view dir) {
    const std::string rel = sync::joinRelative({locale, dir});
    if (!exists(root_, rel)) return {};
    auto entries = entriesOf(root_, rel);
    if (!entries.ok()) {
      skip(locale, std::string(dir), textx::Sprintf("cannot be read: %v", entries.error().Message()));
      return {};
    }
    return std::move(entries).value();
  }

  void images(const std::string& locale, LocaleSummary& ls) {
    // The single images by type; a type with two files (featureGraphic.png and .jpg) gets none.
    std::map<std::string_view, std::vector<std::string>> singles;
    for (const rootfs::DirEntry& e : listing(locale, sync::kImagesDir)) {
      const std::string rel = sync::joinRelative({sync::kImagesDir, e.name});
      if (leadsNowhere(locale, e, rel)) continue;
      if (sync::isScreenshotType(e.name)) {
        for (const rootfs::DirEntry& shot : listing(locale, rel)) {
          const std::string shot_rel = sync::joinRelative({rel, shot.name});
          if (shot.IsDir()) {
            skip(locale, shot_rel, "a folder is not copied");
          } else if (!sync::isSupportedImageFile(shot.name)) {
            skip(locale, shot_rel, "not a PNG, JPEG or WebP image");
          } else if (!leadsNowhere(locale, shot, shot_rel) &&
                     !(shot.IsSymlink() && refused(locale, shot_rel, "[%s] failed to copy %s: %v", shot_rel))) {
            image(locale, shot_rel, e.name, ls);
          }
        }
        continue;
      }
      // An icon that is not PNG would only be refused by every command that sends the tree.
      const std::string_view type = e.IsDir() || !validation::ListingGraphicFormatTaken(e.name)
                                        ? std::string_view()
                                        : validation::ListingGraphicType(e.name);
      if (!type.empty()) {
        if (!(e.IsSymlink() && refused(locale, rel, "[%s] failed to copy %s: %v", rel))) singles[type].push_back(rel);
        continue;
      }
      skip(locale, rel, e.IsDir() ? "not an image folder the layout knows" : "not an image the layout knows");
    }
    for (const auto& [type, files] : singles) {
      if (files.size() == 1) {
        image(locale, files.front(), type, ls);
        continue;
      }
      skip(locale, textx::Join(files, " and "), textx::Sprintf("%d files for the %s; keep one", files.size(), type));
    }
  }

  // Whether the entry is a link whose target does not exist; such a link is skipped with a
  // warning.
  bool leadsNowhere(const std::string& locale, const rootfs::DirEntry& e, const std::string& rel = "") {
    const std::string name = rel.empty() ? e.name : rel;
    if (!e.IsSymlink() || exists(root_, sync::joinRelative({locale, name}))) return false;
    skip(locale, name, "a link that leads nowhere");
    return true;
  }

  // Whether rel (below the locale) is a link that the source refuses to follow, leading out of
  // it. Such a file is never copied, so it is neither listed nor counted; its refusal is the
  // warning of the format (locale, name, cause) and a failed copy, in a dry run too.
  bool refused(const std::string& locale, const std::string& rel, std::string_view warning, const std::string& name) {
    auto resolved = root_.ResolveInside(sync::joinRelative({locale, rel}));
    if (resolved.ok() || !errs::Is(resolved.error(), rootfs::ErrSymlink)) return false;
    summary_.Warnings.push_back(textx::Sprintf(warning, locale, name, resolved.error().Message()));
    ++summary_.FailedCopies;
    return true;
  }

  // Warns for a listing text that is not UTF-8: it is copied as it is, but every command that
  // sends it refuses it.
  void checkText(const std::string& locale, const std::string& name) {
    auto content = sync::readLegacyFile(root_, sync::joinRelative({locale, name}));
    if (!content.ok()) return;  // the copy names the failure
    if (auto text = validation::DecodeListingText(*content); !text.ok()) {
      summary_.Warnings.push_back(textx::Sprintf("[%s] %s is %v", locale, name, text.error().Message()));
    }
  }

  void skip(const std::string& locale, const std::string& rel, const std::string& why) {
    skipped_.push_back(rel.empty() ? textx::Sprintf("[%s] skipped: %s", locale, why)
                                   : textx::Sprintf("[%s] skipped %s: %s", locale, rel, why));
  }

  // Warns for an image whose bytes the tree's image rules refuse (an error page saved as
  // 1.png, JPEG bytes in icon.png): it is copied as it is, but every command that sends it
  // refuses it.
  void checkImage(const std::string& locale, const std::string& rel, std::string_view type) {
    auto resolved = root_.ResolveInside(sync::joinRelative({locale, rel}));
    if (!resolved.ok()) return;  // the copy names the failure
    auto file = root_.OpenRead(*resolved);
    if (!file.ok()) return;
    if (auto sent = sync::checkImageFile(file->Fd(), type, rel); !sent.ok()) {
      summary_.Warnings.push_back(textx::Sprintf("[%s] %v", locale, sent.error().Message()));
    }
    (void)file->Close();  // read only
  }

  void image(const std::string& locale, const std::string& rel, std::string_view type, LocaleSummary& ls) {
    ls.Images.push_back(rel);
    ++summary_.TotalImages;
    checkImage(locale, rel, type);
    copy(sync::joinRelative({locale, rel}), "[%s] failed to copy %s: %v", locale, rel);
  }

  // Copies the file at rel below the source to the same place below the output directory;
  // a failure becomes the warning of the format (locale, name, cause). A dry run copies
  // nothing but meets what the copy would meet, with the same warning.
  void copy(const std::string& rel, std::string_view warning, const std::string& locale, const std::string& name) {
    if (c_.Done()) return;
    if (auto err = summary_.DryRun ? checkInto(rel) : copyInto(rel)) {
      if (c_.Done()) return;  // interrupted: not a failure of this file; Finish reports it
      summary_.Warnings.push_back(textx::Sprintf(warning, locale, name, err.Message()));
      ++summary_.FailedCopies;
    }
  }

  // What writing rel below the output directory would meet, checked without writing: the
  // directory made as the real run makes it, then the file's place in it.
  errs::Error checkInto(const std::string& rel) const {
    if (auto err = rootfs::CheckOpenOrCreate(output_dir_)) return err;
    return rootfs::CheckAtomicWriteFile(pathx::Join({output_dir_, rel}));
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
    return copyFile(c_, root_, rel, *batch_);
  }

  const ctx::Context& c_;
  const rootfs::Root& root_;
  const std::string& output_dir_;
  FastlaneSummary& summary_;
  std::optional<rootfs::Root> out_;
  std::optional<rootfs::BatchWrite> batch_;  // after out_: it goes first
  std::vector<std::string> skipped_;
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

errs::Result<FastlaneSummary> runFastlaneMigration(const ctx::Context& c, const std::string& source,
                                                   const std::string& output_dir, bool dry_run,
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
    // What --locales leaves out is not taken on purpose; anything else is accounted for.
    if (filter && std::find(filter->begin(), filter->end(), e.name) == filter->end()) continue;
    if (e.IsDir()) {
      locales.push_back(e.name);
    } else if (e.IsSymlink()) {
      summary.Skipped.push_back(textx::Sprintf("skipped %s: a link is not followed as a locale", e.name));
    } else {
      summary.Skipped.push_back(textx::Sprintf("skipped %s: not a locale directory", e.name));
    }
  }
  if (locales.empty()) {
    summary.Warnings.push_back("no locale directories found in source");
    return summary;
  }
  migration m(c, *root, output_dir, summary);
  for (const std::string& locale : locales) {
    if (c.Done()) break;
    summary.Locales.push_back(m.Locale(locale));
  }
  if (auto err = m.Finish()) return err;
  for (std::string& line : std::move(m).Skipped()) summary.Skipped.push_back(std::move(line));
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
    auto summary = runFastlaneMigration(c, *source, *output_dir, dry_run, filter);
    if (!summary.ok()) return summary.error();
    for (const std::string& line : summary->Skipped) shared::Progressf(c, "Warning: %s\n", line);
    if (auto err = shared::PrintOutputContext(c, *summary, out.Format(), out.IsPretty())) return err;
    if (summary->FailedCopies > 0) {
      return errs::Errorf("migrate fastlane: %d file(s) could not be copied", summary->FailedCopies);
    }
    return {};
  };
  return cmd;
}

}  // namespace vantor::cli::migrate
