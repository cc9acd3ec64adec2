#include "cmd/exit_code.h"

#include <algorithm>

#include "internal/corvane/relay_error.h"
#include "internal/errkind/errors.h"
#include "internal/flag/flag.h"
#include "internal/googleapi/error.h"

namespace vantor::cmd {

int ExitCodeFromError(const errs::Error& err) {
  if (!err) return 0;
  if (const corvane::RelayError* relay = corvane::AsRelayError(err)) return relay->ExitCode();
  if (errs::Is(err, flag::ErrHelp())) return 2;
  if (errs::As<errkind::AuthError>(err) != nullptr) return 3;
  if (errs::As<errkind::NotFoundError>(err) != nullptr) return 4;
  if (const googleapi::Error* api = googleapi::AsError(err)) return HTTPStatusToExitCode(api->Code);
  return 1;
}

int HTTPStatusToExitCode(int status) {
  if (status == 401) return 3;
  if (status == 404) return 4;
  if (status == 409) return 5;
  if (status >= 400 && status <= 499) return std::min(status - 390, 59);
  if (status >= 500 && status <= 599) return std::min(status - 440, 99);
  return 1;
}

}  // namespace vantor::cmd
