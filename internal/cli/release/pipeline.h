// The release workflow's rules on the status and fraction a release goes out with.
#pragma once

#include <string>

#include "internal/errs/errors.h"

namespace vantor::cli::release {

// The status a release goes out with and its user fraction (0: none sent): below a rollout
// of 1, "inProgress" takes the rollout as its fraction and "completed" becomes "inProgress"
// with it; every other case sends no fraction, and a fraction of 0 is not sent.
struct StatusAndFraction {
  std::string Status;
  double Fraction = 0;
};
StatusAndFraction ReleaseStatus(const std::string& status, double rollout);

// Refuses, before anything is opened or sent, a release that would go out as "inProgress"
// without a fraction strictly between 0 and 1 ("--rollout 0" with status completed, or
// "--status inProgress" with rollout 1), which the API refuses only after the edit was made:
// "an inProgress release needs --rollout strictly between 0 and 1".
errs::Error CheckInProgressRollout(const std::string& status, double rollout);

}  // namespace vantor::cli::release
