#include "internal/cli/sync/layout.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/pathx/path.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"

namespace vantor::cli::sync {

bool isScreenshotType(std::string_view name) {
  return std::find(std::begin(kScreenshotTypes), std::end(kScreenshotTypes), name) != std::end(kScreenshotTypes);
}

namespace {

// The refusal of a single image whose bytes Google Play does not take: it takes the icon as PNG only.
errs::Error pngOnly(std::string_view path, std::string_view type) {
  return errs::Errorf("%s: Google Play takes the %s as a PNG image only", path, type);
}

}  // namespace

errs::Result<std::string_view> singleImageFinder::Find(std::string_view name, const std::string& path) {
  const std::string_view type = validation::ListingGraphicType(name);
  if (type.empty()) return type;
  if (!validation::ListingGraphicFormatTaken(name)) {
    // Judged by its name alone: whatever its bytes, the tree reads the icon as icon.png.
    std::string_view file;
    for (const singleImage& single : kSingleImages) {
      if (single.Type == type) file = single.File;
    }
    return errs::Errorf("%s: the %s must be a PNG image named %s", path, type, file);
  }
  if (auto [taken, added] = taken_.emplace(type, path); !added) {
    return errs::Errorf("two %s images in %s: %q and %q; keep one", type, locale_, taken->second, path);
  }
  return type;
}

std::string mimeTypeForImage(std::string_view path) {
  const std::string ext = textx::ToLower(pathx::Ext(path));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  return "application/octet-stream";
}

std::string imageTypeOfFile(int fd) {
  char head[validation::kImageSignatureBytes];
  size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return std::string(validation::ImageContentTypeOf(std::string_view(head, got)));
}

std::string imageUploadContentType(int fd, std::string_view fallback) {
  std::string type = imageTypeOfFile(fd);
  return type.empty() ? std::string(fallback) : type;
}

errs::Result<std::string> checkImageBytes(std::string_view content_type, std::string_view image_type,
                                          std::string_view path) {
  if (content_type.empty()) {
    return errs::Errorf("%s is not an image: its bytes carry no PNG, JPEG, WebP or GIF signature", path);
  }
  if (image_type == "icon" && content_type != "image/png") {
    return pngOnly(path, image_type);
  }
  return std::string(content_type);
}

errs::Result<std::string> checkImageFile(int fd, std::string_view image_type, std::string_view path) {
  return checkImageBytes(imageTypeOfFile(fd), image_type, path);
}

std::string singleImageSkipReason(std::string_view name) {
  if (!validation::ListingGraphicType(name).empty()) {
    return validation::ListingGraphicFormatTaken(name) ? std::string() : "the icon is taken as a .png file only";
  }
  const size_t dot = name.rfind('.');
  const std::string stem = textx::ToLower(name.substr(0, dot));
  for (const singleImage& single : kSingleImages) {
    if (stem == textx::ToLower(single.Type)) {
      if (name.substr(0, dot) != single.Type) {
        return textx::Sprintf("names are matched in their letter case: the %s is taken as %s", single.Type,
                              single.File);
      }
      return single.JPEGToo ? textx::Sprintf("the %s is taken as a .png, .jpg or .jpeg file only", single.Type)
                            : textx::Sprintf("the %s is taken as a .png file only", single.Type);
    }
  }
  return "not a listing image name (featureGraphic, icon, promoGraphic or tvBanner with .png, .jpg or .jpeg; "
         "the icon .png only)";
}

namespace {

// Whether the text holds a control character (C0, DEL or C1) or is not valid UTF-8: as a
// name it would be printed other than it is stored, or break the line it is printed on.
bool hasControlOrInvalid(std::string_view text) {
  while (!text.empty()) {
    const textx::DecodedRune d = textx::DecodeRune(text);
    if (d.invalid || textx::IsControl(d.rune)) return true;
    text.remove_prefix(d.size);
  }
  return false;
}

}  // namespace

errs::Error checkRemoteLocale(std::string_view locale) {
  if (!locale.empty() && locale != "." && locale != ".." &&
      locale.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos && !hasControlOrInvalid(locale) &&
      textx::TrimSpace(locale) == locale) {
    return {};
  }
  return errs::Errorf("refusing remote locale %q: not a plain directory name", locale);
}

std::string joinRelative(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

}  // namespace vantor::cli::sync
