// Fuzz target of the ELF reader: any bytes are parsed; for an object that parses, every
// section name must lie inside the input and end at a NUL there. The same bytes gathered a
// chunk at a time by a Collector (the stretches it reports missing put afterwards) must parse
// the same: the same failure, or the same headers and names. Listed in fuzz/targets: the
// build runs it over its seeds, fuzz/run_elfx_fuzzer.sh under libFuzzer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/elfx/elf.h"

namespace {

// Parses the bytes as a Collector gathers them, in chunks of a size and with a window that the
// input's length picks, and traps when the result differs from whole's.
void checkCollected(std::string_view bytes, const vantor::errs::Result<vantor::elfx::File>& whole) {
  namespace elfx = vantor::elfx;
  const size_t chunk = 1 + bytes.size() % 4093;
  elfx::Collector c(bytes.size(), bytes.size() % 3 == 0 ? 0 : 64 + bytes.size() % 1024);
  for (size_t at = 0; at < bytes.size() && !c.failed(); at += chunk) c.Add(bytes.substr(at, chunk));
  elfx::Span missing;
  auto f = c.Parse(&missing);
  for (int round = 0; !f.ok() && vantor::errs::Is(f.error(), elfx::ErrNotRead); ++round) {
    if (c.failed() || round == 8 || missing.offset > bytes.size() || missing.length > bytes.size() - missing.offset)
      __builtin_trap();
    c.Put(missing.offset, std::string(bytes.substr(missing.offset, missing.length)));
    f = c.Parse(&missing);
  }
  if (f.ok() != whole.ok()) __builtin_trap();
  if (!f.ok()) {
    if (f.error().Message() != whole.error().Message()) __builtin_trap();
    return;
  }
  if (f->progs.size() != whole->progs.size() || f->sections.size() != whole->sections.size()) __builtin_trap();
  for (size_t i = 0; i < f->progs.size(); ++i) {
    if (f->progs[i].align != whole->progs[i].align || f->progs[i].type != whole->progs[i].type) __builtin_trap();
  }
  for (size_t i = 0; i < f->sections.size(); ++i) {
    if (f->sections[i].name != whole->sections[i].name || f->sections[i].type != whole->sections[i].type)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto elf = vantor::elfx::Parse(bytes);
  checkCollected(bytes, elf);
  if (!elf.ok()) return 0;
  uint64_t sum = 0;
  for (const auto& p : elf->progs) sum += p.align + p.type;
  const char* begin = bytes.data();
  const char* end = begin + bytes.size();
  for (const auto& s : elf->sections) {
    if (s.name.empty()) continue;
    const char* at = s.name.data();
    if (at < begin || at + s.name.size() >= end || at[s.name.size()] != '\0') __builtin_trap();
    sum += static_cast<unsigned char>(s.name[0]);
  }
  volatile uint64_t sink = sum;
  (void)sink;
  return 0;
}
