// A fixed set of byte strings compiled while the program is built into a complete automaton
// (the failure links of a keyword trie folded into one transition table over byte classes),
// answering whether a text contains any of them in one pass and without any work at run time.
// Private to the package.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace vantor::preflight {

// The most states the automaton of the texts can have: the root and one per byte.
constexpr size_t literalStateBound(std::span<const std::string_view> texts) {
  size_t n = 1;
  for (std::string_view t : texts) n += t.size();
  return n;
}

// The byte classes of the texts: one per distinct byte, and one for every other byte.
constexpr size_t literalClassCount(std::span<const std::string_view> texts) {
  std::array<bool, 256> seen{};
  size_t n = 1;
  for (std::string_view t : texts) {
    for (char ch : t) {
      const auto b = static_cast<unsigned char>(ch);
      if (!seen[b]) {
        seen[b] = true;
        ++n;
      }
    }
  }
  return n;
}

template <size_t States, size_t Classes>
class literalSet {
  static_assert(Classes <= 256, "too many distinct bytes for one-byte classes");
  // A transition holds the next state's row (its number times Classes) and a flag for a
  // state that ends some text.
  using cell = std::conditional_t<(States * Classes < 0x8000), uint16_t, uint32_t>;
  static constexpr cell kFound = cell{1} << (sizeof(cell) * 8 - 1);
  static_assert(States * Classes < kFound, "too many states for the table");

 public:
  // Built from non-empty texts (an empty one is ignored).
  constexpr explicit literalSet(std::span<const std::string_view> texts) {
    size_t classes = 1;
    for (std::string_view t : texts) {
      for (char ch : t) {
        const auto b = static_cast<unsigned char>(ch);
        if (cls_[b] == 0) cls_[b] = static_cast<uint8_t>(classes++);
      }
    }
    // The trie: child[state * Classes + class], 0 for none (the root is nobody's child).
    std::array<cell, States * Classes> child{};
    std::array<bool, States> ends{};
    size_t states = 1;
    for (std::string_view t : texts) {
      if (t.empty()) continue;
      starts_[static_cast<unsigned char>(t[0])] = true;
      size_t s = 0;
      for (char ch : t) {
        cell& slot = child[s * Classes + cls_[static_cast<unsigned char>(ch)]];
        if (slot == 0) slot = static_cast<cell>(states++);
        s = slot;
      }
      ends[s] = true;
    }
    // Breadth first, so that a state's failure state (always shallower) is complete before it.
    std::array<cell, States> fail{}, queue{};
    size_t head = 0, tail = 0;
    std::array<cell, States * Classes> next{};
    for (size_t k = 0; k < Classes; ++k) {
      next[k] = child[k];
      if (child[k] != 0) queue[tail++] = child[k];
    }
    while (head < tail) {
      const size_t s = queue[head++];
      ends[s] = ends[s] || ends[fail[s]];
      for (size_t k = 0; k < Classes; ++k) {
        const cell c = child[s * Classes + k];
        if (c == 0) {
          next[s * Classes + k] = next[fail[s] * Classes + k];
        } else {
          next[s * Classes + k] = c;
          fail[c] = next[fail[s] * Classes + k];
          queue[tail++] = c;
        }
      }
    }
    for (size_t i = 0; i < States * Classes; ++i) {
      const cell target = next[i];
      delta_[i] = static_cast<cell>(target * Classes) | (ends[target] ? kFound : cell{0});
    }
  }

  // Some text of the set occurs in text.
  constexpr bool containsAny(std::string_view text) const {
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

 private:
  std::array<uint8_t, 256> cls_{};
  std::array<bool, 256> starts_{};  // the first bytes of the texts
  std::array<cell, States * Classes> delta_{};
};

// The automaton of a constant array of texts: `constexpr auto k = makeLiteralSet<kTexts>();`.
template <const auto& Texts>
constexpr auto makeLiteralSet() {
  return literalSet<literalStateBound(Texts), literalClassCount(Texts)>(Texts);
}

}  // namespace vantor::preflight
