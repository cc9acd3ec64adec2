#include "internal/cli/shared/saved_download.h"

#include <algorithm>

#include "internal/textx/format.h"

namespace vantor::cli::shared {

namespace {

constexpr std::string_view kZipLocalHeader = "PK\x03\x04";
constexpr std::string_view kZipEndRecord = "PK\x05\x06";
// The end record is 22 bytes and a comment of at most 65535 bytes follows it.
constexpr size_t kZipEndBytes = 22;
constexpr size_t kZipTailBytes = kZipEndBytes + 0xFFFF;
// A text is judged by its first character that is not white space; a head this long of
// nothing else is text.
constexpr size_t kTextHeadBytes = 512;
// How much of the head a refusal shows.
constexpr size_t kShownBytes = 24;

uint16_t le16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

// Whether tail (the last bytes of the whole) ends with a ZIP end record and its comment.
bool endsWithZipEndRecord(std::string_view tail) {
  if (tail.size() < kZipEndBytes) return false;
  for (size_t p = tail.size() - kZipEndBytes + 1; p-- > 0;) {
    if (tail.substr(p, kZipEndRecord.size()) == kZipEndRecord && le16(tail, p + 20) == tail.size() - p - kZipEndBytes) {
      return true;
    }
  }
  return false;
}

// The first character of a text head after a byte-order mark, white space and the zero bytes
// UTF-16 puts beside ASCII characters; 0 when the head holds none.
char firstTextCharacter(std::string_view head) {
  for (std::string_view mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"}) {
    if (head.starts_with(mark)) {
      head.remove_prefix(mark.size());
      break;
    }
  }
  for (char c : head) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\0') return c;
  }
  return 0;
}

}  // namespace

errs::Error SavedBytesCheck::Feed(std::string_view data) {
  if (kind_ == SavedKind::kZip) {
    tail_.append(data.size() > kZipTailBytes ? data.substr(data.size() - kZipTailBytes) : data);
    // Trimmed in large steps, so that keeping the tail stays linear in the bytes.
    if (tail_.size() > 2 * kZipTailBytes) tail_.erase(0, tail_.size() - kZipTailBytes);
  }
  if (passed_) return {};
  head_.append(data.substr(0, kTextHeadBytes - std::min(head_.size(), kTextHeadBytes)));
  return judgeHead(false);
}

errs::Error SavedBytesCheck::judgeHead(bool at_end) {
  const std::string shown = head_.substr(0, kShownBytes);
  if (kind_ == SavedKind::kZip) {
    if (head_.size() < kZipLocalHeader.size() && !at_end) return {};
    if (head_.starts_with(kZipLocalHeader)) {
      passed_ = true;
      return {};
    }
    if (head_.empty()) return errs::Errorf("the answer is not a ZIP archive as %s must be (it is empty)", what_);
    return errs::Errorf("the answer is not a ZIP archive as %s must be (it begins %q)", what_, shown);
  }
  const char first = firstTextCharacter(head_);
  if (first == 0 && head_.size() < kTextHeadBytes && !at_end) return {};
  if (first == '<') return errs::Errorf("the answer is not %s but an HTML or XML page (it begins %q)", what_, shown);
  passed_ = true;
  return {};
}

errs::Error SavedBytesCheck::Finish() {
  if (!passed_) {
    if (auto err = judgeHead(true)) return err;
  }
  if (kind_ == SavedKind::kZip) {
    std::string_view tail = tail_;
    if (tail.size() > kZipTailBytes) tail.remove_prefix(tail.size() - kZipTailBytes);
    if (!endsWithZipEndRecord(tail)) {
      return errs::Errorf("the answer is not a whole ZIP archive as %s must be (its end record is missing)", what_);
    }
  }
  return {};
}

errs::Error SavedDownload::open() {
  if (file_) return {};
  auto f = open_();
  if (!f.ok()) return failed_ = f.error();
  file_.emplace(std::move(*f));
  std::string pending = std::move(pending_);
  pending_.clear();
  if (auto err = file_->Write(pending)) return failed_ = err;
  return {};
}

errs::Error SavedDownload::Write(std::string_view data) {
  if (refused_) return refused_;
  if (failed_) return failed_;
  written_ += static_cast<int64_t>(data.size());
  if (auto err = check_.Feed(data)) {
    if (file_) file_->Discard();
    return refused_ = err;
  }
  if (!check_.Passed()) {
    pending_.append(data);
    return {};
  }
  if (!file_) {
    pending_.append(data);
    return open();
  }
  if (auto err = file_->Write(data)) return failed_ = err;
  return {};
}

errs::Error SavedDownload::Commit() {
  if (refused_) return refused_;
  if (failed_) return failed_;
  if (auto err = check_.Finish()) {
    if (file_) file_->Discard();
    return refused_ = err;
  }
  if (auto err = open()) return err;
  if (auto err = file_->Commit()) return failed_ = err;
  return {};
}

}  // namespace vantor::cli::shared
