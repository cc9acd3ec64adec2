#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::auth {

// The top-level command "auth": the group of init, setup, login, switch, logout, status and
// doctor. Standalone mode only.
command::CommandPtr AuthCommand();

// The top-level command "setup".
command::CommandPtr SetupCommand();

// The guided setup command named "setup" with the given flag-set name and usage line; the
// top-level command and the `auth setup` leaf are both built by it.
command::CommandPtr newSetupCommand(const std::string& flag_set_name, const std::string& usage);

// The leaf `auth doctor`.
command::CommandPtr AuthDoctorCommand();

}  // namespace vantor::cli::auth
