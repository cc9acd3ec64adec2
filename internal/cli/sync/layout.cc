#include "internal/cli/sync/layout.h"

#include <algorithm>

#include "internal/pathx/path.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"

namespace vantor::cli::sync {

bool isScreenshotType(std::string_view name) {
  return std::find(std::begin(kScreenshotTypes), std::end(kScreenshotTypes), name) != std::end(kScreenshotTypes);
}

std::string_view singleImageType(std::string_view file_name) {
  for (const singleImage& s : kSingleImages) {
    if (s.File == file_name) return s.Type;
  }
  return {};
}

std::string mimeTypeForImage(std::string_view path) {
  const std::string ext = textx::ToLower(pathx::Ext(path));
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  return "application/octet-stream";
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
