// The older direct copies between an edit's listings and the local metadata tree: readers
// of listings and images for import and diff, and writers of listings and image metadata for
// export. Unlike the sync scan they tolerate most per-file problems, and they follow
// symbolic links, but only to places inside the metadata root: a tree that comes from a
// cloned repository cannot make them read a file elsewhere on the machine (a key, a token).
// A locale directory that is itself a link is skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cli/sync/records.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "internal/rootfs/files.h"

namespace vantor::cli::sync {

// The two forms of a locale's listing: the four text files, or <locale>/listing.json.
enum class listingFormat { kFastlane, kJSON };
// "json" exactly selects the JSON form; any other value the text files.
listingFormat parseListingFormat(std::string_view value);

// One locale's local listing: the directory name and the API Listing read from it (from the
// text files: the non-empty trimmed texts and no language; from listing.json: the decoded
// record as it is, language included when the file has one).
struct localeListing {
  std::string Locale;
  jsonx::Value Listing;
  // From the text files: which texts have a file that was read. A text without one is left to
  // the store's current value when the listing is sent. None for listing.json.
  std::optional<listingPresence> Present{};
};

// The locale directories of the root in name order; links are skipped.
errs::Result<std::vector<std::string>> listLocaleDirs(const rootfs::Root& root);

// A metadata directory opened as a root, with its locale directories.
struct localeTree {
  rootfs::Root root;
  std::vector<std::string> locales;
};
// Opens dir and lists its locale directories; failures are returned as they are.
errs::Result<localeTree> openLocaleTree(const std::string& dir);

// The listings import-listings sends. Text files: each file that can be read gives its
// trimmed text, a leading byte-order mark dropped, any other leaves its field empty and
// absent; a locale without title and descriptions is skipped; a text that is not UTF-8 stops
// the reading with "failed to read %s: %w" (its path below the root). listing.json: a locale
// without it is skipped; other failures stop the reading with "failed to read listing.json
// for %s: %w" or "failed to parse listing.json for %s: %w".
errs::Result<std::vector<localeListing>> readImportListings(const rootfs::Root& root, listingFormat format);
// A text file that the file layer refused as a link out of the root: its path below the root
// and the refusal.
struct refusedFile {
  std::string Path;
  errs::Error Err;
};
// readImportListings, adding to *refused each text file refused as a link out of the root, in
// the order met: its field is left empty all the same, but the command names it.
errs::Result<std::vector<localeListing>> readImportListingsNotingRefused(const rootfs::Root& root, listingFormat format,
                                                                         std::vector<refusedFile>* refused);
// The listings diff-listings compares: every locale directory gives one from its text files,
// even with none of them (a byte-order mark dropped, other bytes compared as they are); with
// listing.json, a locale without the file is skipped, and one that cannot be read or decoded
// fails as for import-listings (skipping it would report the locale as only on Play).
errs::Result<std::vector<localeListing>> readDiffListings(const rootfs::Root& root, listingFormat format);

// The text when it has at most limit bytes; otherwise its first limit-3 bytes, cut back to
// the start of a character that would be split, and "...".
std::string truncate(std::string_view text, size_t limit);
// A listing text as a preview shows what an update sends for it: "(kept)" when it has no file
// (present false: the store's text is sent), "\"\" (clears)" when its file is empty, else the
// text quoted, cut by truncate to limit bytes when limit is not 0.
std::string previewListingText(std::string_view text, bool present, size_t limit = 0);

// One image file import-images uploads; RelativePath is below the metadata root.
struct legacyImage {
  std::string Locale;
  std::string ImageType;
  std::string RelativePath;
};
// The images of a locale: none unless <locale>/images exists (any answer but a missing path
// counts); the .png, .jpg and .jpeg files of the screenshot directories that can be listed,
// in name order per directory; then the single images that singleImageFinder finds among
// the entries of images/ that are not directories, in name order (when images/ cannot be
// listed, each whose PNG name looks up as anything but a missing path). Fails only on two
// files for one single image.
errs::Result<std::vector<legacyImage>> readImportImages(const rootfs::Root& root, std::string_view locale);
// Reads a regular file of the tree whole, following links that stay inside the root; a file
// over 16 MiB (far above any listing text or listing.json) fails as too large. A missing file
// fails with a failure that errs::Is(err, errs::ErrNotExist) sees.
errs::Result<std::string> readLegacyFile(const rootfs::Root& root, std::string_view relative_path);
// Opens a file of the tree for reading, following links that stay inside the root.
errs::Result<rootfs::File> openLegacyFile(const rootfs::Root& root, std::string_view relative_path);

// Where an export puts its files: below a root, into a batch of it, or, under the dry-run
// mark, nowhere: each change is then only noted on the error stream with its path below the
// export's directory (runctx::NoteDryRunWrite, NoteDryRunRemove), and nothing is opened or
// created.
class exportFiles {
 public:
  exportFiles(const rootfs::Root& root, rootfs::BatchWrite& batch) : root_(&root), batch_(&batch) {}
  exportFiles(ctx::Context c, std::string dir) : dry_run_(std::move(c)), dir_(std::move(dir)) {}

  errs::Error MkdirAll(std::string_view rel) const;
  errs::Error Write(std::string_view rel, std::string_view data) const;
  // A missing file fails with a failure that errs::Is(err, errs::ErrNotExist) sees.
  errs::Error Remove(std::string_view rel) const;

 private:
  const rootfs::Root* root_ = nullptr;
  rootfs::BatchWrite* batch_ = nullptr;
  std::optional<ctx::Context> dry_run_;
  std::string dir_;
};

// Writes the API Listings into the tree in order, each below its language trimmed, files
// 0644 and directories 0755. Text files: each non-empty text exactly as the API returned it;
// an empty text writes nothing, except that an empty video removes an old video.txt, so that
// a later plan does not want that video back. listing.json: fullDescription, language,
// shortDescription, title and video, empty ones left out, indented by two spaces, no final
// line break. Stops at the first failure: "failed to create locale directory %q: %w",
// "failed to write %s: %w", "failed to remove video.txt: %w", "failed to write
// listing.json: %w".
errs::Error exportListings(const exportFiles& out, listingFormat format, const std::vector<jsonx::Value>& listings);
// The same into root, the files flushed together at the end.
errs::Error exportListingsToRoot(const rootfs::Root& root, listingFormat format,
                                 const std::vector<jsonx::Value>& listings);

// Writes the API Images of one locale and type as <type>_meta.json, in the type's screenshot
// directory or, for a single image type, in <locale>/images: a list of id, sha1, sha256 and
// url (empty ones left out), indented by two spaces. Failures "failed to create directory:
// %w", "failed to write image metadata: %w".
errs::Error exportImageMetadata(const exportFiles& out, std::string_view locale, std::string_view image_type,
                                const std::vector<jsonx::Value>& images);
// The same into the batch of root.
errs::Error exportImageMetadata(const rootfs::Root& root, rootfs::BatchWrite& batch, std::string_view locale,
                                std::string_view image_type, const std::vector<jsonx::Value>& images);

}  // namespace vantor::cli::sync
