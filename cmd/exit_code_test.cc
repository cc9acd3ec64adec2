#include "cmd/exit_code.h"

#include <gtest/gtest.h>

#include "internal/corvane/relay_error.h"
#include "internal/errkind/errors.h"
#include "internal/errkind/signal_error.h"
#include "internal/flag/flag.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/error.h"

namespace vantor::cmd {
namespace {

TEST(ExitCode, HTTPStatusToExitCode) {
  const std::pair<int, int> cases[] = {{401, 3},  {404, 4},  {409, 5},  {400, 10}, {403, 13}, {429, 39}, {448, 58},
                                       {449, 59}, {499, 59}, {500, 60}, {503, 63}, {538, 98}, {539, 99}, {599, 99},
                                       {0, 1},    {200, 1},  {302, 1},  {399, 1},  {600, 1}};
  for (auto [status, want] : cases) EXPECT_EQ(HTTPStatusToExitCode(status), want) << status;
}

TEST(ExitCode, FromError) {
  errs::Error api403 = googleapi::NewError(403, "denied");
  errs::Error relay = errs::Make<corvane::RelayError>("google_play_app_not_found", "", 0, false);
  struct Case {
    const char* name;
    errs::Error err;
    int want;
  };
  const Case cases[] = {
      {"none", errs::Error(), 0},
      {"plain", errs::New("boom"), 1},
      {"usage", errkind::UsageError("bad flag"), 2},
      {"help", flag::ErrHelp(), 2},
      {"wrapped help", errs::Errorf("x: %w", flag::ErrHelp()), 2},
      {"auth", errkind::NewAuthError("op", errs::Error(), ""), 3},
      {"auth over 403", errkind::NewAuthError("op", api403, ""), 3},
      {"permission over 403", errkind::NewPermissionError("op", api403, ""), 13},
      {"permission alone", errkind::NewPermissionError("op", errs::Error(), ""), 1},
      {"validation over 400", googleapi::WrapGoogleAPIError("op", googleapi::NewError(400, "Package x")), 10},
      {"reported not found", errkind::NewReportedError(errkind::NewNotFoundError("op", errs::Error(), "")), 4},
      {"api 409", errs::Errorf("commit: %w", googleapi::NewError(409, "c")), 5},
      {"api 429", googleapi::NewError(429, "q"), 39},
      {"api 500", googleapi::NewError(500, "s"), 60},
      {"relay first", errkind::NewAuthError("op", errs::Errorf("%w", relay), ""), 4},
      {"relay not relayed", corvane::NotRelayed("The Checks API"), 2},
      {"signal over a report", errkind::NewSignalError(15, errkind::NewReportedError(errs::New("step"))), 143},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitCodeFromError(c.err), c.want) << c.name;
}

}  // namespace
}  // namespace vantor::cmd
