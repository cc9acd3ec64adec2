#include "internal/validation/listing.h"

#include <array>

#include "internal/textx/format.h"
#include "internal/textx/utf8.h"
#include "internal/validation/detail.h"

namespace vantor::validation {
namespace {

struct LengthRule {
  std::string_view field;
  int limit;
  std::string_view empty_id;
  std::string_view empty_severity;
  std::string_view empty_message;
  std::string_view empty_remediation;
  std::string_view long_id;
  std::string_view long_message;      // %d count, %d limit
  std::string_view long_remediation;  // %d limit
};

constexpr LengthRule kTitleRule{"title",
                                kTitleMaxChars,
                                "title-empty",
                                kSeverityError,
                                "Title is empty",
                                "Provide a title (max 30 characters)",
                                "title-too-long",
                                "Title is %d characters, exceeds %d character limit",
                                "Shorten the title to %d characters or fewer"};
constexpr LengthRule kShortDescriptionRule{"short_description",
                                           kShortDescriptionMaxChars,
                                           "short-description-empty",
                                           kSeverityError,
                                           "Short description is empty",
                                           "Provide a short description (max 80 characters)",
                                           "short-description-too-long",
                                           "Short description is %d characters, exceeds %d character limit",
                                           "Shorten the short description to %d characters or fewer"};
constexpr LengthRule kFullDescriptionRule{"full_description",
                                          kFullDescriptionMaxChars,
                                          "full-description-empty",
                                          kSeverityError,
                                          "Full description is empty",
                                          "Provide a full description (max 4000 characters)",
                                          "full-description-too-long",
                                          "Full description is %d characters, exceeds %d character limit",
                                          "Shorten the full description to %d characters or fewer"};
constexpr LengthRule kReleaseNotesRule{"release_notes",
                                       kReleaseNotesMaxChars,
                                       "release-notes-empty",
                                       kSeverityWarning,
                                       "Release notes are empty",
                                       "Provide release notes for this release (max 500 characters)",
                                       "release-notes-too-long",
                                       "Release notes are %d characters, exceeds %d character limit",
                                       "Shorten the release notes to %d characters or fewer"};

std::optional<CheckResult> checkLength(const LengthRule& rule, std::string_view locale, std::string_view text) {
  if (text.empty()) {
    return CheckResult{
        std::string(rule.empty_id), std::string(rule.empty_severity), std::string(locale),
        std::string(rule.field),    std::string(rule.empty_message),  std::string(rule.empty_remediation)};
  }
  size_t count = textx::RuneCount(text);
  if (count <= static_cast<size_t>(rule.limit)) return std::nullopt;
  return CheckResult{std::string(rule.long_id),
                     std::string(kSeverityError),
                     std::string(locale),
                     std::string(rule.field),
                     textx::Sprintf(rule.long_message, count, rule.limit),
                     textx::Sprintf(rule.long_remediation, rule.limit)};
}

const std::string& fieldValue(const ListingFields& fields, const std::string& name) {
  static const std::string kEmpty;
  auto it = fields.find(name);
  return it == fields.end() ? kEmpty : it->second;
}

constexpr std::array<std::string_view, 6> kPlaceholderPhrases = {"lorem ipsum",      "todo",    "tbd", "test app",
                                                                 "description here", "your app"};

struct ShortRule {
  std::string_view field;
  std::string_view id;
  int min_chars;
};
constexpr std::array<ShortRule, 3> kShortRules = {{
    {"title", "title-too-short", 2},
    {"short_description", "short-description-too-short", 10},
    {"full_description", "full-description-too-short", 80},
}};

// A quality warning for one field.
CheckResult qualityResult(std::string_view id, std::string_view locale, std::string_view field, std::string message,
                          std::string remediation) {
  return CheckResult{std::string(id),    std::string(kSeverityWarning), std::string(locale), std::string(field),
                     std::move(message), std::move(remediation)};
}

// The "unusually short" warning for a field whose trimmed value is below its minimum.
std::optional<CheckResult> qualityLengthResult(const ShortRule& rule, std::string_view locale,
                                               std::string_view trimmed) {
  if (trimmed.empty() || textx::RuneCount(trimmed) >= static_cast<size_t>(rule.min_chars)) return std::nullopt;
  return qualityResult(
      rule.id, locale, rule.field, textx::Sprintf("%s is unusually short.", rule.field),
      textx::Sprintf("Use at least %d meaningful characters unless the short copy is intentional.", rule.min_chars));
}

}  // namespace

std::optional<CheckResult> ValidateTitle(std::string_view locale, std::string_view title) {
  return checkLength(kTitleRule, locale, title);
}

std::optional<CheckResult> ValidateShortDescription(std::string_view locale, std::string_view text) {
  return checkLength(kShortDescriptionRule, locale, text);
}

std::optional<CheckResult> ValidateFullDescription(std::string_view locale, std::string_view text) {
  return checkLength(kFullDescriptionRule, locale, text);
}

std::optional<CheckResult> ValidateReleaseNotes(std::string_view locale, std::string_view text) {
  return checkLength(kReleaseNotesRule, locale, text);
}

std::vector<CheckResult> ValidateRequiredListingFields(std::string_view locale, const ListingFields& fields) {
  std::vector<CheckResult> out;
  for (const char* name : {"title", "short_description", "full_description"}) {
    if (!textx::TrimSpace(fieldValue(fields, name)).empty()) continue;
    out.push_back(CheckResult{std::string("required-") + name, std::string(kSeverityError), std::string(locale), name,
                              textx::Sprintf("Required field %q is missing or empty", name),
                              textx::Sprintf("Provide a non-empty value for %s", name)});
  }
  return out;
}

std::vector<CheckResult> ValidateListingQuality(std::string_view locale, const ListingFields& fields) {
  std::vector<CheckResult> out;
  for (const auto& rule : kShortRules) {
    std::string lowered = textx::LowerForASCIIMatch(textx::TrimSpace(fieldValue(fields, std::string(rule.field))));
    for (std::string_view phrase : kPlaceholderPhrases) {
      if (lowered.find(phrase) == std::string::npos) continue;
      out.push_back(qualityResult("metadata-placeholder", locale, rule.field,
                                  textx::Sprintf("%s appears to contain placeholder copy.", rule.field),
                                  "Replace placeholder copy with final store-facing text."));
      break;
    }
  }
  for (const auto& rule : kShortRules) {
    std::string trimmed = textx::TrimSpace(fieldValue(fields, std::string(rule.field)));
    if (auto r = qualityLengthResult(rule, locale, trimmed)) out.push_back(std::move(*r));
  }
  std::string video = textx::TrimSpace(fieldValue(fields, "video"));
  if (!video.empty() && !detail::validHTTPURL(video)) {
    out.push_back(qualityResult("video-url-invalid", locale, "video", "Video URL is not a valid HTTP(S) URL.",
                                "Provide a public Play-supported video URL or remove it."));
  }
  return out;
}

}  // namespace vantor::validation
