#include "internal/cli/sync/scan.h"

#include <algorithm>
#include <memory>
#include <tuple>

#include "internal/cli/sync/layout.h"
#include "internal/hashx/sha1.h"
#include "internal/hashx/sha256.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/validation/listing_graphics.h"
#include "internal/validation/listing_text.h"

namespace vantor::cli::sync {

namespace {

// Large enough that reading costs little beside hashing, small enough to keep memory flat.
constexpr size_t kChunkSize = size_t{256} << 10;

errs::Error refuseLink(const std::string& relative_path) {
  return errs::Errorf("%w: %s", rootfs::ErrSymlink, relative_path);
}

// A failure met while reading below the root: a link on the way is reported as the refusal
// it is, anything else wrapped in the step's message.
template <class Arg>
errs::Error readFailure(std::string_view format, const Arg& arg, const errs::Error& err) {
  if (errs::Is(err, rootfs::ErrSymlink)) return err;
  return errs::Errorf(format, arg, err);
}

}  // namespace

errs::Error readOpenInChunks(const ctx::Context& c, rootfs::File& file,
                             const std::function<void(std::string_view)>& consume) {
  std::unique_ptr<char[]> buf(new char[kChunkSize]);
  rootfs::ContextReader in(c, &file);
  for (;;) {
    auto n = in.Read(buf.get(), kChunkSize);
    if (!n.ok()) return n.error();
    if (*n == 0) return {};
    consume(std::string_view(buf.get(), *n));
  }
}

errs::Error readInChunks(const ctx::Context& c, const rootfs::Root& root, const std::string& name,
                         const std::function<void(std::string_view)>& consume) {
  auto file = root.OpenRead(name);
  if (!file.ok()) return file.error();
  if (auto err = readOpenInChunks(c, *file, consume)) return err;
  return file->Close();
}

bool isSupportedImageFile(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot);
  if (ext.find('/') != std::string_view::npos) return false;
  const std::string lower = textx::ToLower(ext);
  return lower == ".png" || lower == ".jpg" || lower == ".jpeg" || lower == ".webp";
}

errs::Error hashImageFile(const ctx::Context& c, const rootfs::Root& root, const std::string& relative_path,
                          hashx::SHA256* sha256, hashx::SHA1* sha1, std::string* content_type) {
  std::string head;
  errs::Error err = readInChunks(c, root, relative_path, [&](std::string_view chunk) {
    if (content_type && head.size() < validation::kImageSignatureBytes) {
      head.append(chunk.substr(0, validation::kImageSignatureBytes - head.size()));
    }
    sha256->Update(chunk);
    if (sha1) sha1->Update(chunk);
  });
  if (err) return readFailure("read image source %q: %w", relative_path, err);
  if (content_type) *content_type = validation::ImageContentTypeOf(head);
  return {};
}

errs::Error addLocalImage(const ctx::Context& c, const rootfs::Root& root, const std::string& relative_path,
                          const std::string& locale, std::string_view image_type, localSyncSnapshot* snapshot) {
  hashx::SHA256 h;
  std::string content_type;
  if (auto err = hashImageFile(c, root, relative_path, &h, nullptr, &content_type)) return err;
  if (auto checked = checkImageBytes(content_type, image_type, relative_path); !checked.ok()) return checked.error();
  std::string sum = h.HexSum();
  snapshot->Images.push_back({locale, std::string(image_type), relative_path, sum});
  snapshot->Records.push_back({relative_path, std::move(sum)});
  return {};
}

errs::Error scanLocaleImages(const ctx::Context& c, const rootfs::Root& root, const std::string& locale,
                             localSyncSnapshot* snapshot) {
  const std::string images_dir = joinRelative({locale, kImagesDir});
  auto entries = root.ReadDir(images_dir);
  if (!entries.ok()) {
    if (errs::Is(entries.error(), errs::ErrNotExist)) return {};
    return readFailure("read image directory for %s: %w", locale, entries.error());
  }
  singleImageFinder singles(locale);
  for (const rootfs::DirEntry& entry : *entries) {
    const std::string path = joinRelative({images_dir, entry.name});
    if (entry.IsSymlink()) return refuseLink(path);
    if (entry.IsDir()) {
      if (!isScreenshotType(entry.name)) continue;
      auto shots = root.ReadDir(path);
      if (!shots.ok()) return readFailure("read screenshot directory %q: %w", path, shots.error());
      for (const rootfs::DirEntry& shot : *shots) {
        const std::string shot_path = joinRelative({path, shot.name});
        if (shot.IsSymlink()) return refuseLink(shot_path);
        if (shot.IsDir() || !isSupportedImageFile(shot.name)) continue;
        if (auto err = addLocalImage(c, root, shot_path, locale, entry.name, snapshot)) return err;
      }
      continue;
    }
    auto type = singles.Find(entry.name, path);
    if (!type.ok()) return type.error();
    if (type->empty()) continue;
    if (auto err = addLocalImage(c, root, path, locale, *type, snapshot)) return err;
  }
  return {};
}

errs::Result<localSyncSnapshot> scanSyncSource(const ctx::Context& c, std::string_view dir) {
  auto abs = pathx::Abs(dir);
  if (!abs.ok()) return errs::Errorf("resolve metadata directory: %w", abs.error());
  auto root = rootfs::Open(*abs);
  if (!root.ok()) return errs::Errorf("open metadata directory: %w", root.error());
  auto entries = root->ReadDir(".");
  if (!entries.ok()) return errs::Errorf("read metadata directory: %w", entries.error());

  localSyncSnapshot snapshot;
  snapshot.SourceDir = *abs;
  for (const rootfs::DirEntry& entry : *entries) {
    if (entry.IsSymlink()) return refuseLink(entry.name);
    if (!entry.IsDir()) continue;
    const std::string& locale = entry.name;
    listingPayload listing;
    listingPresence present{};
    for (size_t i = 0; i < std::size(kListingTextFiles); ++i) {
      const listingTextFile& text = kListingTextFiles[i];
      const std::string path = joinRelative({locale, text.File});
      std::string content;
      hashx::SHA256 h;
      errs::Error err = readInChunks(c, *root, path, [&](std::string_view chunk) {
        h.Update(chunk);
        content.append(chunk);
      });
      if (err && errs::Is(err, errs::ErrNotExist)) continue;
      if (err) return readFailure("read metadata source %q: %w", path, err);
      auto decoded = validation::DecodeListingText(content);
      if (!decoded.ok()) return errs::Errorf("read metadata source %q: %w", path, decoded.error());
      listing.*text.Field = textx::TrimSpace(*decoded);
      snapshot.Records.push_back({path, h.HexSum()});
      present[i] = true;
    }
    if (std::find(present.begin(), present.end(), true) != present.end()) {
      snapshot.Listings.emplace(locale, std::move(listing));
      snapshot.Present.emplace(locale, present);
    }
    if (auto err = scanLocaleImages(c, *root, locale, &snapshot)) return err;
  }

  std::sort(snapshot.Images.begin(), snapshot.Images.end(), [](const localSyncImage& a, const localSyncImage& b) {
    return std::tie(a.Locale, a.ImageType, a.RelativePath) < std::tie(b.Locale, b.ImageType, b.RelativePath);
  });
  std::sort(snapshot.Records.begin(), snapshot.Records.end(),
            [](const sourceRecord& a, const sourceRecord& b) { return a.Path < b.Path; });
  snapshot.Fingerprint = sourceFingerprint(snapshot.Records);
  return snapshot;
}

}  // namespace vantor::cli::sync
