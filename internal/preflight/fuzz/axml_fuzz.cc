// libFuzzer target for the binary XML manifest reader; built only by run.sh (the guard keeps
// it out of the program library, which globs every .cc file).
#ifdef VANTOR_FUZZ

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

#endif  // VANTOR_FUZZ
