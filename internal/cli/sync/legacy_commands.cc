#include "internal/cli/sync/legacy_commands.h"
#include "internal/cli/shared/progress.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "internal/apijson/apijson.h"
#include "internal/cli/leaf/edit.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/sync/layout.h"
#include "internal/cli/sync/legacy.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/actionable.h"
#include "internal/pathx/path.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::sync {

namespace {

constexpr mode_t kDirMode = 0755;
constexpr const char* kTemporaryEditNote = "Note: Used temporary edit (deleted automatically)\n";
constexpr const char* kOptionalEditHelp = "Edit ID (optional, creates temporary edit if not provided)";

// The image types export-images asks for, in its order.
constexpr std::string_view kExportImageTypes[] = {
    "featureGraphic",     "icon",     "phoneScreenshots", "promoGraphic",    "sevenInchScreenshots",
    "tenInchScreenshots", "tvBanner", "tvScreenshots",    "wearScreenshots",
};

bool isTemporaryEdit(const std::string& edit) { return textx::TrimSpace(edit).empty(); }

// The flags every legacy command has: --package, --edit and --dir.
struct legacyLeaf {
  command::CommandPtr cmd;
  std::string* package;
  std::string* edit;
  std::string* dir;
};

legacyLeaf newLegacyLeaf(const std::string& path, const std::string& usage_tail, const std::string& short_help,
                         const std::string& edit_help, const std::string& dir_help) {
  auto cmd = shared::NewLeaf(path, usage_tail, short_help);
  flag::FlagSet& fs = *cmd->FlagSet;
  std::string* package = fs.String("package", "", "Package name (applicationId)");
  std::string* edit = fs.String("edit", "", edit_help);
  std::string* dir = fs.String("dir", "./metadata", dir_help);
  return {cmd, package, edit, dir};
}

command::CommandPtr withHandler(command::CommandPtr cmd, std::function<errs::Error(const ctx::Context&)> handler) {
  cmd->Exec = [handler = std::move(handler)](const ctx::Context& c, const std::vector<std::string>&) {
    return handler(c);
  };
  return cmd;
}

// Runs read in the --edit edit or a temporary one, under the request bound; the temporary
// edit is deleted however read ends.
errs::Error inEdit(const ctx::Context& c, const leaf::Play& play, const std::string& edit, const leaf::EditWork& read) {
  return leaf::WithBound(c, play.Cfg(), leaf::Bound::kRequest,
                         [&](const ctx::Context& bc) { return leaf::WithEdit(bc, play, edit, read); });
}

errs::Result<std::vector<jsonx::Value>> listListings(const ctx::Context& c, const leaf::Play& play,
                                                     const std::string& edit_id) {
  auto answer = leaf::Do(c, play, leaf::EditCall("androidpublisher.edits.listings.list", play, edit_id));
  if (!answer.ok()) return errs::Errorf("failed to list listings: %w", answer.error());
  return answer->Get("listings").items();
}

// The metadata tree on dir; failures "<message>: %w".
errs::Result<localeTree> openInputTree(const std::string& dir, const char* message) {
  auto tree = openLocaleTree(dir);
  if (!tree.ok()) return errs::Errorf("%s: %w", message, tree.error());
  return tree;
}

// What an import command works with: the Play service, the --edit and --dir values, the tree
// opened on --dir with its locale directories, and whether this is a dry run.
struct importRun {
  leaf::Play Play;
  std::string Edit;
  std::string Dir;
  localeTree Tree;
  bool DryRun = false;
};

// A command with --package, --edit (required), --dir and --dry-run: the dry run settled,
// --edit checked before anything is loaded, the service and package, and the tree on --dir
// ("failed to read input directory: %w") opened before work runs.
struct importLeaf {
  legacyLeaf l;
  bool* dry_run;
};
importLeaf newImportLeaf(const std::string& path, const std::string& usage_tail, const std::string& short_help,
                         const std::string& dir_help) {
  legacyLeaf l = newLegacyLeaf(path, usage_tail, short_help, "Edit ID (required)", dir_help);
  return {l, l.cmd->FlagSet->Bool("dry-run", false, "Show what would be imported without making changes")};
}
command::CommandPtr withImport(const importLeaf& il, std::function<errs::Error(const ctx::Context&, importRun&)> work) {
  return withHandler(il.l.cmd, [l = il.l, dry_run = il.dry_run, work](const ctx::Context& c) -> errs::Error {
    const bool dry = *dry_run || runctx::IsDryRun(c);
    if (auto err = leaf::CheckRequired({leaf::Text("edit", l.edit)})) return err;
    auto play = leaf::OpenPlay(c, *l.package);
    if (!play.ok()) return play.error();
    auto tree = openInputTree(*l.dir, "failed to read input directory");
    if (!tree.ok()) return tree.error();
    importRun run{std::move(play).value(), *l.edit, *l.dir, std::move(tree).value(), dry};
    return work(c, run);
  });
}

// The texts of a command that works on the listings of an edit.
struct listingsDef {
  std::string Path;
  std::string UsageTail;
  std::string ShortHelp;
  std::string DirHelp;
  std::string FormatHelp;
};

// What such a command works with: the edit's listings as the API returned them, and its flags.
struct listingsRun {
  std::vector<jsonx::Value> Listings;
  std::string Dir;
  listingFormat Format = listingFormat::kFastlane;
  bool TemporaryEdit = false;
};

// A command with --package, --edit (optional), --dir and --format that lists the listings of
// the edit (read first) or of a temporary one (deleted however the command ends), under the
// request bound, and hands them to work.
command::CommandPtr listingsCommand(const listingsDef& def,
                                    std::function<errs::Error(const ctx::Context&, const listingsRun&)> work) {
  auto [cmd, package, edit, dir] =
      newLegacyLeaf(def.Path, def.UsageTail, def.ShortHelp, kOptionalEditHelp, def.DirHelp);
  std::string* format = cmd->FlagSet->String("format", "fastlane", def.FormatHelp);
  return withHandler(cmd, [package = package, edit = edit, dir = dir, format, work](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *package);
    if (!play.ok()) return play.error();
    return inEdit(c, *play, *edit, [&](const ctx::Context& ec, const std::string& edit_id) -> errs::Error {
      auto listings = listListings(ec, *play, edit_id);
      if (!listings.ok()) return listings.error();
      return work(ec, {std::move(listings).value(), *dir, parseListingFormat(*format), isTemporaryEdit(*edit)});
    });
  });
}

// The lines of diff-listings: the locales only on Play, those only in the tree, then the
// changes of those on both sides; "No differences found" when there is none.
std::string diffListings(const std::map<std::string, jsonx::Value>& remote,
                         const std::map<std::string, jsonx::Value>& local) {
  std::string out;
  for (const auto& [locale, listing] : remote) {
    if (!local.contains(locale)) out += textx::Sprintf("- %s (only in remote)\n", locale);
  }
  for (const auto& [locale, listing] : local) {
    if (!remote.contains(locale)) out += textx::Sprintf("+ %s (only in local)\n", locale);
  }
  for (const auto& [locale, l] : local) {
    auto r = remote.find(locale);
    if (r == remote.end()) continue;
    auto field = [&](const jsonx::Value& v, const char* key) -> const std::string& {
      return v.Get(key).string_value();
    };
    std::vector<std::string> changes;
    if (field(r->second, "title") != field(l, "title")) {
      changes.push_back(
          textx::Sprintf("title: %q -> %q", truncate(field(r->second, "title"), 20), truncate(field(l, "title"), 20)));
    }
    if (field(r->second, "shortDescription") != field(l, "shortDescription")) {
      changes.push_back("short_description changed");
    }
    if (field(r->second, "fullDescription") != field(l, "fullDescription")) {
      changes.push_back("full_description changed");
    }
    if (field(r->second, "video") != field(l, "video")) {
      changes.push_back(textx::Sprintf("video: %q -> %q", field(r->second, "video"), field(l, "video")));
    }
    if (!changes.empty()) out += textx::Sprintf("~ %s: %s\n", locale, textx::Join(changes, ", "));
  }
  return out.empty() ? "No differences found\n" : out;
}

// The output directory of an export, opened (made when missing); in a dry run, which opens
// and makes nothing, none once the checks that opening it would fail on pass.
errs::Result<std::optional<rootfs::Root>> openExportDir(const ctx::Context& c, const std::string& dir) {
  if (runctx::IsDryRun(c)) {
    if (auto err = rootfs::CheckOpenOrCreate(dir)) return errs::Errorf("failed to open output directory: %w", err);
    return std::optional<rootfs::Root>();
  }
  auto root = rootfs::OpenOrCreate(dir, kDirMode);
  if (!root.ok()) return errs::Errorf("failed to open output directory: %w", root.error());
  return std::optional<rootfs::Root>(std::move(root).value());
}

}  // namespace

errs::Error uploadImage(const ctx::Context& c, const leaf::Play& play, const std::string& edit_id,
                        const std::string& locale, std::string_view image_type, const rootfs::Root& root,
                        const std::string& relative_path, const std::string& display_path) {
  auto file = openLegacyFile(root, relative_path);
  if (!file.ok()) {
    return errkind::WrapActionable("failed to open image file", file.error(),
                                   "Check that the file exists and is readable.");
  }
  if (file->Size() == 0) return errs::Errorf("image file is empty: %s", display_path);
  auto content_type = checkImageFile(file->Fd(), image_type, display_path);
  if (!content_type.ok()) return content_type.error();
  auto answer = play.API().Upload(
      c,
      leaf::EditCall("androidpublisher.edits.images.upload", play, edit_id)
          .Path("language", locale)
          .Path("imageType", std::string(image_type)),
      googleapi::Media{.Path = display_path,
                       .Length = file->Size(),
                       .ContentType = *content_type,
                       .Fd = file->Fd(),
                       .WholeFile = true});
  (void)file->Close();
  if (!answer.ok()) return googleapi::WrapGoogleAPIError("failed to upload image", answer.error());
  return {};
}

command::CommandPtr ExportListingsCommand() {
  return listingsCommand({"sync export-listings", " --package <name> --dir <path> [--edit <id>]",
                          "Export store listings to local directory.", "Output directory for metadata",
                          "Output format: fastlane (default), json"},
                         [](const ctx::Context& c, const listingsRun& run) -> errs::Error {
                           // As returned: the name printed for a listing is the name of its directory.
                           for (const jsonx::Value& listing : run.Listings) {
                             if (auto err = checkRemoteLocale(listing.Get("language").string_value())) return err;
                           }
                           auto root = openExportDir(c, run.Dir);
                           if (!root.ok()) return root.error();
                           if (!*root) {
                             // Nothing is written: each file is named with what would happen to
                             // it, and what the real run would refuse is refused.
                             if (auto err = exportListings(exportFiles(c, run.Dir), run.Format, run.Listings))
                               return err;
                             shared::Progressf(c, "[DRY RUN] Would export %d listings to %s. No changes were made.\n",
                                               run.Listings.size(), run.Dir);
                             return {};
                           }
                           if (auto err = exportListingsToRoot(**root, run.Format, run.Listings)) return err;
                           for (const jsonx::Value& listing : run.Listings) {
                             shared::Progressf(c, "Exported: %s\n", listing.Get("language").string_value());
                           }
                           if (run.TemporaryEdit) shared::Progressf(c, kTemporaryEditNote);
                           shared::Progressf(c, "Exported %d listings to %s\n", run.Listings.size(), run.Dir);
                           return {};
                         });
}

command::CommandPtr ImportListingsCommand() {
  importLeaf il = newImportLeaf("sync import-listings", " --package <name> --edit <id> --dir <path> [--dry-run]",
                                "Import store listings from local directory.", "Input directory with metadata");
  std::string* format = il.l.cmd->FlagSet->String("format", "fastlane", "Input format: fastlane (default), json");
  return withImport(il, [format](const ctx::Context& c, importRun& run) -> errs::Error {
    return leaf::WithBound(c, run.Play.Cfg(), leaf::Bound::kRequest, [&](const ctx::Context& bc) -> errs::Error {
      std::vector<refusedFile> refused;
      auto listings = readImportListingsNotingRefused(run.Tree.root, parseListingFormat(*format), &refused);
      if (!listings.ok()) return listings.error();
      // Such a file leaves its field empty as an unreadable one does, but the user is told why.
      for (const refusedFile& file : refused) {
        shared::Progressf(bc, "Warning: skipped %s: %v\n", pathx::Join(run.Dir, file.Path), file.Err.Message());
      }
      // An update replaces the whole listing: a text the tree has no file for is sent as the
      // edit holds it, read once for all locales when some text is left out. A locale without
      // a title is sent only when the store has a listing for it; a dry run reads the edit's
      // listings for that check alone.
      std::map<std::string, listingPayload> current;
      const bool keeps_some = std::any_of(listings->begin(), listings->end(), [](const localeListing& l) {
        return l.Present && std::find(l.Present->begin(), l.Present->end(), false) != l.Present->end();
      });
      const bool lacks_title = std::any_of(listings->begin(), listings->end(), [](const localeListing& l) {
        return l.Listing.Get("title").string_value().empty();
      });
      if ((keeps_some && !run.DryRun) || lacks_title) {
        auto remote = listListings(bc, run.Play, run.Edit);
        if (!remote.ok()) {
          if (errs::Error stop = leaf::CheckEditAfter(bc, run.Play, run.Edit, remote.error())) return stop;
          return remote.error();
        }
        current = listingPayloadsByLanguage(*remote);
      }
      // Every locale is checked before the first update is sent.
      for (const localeListing& l : *listings) {
        if (!l.Present) {
          // listing.json is sent as it is, its title too.
          if (l.Listing.Get("title").string_value().empty() && !current.contains(l.Locale)) {
            return newListingWithoutTitle(
                l.Locale, textx::Sprintf("%s has none", pathx::Join({run.Dir, l.Locale, "listing.json"})));
          }
          continue;
        }
        if (auto err = checkNewListingTitle(l.Locale, pathx::Join({run.Dir, l.Locale, kTitleFile}), (*l.Present)[0],
                                            l.Listing.Get("title").string_value(), current.contains(l.Locale))) {
          return err;
        }
      }
      for (const localeListing& l : *listings) {
        if (run.DryRun) {
          // listing.json is sent as it is: a text it lacks is cleared. The other texts that
          // are sent empty are named, as the plan names its cleared fields.
          std::string clears;
          for (size_t i = 1; i < std::size(kListingFields); ++i) {
            const std::string_view name = kListingFields[i].Name;
            if ((!l.Present || (*l.Present)[i]) && l.Listing.Get(name).string_value().empty()) {
              clears += (clears.empty() ? "; clears " : ", ") + std::string(name);
            }
          }
          shared::Progressf(
              bc, "Would import: %s (title: %s%s)\n", l.Locale,
              previewListingText(l.Listing.Get("title").string_value(), !l.Present || (*l.Present)[0], 30), clears);
          continue;
        }
        // listing.json is sent as it is.
        const jsonx::Value body =
            l.Present ? desiredListing(listingPayloadFromAPI(l.Listing), *l.Present, current[l.Locale]).apiListing()
                      : l.Listing;
        auto updated = leaf::Do(bc, run.Play,
                                leaf::EditCall("androidpublisher.edits.listings.update", run.Play, run.Edit)
                                    .Path("language", l.Locale)
                                    .Body(apijson::Encode(body, {.Name = "Listing"})));
        if (!updated.ok()) {
          if (errs::Error stop = leaf::CheckEditAfter(bc, run.Play, run.Edit, updated.error())) return stop;
          return errs::Errorf("failed to update listing for %s: %w", l.Locale, updated.error());
        }
        shared::Progressf(bc, "Imported: %s\n", l.Locale);
      }
      shared::Progressf(bc, run.DryRun ? "Dry run: would import %d listings\n" : "Imported %d listings\n",
                        listings->size());
      return {};
    });
  });
}

command::CommandPtr ExportImagesCommand() {
  auto [cmd, package, edit, dir] =
      newLegacyLeaf("sync export-images", " --package <name> --dir <path> [--edit <id>] [--locale <lang>]",
                    "Export listing images to local directory.", kOptionalEditHelp, "Output directory for images");
  std::string* locale_flag =
      cmd->FlagSet->String("locale", "", "Specific locale to export (optional, exports all if not specified)");
  return withHandler(cmd, [package = package, edit = edit, dir = dir, locale_flag](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *package);
    if (!play.ok()) return play.error();
    return inEdit(c, *play, *edit, [&](const ctx::Context& ec, const std::string& edit_id) -> errs::Error {
      std::vector<std::string> locales;
      if (!textx::TrimSpace(*locale_flag).empty()) {
        locales.push_back(*locale_flag);
      } else {
        auto listings = listListings(ec, *play, edit_id);
        if (!listings.ok()) return listings.error();
        for (const jsonx::Value& l : *listings) locales.push_back(l.Get("language").string_value());
      }
      for (const std::string& locale : locales) {
        if (auto err = checkRemoteLocale(locale)) return err;
      }
      // A dry run opens and creates nothing: each file is named with what would happen to it.
      const bool dry_run = runctx::IsDryRun(ec);
      auto opened = openExportDir(ec, *dir);
      if (!opened.ok()) return opened.error();
      std::optional<rootfs::Root> root = std::move(opened).value();
      size_t total = 0;
      int failed_lists = 0;
      // The metadata files are flushed together once all are written; after a failure the
      // complete ones are still put in place.
      std::optional<rootfs::BatchWrite> batch;
      if (root) batch.emplace(*root);
      const exportFiles out = root ? exportFiles(*root, *batch) : exportFiles(ec, *dir);
      auto finish = [&batch](errs::Error err) {
        errs::Error committed = batch ? batch->Commit() : errs::Error();
        return err ? err : committed;
      };
      for (const std::string& locale : locales) {
        for (std::string_view type : kExportImageTypes) {
          auto answer = leaf::Do(ec, *play,
                                 leaf::EditCall("androidpublisher.edits.images.list", *play, edit_id)
                                     .Path("language", locale)
                                     .Path("imageType", std::string(type)));
          if (!answer.ok()) {
            shared::Progressf(ec, "Warning: failed to list %s images in %s: %v\n", type, locale,
                              answer.error().Message());
            ++failed_lists;
            continue;
          }
          const jsonx::Value::Array& images = answer->Get("images").items();
          if (images.empty()) continue;
          if (auto err = exportImageMetadata(out, locale, type, images)) return finish(err);
          if (!dry_run)
            shared::Progressf(ec, "Exported metadata for %d %s images in %s\n", images.size(), type, locale);
          total += images.size();
        }
      }
      if (auto err = finish({})) return err;
      if (dry_run) {
        shared::Progressf(ec, "[DRY RUN] Would export metadata for %d images to %s. No changes were made.\n", total,
                          *dir);
        if (failed_lists > 0) return errs::Errorf("failed to export metadata for %d image type(s)", failed_lists);
        return {};
      }
      if (isTemporaryEdit(*edit)) shared::Progressf(ec, kTemporaryEditNote);
      shared::Progressf(ec, "Exported metadata for %d images to %s\n", total, *dir);
      shared::Progressf(ec, "Note: Image files must be downloaded manually from the Play Console\n");
      if (failed_lists > 0) return errs::Errorf("failed to export metadata for %d image type(s)", failed_lists);
      return {};
    });
  });
}

command::CommandPtr ImportImagesCommand() {
  importLeaf il =
      newImportLeaf("sync import-images", " --package <name> --edit <id> --dir <path> [--locale <lang>] [--dry-run]",
                    "Import listing images from local directory.", "Input directory with images");
  std::string* locale_flag =
      il.l.cmd->FlagSet->String("locale", "", "Specific locale to import (optional, imports all if not specified)");
  return withImport(il, [locale_flag](const ctx::Context& c, importRun& run) -> errs::Error {
    // The tree is opened even for one --locale: its images are read through it, so that links
    // are followed only inside it.
    if (!textx::TrimSpace(*locale_flag).empty()) run.Tree.locales = {*locale_flag};
    // Every locale's images are found before the first upload: a tree that fails to be read
    // sends nothing.
    std::vector<legacyImage> all;
    for (const std::string& locale : run.Tree.locales) {
      auto images = readImportImages(run.Tree.root, locale);
      if (!images.ok()) return images.error();
      all.insert(all.end(), std::make_move_iterator(images->begin()), std::make_move_iterator(images->end()));
    }
    // Every image is judged by its bytes before the first upload, in a dry run too: bytes that
    // are no image, or an icon that is not PNG, stop the import with nothing sent. A file that
    // cannot be opened is left to its upload, which reports it.
    for (const legacyImage& image : all) {
      auto file = openLegacyFile(run.Tree.root, image.RelativePath);
      if (!file.ok()) continue;
      auto checked = checkImageFile(file->Fd(), image.ImageType, pathx::Join(run.Dir, image.RelativePath));
      (void)file->Close();
      if (!checked.ok()) return checked.error();
    }
    return leaf::WithBound(c, run.Play.Cfg(), leaf::Bound::kUpload, [&](const ctx::Context& bc) -> errs::Error {
      int done = 0;
      int failed = 0;
      for (const legacyImage& image : all) {
        const std::string& locale = image.Locale;
        const std::string path = pathx::Join(run.Dir, image.RelativePath);
        if (run.DryRun) {
          shared::Progressf(bc, "Would upload: %s -> %s/%s\n", path, locale, image.ImageType);
          ++done;
          continue;
        }
        if (auto err =
                uploadImage(bc, run.Play, run.Edit, locale, image.ImageType, run.Tree.root, image.RelativePath, path)) {
          // Nothing more can reach a gone edit.
          if (errs::Error stop = leaf::CheckEditAfter(bc, run.Play, run.Edit, err)) return stop;
          shared::Progressf(bc, "Warning: failed to upload %s: %v\n", path, err.Message());
          ++failed;
          continue;
        }
        shared::Progressf(bc, "Uploaded: %s -> %s/%s\n", pathx::Base(image.RelativePath), locale, image.ImageType);
        ++done;
      }
      shared::Progressf(bc, run.DryRun ? "Dry run: would upload %d images\n" : "Uploaded %d images\n", done);
      if (failed > 0) return errs::Errorf("%d of %d image uploads failed", failed, done + failed);
      return {};
    });
  });
}

command::CommandPtr DiffListingsCommand() {
  return listingsCommand({"sync diff-listings", " --package <name> --dir <path> [--edit <id>]",
                          "Show differences between local and remote listings.", "Local metadata directory",
                          "Local format: fastlane (default), json"},
                         [](const ctx::Context& c, const listingsRun& run) -> errs::Error {
                           std::map<std::string, jsonx::Value> remote;
                           for (const jsonx::Value& l : run.Listings) remote[l.Get("language").string_value()] = l;
                           std::map<std::string, jsonx::Value> local;
                           auto tree = openInputTree(run.Dir, "failed to read local directory");
                           if (!tree.ok() && !errs::Is(tree.error(), errs::ErrNotExist)) return tree.error();
                           if (tree.ok()) {
                             auto read = readDiffListings(tree->root, run.Format);
                             if (!read.ok()) return read.error();
                             // A text without a file is left as the store holds it, as import-listings
                             // sends it: no difference.
                             for (localeListing& l : *read) {
                               auto r = remote.find(l.Locale);
                               local[l.Locale] = l.Present && r != remote.end()
                                                     ? desiredListing(listingPayloadFromAPI(l.Listing), *l.Present,
                                                                      listingPayloadFromAPI(r->second))
                                                           .apiListing()
                                                     : std::move(l.Listing);
                             }
                           }
                           if (auto err = runctx::Stdout(c)->Write(diffListings(remote, local))) return err;
                           if (run.TemporaryEdit) shared::Progressf(c, std::string("\n") + kTemporaryEditNote);
                           return {};
                         });
}

}  // namespace vantor::cli::sync
