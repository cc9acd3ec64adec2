#include "internal/cli/release/pipeline.h"

namespace vantor::cli::release {

StatusAndFraction ReleaseStatus(const std::string& status, double rollout) {
  StatusAndFraction out{status, 0};
  if (rollout < 1 && status == "inProgress") out.Fraction = rollout;
  if (rollout < 1 && status == "completed") out = {"inProgress", rollout};
  if (out.Fraction <= 0) out.Fraction = 0;
  return out;
}

errs::Error CheckInProgressRollout(const std::string& status, double rollout) {
  const StatusAndFraction sent = ReleaseStatus(status, rollout);
  if (sent.Status == "inProgress" && !(sent.Fraction > 0 && sent.Fraction < 1)) {
    return errs::New("an inProgress release needs --rollout strictly between 0 and 1");
  }
  return {};
}

}  // namespace vantor::cli::release
