#include "internal/preflight/protoxml.h"

#include <limits>
#include <utility>
#include <vector>

#include "internal/textx/format.h"

namespace vantor::preflight {

namespace {

// ---- Wire format ----

// Failures of the wire reader, as negative results of the consume functions.
constexpr int64_t kTruncated = -1;
constexpr int64_t kBadFieldNumber = -2;
constexpr int64_t kOverflow = -3;
constexpr int64_t kReservedType = -4;
constexpr int64_t kBadEndGroup = -5;
constexpr int64_t kTooDeep = -6;

// Deepest nesting of groups that skipping follows.
constexpr size_t kMaxGroupNesting = 10000;

errs::Error wireError(int64_t code) {
  switch (code) {
    case kTruncated: {
      static const errs::Error e = errs::New("unexpected EOF");
      return e;
    }
    case kBadFieldNumber: {
      static const errs::Error e = errs::New("invalid field number");
      return e;
    }
    case kOverflow: {
      static const errs::Error e = errs::New("variable length integer overflow");
      return e;
    }
    case kReservedType: {
      static const errs::Error e = errs::New("cannot parse reserved wire type");
      return e;
    }
    case kBadEndGroup: {
      static const errs::Error e = errs::New("mismatching end group marker");
      return e;
    }
    case kTooDeep: {
      static const errs::Error e = errs::New("exceeded maximum recursion depth");
      return e;
    }
    default: {
      static const errs::Error e = errs::New("parse error");
      return e;
    }
  }
}

// Each consume function returns the bytes used, or one of the negative failure codes.
int64_t consumeVarint(std::string_view b, uint64_t& v) {
  v = 0;
  for (size_t i = 0; i < 10; ++i) {
    if (i >= b.size()) return kTruncated;
    const uint64_t c = static_cast<uint8_t>(b[i]);
    if (i == 9) {
      // The tenth byte may only supply the top bit.
      if (c >= 2) return kOverflow;
      v |= c << 63;
      return 10;
    }
    v |= (c & 0x7f) << (7 * i);
    if (c < 0x80) return static_cast<int64_t>(i + 1);
  }
  return kOverflow;  // not reached
}

int64_t consumeTag(std::string_view b, int32_t& number, ProtoWireType& type) {
  uint64_t v;
  const int64_t n = consumeVarint(b, v);
  if (n < 0) return n;
  if ((v >> 3) > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) || (v >> 3) < 1) return kBadFieldNumber;
  number = static_cast<int32_t>(v >> 3);
  type = static_cast<ProtoWireType>(v & 7);
  return n;
}

int64_t consumeBytes(std::string_view b, std::string_view& out) {
  uint64_t len;
  const int64_t n = consumeVarint(b, len);
  if (n < 0) return n;
  if (len > b.size() - static_cast<size_t>(n)) return kTruncated;
  out = b.substr(static_cast<size_t>(n), static_cast<size_t>(len));
  return n + static_cast<int64_t>(len);
}

// The size of a value of a wire type other than a group; groups are handled by the caller.
int64_t consumeScalar(ProtoWireType type, std::string_view b) {
  switch (type) {
    case WireVarint: {
      uint64_t v;
      return consumeVarint(b, v);
    }
    case WireFixed32: return b.size() < 4 ? kTruncated : 4;
    case WireFixed64: return b.size() < 8 ? kTruncated : 8;
    case WireBytes: {
      std::string_view v;
      return consumeBytes(b, v);
    }
    case WireEndGroup: return kBadEndGroup;
    default: return kReservedType;
  }
}

// Skips one field value of the given type; b starts after its tag. Groups, which may nest,
// are followed with an explicit stack of their field numbers.
int64_t consumeFieldValue(int32_t number, ProtoWireType type, std::string_view b) {
  if (type != WireStartGroup) return consumeScalar(type, b);
  std::vector<int32_t> open{number};
  size_t pos = 0;
  while (true) {
    int32_t num;
    ProtoWireType t;
    int64_t n = consumeTag(b.substr(pos), num, t);
    if (n < 0) return n;
    pos += static_cast<size_t>(n);
    if (t == WireEndGroup) {
      if (num != open.back()) return kBadEndGroup;
      open.pop_back();
      if (open.empty()) return static_cast<int64_t>(pos);
      continue;
    }
    if (t == WireStartGroup) {
      if (open.size() > kMaxGroupNesting) return kTooDeep;
      open.push_back(num);
      continue;
    }
    n = consumeScalar(t, b.substr(pos));
    if (n < 0) return n;
    pos += static_cast<size_t>(n);
  }
}

// ---- Messages ----

errs::Error tooDeep() {
  static const errs::Error e = errs::New("protoxml: nesting too deep");
  return e;
}

errs::Error tooMany() {
  return errs::Errorf("protoxml: more than %d elements and attributes", static_cast<uint64_t>(kMaxProtoXMLItems));
}

errs::Error decodePrimitive(std::string_view msg, Attr& attr) {
  auto fill = [&attr](std::string text) {
    if (attr.Value.empty()) attr.Value = std::move(text);
  };
  return eachField(msg, [&](const ProtoField& f) -> errs::Error {
    if (f.wire_type != WireVarint) return {};
    switch (f.number) {
      case 6:  // decimal integer
        attr.Type = AttrInt;
        attr.Int = static_cast<int32_t>(static_cast<uint32_t>(f.varint));
        fill(std::to_string(attr.Int));
        break;
      case 7:  // hexadecimal integer
        attr.Type = AttrInt;
        attr.Int = static_cast<uint32_t>(f.varint);
        fill(textx::Sprintf("0x%x", static_cast<uint32_t>(f.varint)));
        break;
      case 8:  // boolean
        attr.Type = AttrBool;
        attr.Bool = f.varint != 0;
        attr.Int = static_cast<int64_t>(f.varint);
        fill(attr.Bool ? "true" : "false");
        break;
      default: break;
    }
    return {};
  });
}

}  // namespace

errs::Error eachField(std::string_view msg, const std::function<errs::Error(const ProtoField&)>& fn) {
  while (!msg.empty()) {
    ProtoField f;
    int64_t n = consumeTag(msg, f.number, f.wire_type);
    if (n < 0) return errs::Errorf("protoxml: bad tag: %w", wireError(n));
    msg.remove_prefix(static_cast<size_t>(n));
    if (f.wire_type == WireVarint) {
      n = consumeVarint(msg, f.varint);
      if (n < 0) return errs::Errorf("protoxml: bad varint field %d: %w", f.number, wireError(n));
      msg.remove_prefix(static_cast<size_t>(n));
    } else if (f.wire_type == WireBytes) {
      n = consumeBytes(msg, f.bytes);
      if (n < 0) return errs::Errorf("protoxml: bad length-delimited field %d: %w", f.number, wireError(n));
      msg.remove_prefix(static_cast<size_t>(n));
    } else {
      const int64_t skipped = consumeFieldValue(f.number, f.wire_type, msg);
      if (skipped < 0) return errs::Errorf("protoxml: bad field %d: %w", f.number, wireError(skipped));
      msg.remove_prefix(static_cast<size_t>(skipped));
      continue;
    }
    if (errs::Error err = fn(f)) return err;
  }
  return {};
}

errs::Result<std::string> decodeStringWrapper(std::string_view msg) {
  std::string text;
  errs::Error err = eachField(msg, [&](const ProtoField& f) -> errs::Error {
    if (f.number == 1 && f.wire_type == WireBytes) text = std::string(f.bytes);
    return {};
  });
  if (err) return err;
  return text;
}

errs::Error decodeItem(std::string_view msg, Attr& attr, int depth) {
  if (depth > kMaxProtoXMLDepth) return tooDeep();
  return eachField(msg, [&](const ProtoField& f) -> errs::Error {
    if (f.wire_type != WireBytes) return {};
    switch (f.number) {
      case 1:  // reference; its contents are not needed
        attr.Type = AttrReference;
        return {};
      case 2:    // string
      case 3:    // raw string
      case 4: {  // styled string
        auto text = decodeStringWrapper(f.bytes);
        if (!text.ok()) return text.error();
        attr.Type = AttrString;
        if (attr.Value.empty()) attr.Value = std::move(text.value());
        return {};
      }
      case 7:  // primitive
        return decodePrimitive(f.bytes, attr);
      default: return {};
    }
  });
}

errs::Result<Attr> decodeXMLAttribute(std::string_view msg, int depth) {
  Attr attr;
  errs::Error err = eachField(msg, [&](const ProtoField& f) -> errs::Error {
    if (f.wire_type != WireBytes) return {};
    switch (f.number) {
      case 1: attr.Namespace = std::string(f.bytes); return {};
      case 2: attr.Name = std::string(f.bytes); return {};
      case 3: attr.Value = std::string(f.bytes); return {};
      case 6: return decodeItem(f.bytes, attr, depth + 1);
      default: return {};
    }
  });
  if (err) return err;
  if (attr.Type == AttrUntyped && !attr.Value.empty()) attr.Type = AttrString;
  return attr;
}

errs::Result<Node> decodeXMLElement(std::string_view msg, int depth, size_t& items) {
  if (depth > kMaxProtoXMLDepth) return tooDeep();
  if (++items > kMaxProtoXMLItems) return tooMany();
  Node node;
  errs::Error err = eachField(msg, [&](const ProtoField& f) -> errs::Error {
    if (f.wire_type != WireBytes) return {};
    switch (f.number) {
      case 3: node.Name = std::string(f.bytes); return {};
      case 4: {
        if (++items > kMaxProtoXMLItems) return tooMany();
        auto attr = decodeXMLAttribute(f.bytes, depth + 1);
        if (!attr.ok()) return attr.error();
        node.Attrs.push_back(std::move(attr.value()));
        return {};
      }
      case 5: {
        auto child = decodeXMLNode(f.bytes, depth + 1, items);
        if (!child.ok()) return child.error();
        if (child.value()) node.Children.push_back(std::move(*child.value()));
        return {};
      }
      default: return {};
    }
  });
  if (err) return err;
  return node;
}

errs::Result<std::optional<Node>> decodeXMLNode(std::string_view msg, int depth, size_t& items) {
  if (depth > kMaxProtoXMLDepth) return tooDeep();
  std::optional<Node> element;
  errs::Error err = eachField(msg, [&](const ProtoField& f) -> errs::Error {
    if (f.number != 1 || f.wire_type != WireBytes) return {};
    auto e = decodeXMLElement(f.bytes, depth + 1, items);
    if (!e.ok()) return e.error();
    element = std::move(e.value());
    return {};
  });
  if (err) return err;
  return element;
}

errs::Result<Node> parseProtoXML(std::string_view data) {
  if (data.empty()) return errs::New("not aapt2 protobuf XML");
  size_t items = 0;
  auto node = decodeXMLNode(data, 0, items);
  if (!node.ok()) return node.error();
  if (!node.value()) return errs::New("not aapt2 protobuf XML");
  return std::move(*node.value());
}

}  // namespace vantor::preflight
