#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::auditcmd {

// The top-level command "audit".
command::CommandPtr AuditCommand();

}  // namespace vantor::auditcmd
