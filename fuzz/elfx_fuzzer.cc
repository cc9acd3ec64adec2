// Fuzz target of the ELF reader: any bytes are parsed; for an object that parses, every
// section name must lie inside the input and end at a NUL there. Listed in fuzz/targets: the
// build runs it over its seeds, fuzz/run_elfx_fuzzer.sh under libFuzzer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/elfx/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto elf = vantor::elfx::Parse(bytes);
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
