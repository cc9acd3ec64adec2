// The "audit" command group over the local audit log: list, search, clear and path.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/errs/errors.h"
#include "internal/timex/time.h"

namespace vantor::cli::audit {

// The top-level command "audit".
command::CommandPtr AuditCommand();

// The lower time bound of --since: an RFC 3339 instant, "<digits>d" (that many days of 24
// hours before now) or a duration text (that long before now; a negative one lies ahead).
// Fails with "invalid days value: %s" or "expected RFC3339 or duration, got %q".
errs::Result<timex::Time> parseSince(std::string_view text, timex::Time now);

}  // namespace vantor::cli::audit
