// The exit code of a run from its failure.
#pragma once

#include "internal/errkind/exit_code.h"  // the codes by name
#include "internal/errs/errors.h"

namespace vantor::cmd {

// 0 for no failure; a relay failure's own code; 2 for a help request or usage failure; 3 for an
// AuthError; 4 for a NotFoundError; the code of a Google API error's status; else 1.
int ExitCodeFromError(const errs::Error& err);

// 401 gives 3, 404 gives 4, 409 gives 5, other 4xx status-390 (at most 59), 5xx status-440
// (at most 99), anything else 1.
int HTTPStatusToExitCode(int status);

}  // namespace vantor::cmd
