#include "internal/preflight/manifest_parse.h"

#include <utility>

#include "internal/preflight/axml.h"
#include "internal/preflight/protoxml.h"

namespace vantor::preflight {

errs::Result<Manifest> parseManifestBytes(std::string_view data) {
  if (data.empty()) return errs::New("manifest: empty");
  // Binary XML starts with the 16-bit little-endian value 3; anything else, short inputs
  // included, is taken as protocol-buffer XML.
  const bool binary = data.size() >= 8 && data[0] == 0x03 && data[1] == 0x00;
  auto root = binary ? parseAXML(data) : parseProtoXML(data);
  if (!root.ok()) return errs::Errorf("manifest: %w", root.error());
  if (root->Name != "manifest") return errs::Errorf("manifest: root element is %q, want manifest", root->Name);
  return manifestFromNode(std::move(root.value()));
}

}  // namespace vantor::preflight
