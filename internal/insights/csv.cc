#include "internal/insights/csv.h"

#include <cstring>

#include "internal/textx/format.h"

namespace vantor::insights {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr std::string_view kErrBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kErrQuote = "extraneous or missing \" in quoted-field";

// 1 when the line ends in its line feed, else 0.
size_t lengthNL(std::string_view line) { return !line.empty() && line.back() == '\n' ? 1 : 0; }

}  // namespace

errs::Error CSVReader::parseError(int64_t start_line, int64_t line, int64_t column, std::string_view what) const {
  if (start_line != line) {
    return errs::Errorf("record on line %d; parse error on line %d, column %d: %s", start_line, line, column, what);
  }
  return errs::Errorf("parse error on line %d, column %d: %s", line, column, what);
}

errs::Error CSVReader::tooLong() const {
  const size_t bound = max_record_;
  if (bound >= (size_t{1} << 20) && bound % (size_t{1} << 20) == 0) {
    return errs::Errorf("record on line %d is longer than %d MiB", record_line_, bound >> 20);
  }
  return errs::Errorf("record on line %d is longer than %d bytes", record_line_, bound);
}

errs::Result<std::string_view> CSVReader::readLine() {
  size_t scanned = begin_;
  bool ended = false;  // the line has its line feed
  size_t stop = 0;
  for (;;) {
    if (end_ > scanned) {
      const void* nl = std::memchr(buf_.data() + scanned, '\n', end_ - scanned);
      if (nl != nullptr) {
        stop = static_cast<size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
        ended = true;
        break;
      }
    }
    scanned = end_;
    if (eof_) {
      stop = end_;
      break;
    }
    // Room for the line's ending ("\r\n") beyond the bound.
    if (record_.size() + (end_ - begin_) > max_record_ + 2) return tooLong();
    if (begin_ > 0) {
      std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned -= begin_;
      begin_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(buf_.empty() ? kChunk : buf_.size() * 2);
    auto n = source_->Read(buf_.data() + end_, buf_.size() - end_);
    if (!n) return n.error();
    if (*n == 0) {
      eof_ = true;
    } else {
      end_ += *n;
    }
  }
  char* data = buf_.data() + begin_;
  size_t len = stop - begin_;
  begin_ = stop;
  ++num_line_;
  if (!ended && len > 0 && data[len - 1] == '\r') --len;  // a carriage return before the end of the input
  if (ended && len >= 2 && data[len - 2] == '\r') {
    data[len - 2] = '\n';
    --len;
  }
  return std::string_view(data, len);
}

errs::Result<bool> CSVReader::Read(std::vector<std::string_view>* fields) {
  fields->clear();
  record_.clear();
  std::string_view line;
  for (;;) {
    const bool at_end = eof_ && begin_ == end_;
    record_line_ = num_line_ + 1;
    auto l = readLine();
    if (!l) return l.error();
    if (at_end) return false;
    line = *l;
    if (line.size() != lengthNL(line)) break;
    // An empty line (or, at the very end, a lone carriage return): skipped.
  }

  if (line.size() > max_record_ + 1) return tooLong();
  field_ends_.clear();
  const int64_t record_line = num_line_;
  int64_t pos_line = num_line_;
  int64_t pos_col = 1;
  bool more_fields = true;
  while (more_fields) {
    if (line.empty() || line[0] != '"') {
      const size_t comma = line.find(',');
      std::string_view field =
          comma != std::string_view::npos ? line.substr(0, comma) : line.substr(0, line.size() - lengthNL(line));
      if (size_t q = field.find('"'); q != std::string_view::npos) {
        return parseError(record_line, num_line_, pos_col + static_cast<int64_t>(q), kErrBareQuote);
      }
      record_.append(field);
      field_ends_.push_back(record_.size());
      if (comma == std::string_view::npos) break;
      line.remove_prefix(comma + 1);
      pos_col += static_cast<int64_t>(comma) + 1;
      continue;
    }
    // A quoted field, possibly running over several lines.
    line.remove_prefix(1);
    pos_col += 1;
    for (;;) {
      const size_t q = line.find('"');
      if (q != std::string_view::npos) {
        record_.append(line.substr(0, q));
        line.remove_prefix(q + 1);
        pos_col += static_cast<int64_t>(q) + 1;
        if (!line.empty() && line[0] == '"') {
          record_.push_back('"');
          line.remove_prefix(1);
          pos_col += 1;
        } else if (!line.empty() && line[0] == ',') {
          line.remove_prefix(1);
          pos_col += 1;
          field_ends_.push_back(record_.size());
          break;
        } else if (lengthNL(line) == line.size()) {
          field_ends_.push_back(record_.size());
          more_fields = false;
          break;
        } else {
          return parseError(record_line, num_line_, pos_col - 1, kErrQuote);
        }
      } else if (!line.empty()) {
        record_.append(line);
        if (record_.size() > max_record_) return tooLong();
        pos_col += static_cast<int64_t>(line.size());
        auto next = readLine();
        if (!next) return next.error();
        line = *next;
        if (!line.empty()) {
          ++pos_line;
          pos_col = 1;
        }
      } else {
        // The input ended inside the quotes.
        return parseError(record_line, pos_line, pos_col, kErrQuote);
      }
    }
  }

  if (record_.size() > max_record_) return tooLong();
  fields->reserve(field_ends_.size());
  size_t start = 0;
  for (size_t end : field_ends_) {
    fields->emplace_back(record_.data() + start, end - start);
    start = end;
  }
  return true;
}

}  // namespace vantor::insights
