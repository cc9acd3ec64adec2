// The single listing graphics of a locale's images/ directory and the file names they go by.
// Play takes the feature graphic, the promo graphic and the TV banner as PNG or JPEG, and the
// icon as PNG only; trees made by hand or by other tools hold either.
#pragma once

#include <string_view>

namespace vantor::validation {

struct ListingGraphic {
  std::string_view Type;  // the API's image type
  std::string_view File;  // its PNG name
  bool JPEGToo;           // also <Type>.jpg and <Type>.jpeg
};
inline constexpr ListingGraphic kListingGraphics[] = {
    {"featureGraphic", "featureGraphic.png", true},
    {"icon", "icon.png", false},
    {"promoGraphic", "promoGraphic.png", true},
    {"tvBanner", "tvBanner.png", true},
};

// The image type a file name in images/ stands for, empty for any other: "icon.png" exactly
// gives "icon"; "featureGraphic", "promoGraphic" and "tvBanner" followed by ".png", ".jpg" or
// ".jpeg", the extension in any letter case, give their type.
std::string_view ListingGraphicType(std::string_view file_name);

}  // namespace vantor::validation
