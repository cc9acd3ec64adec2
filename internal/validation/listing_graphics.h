// The single listing graphics of a locale's images/ directory and the file names they go by.
// Play takes the feature graphic, the promo graphic and the TV banner as PNG or JPEG, and the
// icon as PNG only; trees made by hand or by other tools hold either.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor::validation {

struct ListingGraphic {
  std::string_view Type;  // the API's image type
  std::string_view File;  // its PNG name
  bool JPEGToo;           // Play takes it as JPEG too (<Type>.jpg, <Type>.jpeg)
};
inline constexpr ListingGraphic kListingGraphics[] = {
    {"featureGraphic", "featureGraphic.png", true},
    {"icon", "icon.png", false},
    {"promoGraphic", "promoGraphic.png", true},
    {"tvBanner", "tvBanner.png", true},
};

// The image type a file name in images/ stands for, empty for any other: "icon",
// "featureGraphic", "promoGraphic" and "tvBanner" followed by ".png", ".jpg" or ".jpeg", the
// extension in any letter case, give their type. Whether Play takes that graphic in that
// format is ListingGraphicFormatTaken.
std::string_view ListingGraphicType(std::string_view file_name);

// Whether Play takes the graphic a file name stands for in the format its extension names:
// every graphic as PNG, all but the icon as JPEG too. False for a name that stands for none.
bool ListingGraphicFormatTaken(std::string_view file_name);

// What keeps a file that ListingGraphicType takes for the icon from being the icon, judged by
// its bytes (content_type: what ImageContentTypeOf gives for them) and then its name: "icon
// must be a PNG, found %s" (jpeg, webp, gif, or "no image" for bytes of none of those), or
// "icon must be named icon.png, found %s" (the file name) for PNG bytes under a name the
// store does not take for the icon. Empty for a PNG icon.png. The readiness checks and every
// uploader judge the icon alike.
std::string IconProblem(std::string_view file_name, std::string_view content_type);

// How many leading bytes ImageContentTypeOf looks at.
inline constexpr size_t kImageSignatureBytes = 12;

// The content type of an image by its signature (its first bytes): "image/png", "image/jpeg",
// "image/webp" or "image/gif"; empty for anything else, a head that is too short included.
std::string_view ImageContentTypeOf(std::string_view head);

// The file extension of an image content type (parameters and letter case aside): ".png",
// ".jpg", ".webp" or ".gif"; empty for any other type.
std::string_view ImageExtensionFor(std::string_view content_type);

}  // namespace vantor::validation
