// Fuzz target of the protocol-buffer manifest reader: any bytes are parsed, and a manifest
// that parses is turned into the manifest model. Listed in fuzz/targets: the build runs it
// over its seeds, fuzz/run_protoxml_fuzzer.sh under libFuzzer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/preflight/protoxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantor::preflight;  // NOLINT(google-build-using-namespace)
  auto root = parseProtoXML(std::string_view(reinterpret_cast<const char*>(data), size));
  if (root.ok()) {
    Node copy = root.value();
    Manifest m = manifestFromNode(std::move(copy));
    (void)m.MetaDataValue("x");
  }
  return 0;
}
