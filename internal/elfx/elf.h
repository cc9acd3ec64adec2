// A small ELF reader for inspecting native libraries: the file header, the program headers
// and the section headers with their names, for 32- and 64-bit objects in either byte order.
// It works on bytes already in memory and never looks outside them: every table must lie
// wholly inside the given bytes, and counts are bounded by what fits there, so memory stays
// proportional to the input whatever its header claims. Segment and section contents other
// than the section-name table are not read.
//
// An object need not be in memory whole: Parse also reads from Parts, stretches of an object
// of known size, and Collector gathers the stretches Parse reads from the object's bytes
// given in order, keeping nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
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

// Parse over Parts found bytes it needs missing: "elf: part of the object was not read".
extern const errs::Error ErrNotRead;

// A stretch of an object: offset and length.
struct Span {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// Stretches of an object's bytes at their offsets, and the object's size.
class Parts {
 public:
  explicit Parts(uint64_t size) : size_(size) {}
  uint64_t size() const { return size_; }
  // Keeps bytes as the object's bytes from offset on (within the object's size).
  void Put(uint64_t offset, std::string bytes) { stretches_.emplace_back(offset, std::move(bytes)); }
  // The n bytes at off when one stretch holds them all; null otherwise.
  const char* At(uint64_t off, uint64_t n) const;

 private:
  friend class Collector;
  uint64_t size_;
  std::vector<std::pair<uint64_t, std::string>> stretches_;
};

// Parses an object that parts hold in part: the result and failures of Parse of the whole
// object, as long as the parts hold every byte that Parse reads. When they do not, ErrNotRead,
// with the first stretch Parse needed and did not find in *missing. Section names view the
// parts: keep them alive and unchanged as long.
errs::Result<File> Parse(const Parts& parts, Span* missing);

// Gathers, from an object's bytes given in order, what Parse reads: the header, the
// program-header table and the section-header table that the header locates, and the last
// `window` bytes before the section-header table, where the section-name table usually lies.
// Nothing else is kept, so memory stays within those tables and the window, whatever the
// object's size. A section-name table elsewhere (or tables that extended numbering sizes) is
// not gathered: Parse then reports it missing, for the caller to Put.
class Collector {
 public:
  Collector(uint64_t size, uint64_t window) : parts_(size), window_(window) { Plan(); }
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // The object's next bytes, in order; bytes beyond its size are ignored.
  void Add(std::string_view bytes);
  // Parse is known to fail from the bytes given so far, whatever the others hold.
  bool failed() const { return failed_; }
  // Bytes given so far.
  uint64_t given() const { return given_; }
  // Keeps bytes from offset on, for a stretch that Parse reported missing.
  void Put(uint64_t offset, std::string bytes) { parts_.Put(offset, std::move(bytes)); }
  // Parse over what was gathered.
  errs::Result<File> Parse(Span* missing) const { return elfx::Parse(parts_, missing); }

 private:
  // Plans the header, the first stretch to keep.
  void Plan();
  // Once the header is complete: plans the tables it locates and the window before the
  // section headers.
  void PlanTables();
  // Keeps what the planned stretches take of the next bytes; true when one became complete.
  bool Fill(std::string_view bytes);

  Parts parts_;
  uint64_t window_;
  uint64_t given_ = 0;
  bool planned_tables_ = false;
  bool failed_ = false;
  // The planned stretches, by offset, each filled up to its length as the bytes go by.
  std::vector<Span> plan_;
};

}  // namespace vantor::elfx
