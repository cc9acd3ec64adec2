#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::doctor {

// The top-level command "doctor".
command::CommandPtr DoctorCommand();

}  // namespace vantor::doctor
