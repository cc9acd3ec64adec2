// Reader of the protocol-buffer XML that app bundles carry as their manifest (the XmlNode
// message of aapt2's resources schema), producing the element tree of manifest.h. The wire
// format is read field by field; only the fields the tree needs are used.
#pragma once

#include <cstddef>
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
// Most elements and attributes, counted together, that one document may hold. A real
// manifest has a few thousand; a hostile one names an empty element or attribute in two to
// four bytes, so the 5 MiB a scan reads would otherwise build a tree of several hundred MB.
inline constexpr size_t kMaxProtoXMLItems = size_t{1} << 17;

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
// items counts the elements and attributes decoded so far in the document; one more than
// kMaxProtoXMLItems fails with "protoxml: more than %d elements and attributes".
errs::Result<std::optional<Node>> decodeXMLNode(std::string_view msg, int depth, size_t& items);
errs::Result<Node> decodeXMLElement(std::string_view msg, int depth, size_t& items);
errs::Result<Attr> decodeXMLAttribute(std::string_view msg, int depth);
errs::Error decodeItem(std::string_view msg, Attr& attr, int depth);
errs::Result<std::string> decodeStringWrapper(std::string_view msg);

}  // namespace vantor::preflight
