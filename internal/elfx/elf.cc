#include "internal/elfx/elf.h"

#include <algorithm>
#include <numeric>

namespace vantor::elfx {

namespace {

constexpr size_t kIdentLen = 16;
constexpr uint64_t kHeader32Len = 52, kHeader64Len = 64;
constexpr uint64_t kProg32Len = 32, kProg64Len = 56;
constexpr uint64_t kSection32Len = 40, kSection64Len = 64;
constexpr uint16_t kPNXNum = 0xffff;        // program-header count kept in section 0's sh_info
constexpr uint64_t kSHNLoReserve = 0xff00;  // the smallest section count that needs section 0
constexpr uint16_t kSHNXIndex = 0xffff;     // name-table index kept in section 0's sh_link

// Fixed-size fields of a stretch of the object in its byte order, by offset from the stretch's
// start. Callers check bounds first.
class fields {
 public:
  fields(const char* p, bool big, bool is64) : p_(reinterpret_cast<const unsigned char*>(p)), big_(big), is64_(is64) {}

  uint64_t uint(uint64_t off, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t b = p_[off + static_cast<uint64_t>(big_ ? i : n - 1 - i)];
      v = (v << 8) | b;
    }
    return v;
  }
  uint16_t u16(uint64_t off) const { return static_cast<uint16_t>(uint(off, 2)); }
  uint32_t u32(uint64_t off) const { return static_cast<uint32_t>(uint(off, 4)); }
  // An address-sized word: 4 bytes in a 32-bit object, 8 in a 64-bit one.
  uint64_t word(uint64_t off) const { return uint(off, is64_ ? 8 : 4); }
  bool is64() const { return is64_; }

 private:
  const unsigned char* p_;
  bool big_;
  bool is64_;
};

// len bytes at off lie inside size bytes.
bool fits(uint64_t off, uint64_t len, uint64_t size) { return off <= size && len <= size - off; }

// count entries of entsize (> 0) bytes at off lie inside size bytes, without overflow.
bool tableFits(uint64_t off, uint64_t count, uint64_t entsize, uint64_t size) {
  if (count == 0) return true;
  return off <= size && count <= (size - off) / entsize;
}

Section readSection(const fields& r, uint64_t at, uint32_t* name) {
  Section s;
  *name = r.u32(at);
  s.type = r.u32(at + 4);
  s.flags = r.word(at + 8);
  if (r.is64()) {
    s.offset = r.word(at + 24);
    s.size = r.word(at + 32);
    s.link = r.u32(at + 40);
    s.info = r.u32(at + 44);
  } else {
    s.offset = r.word(at + 16);
    s.size = r.word(at + 20);
    s.link = r.u32(at + 24);
    s.info = r.u32(at + 28);
  }
  return s;
}

ProgHeader readProg(const fields& r, uint64_t at) {
  ProgHeader p;
  p.type = r.u32(at);
  if (r.is64()) {
    p.flags = r.u32(at + 4);
    p.offset = r.word(at + 8);
    p.vaddr = r.word(at + 16);
    p.paddr = r.word(at + 24);
    p.filesz = r.word(at + 32);
    p.memsz = r.word(at + 40);
    p.align = r.word(at + 48);
  } else {
    p.offset = r.word(at + 4);
    p.vaddr = r.word(at + 8);
    p.paddr = r.word(at + 12);
    p.filesz = r.word(at + 16);
    p.memsz = r.word(at + 20);
    p.flags = r.u32(at + 24);
    p.align = r.word(at + 28);
  }
  return p;
}

// Gives every section its name from the name table. The name starting at each index runs to
// the next NUL, which must lie inside the table. Indices are visited in ascending order so
// that each stretch of the table is searched at most once, however many names share it.
errs::Error resolveNames(std::string_view table, const std::vector<uint32_t>& name_at, std::vector<Section>& sections) {
  std::vector<uint32_t> order(sections.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return name_at[a] < name_at[b]; });
  size_t nul = std::string_view::npos;
  bool searched = false;
  for (uint32_t i : order) {
    size_t start = name_at[i];
    if (start >= table.size()) return errs::Errorf("elf: bad section name index %d", name_at[i]);
    // The NUL found for a smaller start is still the first one at or after this start,
    // unless this start lies beyond it.
    if (!searched || start > nul) {
      nul = table.find('\0', start);
      searched = true;
    }
    if (nul == std::string_view::npos) return errs::Errorf("elf: bad section name index %d", name_at[i]);
    sections[i].name = table.substr(start, nul - start);
  }
  return {};
}

}  // namespace

namespace {

// The fields of the file header that locate the tables.
struct header {
  bool is64 = true;
  bool big = false;
  uint16_t type = 0;
  uint16_t machine = 0;
  uint64_t phoff = 0, shoff = 0, phentsize = 0, shentsize = 0;
  uint16_t phnum = 0, shnum = 0, shstrndx = 0;
};

// The bytes a header read needs: the whole header, or the whole object when it is shorter.
uint64_t headerSpan(uint64_t size) { return std::min(size, kHeader64Len); }

// Reads the header from head, the first headerSpan(size) bytes of an object of size bytes.
errs::Result<header> readHeader(const char* head, uint64_t size) {
  const std::string_view data(head, static_cast<size_t>(headerSpan(size)));
  if (size < 4 || data.substr(0, 4) != std::string_view("\x7f"
                                                        "ELF",
                                                        4))
    return errs::New("elf: bad magic number");
  if (size < kIdentLen) return errs::New("elf: truncated ELF header");
  const auto cls = static_cast<uint8_t>(data[4]);
  const auto order = static_cast<uint8_t>(data[5]);
  const auto version = static_cast<uint8_t>(data[6]);
  if (cls != 1 && cls != 2) return errs::Errorf("elf: unknown ELF class %d", cls);
  if (order != 1 && order != 2) return errs::Errorf("elf: unknown ELF data encoding %d", order);
  if (version != 1) return errs::Errorf("elf: unknown ELF version %d", version);
  const bool is64 = cls == 2;
  if (size < (is64 ? kHeader64Len : kHeader32Len)) return errs::New("elf: truncated ELF header");

  const fields r(data.data(), order == 2, is64);
  header h;
  h.is64 = is64;
  h.big = order == 2;
  h.type = r.u16(16);
  h.machine = r.u16(18);
  if (uint32_t v = r.u32(20); v != 1) return errs::Errorf("elf: mismatched ELF version %d", v);
  h.phoff = r.word(is64 ? 32 : 28);
  h.shoff = r.word(is64 ? 40 : 32);
  const uint64_t at = is64 ? 54 : 42;  // e_phentsize and the five 16-bit fields after it
  h.phentsize = r.u16(at);
  h.phnum = r.u16(at + 2);
  h.shentsize = r.u16(at + 4);
  h.shnum = r.u16(at + 6);
  h.shstrndx = r.u16(at + 8);
  return h;
}

// Where a stretch of no bytes is found.
const char kNothing[1] = {0};

// The bytes of an object that Parse reads, wherever they are kept.
class source {
 public:
  virtual ~source() = default;
  virtual uint64_t size() const = 0;
  // The n bytes at off (inside the object); null when they are not at hand, with *missing
  // set to them.
  virtual const char* at(uint64_t off, uint64_t n, Span* missing) const = 0;
};

class wholeSource : public source {
 public:
  explicit wholeSource(std::string_view data) : data_(data) {}
  uint64_t size() const override { return data_.size(); }
  // Never null: empty bytes may have no address.
  const char* at(uint64_t off, uint64_t n, Span*) const override { return n == 0 ? kNothing : data_.data() + off; }

 private:
  std::string_view data_;
};

class partsSource : public source {
 public:
  explicit partsSource(const Parts& parts) : parts_(parts) {}
  uint64_t size() const override { return parts_.size(); }
  const char* at(uint64_t off, uint64_t n, Span* missing) const override {
    const char* p = parts_.At(off, n);
    if (!p && missing) *missing = {off, n};
    return p;
  }

 private:
  const Parts& parts_;
};

errs::Result<File> parse(const source& src, Span* missing) {
  const uint64_t size = src.size();
  const char* head = src.at(0, headerSpan(size), missing);
  if (!head) return ErrNotRead;
  auto h = readHeader(head, size);
  if (!h.ok()) return h.error();
  const bool is64 = h->is64, big = h->big;

  File f;
  f.elf_class = is64 ? Class::k64 : Class::k32;
  f.byte_order = big ? ByteOrder::kBig : ByteOrder::kLittle;
  f.type = h->type;
  f.machine = h->machine;

  const uint64_t phoff = h->phoff, shoff = h->shoff, phentsize = h->phentsize, shentsize = h->shentsize;
  const uint16_t phnum16 = h->phnum, shnum16 = h->shnum, shstrndx16 = h->shstrndx;
  const uint64_t want_ph = is64 ? kProg64Len : kProg32Len;
  const uint64_t want_sh = is64 ? kSection64Len : kSection32Len;

  uint64_t phnum = phnum16, shnum = shnum16, shstrndx = shstrndx16;
  if (shoff == 0 && shnum != 0) return errs::Errorf("elf: %d section headers but no section header table", shnum);

  // Extended numbering: counts and the name-table index that do not fit their 16-bit header
  // fields are kept in the fields of section 0.
  if (shoff != 0 && (shnum16 == 0 || shstrndx16 == kSHNXIndex || phnum16 == kPNXNum)) {
    if (shentsize < want_sh) return errs::Errorf("elf: invalid section header size %d", shentsize);
    if (!fits(shoff, want_sh, size)) return errs::New("elf: section header table lies outside the file");
    const char* p = src.at(shoff, want_sh, missing);
    if (!p) return ErrNotRead;
    uint32_t name = 0;
    const Section first = readSection(fields(p, big, is64), 0, &name);
    if (first.type != kSHTNull) return errs::Errorf("elf: initial section has type %d, not SHT_NULL", first.type);
    if (shnum16 == 0) {
      shnum = first.size;
      if (shnum != 0 && shnum < kSHNLoReserve) return errs::Errorf("elf: invalid extended section count %d", shnum);
    }
    if (shstrndx16 == kSHNXIndex) shstrndx = first.link;
    if (phnum16 == kPNXNum) phnum = first.info;
  }
  if (shnum > 0 && shstrndx >= shnum) return errs::Errorf("elf: invalid section name table index %d", shstrndx);

  if (phnum > 0 && phentsize < want_ph) return errs::Errorf("elf: invalid program header size %d", phentsize);
  if (!tableFits(phoff, phnum, phentsize, size)) return errs::New("elf: program header table lies outside the file");
  if (phnum > 0) {
    const char* p = src.at(phoff, phnum * phentsize, missing);
    if (!p) return ErrNotRead;
    const fields r(p, big, is64);
    f.progs.reserve(phnum);
    for (uint64_t i = 0; i < phnum; ++i) f.progs.push_back(readProg(r, i * phentsize));
  }

  if (shnum == 0) return f;
  if (shentsize < want_sh) return errs::Errorf("elf: invalid section header size %d", shentsize);
  if (!tableFits(shoff, shnum, shentsize, size)) return errs::New("elf: section header table lies outside the file");
  const char* table = src.at(shoff, shnum * shentsize, missing);
  if (!table) return ErrNotRead;
  const fields r(table, big, is64);
  f.sections.reserve(shnum);
  std::vector<uint32_t> name_at(shnum);
  for (uint64_t i = 0; i < shnum; ++i) f.sections.push_back(readSection(r, i * shentsize, &name_at[i]));

  // Index 0 means the object has no section-name table; the names stay empty.
  if (shstrndx == 0) return f;
  const Section& names = f.sections[shstrndx];
  if (names.type != kSHTStrtab) return errs::Errorf("elf: section name table has type %d, not SHT_STRTAB", names.type);
  if (!fits(names.offset, names.size, size)) return errs::New("elf: section name table lies outside the file");
  const char* text = src.at(names.offset, names.size, missing);
  if (!text) return ErrNotRead;
  if (auto err = resolveNames(std::string_view(text, static_cast<size_t>(names.size)), name_at, f.sections)) return err;
  return f;
}

}  // namespace

const errs::Error ErrNotRead = errs::New("elf: part of the object was not read");

errs::Result<File> Parse(std::string_view data) { return parse(wholeSource(data), nullptr); }

errs::Result<File> Parse(const Parts& parts, Span* missing) { return parse(partsSource(parts), missing); }

const char* Parts::At(uint64_t off, uint64_t n) const {
  if (n == 0) return kNothing;
  for (const auto& [start, bytes] : stretches_) {
    if (off >= start && off - start <= bytes.size() && n <= bytes.size() - (off - start)) {
      return bytes.data() + (off - start);
    }
  }
  return nullptr;
}

void Collector::Plan() {
  // Until the header is complete, only the header.
  plan_.push_back({0, headerSpan(parts_.size())});
  parts_.stretches_.emplace_back(0, std::string());
}

void Collector::PlanTables() {
  planned_tables_ = true;
  const uint64_t size = parts_.size();
  auto h = readHeader(parts_.stretches_[0].second.data(), size);
  if (!h.ok()) return;  // Parse fails at the header
  // The tables as the header locates them, within the object, from the bytes not yet given
  // on; a count kept in section 0 is not known yet, and then only section 0 is planned.
  std::vector<Span> want;
  auto plan = [&](uint64_t off, uint64_t len) {
    if (off >= size || len == 0) return;
    len = std::min(len, size - off);
    const uint64_t from = std::max(off, given_);
    if (from < off + len) want.push_back({from, off + len - from});
  };
  if (h->phnum != kPNXNum) plan(h->phoff, uint64_t{h->phnum} * h->phentsize);
  if (h->shoff != 0) {
    plan(h->shoff, uint64_t{h->shnum == 0 ? 1u : h->shnum} * h->shentsize);
    const uint64_t before = std::min(window_, h->shoff);
    plan(h->shoff - before, before);
  }
  std::sort(want.begin(), want.end(), [](const Span& a, const Span& b) { return a.offset < b.offset; });
  // Merged where they overlap or touch, so that each byte is kept once.
  const size_t first = plan_.size();
  for (const Span& s : want) {
    if (plan_.size() > first && s.offset <= plan_.back().offset + plan_.back().length) {
      Span& last = plan_.back();
      last.length = std::max(last.length, s.offset + s.length - last.offset);
    } else {
      plan_.push_back(s);
    }
  }
  for (size_t i = first; i < plan_.size(); ++i) parts_.stretches_.emplace_back(plan_[i].offset, std::string());
}

bool Collector::Fill(std::string_view bytes) {
  const uint64_t start = given_, end = given_ + bytes.size();
  bool completed = false;
  for (size_t i = 0; i < plan_.size(); ++i) {
    std::string& kept = parts_.stretches_[i].second;
    const uint64_t from = plan_[i].offset + kept.size(), to = plan_[i].offset + plan_[i].length;
    // Each stretch takes its bytes in order, so one whose next byte went by is not filled.
    if (from >= to || from >= end || from < start) continue;
    const uint64_t take = std::min(to, end) - from;
    kept.append(bytes.data() + (from - start), static_cast<size_t>(take));
    if (kept.size() == plan_[i].length) completed = true;
  }
  return completed;
}

void Collector::Add(std::string_view bytes) {
  const uint64_t size = parts_.size();
  if (given_ >= size || bytes.empty()) return;
  if (bytes.size() > size - given_) bytes = bytes.substr(0, static_cast<size_t>(size - given_));
  bool completed = Fill(bytes);
  if (!planned_tables_ && parts_.stretches_[0].second.size() == plan_[0].length) {
    // The tables may begin in these same bytes.
    PlanTables();
    completed = Fill(bytes) || completed;
  }
  given_ += bytes.size();
  if (completed && !failed_) {
    Span missing;
    auto f = Parse(&missing);
    // A failure that does not come from missing bytes decides the object.
    if (!f.ok() && !errs::Is(f.error(), ErrNotRead)) failed_ = true;
  }
}

}  // namespace vantor::elfx
