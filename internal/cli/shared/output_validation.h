// The output check in front of every command handler: --output and --pretty.
#pragma once

#include <string>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/errs/errors.h"

namespace vantor::cli::shared {

// The format (trimmed, lower-cased) must be empty, json, table, markdown, md or one of the
// extras; --pretty only with JSON.
errs::Error ValidateOutputFlags(const std::string& format, bool pretty, const std::vector<std::string>& extras);

// Wraps the handler of the command and of all its descendants with the output check; a
// command that checks its own output (ChecksOwnOutput) is left as it is.
void WrapCommandOutputValidation(const command::CommandPtr& root);

}  // namespace vantor::cli::shared
