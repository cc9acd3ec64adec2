// Credential detection: a fixed table of patterns for private keys, cloud and service access
// keys, tokens and webhook addresses, searched on raw bytes. The secrets scanner applies it to
// the entries of an archive; DetectCredentialPatterns offers it to other callers. A match is
// only ever reported by the pattern's ID, never by the matched text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"

namespace vantor::preflight {

// The most required texts of one pattern.
inline constexpr size_t kMaxRequiredTexts = 5;

struct secretPattern {
  std::string_view id;
  std::string_view severity;  // "info", "warning" or "error"
  std::string_view hint;
  std::string_view expr;  // unanchored, case-sensitive, over bytes
  // Texts of which every match of expr contains at least one (unused places empty). A text
  // holding no required text of any pattern is passed over without running an expression.
  std::array<std::string_view, kMaxRequiredTexts> required;
};

// The 14 patterns in table order. Their expressions are compiled on first use, once per
// process.
std::span<const secretPattern> secretPatterns();
// The row with that ID, or nullptr.
const secretPattern* secretPatternByID(std::string_view id);

// The IDs of the patterns of severity "warning" or "error" found anywhere in data, together
// with those of a few shapes a screen of free text refuses as well ("google_oauth_access_token",
// "google_oauth_refresh_token", "url_credentials", and "private_key_block" for a key header
// spaced otherwise), sorted and without repeats; "info" patterns are never reported here. No
// size limit. The archive scan uses the table alone.
std::vector<std::string> DetectCredentialPatterns(std::string_view data);

// Reads up to n bytes into buf; 0 means the end, a failure ends the search.
using secretReadFunc = std::function<errs::Result<size_t>(char* buf, size_t n)>;

// The room a search reads into: one chunk and the carried-over tail. Made once, uninitialised,
// and handed to one search after another, so that searching a tiny entry costs nothing for
// the size of the room. A room for chunks smaller than 1 MiB suits streams that never hold
// more than a chunk: a search in it reads and finds what it would in a full room.
class secretWindow {
 public:
  explicit secretWindow(size_t chunk = size_t{1} << 20);
  char* data() { return buf_.get(); }
  size_t capacity() const { return capacity_; }

 private:
  struct freeBytes {
    void operator()(char* p) const;
  };
  size_t capacity_;
  std::unique_ptr<char[], freeBytes> buf_;
};

// The IDs of every pattern (any severity) found in the first limit bytes of the stream. Read
// in chunks of at most 1 MiB; the last 512 bytes of each chunk are searched again together
// with the next, so a match cut by a chunk boundary is found when it starts within them.
std::set<std::string> scanReaderForSecrets(const secretReadFunc& read, int64_t limit, secretWindow& window);
// The same with a room of its own.
std::set<std::string> scanReaderForSecrets(const secretReadFunc& read, int64_t limit);

// The lower-cased entry name ends with one of the media, font, archive or native-library
// endings whose content is never searched.
bool skipForSecretScan(std::string_view name);

}  // namespace vantor::preflight
