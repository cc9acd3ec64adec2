// Reading and checking the flat metadata directory.
#include <algorithm>
#include <optional>
#include <string_view>

#include "internal/cli/metadata/metadata.h"
#include "internal/cli/sync/layout.h"
#include "internal/cli/sync/legacy.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"
#include "internal/validation/listing_text.h"

namespace vantor::cli::metadata {

namespace {

// The files of a locale directory, in reading order (that of sync::kListingFields), with the
// field each fills.
struct textFile {
  std::string_view File;
  std::string localeListing::*Field;
};
constexpr textFile kTextFiles[] = {
    {"title.txt", &localeListing::Title},
    {"short_description.txt", &localeListing::ShortDescription},
    {"full_description.txt", &localeListing::FullDescription},
    {"video_url.txt", &localeListing::Video},
};

// The texts validate checks, with Play's length limits in characters; the video link is only
// checked to be UTF-8 text (limit 0).
struct lengthLimit {
  std::string_view Field;
  std::string_view File;
  int Limit;
};
constexpr lengthLimit kLimits[] = {
    {"title", "title.txt", 30},
    {"short_description", "short_description.txt", 80},
    {"full_description", "full_description.txt", 4000},
    {"video", "video_url.txt", 0},
};

// The directory opened as a root and its locale directories, links left out.
errs::Result<sync::localeTree> openTree(const std::string& dir) {
  auto tree = sync::openLocaleTree(dir);
  if (!tree.ok()) return errs::Errorf("failed to read directory %s: %w", dir, tree.error());
  return tree;
}

// A file of a locale: its text (UTF-8, a leading byte-order mark dropped), nothing when it
// does not exist, or the failure to read it or to take it as UTF-8.
errs::Result<std::optional<std::string>> readLocaleFile(const rootfs::Root& root, std::string_view locale,
                                                        std::string_view file) {
  auto content = sync::readLegacyFile(root, sync::joinRelative({locale, file}));
  if (!content.ok()) {
    if (errs::Is(content.error(), errs::ErrNotExist)) return std::optional<std::string>();
    return content.error();
  }
  auto text = validation::DecodeListingText(*content);
  if (!text.ok()) return text.error();
  return std::optional<std::string>(*text);
}

// The locale's listing, or nothing when none of its files exists.
errs::Result<std::optional<localeListing>> readLocaleListing(const rootfs::Root& root, const std::string& locale) {
  localeListing listing{.Locale = locale};
  for (size_t i = 0; i < std::size(kTextFiles); ++i) {
    const textFile& f = kTextFiles[i];
    auto content = readLocaleFile(root, locale, f.File);
    if (!content.ok()) return errs::Errorf("failed to read %s for %s: %w", f.File, locale, content.error());
    if (!*content) continue;
    listing.Present[i] = true;
    listing.*f.Field = textx::TrimSpace(**content);
  }
  if (std::find(listing.Present.begin(), listing.Present.end(), true) == listing.Present.end()) {
    return std::optional<localeListing>();
  }
  return std::optional<localeListing>(std::move(listing));
}

}  // namespace

bool wantedLocale(const std::vector<std::string>& locales, const std::string& locale) {
  return locales.empty() || std::find(locales.begin(), locales.end(), locale) != locales.end();
}

jsonx::Value ToJSON(const validationResult& r) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("dir", r.Dir).AppendMember("locales", r.Locales);
  if (!r.Errors.empty()) {
    v.AppendMember(
        "errors", jsonx::ArrayOf(r.Errors, [](const validationError& e) {
          jsonx::Value ev = jsonx::Value::EmptyObject();
          ev.AppendMember("locale", e.Locale).AppendMember("field", e.Field).AppendMember("message", e.Message);
          if (e.Length != 0) ev.AppendMember("length", e.Length);
          if (e.Limit != 0) ev.AppendMember("limit", e.Limit);
          return ev;
        }));
  }
  v.AppendMember("errorCount", r.ErrorCount).AppendMember("valid", r.Valid);
  return v;
}

errs::Result<std::vector<localeListing>> readLocalMetadata(const ctx::Context& c, const std::string& dir,
                                                           const std::vector<std::string>& locales) {
  auto tree = openTree(dir);
  if (!tree.ok()) return tree.error();
  std::vector<localeListing> out;
  for (const std::string& locale : tree->locales) {
    if (!wantedLocale(locales, locale)) continue;
    if (auto err = rootfs::CheckPiece(c)) return err;
    auto listing = readLocaleListing(tree->root, locale);
    if (!listing.ok()) return listing.error();
    if (*listing) out.push_back(std::move(**listing));
  }
  return out;
}

errs::Result<validationResult> validateMetadata(const ctx::Context& c, const std::string& dir) {
  auto tree = openTree(dir);
  if (!tree.ok()) return tree.error();
  if (tree->locales.empty()) return errs::Errorf("no locale directories found in %s", dir);
  validationResult result{.Dir = dir, .Locales = static_cast<int>(tree->locales.size())};
  for (const std::string& locale : tree->locales) {
    if (auto err = rootfs::CheckPiece(c)) return err;
    for (const lengthLimit& l : kLimits) {
      auto content = sync::readLegacyFile(tree->root, sync::joinRelative({locale, l.File}));
      if (!content.ok()) {
        if (errs::Is(content.error(), errs::ErrNotExist)) continue;
        result.Errors.push_back(
            {.Locale = locale,
             .Field = std::string(l.Field),
             .Message = textx::Sprintf("failed to read %s: %v", l.File, content.error().Message())});
        continue;
      }
      auto text = validation::DecodeListingText(*content);
      if (!text.ok()) {
        result.Errors.push_back({.Locale = locale,
                                 .Field = std::string(l.Field),
                                 .Message = textx::Sprintf("%s is %v", l.File, text.error().Message())});
        continue;
      }
      if (l.Limit == 0) continue;
      const int count = static_cast<int>(textx::RuneCount(textx::TrimSpace(*text)));
      if (count <= l.Limit) continue;
      result.Errors.push_back(
          {.Locale = locale,
           .Field = std::string(l.Field),
           .Message = textx::Sprintf("%s exceeds %d characters (%d/%d)", l.Field, l.Limit, count, l.Limit),
           .Length = count,
           .Limit = l.Limit});
    }
  }
  result.ErrorCount = static_cast<int>(result.Errors.size());
  result.Valid = result.Errors.empty();
  return result;
}

}  // namespace vantor::cli::metadata
