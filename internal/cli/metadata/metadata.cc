#include "internal/cli/metadata/metadata.h"

#include <algorithm>
#include <map>
#include <utility>

#include "internal/apijson/apijson.h"
#include "internal/cli/leaf/edit.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/progress.h"
#include "internal/cli/shared/usage.h"
#include "internal/cli/sync/layout.h"
#include "internal/cli/sync/legacy.h"
#include "internal/cli/sync/records.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::metadata {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;
// The preview shows the descriptions cut to this many bytes.
constexpr size_t kPreviewBytes = 40;

constexpr const char* kMetadataLongHelp =
    "File-based metadata sync (pull/push/validate).\n"
    "\n"
    "Keeps the text of the store listings as plain files, one directory per locale:\n"
    "\n"
    "  <dir>/\n"
    "    en-US/\n"
    "      title.txt\n"
    "      short_description.txt\n"
    "      full_description.txt\n"
    "      video_url.txt          (only when the listing has a video)\n"
    "    de-DE/\n"
    "      ...\n"
    "\n"
    "pull writes the current listings into the directory, push sends the files to Google Play\n"
    "in one committed edit, and validate checks the lengths offline (title 30, short\n"
    "description 80, full description 4000 characters).";

// Replaces one file of the directory atomically with the text, mode 0644, in the batch.
errs::Error writeMetadataFile(rootfs::BatchWrite& batch, const std::string& relative_path, std::string_view text) {
  if (auto err = batch.Write(relative_path, text, kFileMode)) {
    return errs::Errorf("failed to write %s: %w", relative_path, err);
  }
  return {};
}

// Writes one listing's files below its locale directory.
errs::Error writeLocale(const rootfs::Root& root, rootfs::BatchWrite& batch, const std::string& locale,
                        const jsonx::Value& listing) {
  if (auto err = root.MkdirAll(locale, kDirMode)) {
    return errs::Errorf("failed to create locale directory %s: %w", locale, err);
  }
  for (const auto& [file, key] :
       {std::pair{"title.txt", "title"}, std::pair{"short_description.txt", "shortDescription"},
        std::pair{"full_description.txt", "fullDescription"}}) {
    if (auto err = writeMetadataFile(batch, locale + "/" + file, listing.Get(key).string_value())) return err;
  }
  const std::string video_path = locale + "/video_url.txt";
  const std::string& video = listing.Get("video").string_value();
  if (!textx::TrimSpace(video).empty()) return writeMetadataFile(batch, video_path, video);
  // A video file left from an earlier pull would put back, at the next push, a video that
  // was removed on Play.
  if (auto err = root.Remove(video_path); err && !errs::Is(err, errs::ErrNotExist)) {
    return errs::Errorf("failed to remove %s: %w", video_path, err);
  }
  return {};
}

// The body of a locale's update: its texts, and for each text without a file the one the
// edit holds (current), since an update replaces the whole listing.
jsonx::Value listingBody(const localeListing& l, const sync::listingPayload& current) {
  const sync::listingPayload local{l.Title, l.ShortDescription, l.FullDescription, l.Video};
  return apijson::Encode(sync::desiredListing(local, l.Present, current).apiListing(), {.Name = "Listing"});
}

// Whether the edit's listings are to be read before the updates: for the text a file is
// missing for, and to know whether a locale without a title is new to the store.
bool needsStoreListings(const std::vector<localeListing>& listings) {
  return std::any_of(listings.begin(), listings.end(), [](const localeListing& l) {
    return l.Title.empty() || std::find(l.Present.begin(), l.Present.end(), false) != l.Present.end();
  });
}

errs::Error printResult(const ctx::Context& c, jsonx::Value result, const shared::OutputFlags& out) {
  return shared::PrintOutputContext(c, result.SortKeys(), out.Format(), out.IsPretty());
}

}  // namespace

errs::Error executePull(const ctx::Context& c, const leaf::Play& play, const std::string& dir,
                        const std::vector<std::string>& locales) {
  jsonx::Value::Array listings;
  auto read = [&](const ctx::Context& ec, const std::string& edit_id) -> errs::Error {
    auto answer = leaf::Do(ec, play, leaf::EditCall("androidpublisher.edits.listings.list", play, edit_id));
    if (!answer.ok()) return errs::Errorf("failed to list listings: %w", answer.error());
    listings = answer->Get("listings").items();
    return {};
  };
  // The edit is gone before the first file is written.
  if (auto err = leaf::WithTemporaryEdit(c, play, read, {.KeepOnFailure = true})) return err;
  if (listings.empty()) return errs::Errorf("no listings found for package %s", play.Package);
  for (const jsonx::Value& listing : listings) {
    const std::string& locale = listing.Get("language").string_value();
    if (!wantedLocale(locales, locale)) continue;
    if (auto err = sync::checkRemoteLocale(locale)) return err;
  }

  auto root = rootfs::OpenOrCreate(dir, kDirMode);
  if (!root.ok()) return errs::Errorf("open metadata output directory: %w", root.error());
  int pulled = 0;
  // The files are flushed together once all are written; after a failure the complete ones
  // are still put in place.
  rootfs::BatchWrite batch(*root);
  for (const jsonx::Value& listing : listings) {
    const std::string& locale = listing.Get("language").string_value();
    if (!wantedLocale(locales, locale)) continue;
    if (auto err = writeLocale(*root, batch, locale, listing)) {
      (void)batch.Commit();
      return err;
    }
    ++pulled;
  }
  if (auto err = batch.Commit()) return err;
  shared::Progressf(c, "Pulled %d locales to %s\n", pulled, dir);
  (void)root->Close();
  return {};
}

errs::Error executePush(const ctx::Context& c, const leaf::Play& play, const std::string& dir,
                        const std::vector<std::string>& locales, bool dry_run, bool* unchecked) {
  auto listings = readLocalMetadata(c, dir, locales);
  if (!listings.ok()) return listings.error();
  if (listings->empty()) return errs::Errorf("no metadata files found in %s", dir);
  if (dry_run) {
    // No edit is made, so whether the store has a listing for a locale without a title is
    // not known here.
    std::vector<std::string> untitled;
    for (const localeListing& l : *listings) {
      if (l.Title.empty()) untitled.push_back(l.Locale);
    }
    if (!untitled.empty()) shared::Progress(c, sync::uncheckedNewListingsNotice(untitled));
    if (unchecked) *unchecked = !untitled.empty();
    for (const localeListing& l : *listings) {
      shared::Progressf(c, "[DRY RUN] Would update %s: title=%s, short_description=%s, full_description=%s\n", l.Locale,
                        sync::previewListingText(l.Title, l.Present[0]),
                        sync::previewListingText(l.ShortDescription, l.Present[1], kPreviewBytes),
                        sync::previewListingText(l.FullDescription, l.Present[2], kPreviewBytes));
    }
    shared::Progressf(c, "[DRY RUN] Would push %d locales (no changes made)\n", listings->size());
    return {};
  }
  auto update_all = [&](const ctx::Context& ec, const std::string& edit_id) -> errs::Error {
    std::map<std::string, sync::listingPayload> current;
    if (needsStoreListings(*listings)) {
      auto answer = leaf::Do(ec, play, leaf::EditCall("androidpublisher.edits.listings.list", play, edit_id));
      if (!answer.ok()) return errs::Errorf("failed to list listings: %w", answer.error());
      current = sync::listingPayloadsByLanguage(answer->Get("listings").items());
    }
    // Every locale is checked before the first update is sent.
    for (const localeListing& l : *listings) {
      if (auto err = sync::checkNewListingTitle(l.Locale, pathx::Join({dir, l.Locale, sync::kTitleFile}), l.Present[0],
                                                l.Title, current.contains(l.Locale))) {
        return err;
      }
    }
    for (const localeListing& l : *listings) {
      auto updated = leaf::Do(ec, play,
                              leaf::EditCall("androidpublisher.edits.listings.update", play, edit_id)
                                  .Path("language", l.Locale)
                                  .Body(listingBody(l, current[l.Locale])));
      if (!updated.ok()) return errs::Errorf("failed to update listing for %s: %w", l.Locale, updated.error());
    }
    return {};
  };
  auto edit = leaf::RunOwnEdit(c, play, update_all,
                               {.Validate = false, .Progress = false, .CommitFailure = "failed to commit edit"});
  if (!edit.ok()) return edit.error();
  shared::Progressf(c, "Pushed %d locales\n", listings->size());
  return {};
}

command::CommandPtr PullCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "metadata pull",
                     .ShortUsage = "vantor metadata pull --package <name> --dir <path> [--locales en-US,ja-JP]",
                     .ShortHelp = "Pull store listing metadata into local files."});
  std::string* dir = l.Flags->String("dir", "", "Output directory for metadata files (required)");
  std::string* locales =
      l.Flags->String("locales", "", "Comma-separated list of locales to pull (optional, pulls all if omitted)");
  return leaf::Handle(cmd, l, [l = l, dir, locales](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("dir", dir)})) return err;
    const std::string target = textx::TrimSpace(*dir);
    const std::vector<std::string> wanted_locales = shared::SplitCSV(*locales);
    if (auto err = leaf::WithBound(c, play->Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) {
          return executePull(bc, *play, target, wanted_locales);
        })) {
      return err;
    }
    return printResult(
        c, jsonx::Value::EmptyObject().Set("dir", target).Set("package", play->Package).Set("status", "pulled"),
        l.Output);
  });
}

command::CommandPtr PushCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "metadata push",
                     .ShortUsage = "vantor metadata push --package <name> --dir <path> [--locales en-US] [--confirm] "
                                   "[--dry-run]",
                     .ShortHelp = "Push local metadata files to Google Play."});
  std::string* dir = l.Flags->String("dir", "", "Metadata directory to read from (required)");
  std::string* locales =
      l.Flags->String("locales", "", "Comma-separated list of locales to push (optional, pushes all if omitted)");
  bool* confirm = l.Flags->Bool("confirm", false, "Confirm push (required for safety)");
  bool* dry_run_flag = l.Flags->Bool("dry-run", false, "Show what would be updated without calling API");
  return leaf::Handle(cmd, l, [l = l, dir, locales, confirm, dry_run_flag](const ctx::Context& c) -> errs::Error {
    const bool dry_run = *dry_run_flag || runctx::IsDryRun(c);
    if (!dry_run && !*confirm) return errs::New("--confirm is required (or use --dry-run to preview)");
    auto play = leaf::OpenPlay(c, *l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("dir", dir)})) return err;
    const std::string source = textx::TrimSpace(*dir);
    const std::vector<std::string> wanted_locales = shared::SplitCSV(*locales);
    bool unchecked = false;
    if (auto err = leaf::WithBound(c, play->Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) {
          return executePush(bc, *play, source, wanted_locales, dry_run, &unchecked);
        })) {
      return err;
    }
    // A dry run that could not make every check of the real run reports no push, only that
    // it was a preview.
    if (auto err = printResult(c,
                               jsonx::Value::EmptyObject()
                                   .Set("dir", source)
                                   .Set("dryRun", dry_run)
                                   .Set("package", play->Package)
                                   .Set("status", unchecked ? "dry-run" : "pushed"),
                               l.Output)) {
      return err;
    }
    if (!dry_run) shared::SuggestGitHubStar(c);
    return {};
  });
}

command::CommandPtr ValidateCommand() {
  auto cmd = shared::NewLeaf("metadata validate", " --dir <path>", "Validate metadata files offline.");
  std::string* dir = cmd->FlagSet->String("dir", "", "Metadata directory to validate (required)");
  const shared::OutputFlags out =
      shared::BindOutputFlags(*cmd->FlagSet, "json", "Output format: json (default), table, markdown");
  cmd->Exec = [dir, out](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(out.Format(), out.IsPretty(), {})) return err;
    if (auto err = leaf::CheckRequired({leaf::Text("dir", dir)})) return err;
    auto result = validateMetadata(c, textx::TrimSpace(*dir));
    if (!result.ok()) return result.error();
    if (auto err = shared::PrintOutputContext(c, *result, out.Format(), out.IsPretty())) return err;
    if (!result->Valid) return errs::Errorf("metadata validation failed: %d error(s) found", result->ErrorCount);
    return {};
  };
  return cmd;
}

command::CommandPtr MetadataCommand() {
  return shared::NewGroup({.Name = "metadata",
                           .ShortUsage = "vantor metadata <subcommand> [flags]",
                           .LongHelp = kMetadataLongHelp,
                           .Subcommands = {PullCommand(), PushCommand(), ValidateCommand()}});
}

}  // namespace vantor::cli::metadata
