#include "internal/validation/listing_graphics.h"

#include <string>

#include "internal/textx/format.h"

namespace vantor::validation {

std::string_view ListingGraphicType(std::string_view file_name) {
  for (const ListingGraphic& g : kListingGraphics) {
    if (g.File == file_name) return g.Type;
    if (!g.JPEGToo || !file_name.starts_with(g.Type)) continue;
    const std::string ext = textx::ToLower(file_name.substr(g.Type.size()));
    if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") return g.Type;
  }
  return {};
}

}  // namespace vantor::validation
