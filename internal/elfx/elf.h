// A small ELF reader for inspecting native libraries: the file header, the program headers
// and the section headers with their names, for 32- and 64-bit objects in either byte order.
// It works on bytes already in memory and never looks outside them: every table must lie
// wholly inside the given bytes, and counts are bounded by what fits there, so memory stays
// proportional to the input whatever its header claims. Segment and section contents other
// than the section-name table are not read.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"

namespace vantor::elfx {

enum class Class : uint8_t { k32 = 1, k64 = 2 };
enum class ByteOrder : uint8_t { kLittle = 1, kBig = 2 };

inline constexpr uint32_t kPTLoad = 1;     // loadable segment
inline constexpr uint32_t kSHTNull = 0;    // unused section header
inline constexpr uint32_t kSHTStrtab = 3;  // string table

struct ProgHeader {
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t vaddr = 0;
  uint64_t paddr = 0;
  uint64_t filesz = 0;
  uint64_t memsz = 0;
  uint64_t align = 0;
};

struct Section {
  std::string_view name;  // points into the parsed bytes; empty without a name table
  uint32_t type = 0;
  uint64_t flags = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
  uint32_t info = 0;
};

// A parsed object. Section names view the bytes given to Parse: keep them alive as long.
struct File {
  Class elf_class = Class::k64;
  ByteOrder byte_order = ByteOrder::kLittle;
  uint16_t type = 0;              // e_type: relocatable, executable, shared object...
  uint16_t machine = 0;           // e_machine
  std::vector<ProgHeader> progs;  // in table order
  std::vector<Section> sections;  // in table order, the null section at index 0 included
};

// Parses the headers. Failures start with "elf: " and say what is wrong: bad magic, an
// unknown class, byte order or version, a truncated header, a table that lies outside the
// bytes or has entries too small for its class, a bad name-table index or type, or a section
// name that does not end inside the name table. Extended numbering (section count, name
// table index and program-header count kept in section 0) is understood.
errs::Result<File> Parse(std::string_view data);

}  // namespace vantor::elfx
