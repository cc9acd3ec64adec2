// Fuzz target of the whole offline scan: any bytes are scanned as an app archive with the
// command's default options (every scanner but the listings one), and the report is written
// out as JSON, as `preflight --output json` does. The scan's own bounds (directory limits, the
// refusal of shared data, per-entry read limits and the scan's read budget) are what keep
// each input within the run's -timeout and -rss_limit_mb. Listed in fuzz/targets: the build
// runs it over its seeds, fuzz/run_preflight_fuzzer.sh under libFuzzer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "internal/jsonx/encode.h"
#include "internal/preflight/report.h"
#include "internal/preflight/scan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantor::fuzz::InputFile input(data, size);
  if (!input.ok()) return 0;
  auto report = vantor::preflight::Scan(vantor::ctx::Context(), input.path(), {});
  if (report.ok()) {
    std::string json = vantor::jsonx::Marshal(vantor::preflight::ToJSON(*report));
    if (json.empty()) __builtin_trap();
    (void)report->AtOrAbove("warning");
    (void)report->FindingsFor("secrets");
  }
  return 0;
}
