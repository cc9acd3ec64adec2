// Test helpers: a writer of small ELF objects (headers only, no code) in either class and byte
// order, laid out as header, program headers, section-name table, section headers (with
// optional filler bytes before and after the name table), with the offsets of each part so
// that tests can damage them. For tests only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/elfx/elf.h"

namespace vantor::elfx::elftest {

struct SectionSpec {
  std::string name{};
  uint32_t type = 1;                     // SHT_PROGBITS
  std::optional<uint32_t> name_index{};  // instead of the name's real offset in the table
};

struct Layout {
  bool is64 = true;
  bool big = false;
  uint16_t machine = 183;  // AArch64
  std::vector<ProgHeader> progs{};
  // Sections between the null section and the section-name table, which comes last.
  std::vector<SectionSpec> sections{};
  std::string names_extra{};  // raw bytes appended to the section-name table
  // Bytes between the program headers and the section-name table, and between that table and
  // the section headers: what lies between the headers of a real library.
  std::string before_names{};
  std::string after_names{};
  // Counts and the name-table index kept in section 0 (e_phnum 0xffff, e_shnum 0,
  // e_shstrndx 0xffff).
  bool extended = false;
};

struct Object {
  std::string bytes;
  uint64_t phoff = 0;
  uint64_t names_offset = 0;  // of the section-name table's data
  uint64_t shoff = 0;
  uint64_t shentsize = 0;
  uint64_t section_count = 0;  // null section and name table included
};

// Writes v as an n-byte integer at off in the object's byte order.
inline void PutAt(std::string& s, uint64_t off, uint64_t v, int n, bool big) {
  for (int i = 0; i < n; ++i) {
    const int shift = 8 * (big ? n - 1 - i : i);
    s[off + static_cast<uint64_t>(i)] = static_cast<char>((v >> shift) & 0xff);
  }
}

// Offsets of header fields that tests patch.
struct HeaderOffsets {
  uint64_t phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx;
};
inline HeaderOffsets Offsets(bool is64) {
  if (is64) return {32, 40, 54, 56, 58, 60, 62};
  return {28, 32, 42, 44, 46, 48, 50};
}

inline Object Build(const Layout& layout) {
  const bool is64 = layout.is64, big = layout.big;
  const int word = is64 ? 8 : 4;
  const uint64_t ehsize = is64 ? 64 : 52, phentsize = is64 ? 56 : 32, shentsize = is64 ? 64 : 40;
  Object o;
  o.shentsize = shentsize;
  auto append = [&](uint64_t v, int n) {
    const uint64_t at = o.bytes.size();
    o.bytes.append(static_cast<size_t>(n), '\0');
    PutAt(o.bytes, at, v, n, big);
  };

  o.bytes.append(
      "\x7f"
      "ELF",
      4);
  o.bytes.push_back(is64 ? 2 : 1);
  o.bytes.push_back(big ? 2 : 1);
  o.bytes.push_back(1);
  o.bytes.append(9, '\0');
  o.bytes.resize(ehsize, '\0');  // filled in below

  o.phoff = o.bytes.size();
  for (const ProgHeader& p : layout.progs) {
    append(p.type, 4);
    if (is64) {
      append(p.flags, 4);
      for (uint64_t v : {p.offset, p.vaddr, p.paddr, p.filesz, p.memsz, p.align}) append(v, 8);
    } else {
      for (uint64_t v : {p.offset, p.vaddr, p.paddr, p.filesz, p.memsz}) append(v, 4);
      append(p.flags, 4);
      append(p.align, 4);
    }
  }

  o.bytes += layout.before_names;
  std::string names(1, '\0');
  std::vector<uint32_t> name_at;
  for (const SectionSpec& s : layout.sections) {
    name_at.push_back(s.name_index ? *s.name_index : static_cast<uint32_t>(names.size()));
    names += s.name + '\0';
  }
  const auto own_name = static_cast<uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';
  names += layout.names_extra;
  o.names_offset = o.bytes.size();
  o.bytes += names;
  o.bytes += layout.after_names;
  while (o.bytes.size() % 8 != 0) o.bytes.push_back('\0');

  o.shoff = o.bytes.size();
  o.section_count = layout.sections.size() + 2;
  const uint64_t names_index = o.section_count - 1;
  auto section = [&](uint32_t name, uint32_t type, uint64_t offset, uint64_t size, uint32_t link, uint32_t info) {
    append(name, 4);
    append(type, 4);
    append(0, word);  // flags
    append(0, word);  // address
    append(offset, word);
    append(size, word);
    append(link, 4);
    append(info, 4);
    append(1, word);  // alignment
    append(0, word);  // entry size
  };
  if (layout.extended) {
    section(0, kSHTNull, 0, o.section_count, static_cast<uint32_t>(names_index),
            static_cast<uint32_t>(layout.progs.size()));
  } else {
    section(0, kSHTNull, 0, 0, 0, 0);
  }
  for (size_t i = 0; i < layout.sections.size(); ++i) section(name_at[i], layout.sections[i].type, 0, 0, 0, 0);
  section(own_name, kSHTStrtab, o.names_offset, names.size(), 0, 0);

  std::string& b = o.bytes;
  const HeaderOffsets at = Offsets(is64);
  PutAt(b, 16, 3, 2, big);  // ET_DYN
  PutAt(b, 18, layout.machine, 2, big);
  PutAt(b, 20, 1, 4, big);  // version
  PutAt(b, at.phoff, layout.progs.empty() ? 0 : o.phoff, word, big);
  PutAt(b, at.shoff, o.shoff, word, big);
  PutAt(b, at.phentsize - 2, ehsize, 2, big);
  PutAt(b, at.phentsize, phentsize, 2, big);
  PutAt(b, at.phnum, layout.extended ? 0xffff : layout.progs.size(), 2, big);
  PutAt(b, at.shentsize, shentsize, 2, big);
  PutAt(b, at.shnum, layout.extended ? 0 : o.section_count, 2, big);
  PutAt(b, at.shstrndx, layout.extended ? 0xffff : names_index, 2, big);
  return o;
}

// A loadable segment with the given alignment.
inline ProgHeader Load(uint64_t align) {
  ProgHeader p;
  p.type = kPTLoad;
  p.flags = 5;
  p.filesz = p.memsz = 0x100;
  p.align = align;
  return p;
}

}  // namespace vantor::elfx::elftest
