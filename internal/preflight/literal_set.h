// A fixed set of byte strings compiled while the program is built into a complete automaton
// (the keyword tables of keyword_tables.h, in cells as narrow as the set allows), answering
// whether a text contains any of them in one pass and without any work at run time. On
// processors with 32-byte vector instructions a longer text is first sifted 32 positions at a
// time: each text of the set is put in one of eight groups, and a position can begin a text of
// a group only when each of its first (up to) three bytes has a low and a high half that some
// text of the group has at that place. Only the positions that pass are compared with the
// texts of their groups, so the answer is the automaton's. Private to the package.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "internal/preflight/keyword_tables.h"

#if defined(__x86_64__) && defined(__GNUC__) && __has_include(<sys/platform/x86.h>)
#include <immintrin.h>
#include <sys/platform/x86.h>
#define VANTOR_LITERAL_SET_SIFT 1
#endif

namespace vantor::preflight {

template <size_t States, size_t Classes, size_t Count>
class literalSet {
  static_assert(Classes <= 256, "too many distinct bytes for one-byte classes");
  // A transition holds the next state's row (its number times Classes) and a flag for a
  // state that ends some text.
  using cell = std::conditional_t<(States * Classes < 0x8000), uint16_t, uint32_t>;
  static constexpr cell kFound = cell{1} << (sizeof(cell) * 8 - 1);
  static_assert(States * Classes < kFound, "too many states for the table");

 public:
  // Built from non-empty texts (an empty one is ignored) and their automaton's tables (see
  // keyword_tables.h): the class of each byte and the transitions, narrowed to cells.
  constexpr literalSet(std::span<const std::string_view> texts, std::span<const uint8_t, 256> cls,
                       std::span<const uint32_t, States * Classes> delta)
      : texts_(texts.data()) {
    buildSieve(texts);
    std::copy(cls.begin(), cls.end(), cls_.begin());
    for (std::string_view t : texts) {
      if (!t.empty()) starts_[static_cast<unsigned char>(t[0])] = true;
    }
    for (size_t i = 0; i < States * Classes; ++i) {
      const uint32_t target = delta[i];
      delta_[i] = static_cast<cell>(target & ~kKeywordOutput) | ((target & kKeywordOutput) ? kFound : cell{0});
    }
  }

  // Some text of the set occurs in text.
  constexpr bool containsAny(std::string_view text) const {
#ifdef VANTOR_LITERAL_SET_SIFT
    if (!std::is_constant_evaluated() && text.size() >= kSiftFrom && width_ > 0 && vectorsUsable()) {
      size_t from = 0;
      if (sift(text, from)) return true;
      text.remove_prefix(from);  // no text of the set begins before from
    }
#endif
    return walk(text);
  }

 private:
  // The automaton over the whole text.
  constexpr bool walk(std::string_view text) const {
    const size_t n = text.size();
    auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
    cell row = 0;
    for (size_t i = 0; i < n;) {
      if (row == 0) {
        // At the root only a byte that begins some text leads anywhere.
        while (i < n && !starts_[byte(i)]) ++i;
        if (i == n) break;
      }
      const cell t = delta_[row + cls_[byte(i++)]];
      if (t & kFound) return true;
      row = t;
    }
    return false;
  }

  // ---- The sieve ----

  static constexpr size_t kGroups = 8;
  static constexpr size_t kMaxWidth = 3;
  // Texts shorter than this go to the automaton alone.
  static constexpr size_t kSiftFrom = 64;

  // The halves of the bytes that the texts of a group have at each of the first width_
  // places, as sets of half values.
  struct halves {
    std::array<uint16_t, kMaxWidth> low{}, high{};
    // How many byte strings of width places the halves let through.
    constexpr uint64_t reach(size_t width) const {
      uint64_t n = 1;
      for (size_t k = 0; k < width; ++k) n *= static_cast<uint64_t>(std::popcount(low[k]) * std::popcount(high[k]));
      return n;
    }
    constexpr halves joined(const halves& o) const {
      halves h;
      for (size_t k = 0; k < kMaxWidth; ++k) {
        h.low[k] = static_cast<uint16_t>(low[k] | o.low[k]);
        h.high[k] = static_cast<uint16_t>(high[k] | o.high[k]);
      }
      return h;
    }
  };

  // Texts with the same first width_ bytes share a group; while there are more than eight
  // groups, the two whose union lets through the fewest more byte strings are joined.
  constexpr void buildSieve(std::span<const std::string_view> texts) {
    size_t shortest = 0;
    for (std::string_view t : texts) {
      if (!t.empty() && (shortest == 0 || t.size() < shortest)) shortest = t.size();
    }
    width_ = std::min(shortest, kMaxWidth);
    if (width_ == 0) return;
    std::array<size_t, Count> group{};  // by text: its group, until the groups are numbered
    std::array<halves, Count> of{};     // by group
    std::array<bool, Count> alive{};
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].empty()) continue;
      group[i] = i;
      for (size_t j = 0; j < i; ++j) {
        if (!texts[j].empty() && texts[j].substr(0, width_) == texts[i].substr(0, width_)) {
          group[i] = group[j];
          break;
        }
      }
      alive[group[i]] = true;
      for (size_t k = 0; k < width_; ++k) {
        const auto b = static_cast<unsigned char>(texts[i][k]);
        of[group[i]].low[k] |= static_cast<uint16_t>(1u << (b & 15));
        of[group[i]].high[k] |= static_cast<uint16_t>(1u << (b >> 4));
      }
    }
    size_t live = static_cast<size_t>(std::count(alive.begin(), alive.end(), true));
    for (; live > kGroups; --live) {
      size_t best_a = 0, best_b = 0;
      uint64_t best = UINT64_MAX;
      for (size_t a = 0; a < Count; ++a) {
        for (size_t b = a + 1; b < Count && alive[a]; ++b) {
          if (!alive[b]) continue;
          const uint64_t more = of[a].joined(of[b]).reach(width_) - of[a].reach(width_) - of[b].reach(width_);
          if (more < best) {
            best = more;
            best_a = a;
            best_b = b;
          }
        }
      }
      of[best_a] = of[best_a].joined(of[best_b]);
      alive[best_b] = false;
      for (size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i].empty() && group[i] == best_b) group[i] = best_a;
      }
    }
    size_t next = 0;
    for (size_t g = 0; g < Count; ++g) {
      if (!alive[g]) continue;
      for (size_t k = 0; k < width_; ++k) {
        for (size_t v = 0; v < 16; ++v) {
          if (of[g].low[k] & (1u << v)) low_[k][v] |= static_cast<uint8_t>(1u << next);
          if (of[g].high[k] & (1u << v)) high_[k][v] |= static_cast<uint8_t>(1u << next);
        }
      }
      for (size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i].empty() && group[i] == g) members_[next][sizes_[next]++] = static_cast<uint16_t>(i);
      }
      ++next;
    }
  }

  // Some text of one of the groups (a set of group numbers) begins at position at of text.
  bool beginsAt(std::string_view text, size_t at, unsigned groups) const {
    for (; groups != 0; groups &= groups - 1) {
      const size_t g = static_cast<size_t>(std::countr_zero(groups));
      for (size_t m = 0; m < sizes_[g]; ++m) {
        const std::string_view t = texts_[members_[g][m]];
        if (t.size() <= text.size() - at && std::memcmp(text.data() + at, t.data(), t.size()) == 0) return true;
      }
    }
    return false;
  }

#ifdef VANTOR_LITERAL_SET_SIFT
  // The processor and the system both support the 32-byte instructions. The C library found
  // out while the program started; asking the processor again costs a trap under a hypervisor.
  static bool vectorsUsable() { return CPU_FEATURE_ACTIVE(AVX2); }

  // Sifts the positions of text 32 at a time while all the bytes the sieve looks at are inside
  // it. True when a text of the set begins at one of them; otherwise from is the first
  // position left unsifted.
  __attribute__((target("avx2"))) bool sift(std::string_view text, size_t& from) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const __m256i halfmask = _mm256_set1_epi8(0x0f);
    __m256i low[kMaxWidth], high[kMaxWidth];
    for (size_t k = 0; k < kMaxWidth; ++k) {
      low[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low_[k].data())));
      high[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high_[k].data())));
    }
    const size_t positions = text.size() - (width_ - 1);  // those whose width_ bytes are inside
    size_t i = 0;
    for (; i + 32 <= positions; i += 32) {
      // The groups whose texts may begin at each of the 32 positions from p + i.
      __m256i r = _mm256_set1_epi8(-1);
      for (size_t k = 0; k < kMaxWidth && k < width_; ++k) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + k));
        const __m256i lo = _mm256_shuffle_epi8(low[k], _mm256_and_si256(v, halfmask));
        const __m256i hi = _mm256_shuffle_epi8(high[k], _mm256_and_si256(_mm256_srli_epi16(v, 4), halfmask));
        r = _mm256_and_si256(r, _mm256_and_si256(lo, hi));
      }
      auto hits = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())));
      if (hits == 0) continue;
      alignas(32) uint8_t groups[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(groups), r);
      for (; hits != 0; hits &= hits - 1) {
        const size_t j = static_cast<size_t>(std::countr_zero(hits));
        if (beginsAt(text, i + j, groups[j])) return true;
      }
    }
    from = i;
    return false;
  }
#endif

  std::array<uint8_t, 256> cls_{};
  std::array<bool, 256> starts_{};  // the first bytes of the texts
  std::array<cell, States * Classes> delta_{};
  // The sieve: the texts, how many first bytes it looks at (0 for a set without texts), its
  // tables (bit g of low_[k][v] is set when a text of group g has a byte with low half v at
  // place k, and so for high_), and the texts of each group by index.
  const std::string_view* texts_ = nullptr;
  size_t width_ = 0;
  std::array<std::array<uint8_t, 16>, kMaxWidth> low_{}, high_{};
  std::array<std::array<uint16_t, Count>, kGroups> members_{};
  std::array<size_t, kGroups> sizes_{};
};

// The automaton of a constant array of texts: `constexpr auto k = makeLiteralSet<kTexts>();`.
template <const auto& Texts>
constexpr auto makeLiteralSet() {
  using tables = keywordTables<Texts>;
  constexpr tables built;
  return literalSet<tables::kShape.states, tables::kShape.classes, std::size(Texts)>(Texts, built.cls, built.delta);
}

}  // namespace vantor::preflight
