// Store-listing rules per locale: length limits of the title, the descriptions and the release
// notes, required fields, and signs of unfinished copy. Pure functions; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/validation/check_result.h"

namespace vantor::validation {

// Limits in characters (Unicode code points; an invalid UTF-8 byte counts as one).
inline constexpr int kTitleMaxChars = 30;
inline constexpr int kShortDescriptionMaxChars = 80;
inline constexpr int kFullDescriptionMaxChars = 4000;
inline constexpr int kReleaseNotesMaxChars = 500;

// Length rules: the text is taken exactly as given (white space counts). An empty text or one
// over the limit gives a result carrying the locale; nullopt when the text passes.
std::optional<CheckResult> ValidateTitle(std::string_view locale, std::string_view title);
std::optional<CheckResult> ValidateShortDescription(std::string_view locale, std::string_view text);
std::optional<CheckResult> ValidateFullDescription(std::string_view locale, std::string_view text);
// Like the others, but empty notes are only a warning.
std::optional<CheckResult> ValidateReleaseNotes(std::string_view locale, std::string_view text);

// The listing fields by name: "title", "short_description", "full_description", "video".
using ListingFields = std::map<std::string, std::string>;

// An error "required-<field>" for each of title, short_description and full_description (in
// this order) that is absent or blank.
std::vector<CheckResult> ValidateRequiredListingFields(std::string_view locale, const ListingFields& fields);

// Warnings about placeholder copy, unusually short texts and an invalid video link, in this
// order. Absent fields count as empty.
std::vector<CheckResult> ValidateListingQuality(std::string_view locale, const ListingFields& fields);

}  // namespace vantor::validation
