// Fuzz target of the binary XML manifest reader: any bytes are parsed, and a manifest that
// parses is turned into the manifest model. Listed in fuzz/targets: the build runs it over its
// seeds, fuzz/run_axml_fuzzer.sh under libFuzzer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/preflight/axml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantor::preflight;  // NOLINT(google-build-using-namespace)
  auto root = parseAXML(std::string_view(reinterpret_cast<const char*>(data), size));
  if (root.ok()) {
    Node copy = root.value();
    Manifest m = manifestFromNode(std::move(copy));
    (void)m.HasPermission("android.permission.INTERNET");
  }
  return 0;
}
