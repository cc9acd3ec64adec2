// The build mode (relay or standalone) and the relay's global flags.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"

namespace vantor::corvane {

// Process-wide override of the build mode: 0 leaves the default, 1 forces relay mode,
// 2 forces standalone mode. Nothing in the program sets it.
void SetModeOverride(int value);
int ModeOverride();

// True in relay mode: the override is 1, or it is not 2 and this is not a build made for
// the program's own tests.
bool Enabled();

// Switches the automatic update check off for this process and its children.
void DisableUpstreamPhoneHome();

// The project-id shape: 8-4-4-4-12 hexadecimal digits after trimming white space.
bool IsProjectID(std::string_view text);

// Removes every --account and --project (any number of dashes; value after "=" or in the
// next argument) before a lone "--" and exports them as VANTOR_ACCOUNT and VANTOR_PROJECT.
errs::Result<std::vector<std::string>> LiftGlobalFlags(const std::vector<std::string>& args);

}  // namespace vantor::corvane
