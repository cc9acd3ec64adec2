// Decoding of raw manifest bytes into the Manifest record: the reader is chosen by the
// first bytes (binary XML from APKs, protocol-buffer XML from app bundles).
#pragma once

#include <string_view>

#include "internal/errs/errors.h"
#include "internal/preflight/manifest.h"

namespace vantor::preflight {

// The decoded manifest, or a failure: "manifest: empty", "manifest: %w" around a reader
// failure, or "manifest: root element is %q, want manifest".
errs::Result<Manifest> parseManifestBytes(std::string_view data);

}  // namespace vantor::preflight
