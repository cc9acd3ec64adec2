#include "internal/cli/sync/legacy.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "internal/apijson/apijson.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/sync/layout.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/pathx/path.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"
#include "internal/validation/listing_text.h"

namespace vantor::cli::sync {

namespace {

// Far above any listing text or listing.json Play accepts; a larger file is not one of them.
constexpr int64_t kMaxListingFileBytes = int64_t{16} << 20;

constexpr mode_t kFileMode = 0644;
constexpr mode_t kDirMode = 0755;

// A locale's texts as its files give them.
struct localTexts {
  listingPayload Texts;
  listingPresence Present{};
};

// The locale's listing from its text files: each file that can be read gives its trimmed
// text, a leading byte-order mark dropped; any failure leaves the field empty and absent. A
// file refused as a link out of the root is added to *refused when that is given. With
// utf8_only, a text that is not UTF-8 fails the reading, naming the file; without it, its
// bytes are taken as they are.
errs::Result<localTexts> readTextFiles(const rootfs::Root& root, const std::string& locale, bool utf8_only,
                                       std::vector<refusedFile>* refused = nullptr) {
  localTexts out;
  for (size_t i = 0; i < std::size(kListingTextFiles); ++i) {
    const listingTextFile& text = kListingTextFiles[i];
    std::string path = joinRelative({locale, text.File});
    auto content = readLegacyFile(root, path);
    if (!content.ok()) {
      if (refused && errs::Is(content.error(), rootfs::ErrSymlink)) {
        refused->push_back({std::move(path), content.error()});
      }
      continue;
    }
    std::string_view value = validation::DropByteOrderMark(*content);
    if (utf8_only) {
      auto decoded = validation::DecodeListingText(*content);
      if (!decoded.ok()) return errs::Errorf("failed to read %s: %w", path, decoded.error());
      value = *decoded;
    }
    out.Texts.*text.Field = textx::TrimSpace(value);
    out.Present[i] = true;
  }
  return out;
}

// The locale's listing.json decoded leniently as an API Listing; nullopt when it is missing.
errs::Result<std::optional<jsonx::Value>> readListingJSON(const rootfs::Root& root, const std::string& locale) {
  const std::string relative = joinRelative({locale, "listing.json"});
  auto content = readLegacyFile(root, relative);
  if (!content.ok()) {
    if (errs::Is(content.error(), errs::ErrNotExist)) return std::optional<jsonx::Value>();
    return errs::Errorf("failed to read listing.json for %s: %w", locale, content.error());
  }
  content = shared::UserJSONText(std::move(content).value(), pathx::Join(root.Path(), relative));
  if (!content.ok()) return errs::Errorf("failed to read listing.json for %s: %w", locale, content.error());
  jsonx::Value v;
  if (auto err = jsonx::Unmarshal(*content, &v))
    return errs::Errorf("failed to parse listing.json for %s: %w", locale, err);
  auto listing = apijson::Decode(v, {.Name = "Listing"}, apijson::Mode::kLenient);
  if (!listing.ok()) return errs::Errorf("failed to parse listing.json for %s: %w", locale, listing.error());
  return std::optional<jsonx::Value>(std::move(listing).value());
}

bool hasListingTexts(const listingPayload& p) {
  return !p.Title.empty() || !p.ShortDescription.empty() || !p.FullDescription.empty();
}

using maybeListing = errs::Result<std::optional<localeListing>>;

// The listings of every locale directory; one gives the locale's listing or nothing.
template <class ReadOne>
errs::Result<std::vector<localeListing>> readListings(const rootfs::Root& root, ReadOne&& read_one) {
  auto locales = listLocaleDirs(root);
  if (!locales.ok()) return locales.error();
  std::vector<localeListing> out;
  for (const std::string& locale : *locales) {
    maybeListing listing = read_one(locale);
    if (!listing.ok()) return listing.error();
    if (*listing) out.push_back(std::move(**listing));
  }
  return out;
}

// The listings of every locale's listing.json; a locale without it gives none.
errs::Result<std::vector<localeListing>> readJSONListings(const rootfs::Root& root) {
  return readListings(root, [&](const std::string& locale) -> maybeListing {
    auto listing = readListingJSON(root, locale);
    if (!listing.ok()) return listing.error();
    if (!*listing) return std::optional<localeListing>();
    return std::optional<localeListing>(localeListing{locale, std::move(**listing)});
  });
}

jsonx::Value imageMetadata(const jsonx::Value& image) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  for (const char* key : {"id", "sha1", "sha256", "url"}) {
    const std::string& text = image.Get(key).string_value();
    if (!text.empty()) v.AppendMember(key, text);
  }
  return v;
}

}  // namespace

listingFormat parseListingFormat(std::string_view value) {
  return value == "json" ? listingFormat::kJSON : listingFormat::kFastlane;
}

errs::Result<std::vector<std::string>> listLocaleDirs(const rootfs::Root& root) {
  auto entries = root.ReadDir(".");
  if (!entries.ok()) return entries.error();
  std::vector<std::string> locales;
  for (const rootfs::DirEntry& entry : *entries) {
    if (entry.IsDir()) locales.push_back(entry.name);
  }
  return locales;
}

errs::Result<localeTree> openLocaleTree(const std::string& dir) {
  auto root = rootfs::Open(dir);
  if (!root.ok()) return root.error();
  auto locales = listLocaleDirs(*root);
  if (!locales.ok()) return locales.error();
  return localeTree{std::move(root).value(), std::move(locales).value()};
}

errs::Result<std::vector<localeListing>> readImportListings(const rootfs::Root& root, listingFormat format) {
  return readImportListingsNotingRefused(root, format, nullptr);
}

errs::Result<std::vector<localeListing>> readImportListingsNotingRefused(const rootfs::Root& root, listingFormat format,
                                                                         std::vector<refusedFile>* refused) {
  if (format == listingFormat::kJSON) return readJSONListings(root);
  return readListings(root, [&](const std::string& locale) -> maybeListing {
    auto read = readTextFiles(root, locale, true, refused);
    if (!read.ok()) return read.error();
    if (!hasListingTexts(read->Texts)) return std::optional<localeListing>();
    return std::optional<localeListing>(localeListing{locale, read->Texts.apiListing(), read->Present});
  });
}

errs::Result<std::vector<localeListing>> readDiffListings(const rootfs::Root& root, listingFormat format) {
  if (format == listingFormat::kJSON) return readJSONListings(root);
  return readListings(root, [&](const std::string& locale) -> maybeListing {
    auto read = readTextFiles(root, locale, false);
    if (!read.ok()) return read.error();
    return std::optional<localeListing>(localeListing{locale, read->Texts.apiListing(), read->Present});
  });
}

std::string truncate(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  size_t cut = limit >= 3 ? limit - 3 : 0;
  // The character that holds the byte at cut starts at most three bytes before it; when it
  // reaches past cut, the cut goes before it.
  size_t start = cut;
  while (start > 0 && cut - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  if (start < cut) {
    const textx::DecodedRune r = textx::DecodeRune(text.substr(start));
    if (!r.invalid && start + r.size > cut) cut = start;
  }
  return std::string(text.substr(0, cut)) + "...";
}

std::string previewListingText(std::string_view text, bool present, size_t limit) {
  if (!present) return "(kept)";
  if (text.empty()) return "\"\" (clears)";
  return textx::Quote(limit > 0 ? truncate(text, limit) : std::string(text));
}

errs::Result<std::vector<legacyImage>> readImportImages(const rootfs::Root& root, std::string_view locale) {
  std::vector<legacyImage> out;
  const std::string images_dir = joinRelative({locale, kImagesDir});
  auto images = root.ResolveInside(images_dir);
  if (!images.ok() && errs::Is(images.error(), errs::ErrNotExist)) return out;
  for (std::string_view type : kScreenshotTypes) {
    const std::string dir = joinRelative({images_dir, type});
    auto resolved = root.ResolveInside(dir);
    if (!resolved.ok()) continue;
    auto entries = root.ReadDir(*resolved);
    if (!entries.ok()) continue;
    for (const rootfs::DirEntry& entry : *entries) {
      if (entry.IsDir()) continue;
      const std::string ext = textx::ToLower(pathx::Ext(entry.name));
      if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") continue;
      out.push_back({std::string(locale), std::string(type), joinRelative({dir, entry.name})});
    }
  }
  errs::Result<std::vector<rootfs::DirEntry>> entries = images.ok() ? root.ReadDir(*images) : images.error();
  if (!entries.ok()) {
    // A directory that is there but cannot be listed (a link leading out of the tree): each
    // single image under its PNG name is taken, so that its upload names the failure.
    for (const singleImage& single : kSingleImages) {
      const std::string path = joinRelative({images_dir, single.File});
      auto resolved = root.ResolveInside(path);
      if (!resolved.ok() && errs::Is(resolved.error(), errs::ErrNotExist)) continue;
      out.push_back({std::string(locale), std::string(single.Type), path});
    }
    return out;
  }
  singleImageFinder singles(locale);
  for (const rootfs::DirEntry& entry : *entries) {
    if (entry.IsDir()) continue;
    const std::string path = joinRelative({images_dir, entry.name});
    if (entry.IsSymlink()) {
      auto target = root.ResolveInside(path);
      if (!target.ok() && errs::Is(target.error(), errs::ErrNotExist)) continue;
    }
    auto type = singles.Find(entry.name, path);
    if (!type.ok()) return type.error();
    if (!type->empty()) out.push_back({std::string(locale), std::string(*type), path});
  }
  return out;
}

errs::Result<std::string> readLegacyFile(const rootfs::Root& root, std::string_view relative_path) {
  auto resolved = root.ResolveInside(relative_path);
  if (!resolved.ok()) return resolved.error();
  return root.ReadRegularFile(*resolved, kMaxListingFileBytes);
}

errs::Result<rootfs::File> openLegacyFile(const rootfs::Root& root, std::string_view relative_path) {
  auto resolved = root.ResolveInside(relative_path);
  if (!resolved.ok()) return resolved.error();
  return root.OpenRead(*resolved);
}

errs::Error exportFiles::MkdirAll(std::string_view rel) const {
  // A dry run notes the files; the directories they need are implied by their paths.
  if (dry_run_) return {};
  return root_->MkdirAll(rel, kDirMode);
}

errs::Error exportFiles::Write(std::string_view rel, std::string_view data) const {
  if (dry_run_) return runctx::NoteDryRunWrite(*dry_run_, pathx::Join(dir_, rel));
  return batch_->Write(rel, data, kFileMode);
}

errs::Error exportFiles::Remove(std::string_view rel) const {
  if (dry_run_) return runctx::NoteDryRunRemove(*dry_run_, pathx::Join(dir_, rel));
  return root_->Remove(rel);
}

errs::Error exportListings(const exportFiles& out, listingFormat format, const std::vector<jsonx::Value>& listings) {
  for (const jsonx::Value& listing : listings) {
    const std::string locale = textx::TrimSpace(listing.Get("language").string_value());
    if (auto err = out.MkdirAll(locale)) {
      return errs::Errorf("failed to create locale directory %q: %w", locale, err);
    }
    if (format == listingFormat::kJSON) {
      jsonx::Value v = jsonx::Value::EmptyObject();
      for (const char* key : {"fullDescription", "language", "shortDescription", "title", "video"}) {
        const std::string& text = listing.Get(key).string_value();
        if (!text.empty()) v.AppendMember(key, text);
      }
      if (auto err = out.Write(joinRelative({locale, "listing.json"}), jsonx::MarshalIndent(v, "", "  "))) {
        return errs::Errorf("failed to write listing.json: %w", err);
      }
      continue;
    }
    const listingPayload texts = listingPayloadFromAPI(listing);
    for (const listingTextFile& text : kListingTextFiles) {
      const std::string& value = texts.*text.Field;
      const std::string path = joinRelative({locale, text.File});
      if (!value.empty()) {
        if (auto err = out.Write(path, value)) return errs::Errorf("failed to write %s: %w", text.File, err);
        continue;
      }
      // An old video URL left behind would be wanted again by the next sync plan.
      if (text.Field != &listingPayload::Video) continue;
      if (auto err = out.Remove(path); err && !errs::Is(err, errs::ErrNotExist)) {
        return errs::Errorf("failed to remove %s: %w", text.File, err);
      }
    }
  }
  return {};
}

errs::Error exportListingsToRoot(const rootfs::Root& root, listingFormat format,
                                 const std::vector<jsonx::Value>& listings) {
  // The files are flushed together at the end; after a failure the complete ones are still
  // put in place.
  rootfs::BatchWrite batch(root);
  errs::Error err = exportListings(exportFiles(root, batch), format, listings);
  errs::Error committed = batch.Commit();
  return err ? err : committed;
}

errs::Error exportImageMetadata(const exportFiles& out, std::string_view locale, std::string_view image_type,
                                const std::vector<jsonx::Value>& images) {
  const std::string dir = isScreenshotType(image_type) ? joinRelative({locale, kImagesDir, image_type})
                                                       : joinRelative({locale, kImagesDir});
  if (auto err = out.MkdirAll(dir)) return errs::Errorf("failed to create directory: %w", err);
  const jsonx::Value list = jsonx::ArrayOf(images, imageMetadata);
  const std::string path = joinRelative({dir, std::string(image_type) + "_meta.json"});
  if (auto err = out.Write(path, jsonx::MarshalIndent(list, "", "  "))) {
    return errs::Errorf("failed to write image metadata: %w", err);
  }
  return {};
}

errs::Error exportImageMetadata(const rootfs::Root& root, rootfs::BatchWrite& batch, std::string_view locale,
                                std::string_view image_type, const std::vector<jsonx::Value>& images) {
  return exportImageMetadata(exportFiles(root, batch), locale, image_type, images);
}

}  // namespace vantor::cli::sync
