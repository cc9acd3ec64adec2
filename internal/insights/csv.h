// Reading the Play Console's statistics exports: the file opened with its byte-order mark
// looked at (the exports come as UTF-16 or UTF-8), and a CSV reader that takes one record at
// a time, so a file of any length is read in constant memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/rootfs/files.h"

namespace vantor::insights {

// Opens path (as given, links followed) and returns its text as UTF-8, judged by the first
// bytes: FF FE is UTF-16 little-endian and FE FF UTF-16 big-endian (decoded, unpaired
// surrogates and an odd last byte becoming U+FFFD), EF BB BF is UTF-8; the mark itself is
// dropped. Without a mark the bytes are read as they are (a UTF-16 file without its mark is
// not recognised). Only a regular file is read: anything else fails with "open <path>: not a
// regular file" before a byte is read, and the open never waits on a named pipe. The file is
// closed when the reader goes. An open failure reads "open <path>: no such file or directory".
errs::Result<std::unique_ptr<rootfs::Reader>> openCSV(const std::string& path);

// A CSV reader with these rules: fields separated by commas; a field that begins with a
// double quote is quoted, "" inside it stands for one quote and line breaks are part of it;
// a quote anywhere else in a field, or a quoted field not closed by its quote followed by a
// comma or the end of the line, is an error; records may have any number of fields; spaces
// are kept; CRLF counts as one line ending (also inside quoted fields) and a carriage return
// just before the end of the input is dropped; empty lines are skipped. Errors read
// `parse error on line 3, column 5: bare " in non-quoted-field`. A record (all its lines
// together) of more than max_record bytes fails with "record on line %d is longer than 1 MiB"
// before more of it is read, so memory stays bounded whatever the input.
class CSVReader {
 public:
  // The largest record read by default.
  static constexpr size_t kMaxRecordBytes = size_t{1} << 20;

  explicit CSVReader(rootfs::Reader* source, size_t max_record = kMaxRecordBytes)
      : source_(source), max_record_(max_record) {}

  // The next record into *fields, whose texts stay valid until the next call. False at the
  // end of the input; a malformed record or a failed read is an error.
  errs::Result<bool> Read(std::vector<std::string_view>* fields);

 private:
  // The next physical line, its ending normalised to a lone "\n" (none on the last line);
  // empty at the end of the input.
  errs::Result<std::string_view> readLine();
  errs::Error parseError(int64_t start_line, int64_t line, int64_t column, std::string_view what) const;
  errs::Error tooLong() const;

  rootfs::Reader* source_;
  size_t max_record_;
  int64_t record_line_ = 0;  // the line the record being read starts on
  std::vector<char> buf_;
  size_t begin_ = 0;  // unread bytes are buf_[begin_, end_)
  size_t end_ = 0;
  bool eof_ = false;
  int64_t num_line_ = 0;
  std::string record_;
  std::vector<size_t> field_ends_;
};

}  // namespace vantor::insights
