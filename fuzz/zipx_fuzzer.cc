// Fuzz target of the ZIP reader: any bytes are opened as an archive, every entry's data
// offset is looked up and its content streamed with a bounded budget. Listed in fuzz/targets:
// the build runs it over its seeds, fuzz/run_zipx_fuzzer.sh under libFuzzer.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "internal/zipx/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantor::fuzz::InputFile input(data, size);
  if (!input.ok()) return 0;
  auto archive = vantor::zipx::Archive::Open(input.path());
  if (archive.ok()) {
    // A budget of decompressed bytes per input keeps zip bombs from stalling the run; the
    // archive's own read budget, set below it, is met first.
    uint64_t budget = 4 << 20;
    archive->SetReadBudget(2 << 20);
    int opened = 0;
    for (const auto& e : archive->entries()) {
      (void)e.IsDir();
      (void)e.Modified();
      (void)archive->DataOffset(e);
      if (budget == 0 || ++opened > 64) continue;
      if (opened % 2 == 0) {
        auto r = archive->ReadPrefix(e, budget < 65536 ? budget : 65536);
        if (r.ok()) budget -= r->size() < budget ? r->size() : budget;
        continue;
      }
      auto reader = archive->OpenEntry(e);
      if (!reader.ok()) continue;
      char buf[4096];
      while (budget > 0) {
        auto n = reader->Read(buf, sizeof buf);
        if (!n.ok() || *n == 0) break;
        budget -= *n < budget ? *n : budget;
      }
    }
    (void)archive->ReadAll(archive->entries().empty() ? vantor::zipx::Entry{} : archive->entries().front(), 1024);
  }
  return 0;
}
