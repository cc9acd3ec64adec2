// The process exit codes of a run, named once for the runner that picks them and for the
// failure kinds that carry their own (the relay refusals).
#pragma once

namespace vantor::errkind {

inline constexpr int kExitOK = 0;        // success, or a help request at parse time
inline constexpr int kExitFailure = 1;   // a failure without a code of its own
inline constexpr int kExitUsage = 2;     // a usage failure or a help request run as a command
inline constexpr int kExitAuth = 3;      // credentials missing or rejected (HTTP 401)
inline constexpr int kExitNotFound = 4;  // the resource does not exist (HTTP 404)
inline constexpr int kExitConflict = 5;  // HTTP 409
// A run that a signal ended: this plus the signal's number.
inline constexpr int kExitSignalBase = 128;

// Any other HTTP status of 400 to 499 gives status - kExitClientErrorBase, at most
// kExitClientErrorMax (400 gives 10); one of 500 to 599 gives status - kExitServerErrorBase,
// at most kExitServerErrorMax (500 gives 60).
inline constexpr int kExitClientErrorBase = 390;
inline constexpr int kExitClientErrorMax = 59;
inline constexpr int kExitServerErrorBase = 440;
inline constexpr int kExitServerErrorMax = 99;

}  // namespace vantor::errkind
