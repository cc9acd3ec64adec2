// Classification of a command's failure into a category and a hint, and its printed form on
// the error stream.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::cli::shared::errfmt {

enum class Category { kGeneric, kNotFound, kAuth, kPermission, kConflict, kTimeout, kMissingAuth };

// "generic", "not_found", "auth", "permission", "conflict", "timeout" or "missing_auth".
std::string_view CategoryName(Category c);

// The result of Classify; a plain record, never a failure value.
struct ClassifiedError {
  errs::Error Original;  // the classified failure; for a relay failure, the relay failure itself
  errfmt::Category Category = errfmt::Category::kGeneric;
  std::string Hint;  // may be empty
};

// nullopt for no failure; otherwise always a classification. In relay mode the hints name no
// command the relay program lacks: a Google API 401 or 403 (passed through by the backend,
// whose service account Google refused) is sent to the Team's owner, and a missing file gets
// none.
std::optional<ClassifiedError> Classify(const errs::Error& err);

// The relay step of Classify: nullopt when no relay failure is in the chain.
std::optional<ClassifiedError> classifyRelayError(const errs::Error& err);

// "Error: " + the text of the classified failure, then "\n\nHint: " + hint when there is one;
// empty for no failure. Not redacted. One hint a failure: when the classification has one,
// the hints that actionable failures of the chain carry in their text are left out.
std::string FormatStderr(const errs::Error& err);

}  // namespace vantor::cli::shared::errfmt
