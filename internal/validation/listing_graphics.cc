#include "internal/validation/listing_graphics.h"

#include <string>

#include "internal/textx/format.h"

namespace vantor::validation {

namespace {

// The extension of a name that starts with the graphic's type, lower-cased.
std::string graphicExtension(const ListingGraphic& g, std::string_view file_name) {
  if (!file_name.starts_with(g.Type)) return {};
  return textx::ToLower(file_name.substr(g.Type.size()));
}

}  // namespace

std::string_view ListingGraphicType(std::string_view file_name) {
  for (const ListingGraphic& g : kListingGraphics) {
    const std::string ext = graphicExtension(g, file_name);
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") return g.Type;
  }
  return {};
}

bool ListingGraphicFormatTaken(std::string_view file_name) {
  for (const ListingGraphic& g : kListingGraphics) {
    const std::string ext = graphicExtension(g, file_name);
    if (ext == ".png") return true;
    if (ext == ".jpg" || ext == ".jpeg") return g.JPEGToo;
  }
  return false;
}

std::string IconProblem(std::string_view file_name, std::string_view content_type) {
  if (content_type != "image/png") {
    std::string found = content_type.empty() ? std::string("no image") : std::string(content_type.substr(6));
    return "icon must be a PNG, found " + found;
  }
  if (!ListingGraphicFormatTaken(file_name)) return "icon must be named icon.png, found " + std::string(file_name);
  return {};
}

std::string_view ImageContentTypeOf(std::string_view head) {
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (head.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP") return "image/webp";
  if (head.starts_with("GIF87a") || head.starts_with("GIF89a")) return "image/gif";
  return {};
}

std::string_view ImageExtensionFor(std::string_view content_type) {
  const std::string type = textx::ToLower(textx::TrimSpace(content_type.substr(0, content_type.find(';'))));
  if (type == "image/png") return ".png";
  if (type == "image/jpeg" || type == "image/jpg") return ".jpg";
  if (type == "image/webp") return ".webp";
  if (type == "image/gif") return ".gif";
  return {};
}

}  // namespace vantor::validation
