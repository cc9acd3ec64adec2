#pragma once

#include <string_view>

#include "internal/cli/command/command.h"
#include "internal/errs/errors.h"

namespace vantor::cli::listings {

// Checks a promotional video value: empty (clears the video), or a YouTube watch address or
// short link, with or without scheme and "www.", in the exact letter case, followed by a
// video id; what follows the id is not examined. Otherwise fails with "invalid YouTube URL: ...".
errs::Error ValidateVideoURL(std::string_view value);

command::CommandPtr ListCommand();
command::CommandPtr GetCommand();
// Replaces the listing of a language: all four fields are sent, those not given empty.
command::CommandPtr UpdateCommand();
// Changes only the fields whose flags were given (an empty value clears that field).
command::CommandPtr PatchCommand();
command::CommandPtr DeleteCommand();
command::CommandPtr DeleteAllCommand();
// The languages of the app's listings, read in the given edit or a temporary one.
command::CommandPtr LocalesCommand();

// The top-level command "listings".
command::CommandPtr ListingsCommand();

}  // namespace vantor::cli::listings
