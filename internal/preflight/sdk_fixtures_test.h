// Test fixtures for the SDK index: dex contents that hold chosen class signatures, and a scan
// context over an archive built in memory.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/preflight/scan_context.h"
#include "internal/zipx/ziptest.h"

namespace vantor::preflight::sdktest {

// A dex file's content for the byte search: the dex magic, filler, and each signature as the
// start of a class descriptor (a class name and ";" after the package prefix), with filler
// between them. The search treats dex content as opaque bytes, so no further structure is
// needed.
inline std::string DexWith(const std::vector<std::string>& signatures) {
  std::string out("dex\n035\0", 8);
  out += std::string(64, '\x01');
  for (const std::string& s : signatures) {
    out += s;
    if (!s.ends_with(";")) out += "Client;";
    out += std::string(32, '\x02');
  }
  return out;
}

// An archive written to a temporary file and a scan context over it.
struct ContextFixture {
  explicit ContextFixture(const std::vector<zipx::ziptest::FileDef>& files, Options opts = {})
      : file(zipx::ziptest::Build(files)) {
    auto archive = zipx::Archive::Open(file.path());
    if (!archive.ok()) throw std::runtime_error(archive.error().Message());
    ctx = std::make_unique<scanContext>(file.path(), std::move(opts), std::move(archive).value());
  }
  zipx::ziptest::TempFile file;
  std::unique_ptr<scanContext> ctx;
};

}  // namespace vantor::preflight::sdktest
