#include "cmd/exit_code.h"

#include <algorithm>

#include "internal/corvane/relay_error.h"
#include "internal/errkind/errors.h"
#include "internal/errkind/exit_code.h"
#include "internal/errkind/signal_error.h"
#include "internal/flag/flag.h"
#include "internal/googleapi/error.h"

namespace vantor::cmd {

int ExitCodeFromError(const errs::Error& err) {
  if (!err) return errkind::kExitOK;
  if (const auto* sig = errs::As<errkind::SignalError>(err)) return errkind::kExitSignalBase + sig->Signal;
  if (const corvane::RelayError* relay = corvane::AsRelayError(err)) return relay->ExitCode();
  if (errs::Is(err, flag::ErrHelp())) return errkind::kExitUsage;
  if (errs::As<errkind::AuthError>(err) != nullptr) return errkind::kExitAuth;
  if (errs::As<errkind::NotFoundError>(err) != nullptr) return errkind::kExitNotFound;
  if (const googleapi::Error* api = googleapi::AsError(err)) return HTTPStatusToExitCode(api->Code);
  return errkind::kExitFailure;
}

int HTTPStatusToExitCode(int status) {
  if (status == 401) return errkind::kExitAuth;
  if (status == 404) return errkind::kExitNotFound;
  if (status == 409) return errkind::kExitConflict;
  if (status >= 400 && status <= 499) {
    return std::min(status - errkind::kExitClientErrorBase, errkind::kExitClientErrorMax);
  }
  if (status >= 500 && status <= 599) {
    return std::min(status - errkind::kExitServerErrorBase, errkind::kExitServerErrorMax);
  }
  return errkind::kExitFailure;
}

}  // namespace vantor::cmd
