// The local metadata tree (the fastlane layout): per locale directory the four listing texts,
// images/<screenshot type>/ directories and four single image files. Names are compared
// exactly; anything else in the tree is not part of it. Paths below the root are joined
// with "/".
#pragma once

#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "internal/cli/sync/records.h"
#include "internal/errs/errors.h"
#include "internal/validation/listing_graphics.h"

namespace vantor::cli::sync {

// The four listing text files of a locale in reading order, with the field each fills; the
// order is that of kListingFields, so a file's place is its field's place in a
// listingPresence.
struct listingTextFile {
  std::string_view File;
  std::string listingPayload::*Field;
};
inline constexpr listingTextFile kListingTextFiles[] = {
    {"title.txt", &listingPayload::Title},
    {"short_description.txt", &listingPayload::ShortDescription},
    {"full_description.txt", &listingPayload::FullDescription},
    {"video.txt", &listingPayload::Video},
};
static_assert(
    [] {
      if (std::size(kListingTextFiles) != std::size(kListingFields)) return false;
      for (size_t i = 0; i < std::size(kListingFields); ++i) {
        if (kListingTextFiles[i].Field != kListingFields[i].Text) return false;
      }
      return true;
    }(),
    "the listing text files follow the order of the listing fields");

// The file of a locale that holds its listing's title, in every layout of listing texts.
inline constexpr std::string_view kTitleFile = kListingTextFiles[0].File;

// The directory of a locale that holds its images.
inline constexpr std::string_view kImagesDir = "images";

// The screenshot directories: first the API's five screenshot image types, then
// "chromebookScreenshots", which the screenshot directory of a release also accepts.
inline constexpr std::string_view kScreenshotDirs[] = {"phoneScreenshots",   "sevenInchScreenshots",
                                                       "tenInchScreenshots", "tvScreenshots",
                                                       "wearScreenshots",    "chromebookScreenshots"};
// The API's image types: five kept as directories of screenshots (kScreenshotTypes, in the
// order they are visited), four as single files (kSingleImages).
inline constexpr std::span<const std::string_view> kScreenshotTypes{kScreenshotDirs, 5};
// The four single images (validation::kListingGraphics): Type, File (the PNG name) and
// JPEGToo.
using singleImage = validation::ListingGraphic;
inline constexpr std::span<const singleImage> kSingleImages{validation::kListingGraphics};

bool isScreenshotType(std::string_view name);

// The single images of one locale's images/ directory, as its entries are met. Every reader
// of the tree that uploads them finds them here: validation::ListingGraphicType says which
// names stand for which type (each graphic as PNG or JPEG, the extension in any letter case).
class singleImageFinder {
 public:
  explicit singleImageFinder(std::string_view locale) : locale_(locale) {}
  // The image type the entry name stands for, empty for any other name. An icon named other
  // than icon.png (icon.jpg) fails "%s: the icon must be a PNG image named icon.png" (path)
  // before anything is sent: the tree reads the icon by that name only. A second file for a
  // type (featureGraphic.png beside featureGraphic.jpg) fails "two %s images in %s: %q and
  // %q; keep one" (type, locale, the path met first, path): which one is meant is not for the
  // tool to guess.
  errs::Result<std::string_view> Find(std::string_view name, const std::string& path);

 private:
  std::string locale_;
  std::map<std::string_view, std::string> taken_;  // image type -> the path taken for it
};

// The content type an image upload is sent with, by the extension of the path's last element
// in any letter case: "image/png", "image/jpeg" (.jpg, .jpeg), "image/webp", "image/gif", and
// "application/octet-stream" for any other extension or none.
std::string mimeTypeForImage(std::string_view path);

// The content type an image upload states: that of the bytes it sends, by their signature
// (validation::ImageContentTypeOf of the open file's first bytes, read without moving its
// offset), so that a JPEG named .png goes as image/jpeg; fallback for bytes that are none of
// those images or cannot be read.
std::string imageUploadContentType(int fd, std::string_view fallback);

// The content type of the open file's bytes by their signature (validation::ImageContentTypeOf
// of its first bytes, read without moving its offset); empty for bytes that are none of those
// images (an empty file too) or cannot be read.
std::string imageTypeOfFile(int fd);

// Judges an image about to go up by its bytes (content_type: what imageTypeOfFile or
// validation::ImageContentTypeOf gives for them) and gives the content type to send. Bytes
// with no PNG, JPEG, WebP or GIF signature fail "%s is not an image: its bytes carry no PNG,
// JPEG, WebP or GIF signature" (path); an icon (image_type "icon") whose bytes are not PNG
// fails "%s: Google Play takes the icon as a PNG image only". Every road that uploads or plans
// an image asks this before any request, so an error page saved under an image name, or a
// JPEG named icon.png, is never sent.
errs::Result<std::string> checkImageBytes(std::string_view content_type, std::string_view image_type,
                                          std::string_view path);
// checkImageBytes of the open file's bytes.
errs::Result<std::string> checkImageFile(int fd, std::string_view image_type, std::string_view path);

// Why a file met directly in a locale's images/ directory is not one of the single images:
// the names singleImageFinder takes are the four types as written (featureGraphic, icon,
// promoGraphic, tvBanner) followed by ".png", ".jpg" or ".jpeg" in any letter case, the icon
// ".png" only. Empty for a name that is taken.
std::string singleImageSkipReason(std::string_view name);

// A locale named by Play that is to become a directory below a root must be one plain path
// element: not empty, "." or "..", and without "/", "\" or NUL. Anything else would write
// into the root itself, into nested directories or elsewhere, so it is refused before
// anything is written for it: "refusing remote locale %q: not a plain directory name". So is
// a name with a control character, white space around it or bytes that are not UTF-8: its
// directory would not be the name printed for it, and a line break in it breaks the line.
errs::Error checkRemoteLocale(std::string_view locale);

// "<a>/<b>", "<a>/<b>/<c>"...: a path below the root.
std::string joinRelative(std::initializer_list<std::string_view> parts);

}  // namespace vantor::cli::sync
