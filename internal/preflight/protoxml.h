// Reader of the protocol-buffer XML that app bundles carry as their manifest (the XmlNode
// message of aapt2's resources schema), producing the element tree of manifest.h. The wire
// format is read field by field; only the fields the tree needs are used.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/errs/errors.h"
#include "internal/preflight/manifest.h"

namespace vantor::preflight {

// Deepest message depth the reader decodes (see parseProtoXML).
inline constexpr int kMaxProtoXMLDepth = 100;

// Protocol Buffers wire types.
enum ProtoWireType : uint8_t {
  WireVarint = 0,
  WireFixed64 = 1,
  WireBytes = 2,
  WireStartGroup = 3,
  WireEndGroup = 4,
  WireFixed32 = 5,
};

// One field handed to an eachField callback: bytes is set for WireBytes (a view into the
// message), varint for WireVarint.
struct ProtoField {
  int32_t number = 0;
  ProtoWireType wire_type = WireVarint;
  std::string_view bytes;
  uint64_t varint = 0;
};

// Walks the fields of one message, calling fn for every varint and length-delimited field
// and skipping the other wire types. The first failure of fn ends the walk and is returned
// as it is; malformed wire data fails with "protoxml: bad ...: %w".
errs::Error eachField(std::string_view msg, const std::function<errs::Error(const ProtoField&)>& fn);

// The root element of a protocol-buffer XML document, or a failure.
errs::Result<Node> parseProtoXML(std::string_view data);

// The parts of the reader, each on the bytes of one message at a nesting depth. A node,
// element or item deeper than kMaxProtoXMLDepth fails with "protoxml: nesting too deep".
errs::Result<std::optional<Node>> decodeXMLNode(std::string_view msg, int depth);
errs::Result<Node> decodeXMLElement(std::string_view msg, int depth);
errs::Result<Attr> decodeXMLAttribute(std::string_view msg, int depth);
errs::Error decodeItem(std::string_view msg, Attr& attr, int depth);
errs::Result<std::string> decodeStringWrapper(std::string_view msg);

}  // namespace vantor::preflight
