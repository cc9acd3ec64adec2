// The local log of the tool's own runs: one compact JSON object per line in a single file.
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

// The filter of a read. Zero times mean no bound; Limit <= 0 keeps all.
struct Query {
  timex::Time Since;
  timex::Time Until;
  std::string Command;
  std::string Status;
  int Limit = 0;

  bool matches(const Entry& e) const;
};

// Whether runs are recorded (VANTOR_AUDIT read once per process).
bool Enabled();
// VANTOR_AUDIT_LOG (cleaned) or <home>/.vantor/audit.log.
errs::Result<std::string> Path();
// Appends one entry (nothing when auditing is off).
errs::Error Write(Entry entry);
errs::Error writeTo(const std::string& path, Entry entry);
// Entries newest first, filtered and limited.
errs::Result<std::vector<Entry>> Read(const Query& q);
errs::Result<std::vector<Entry>> ReadFrom(const std::string& path, const Query& q);
// Empties the log; a missing log is no failure.
errs::Error Clear();
errs::Error ClearAt(const std::string& path);

// The entry's one-line JSON form (keys in record order, empty fields left out).
std::string EncodeEntry(const Entry& e);

}  // namespace vantor::audit
