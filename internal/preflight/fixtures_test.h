// Test-side encoders for the two manifest encodings: Android binary XML chunks and the
// protocol-buffer XmlNode messages of app bundles, plus a text dump of element trees.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/preflight/manifest.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"

namespace vantor::preflight::testenc {

inline constexpr uint32_t kNoIndex = 0xffffffff;

inline void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

// Overwrites the little-endian value at off.
inline void Put16Into(std::string& s, size_t off, uint32_t v) {
  s[off] = static_cast<char>(v & 0xff);
  s[off + 1] = static_cast<char>((v >> 8) & 0xff);
}
inline void Put32Into(std::string& s, size_t off, uint32_t v) {
  Put16Into(s, off, v & 0xffff);
  Put16Into(s, off + 2, v >> 16);
}

// ---- Binary XML ----

// A chunk: the 8-byte header (type, header size, size) followed by body.
inline std::string Chunk(uint16_t type, uint16_t header_size, std::string_view body) {
  std::string out;
  Put16(out, type);
  Put16(out, header_size);
  Put32(out, static_cast<uint32_t>(8 + body.size()));
  out.append(body);
  return out;
}

// The file: the 8-byte header (total size = everything) and the chunks.
inline std::string AxmlFile(const std::vector<std::string>& chunks) {
  std::string body;
  for (const std::string& c : chunks) body += c;
  std::string out;
  Put16(out, 0x0003);
  Put16(out, 8);
  Put32(out, static_cast<uint32_t>(8 + body.size()));
  return out + body;
}

inline std::vector<uint16_t> ToUTF16(std::string_view s) {
  std::vector<uint16_t> units;
  while (!s.empty()) {
    const textx::DecodedRune r = textx::DecodeRune(s);
    s.remove_prefix(r.size);
    if (r.rune >= 0x10000) {
      units.push_back(static_cast<uint16_t>(0xd800 + ((r.rune - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xdc00 + ((r.rune - 0x10000) & 0x3ff)));
    } else {
      units.push_back(static_cast<uint16_t>(r.rune));
    }
  }
  return units;
}

// One pool entry in UTF-8 form: UTF-16 length, byte length (each one or two bytes), bytes, NUL.
inline std::string Utf8Entry(std::string_view s) {
  std::string out;
  auto len = [&out](size_t n) {
    if (n >= 0x80) out.push_back(static_cast<char>(0x80 | (n >> 8)));
    out.push_back(static_cast<char>(n & 0xff));
  };
  len(ToUTF16(s).size());
  len(s.size());
  out.append(s);
  out.push_back('\0');
  return out;
}

// One pool entry in UTF-16 form: length (one or two units), units, a zero unit. Units are
// given directly so tests can place unpaired surrogates.
inline std::string Utf16Entry(const std::vector<uint16_t>& units) {
  std::string out;
  if (units.size() >= 0x8000) {
    Put16(out, 0x8000 | static_cast<uint32_t>(units.size() >> 16));
    Put16(out, units.size() & 0xffff);
  } else {
    Put16(out, static_cast<uint32_t>(units.size()));
  }
  for (uint16_t u : units) Put16(out, u);
  Put16(out, 0);
  return out;
}

// A string-pool chunk from ready-made entries.
inline std::string PoolChunkOfEntries(const std::vector<std::string>& entries, bool utf8) {
  std::string offsets, data;
  for (const std::string& e : entries) {
    Put32(offsets, static_cast<uint32_t>(data.size()));
    data += e;
  }
  while (data.size() % 4 != 0) data.push_back('\0');
  std::string body;
  Put32(body, static_cast<uint32_t>(entries.size()));
  Put32(body, 0);                                           // styles
  Put32(body, utf8 ? 0x100 : 0);                            // flags
  Put32(body, static_cast<uint32_t>(28 + offsets.size()));  // strings start
  Put32(body, 0);                                           // styles start
  return Chunk(0x0001, 28, body + offsets + data);
}

inline std::string PoolChunk(const std::vector<std::string>& strings, bool utf8) {
  std::vector<std::string> entries;
  for (const std::string& s : strings) entries.push_back(utf8 ? Utf8Entry(s) : Utf16Entry(ToUTF16(s)));
  return PoolChunkOfEntries(entries, utf8);
}

// One attribute record: indices already resolved.
struct RawAttr {
  uint32_t ns = kNoIndex, name = kNoIndex, raw = kNoIndex;
  uint8_t type = 0;
  uint32_t data = 0;
};

inline std::string AttrRecord(const RawAttr& a) {
  std::string out;
  Put32(out, a.ns);
  Put32(out, a.name);
  Put32(out, a.raw);
  Put16(out, 8);  // typed value size
  out.push_back('\0');
  out.push_back(static_cast<char>(a.type));
  Put32(out, a.data);
  return out;
}

// A start-element chunk with the usual 16-byte header (line number, comment).
inline std::string StartChunk(uint32_t name, const std::vector<RawAttr>& attrs, uint16_t attr_size = 20) {
  std::string body;
  Put32(body, 1);         // line
  Put32(body, kNoIndex);  // comment
  Put32(body, kNoIndex);  // element namespace
  Put32(body, name);
  Put16(body, 20);  // attribute start, from the extension
  Put16(body, attr_size);
  Put16(body, static_cast<uint32_t>(attrs.size()));
  Put16(body, 0);
  Put16(body, 0);
  Put16(body, 0);
  const size_t stride = attr_size == 0 ? 20 : attr_size;
  for (const RawAttr& a : attrs) {
    std::string rec = AttrRecord(a);
    rec.resize(stride, '\0');
    body += rec;
  }
  return Chunk(0x0102, 16, body);
}

inline std::string EndChunk(uint32_t name = kNoIndex) {
  std::string body;
  Put32(body, 1);
  Put32(body, kNoIndex);
  Put32(body, kNoIndex);
  Put32(body, name);
  return Chunk(0x0103, 16, body);
}

// A namespace start (0x0100) or end (0x0101) chunk.
inline std::string NamespaceChunk(bool start, uint32_t prefix, uint32_t uri) {
  std::string body;
  Put32(body, 1);
  Put32(body, kNoIndex);
  Put32(body, prefix);
  Put32(body, uri);
  return Chunk(start ? 0x0100 : 0x0101, 16, body);
}

// An attribute for AxmlDoc: strings given as text and interned when the document is built.
// For data type 0x03 without data_string, the data is the index of the raw text.
struct AxAttr {
  std::string ns;
  std::string name;
  std::optional<std::string> raw;
  uint8_t type = 0x03;
  uint32_t data = 0;
  std::optional<std::string> data_string;  // type 0x03: the pool string the data names
};

inline AxAttr AStr(std::string ns, std::string name, std::string value) {
  return AxAttr{std::move(ns), std::move(name), value, 0x03, 0, value};
}
inline AxAttr ATyped(std::string ns, std::string name, uint8_t type, uint32_t data,
                     std::optional<std::string> raw = std::nullopt) {
  return AxAttr{std::move(ns), std::move(name), std::move(raw), type, data, std::nullopt};
}

// A well-formed document as aapt lays it out: string pool, resource map, namespace
// declarations, then the elements.
class AxmlDoc {
 public:
  explicit AxmlDoc(bool utf8 = true) : utf8_(utf8) {}

  AxmlDoc& Namespace(std::string prefix, std::string uri) {
    namespaces_.emplace_back(std::move(prefix), std::move(uri));
    return *this;
  }
  AxmlDoc& Start(std::string name, std::vector<AxAttr> attrs = {}) {
    events_.push_back(Event{true, std::move(name), std::move(attrs)});
    return *this;
  }
  AxmlDoc& End() {
    events_.push_back(Event{false, {}, {}});
    return *this;
  }

  std::string Build() {
    std::vector<std::string> chunks;
    std::vector<std::string> elements;
    for (const auto& [prefix, uri] : namespaces_) elements.push_back(NamespaceChunk(true, Intern(prefix), Intern(uri)));
    for (const Event& e : events_) {
      if (!e.start) {
        elements.push_back(EndChunk());
        continue;
      }
      std::vector<RawAttr> raws;
      for (const AxAttr& a : e.attrs) {
        RawAttr r;
        r.ns = a.ns.empty() ? kNoIndex : Intern(a.ns);
        r.name = Intern(a.name);
        r.raw = a.raw ? Intern(*a.raw) : kNoIndex;
        r.type = a.type;
        r.data = a.data_string ? Intern(*a.data_string) : a.data;
        raws.push_back(r);
      }
      elements.push_back(StartChunk(Intern(e.name), raws));
    }
    for (const auto& [prefix, uri] : namespaces_)
      elements.push_back(NamespaceChunk(false, Intern(prefix), Intern(uri)));
    chunks.push_back(PoolChunk(strings_, utf8_));
    std::string ids;
    Put32(ids, 0x01010003);  // a resource map, which the reader skips
    chunks.push_back(Chunk(0x0180, 8, ids));
    for (std::string& c : elements) chunks.push_back(std::move(c));
    return AxmlFile(chunks);
  }

 private:
  struct Event {
    bool start;
    std::string name;
    std::vector<AxAttr> attrs;
  };
  uint32_t Intern(const std::string& s) {
    auto it = index_.find(s);
    if (it != index_.end()) return it->second;
    strings_.push_back(s);
    return index_[s] = static_cast<uint32_t>(strings_.size() - 1);
  }

  bool utf8_;
  std::vector<std::pair<std::string, std::string>> namespaces_;
  std::vector<Event> events_;
  std::vector<std::string> strings_;
  std::map<std::string, uint32_t> index_;
};

// ---- Protocol buffers ----

inline std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
inline std::string Key(uint32_t number, uint32_t wire_type) { return Varint(uint64_t{number} << 3 | wire_type); }
inline std::string LenField(uint32_t number, std::string_view payload) {
  return Key(number, 2) + Varint(payload.size()) + std::string(payload);
}
inline std::string VarintField(uint32_t number, uint64_t v) { return Key(number, 0) + Varint(v); }

// Item messages (the compiled value of an attribute).
inline std::string PItemPrimitive(uint32_t field, uint64_t v) { return LenField(7, VarintField(field, v)); }
inline std::string PItemReference(uint32_t id) { return LenField(1, VarintField(2, id)); }
inline std::string PItemString(uint32_t field, std::string_view text) { return LenField(field, LenField(1, text)); }

inline std::string PAttr(std::string_view ns, std::string_view name, std::optional<std::string_view> value,
                         std::optional<std::string> item = std::nullopt) {
  std::string out;
  if (!ns.empty()) out += LenField(1, ns);
  out += LenField(2, name);
  if (value) out += LenField(3, *value);
  if (item) out += LenField(6, *item);
  return out;
}

// An element message: name, attributes (attribute messages) and children (node messages).
inline std::string PElement(std::string_view name, const std::vector<std::string>& attrs = {},
                            const std::vector<std::string>& children = {}) {
  std::string out = LenField(3, name);
  for (const std::string& a : attrs) out += LenField(4, a);
  for (const std::string& c : children) out += LenField(5, c);
  return out;
}
// A node holding an element, or holding text only.
inline std::string PNode(std::string_view element) { return LenField(1, element); }
inline std::string PTextNode(std::string_view text) { return LenField(2, text); }

// ---- Tree dump ----

inline std::string TypeName(AttrType t) {
  switch (t) {
    case AttrUntyped: return "untyped";
    case AttrString: return "string";
    case AttrBool: return "bool";
    case AttrInt: return "int";
    case AttrReference: return "ref";
  }
  return "?";
}

// One line per attribute: "{ns}name=%q type[ int=N][ bool]".
inline std::string DumpAttr(const Attr& a) {
  std::string out;
  if (!a.Namespace.empty()) out += "{" + a.Namespace + "}";
  out += a.Name + "=" + textx::Quote(a.Value) + " " + TypeName(a.Type);
  if (a.Type == AttrInt || a.Type == AttrBool) out += " int=" + std::to_string(a.Int);
  if (a.Type == AttrBool) out += a.Bool ? " true" : " false";
  return out;
}

// The tree, one element per line ("E: name"), attributes below it ("A: ..."), indented by
// two blanks per level.
inline void DumpTree(const Node& n, std::string& out, int depth = 0) {
  out += std::string(2 * depth, ' ') + "E: " + n.Name + "\n";
  for (const Attr& a : n.Attrs) out += std::string(2 * depth + 2, ' ') + "A: " + DumpAttr(a) + "\n";
  for (const Node& c : n.Children) DumpTree(c, out, depth + 1);
}
inline std::string DumpTree(const Node& n) {
  std::string out;
  DumpTree(n, out);
  return out;
}

}  // namespace vantor::preflight::testenc
