// The settings that the environment sets over the configuration file: the credential profile,
// strict authentication and the request and upload time limits.
#pragma once

#include <utility>

#include "internal/config/config.h"
#include "internal/ctx/context.h"
#include "internal/timex/time.h"

namespace vantor::config {

// VANTOR_PROFILE, else default_profile of the configuration (both trimmed, when not blank),
// else the name of the only profile, else "".
std::string ResolveProfileName(const Config* cfg);

// VANTOR_STRICT_AUTH read as a truth value (1, t, true... ); anything else is false.
bool StrictAuthEnabled();

// The request and upload time limits; zero or less means no deadline.
struct Timeouts {
  timex::Duration Request{0};
  timex::Duration Upload{0};
};

// Each limit from the first usable of: VANTOR_TIMEOUT / VANTOR_UPLOAD_TIMEOUT (a duration
// text, zero and negative values included), VANTOR_TIMEOUT_SECONDS /
// VANTOR_UPLOAD_TIMEOUT_SECONDS (whole seconds), then timeout / upload_timeout and
// timeout_seconds / upload_timeout_seconds of the configuration when above zero. There is
// no built-in default.
Timeouts ParseTimeouts(const Config* cfg);

// The context bounded by the request (or upload) limit, and its cancel operation, which the
// caller calls when the work is done. Without a limit the context is bounded by fallback
// when it is above zero (a command's own default), else returned as it is with a cancel
// operation that does nothing.
std::pair<ctx::Context, ctx::CancelFunc> ContextWithTimeout(const ctx::Context& c, const Config* cfg,
                                                            timex::Duration fallback = timex::Duration::zero());
std::pair<ctx::Context, ctx::CancelFunc> ContextWithUploadTimeout(const ctx::Context& c, const Config* cfg);

// The longest a clean-up may take: the run waits no longer on it after an interrupt.
inline constexpr timex::Duration kCleanupLimit = std::chrono::seconds(10);

// The context for clean-up that must run even when c has ended (ctx::CleanupContext of c:
// c's values, not c's end; a second interrupt ends it), bounded afresh by the request limit
// when one is set and by kCleanupLimit in any case; and its cancel operation.
std::pair<ctx::Context, ctx::CancelFunc> ContextForCleanup(const ctx::Context& c, const Config* cfg);

}  // namespace vantor::config
