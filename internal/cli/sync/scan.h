// The sync scan: the local metadata tree read as the desired state of the store listings
// and their images. Everything is read through a confined root, and a symbolic link anywhere
// in the tree ends the scan, whatever it points to: the tree says exactly what will be
// published. Files are hashed while they are read, in chunks, so memory stays flat whatever
// the size of the images.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/sync/records.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::hashx {
class SHA1;
class SHA256;
}  // namespace vantor::hashx
namespace vantor::rootfs {
class File;
class Root;
}  // namespace vantor::rootfs

namespace vantor::cli::sync {

// One local image: its locale, image type, path below the source directory and the hash of
// its bytes.
struct localSyncImage {
  std::string Locale;
  std::string ImageType;
  std::string RelativePath;
  std::string SHA256;
};

// What the scan found. Images are sorted by locale, type and path, records by path (byte
// order); Fingerprint is the source fingerprint of the records.
struct localSyncSnapshot {
  std::string SourceDir;  // absolute and clean
  std::string Fingerprint;
  std::map<std::string, listingPayload> Listings;  // by locale; an absent text is empty
  std::map<std::string, listingPresence> Present;  // by locale: which texts of Listings have a file
  std::vector<localSyncImage> Images;
  std::vector<sourceRecord> Records;
};

// Scans the metadata directory dir (relative to the working directory when not absolute).
// A listing text is read as UTF-8, a leading byte-order mark dropped. Failures name the file
// by its path below dir: "refusing to follow symlink: <path>", "read metadata source %q: %w"
// (also for a text that is not UTF-8), "read image directory for %s: %w", "two %s images in
// %s: %q and %q; keep one", "read screenshot directory %q: %w", "read image source %q: %w",
// and for the directory itself "resolve metadata directory: %w", "open metadata directory:
// %w", "read metadata directory: %w". Once c ends the scan stops, between two pieces of a
// file too, with c's failure.
errs::Result<localSyncSnapshot> scanSyncSource(const ctx::Context& c, std::string_view dir);

// The images of one locale (<locale>/images) added to the snapshot, unsorted.
errs::Error scanLocaleImages(const ctx::Context& c, const rootfs::Root& root, const std::string& locale,
                             localSyncSnapshot* snapshot);
// Hashes an image file while reading it: into sha256, and into sha1 too when given; content_type,
// when given, receives the content type of its bytes (validation::ImageContentTypeOf of its
// first bytes, empty for none). Failure "read image source %q: %w" (a link on the way refused
// as it is).
errs::Error hashImageFile(const ctx::Context& c, const rootfs::Root& root, const std::string& relative_path,
                          hashx::SHA256* sha256, hashx::SHA1* sha1 = nullptr, std::string* content_type = nullptr);
// Hashes one image file and adds it and its source record to the snapshot. Bytes that are no
// image, and an icon that is not PNG, are refused by checkImageBytes (naming the path below
// the root) before anything is planned or sent.
errs::Error addLocalImage(const ctx::Context& c, const rootfs::Root& root, const std::string& relative_path,
                          const std::string& locale, std::string_view image_type, localSyncSnapshot* snapshot);
// Whether the extension (from the last "."), in lower case, is .png, .jpg, .jpeg or .webp.
bool isSupportedImageFile(std::string_view name);

// Reads the regular file name through the root in chunks, handing each to consume. A link on
// the way is refused with the file layer's "refusing to follow symlink: <path>".
errs::Error readInChunks(const ctx::Context& c, const rootfs::Root& root, const std::string& name,
                         const std::function<void(std::string_view)>& consume);
// Reads an open file from where it stands to its end in chunks, handing each to consume. Once
// c ends, the next chunk fails with c's failure.
errs::Error readOpenInChunks(const ctx::Context& c, rootfs::File& file,
                             const std::function<void(std::string_view)>& consume);

}  // namespace vantor::cli::sync
