// The local log of the tool's own runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/timex/time.h"

namespace vantor::audit {

// One run record.
struct Entry {
  timex::Time Timestamp;
  std::string Command;
  std::vector<std::string> Args;
  std::string Package;
  std::string Profile;
  std::string Status;
  int64_t DurationM = 0;
  std::string Error;
  std::string APICall;
};

// Whether runs are recorded (VANTOR_AUDIT read once per process).
bool Enabled();
// Appends one entry.
errs::Error Write(Entry entry);

}  // namespace vantor::audit
