// The legacy local validators: plain verdicts about a bundle file, listing texts and
// screenshot folders on disk. They never fail; every problem becomes an entry of the verdict.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/ctx/context.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::validate {

// A legacy verdict: {"valid", "errors", "warnings", "details"}, the last three left out when
// empty.
struct ValidationResult {
  bool Valid = true;
  std::vector<std::string> Errors{};
  std::vector<std::string> Warnings{};
  std::map<std::string, jsonx::Value> Details{};

  void addError(std::string text) {
    Valid = false;
    Errors.push_back(std::move(text));
  }
};
jsonx::Value ToJSON(const ValidationResult& r);

// The length check of one listing text.
struct FieldValidation {
  bool Present = false;
  int64_t Length = 0;  // Unicode code points; a byte that is not valid UTF-8 counts as one
  int64_t MaxLength = 0;
  bool Valid = false;
};

// The verdict of one locale of `validate listing`.
struct LocaleValidationResult {
  bool Valid = true;
  std::vector<std::string> Errors{};
  std::vector<std::string> Warnings{};
  std::optional<FieldValidation> Title{};
  std::optional<FieldValidation> ShortDescription{};
  std::optional<FieldValidation> FullDescription{};
};
jsonx::Value ToJSON(const LocaleValidationResult& r);

ValidationResult validateBundle(const std::string& path);
// "%d B" below 1024, else "%.1f %cB" with K, M, G, T, P or E.
std::string formatBytes(int64_t bytes);
// The verdict over every locale (or the one given); each locale is read only while c goes on,
// and once c has ended the read stops with c's failure in place of a verdict.
errs::Result<ValidationResult> validateListings(const ctx::Context& c, const std::string& dir,
                                                const std::string& locale, const std::string& format);
LocaleValidationResult validateLocaleListing(const std::string& dir, const std::string& format);
// The screenshot folders dir/<locale>/images/<type>/ of every locale (or the one given), read
// only while c goes on as validateListings reads.
errs::Result<ValidationResult> validateScreenshots(const ctx::Context& c, const std::string& dir,
                                                   const std::string& locale);

command::CommandPtr BundleCommand();
command::CommandPtr ListingCommand();
command::CommandPtr ScreenshotsCommand();

}  // namespace vantor::cli::validate
