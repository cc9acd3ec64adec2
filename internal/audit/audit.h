// The local log of the tool's own runs: one compact JSON object per line in a single file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "internal/timex/time.h"

namespace vantor::rootfs {
class File;
}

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
// VANTOR_AUDIT_LOG (cleaned) or <home>/.vantor/audit.log; a relative home fails.
errs::Result<std::string> Path();
// Appends one entry (nothing when auditing is off). The default log's home directory must
// exist: it is never created.
errs::Error Write(Entry entry);
errs::Error writeTo(const std::string& path, Entry entry);
// Entries newest first, filtered and limited.
errs::Result<std::vector<Entry>> Read(const Query& q);
errs::Result<std::vector<Entry>> ReadFrom(const std::string& path, const Query& q);
// The log read from its last line to its first, in blocks taken from the end of the file, so
// what a reader holds is one block and the line it is on (at most 10 MiB), however long the
// log. Only the bytes the file held when it was opened are read: lines appended since are not
// seen, and a read that finds the file cut short fails. Lines are read as ReadFrom reads them.
class NewestFirst {
 public:
  // A log that does not exist reads as empty.
  static errs::Result<NewestFirst> Open(const std::string& path);
  // The next entry, older than the one before, that q matches (its Limit plays no part);
  // false once the first line of the file has been read. Fails with the read failure, or
  // with "bufio.Scanner: token too long" at a line over 10 MiB.
  errs::Result<bool> Next(const Query& q, Entry* out);
  // As above, and stops between two lines once c has ended, failing with c's failure: a
  // reader that goes over the whole log ends with the run's interrupt.
  errs::Result<bool> Next(const ctx::Context& c, const Query& q, Entry* out);
  // Starts again at the newest entry.
  void Rewind();
  // The bytes it holds.
  size_t Held() const { return buf_.capacity(); }

 private:
  // The next line, newest first, as a view into buf_ valid until the next call; the first
  // line of the file sets end_ to -1.
  errs::Error nextLine(std::string_view* line);
  errs::Result<bool> next(const ctx::Context* c, const Query& q, Entry* out);

  std::shared_ptr<rootfs::File> file_;  // none: the log did not exist
  int64_t size_ = 0;                    // the bytes read
  std::string buf_;                     // the file's bytes from start_ on
  int64_t start_ = 0;                   // where buf_ begins in the file
  int64_t end_ = 0;                     // where the lines not yet read end; -1 after the first
};

// Empties the log; a missing log is no failure.
errs::Error Clear();
errs::Error ClearAt(const std::string& path);

// The entry's JSON object: keys in record order, empty fields left out.
jsonx::Value EntryJSON(const Entry& e);
// Its one-line JSON form, as the log holds it.
std::string EncodeEntry(const Entry& e);

}  // namespace vantor::audit
