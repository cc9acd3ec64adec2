// The tables of a keyword automaton (a trie of byte strings with its failure links folded into
// one transition table over byte classes), built by one routine that runs while the program is
// built, for a fixed set of strings, or at run time, for strings known only then. The search
// in sdk_index.h runs over them either way. Private to the package.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantor::preflight {

inline constexpr uint32_t kKeywordNone = 0xffffffffu;
// Set in a transition whose target state ends some string (its own or one of its suffixes').
inline constexpr uint32_t kKeywordOutput = 0x80000000u;

// The sizes of the tables for a set of strings.
struct keywordShape {
  size_t states = 1;   // the root and one per distinct non-empty prefix
  size_t classes = 1;  // one per distinct byte and one for every other byte (at most 256)
};

constexpr keywordShape keywordShapeOf(std::span<const std::string_view> texts) {
  keywordShape shape;
  for (size_t i = 0; i < texts.size(); ++i) {
    // The prefixes of this string that no earlier string has.
    size_t shared = 0;
    for (size_t j = 0; j < i; ++j) {
      size_t k = 0;
      while (k < texts[i].size() && k < texts[j].size() && texts[i][k] == texts[j][k]) ++k;
      shared = std::max(shared, k);
    }
    shape.states += texts[i].size() - shared;
  }
  std::array<bool, 256> seen{};
  for (std::string_view t : texts) {
    for (char ch : t) {
      const auto b = static_cast<unsigned char>(ch);
      if (!seen[b]) {
        seen[b] = true;
        ++shape.classes;
      }
    }
  }
  shape.classes = std::min<size_t>(shape.classes, 256);
  return shape;
}

// The tables, in storage the caller sizes by keywordShapeOf:
//   cls[256]: the class of each byte;
//   delta[states * classes]: delta[row + class] is the next state's row (its number times
//     classes), with kKeywordOutput set when that state ends some string; rows stay below 2^31
//     for any set of less than 8 MiB;
//   own[states]: the first string (by index) that ends exactly at the state, or kKeywordNone;
//   next_own[texts]: the next string that ends at the same state as this one, or kKeywordNone;
//   out_link[states]: the nearest shorter suffix state that ends some string, or 0;
//   fail, queue[states]: room for the building.
// Empty strings have no state; the search treats them apart.
constexpr void buildKeywordTables(std::span<const std::string_view> texts, const keywordShape& shape,
                                  std::span<uint8_t> cls, std::span<uint32_t> delta, std::span<uint32_t> own,
                                  std::span<uint32_t> next_own, std::span<uint32_t> out_link, std::span<uint32_t> fail,
                                  std::span<uint32_t> queue) {
  const size_t nc = shape.classes;
  std::fill(cls.begin(), cls.end(), uint8_t{0});
  if (nc == 256) {
    // Every byte value occurs in some string: the classes are the bytes themselves.
    for (size_t b = 0; b < 256; ++b) cls[b] = static_cast<uint8_t>(b);
  } else {
    size_t next_class = 1;
    for (std::string_view t : texts) {
      for (char ch : t) {
        const auto b = static_cast<unsigned char>(ch);
        if (cls[b] == 0) cls[b] = static_cast<uint8_t>(next_class++);
      }
    }
  }
  std::fill(delta.begin(), delta.end(), kKeywordNone);
  std::fill(own.begin(), own.end(), kKeywordNone);
  std::fill(next_own.begin(), next_own.end(), kKeywordNone);
  std::fill(out_link.begin(), out_link.end(), uint32_t{0});
  std::fill(fail.begin(), fail.end(), uint32_t{0});

  // The trie, in the table that becomes the transitions. Strings ending at one state are
  // listed in index order.
  uint32_t states = 1;
  for (size_t i = texts.size(); i-- > 0;) {
    if (texts[i].empty()) continue;
    uint32_t s = 0;
    for (char ch : texts[i]) {
      uint32_t& child = delta[s * nc + cls[static_cast<unsigned char>(ch)]];
      if (child == kKeywordNone) child = states++;
      s = child;
    }
    next_own[i] = own[s];
    own[s] = static_cast<uint32_t>(i);
  }

  // Failure links in breadth-first order complete the table in place: a missing child takes
  // the failure state's transition, already complete as that state is shallower.
  size_t head = 0, tail = 0;
  for (size_t k = 0; k < nc; ++k) {
    uint32_t& child = delta[k];
    if (child == kKeywordNone) {
      child = 0;
    } else {
      queue[tail++] = child;
    }
  }
  while (head < tail) {
    const uint32_t s = queue[head++];
    const uint32_t f = fail[s];
    out_link[s] = own[f] != kKeywordNone ? f : out_link[f];
    for (size_t k = 0; k < nc; ++k) {
      uint32_t& child = delta[s * nc + k];
      if (child == kKeywordNone) {
        child = delta[f * nc + k];
      } else {
        fail[child] = delta[f * nc + k];
        queue[tail++] = child;
      }
    }
  }

  // Targets become rows, flagged when the target ends some string.
  for (uint32_t& cell : delta) {
    const bool ends = own[cell] != kKeywordNone || out_link[cell] != 0;
    cell = static_cast<uint32_t>(cell * nc) | (ends ? kKeywordOutput : 0);
  }
}

// The tables of a constant array of strings, built while the program is built:
// `constexpr keywordTables<kTexts> k;`.
template <const auto& Texts>
struct keywordTables {
  static constexpr keywordShape kShape = keywordShapeOf(Texts);
  static constexpr size_t kTexts = std::size(Texts);
  static_assert(kShape.states * kShape.classes < kKeywordOutput, "too many states for the table");

  std::array<uint8_t, 256> cls{};
  std::array<uint32_t, kShape.states * kShape.classes> delta{};
  std::array<uint32_t, kShape.states> own{}, out_link{};
  std::array<uint32_t, kTexts> next_own{};

  constexpr keywordTables() {
    std::array<uint32_t, kShape.states> fail{}, queue{};
    buildKeywordTables(Texts, kShape, cls, delta, own, next_own, out_link, fail, queue);
  }
};

}  // namespace vantor::preflight
