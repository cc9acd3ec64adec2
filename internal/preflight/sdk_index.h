// The index of well-known SDKs of other vendors: the SDK table, and the search that finds
// them by the type descriptors of their classes inside an archive's dex code. Every dex file
// is streamed once through one multi-pattern automaton built over all signatures, so the
// cost is one pass per file whatever the number of SDKs; the scan context runs the detection
// at most once per scan (scanContext::sdkIndex).
#pragma once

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

// SDK categories.
inline constexpr std::string_view kSDKBilling = "billing";    // in-app purchase libraries and wrappers
inline constexpr std::string_view kSDKPayment = "payment";    // payment processors other than Play
inline constexpr std::string_view kSDKTracking = "tracking";  // analytics, attribution, crash reporting
inline constexpr std::string_view kSDKAds = "ads";            // advertising networks

// One row of the SDK table.
struct knownSDK {
  std::string_view id;
  std::string_view name;      // display name, used in messages
  std::string_view category;  // one of the categories above
  // Dalvik type-descriptor prefixes ("L" and a package path with "/"), searched as bytes in
  // the dex entries.
  std::span<const std::string_view> dex_prefixes;
  // Texts searched in archive entry names; a match detects the SDK without a dex search.
  std::span<const std::string_view> entry_fragments;
};

// The SDK table, in the order that messages list names.
std::span<const knownSDK> knownSDKs();

// The display name of the first row with the ID, or the ID itself.
std::string sdkNameByID(std::string_view id);

// Reads up to n bytes into buf: a count above 0, or 0 at the end of the data. A failure
// ends the stream like the end does.
using streamReader = std::function<errs::Result<size_t>(char* buf, size_t n)>;

// Bytes requested by one read of a stream search.
inline constexpr size_t kSearchChunkBytes = size_t{1} << 20;

// A set of byte patterns compiled once into an Aho-Corasick automaton (keyword_tables.h), at
// run time or while the program is built, searched over many streams. A stream is read in
// chunks of at most kSearchChunkBytes and never beyond the limit; the automaton's state carries
// over from one chunk to the next, so a pattern that straddles two reads is found exactly as if
// the stream were one buffer (the state stands for the at most longest-1 trailing bytes that
// could still begin a match). Memory is one chunk buffer plus the automaton, whatever the
// stream's size.
class multiPatternSearch {
 public:
  // Tables built elsewhere (keywordTables), which must outlive the search.
  struct tables {
    std::span<const std::string_view> patterns;
    size_t classes = 1;
    std::span<const uint8_t> cls;
    std::span<const uint32_t> delta, own, next_own, out_link;
  };

  explicit multiPatternSearch(std::vector<std::string> patterns);
  explicit multiPatternSearch(const tables& built);
  ~multiPatternSearch();
  multiPatternSearch(const multiPatternSearch&) = delete;
  multiPatternSearch& operator=(const multiPatternSearch&) = delete;

  // The indexes of the patterns that occur in the first limit bytes of the stream. Stops
  // reading as soon as every pattern was found. No patterns, or only empty ones, give an
  // empty set without reading.
  std::set<size_t> Search(const streamReader& read, int64_t limit) const;

  // The same search, pushed: the caller hands over the stream's bytes chunk by chunk, in
  // order, so a stream read for another purpose is searched on the way. Fed the same bytes,
  // it finds what Search finds. The search must outlive the state.
  class Stream {
   public:
    Stream(const multiPatternSearch& search, int64_t limit);
    // Searches the next bytes of the stream; those beyond the limit are ignored.
    void Feed(const char* data, size_t n);
    // The stream ended (its end or a read failure): later bytes no longer count.
    void End() { ended_ = true; }
    // More bytes could still change the result: not ended, below the limit, and some
    // pattern not found yet.
    bool Wants() const;
    // Bytes left before the limit.
    int64_t Remaining() const { return limit_ - total_; }
    // Reads the rest of the stream as Search does (chunks of at most kSearchChunkBytes, up
    // to the limit) while Wants() holds.
    void Drain(const streamReader& read);
    // The indexes of the patterns found so far.
    std::set<size_t> Found() const;

   private:
    const multiPatternSearch* search_;
    int64_t limit_;
    int64_t total_ = 0;
    bool ended_ = false;
    uint32_t row_ = 0;
    size_t nfound_ = 0;
    std::vector<bool> found_;
  };

 private:
  struct automaton;
  std::unique_ptr<automaton> a_;
};

// One search of one stream for the patterns (builds the automaton for this call only).
std::set<size_t> searchStream(const streamReader& read, const std::vector<std::string>& patterns, int64_t limit);

class scanContext;

// The dex search of the SDK detection for one archive: the SDKs found by entry names alone,
// and one automaton over the signatures of all the others (null when none is left). When no
// SDK is found by name, that is the automaton of the whole table, built while the program
// is built.
struct sdkDexPlan {
  std::set<std::string> name_hits;
  std::vector<std::string_view> owners;  // the SDK ID of each pattern
  const multiPatternSearch* search = nullptr;
  std::unique_ptr<multiPatternSearch> built;  // the automaton, when built for this plan
};
sdkDexPlan planSDKDexSearch(const scanContext& c);

// How often the SDK detection has run in this process; lets tests check that a scan runs it
// at most once.
int64_t sdkDetectionRuns();

}  // namespace vantor::preflight
