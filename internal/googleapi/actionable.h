// The actionable failure of a Google API call: the failure kind its HTTP status selects, with
// a fixed hint, so the runner can pick the exit code and the user sees what to check.
#pragma once

#include <string>

#include "internal/errs/errors.h"

namespace vantor::googleapi {

// Turns the failure of a Google API call into the kind its HTTP status selects (400
// validation, 401 auth, 403 permission, 404 not found, each with a fixed hint); any other
// failure becomes a plain ActionableError without hint. The whole failure is kept as the
// cause. A walk that went past its answer budget (WalkBudgetError) is no failure of the API
// and is returned as it is. No failure for an empty err.
errs::Error WrapGoogleAPIError(std::string op, const errs::Error& err);

}  // namespace vantor::googleapi
