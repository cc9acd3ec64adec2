#include "internal/preflight/axml.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "internal/textx/format.h"
#include "internal/textx/utf8.h"

namespace vantor::preflight {

namespace {

constexpr uint16_t kChunkStringPool = 0x0001;
constexpr uint16_t kChunkStartElement = 0x0102;
constexpr uint16_t kChunkEndElement = 0x0103;
constexpr uint32_t kPoolUTF8Flag = 0x100;
constexpr size_t kPoolHeaderSize = 28;
constexpr size_t kAttrRecordSize = 20;

// Little-endian reads; callers check the bounds first.
uint16_t le16(std::string_view b, size_t off) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[off]) | static_cast<uint8_t>(b[off + 1]) << 8);
}

uint32_t le32(std::string_view b, size_t off) {
  return static_cast<uint32_t>(le16(b, off)) | static_cast<uint32_t>(le16(b, off + 2)) << 16;
}

uint8_t byteAt(std::string_view b, size_t off) { return static_cast<uint8_t>(b[off]); }

}  // namespace

std::string decodeUTF8String(std::string_view chunk, size_t pos) {
  // Length in UTF-16 units (skipped), then length in bytes, each one or two bytes.
  if (pos >= chunk.size()) return {};
  pos += (byteAt(chunk, pos) & 0x80) ? 2 : 1;
  if (pos >= chunk.size()) return {};
  size_t n = byteAt(chunk, pos);
  if (n & 0x80) {
    if (pos + 1 >= chunk.size()) return {};
    n = (n & 0x7f) << 8 | byteAt(chunk, pos + 1);
    pos += 2;
  } else {
    pos += 1;
  }
  if (n > chunk.size() - pos) return {};
  return std::string(chunk.substr(pos, n));
}

std::string decodeUTF16String(std::string_view chunk, size_t pos) {
  // Length in 16-bit units (one unit, or two when the first has its high bit set).
  if (pos >= chunk.size() || chunk.size() - pos < 2) return {};
  size_t n = le16(chunk, pos);
  if (n & 0x8000) {
    if (chunk.size() - pos < 4) return {};
    n = (n & 0x7fff) << 16 | le16(chunk, pos + 2);
    pos += 4;
  } else {
    pos += 2;
  }
  if (n > (chunk.size() - pos) / 2) return {};
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t u = le16(chunk, pos + 2 * i);
    if (u < 0x80) {  // nearly every unit of a manifest: one byte as it is
      out.push_back(static_cast<char>(u));
      continue;
    }
    if (u >= 0xd800 && u < 0xdc00 && i + 1 < n) {
      const uint32_t lo = le16(chunk, pos + 2 * (i + 1));
      if (lo >= 0xdc00 && lo < 0xe000) {
        textx::AppendRune(out, 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00));
        ++i;
        continue;
      }
    }
    textx::AppendRune(out, (u >= 0xd800 && u < 0xe000) ? 0xfffd : u);
  }
  return out;
}

std::string StringPool::at(uint32_t index) const {
  if (index >= count_ || exhausted_) return {};
  const uint64_t pos = uint64_t{strings_start_} + le32(chunk_, kPoolHeaderSize + 4 * size_t{index});
  if (pos >= chunk_.size()) return {};
  std::string s = utf8_ ? decodeUTF8String(chunk_, pos) : decodeUTF16String(chunk_, pos);
  if (remaining_ != nullptr) {
    if (s.size() > *remaining_) {
      exhausted_ = true;
      return {};
    }
    *remaining_ -= s.size();
  }
  return s;
}

errs::Result<StringPool> parseStringPool(std::string_view chunk) {
  if (chunk.size() < kPoolHeaderSize) return errs::New("axml: string pool too small");
  const uint32_t count = le32(chunk, 8);
  if (count > chunk.size() / 4) return errs::Errorf("axml: string count %d exceeds chunk capacity", count);
  if (chunk.size() < kPoolHeaderSize + 4 * size_t{count}) return errs::New("axml: truncated string offset table");
  const uint32_t flags = le32(chunk, 16);
  const uint32_t strings_start = le32(chunk, 20);
  return StringPool(chunk, count, strings_start, (flags & kPoolUTF8Flag) != 0);
}

void applyResValue(Attr& attr, uint8_t data_type, uint32_t data, const StringPool& strings) {
  auto fill = [&attr](std::string text) {
    if (attr.Value.empty()) attr.Value = std::move(text);
  };
  switch (data_type) {
    case 0x00:  // null: raw text kept, still untyped
      break;
    case 0x01:  // reference
    case 0x02:  // theme attribute
      attr.Type = AttrReference;
      fill(textx::Sprintf("@0x%08x", data));
      break;
    case 0x03:  // string
      attr.Type = AttrString;
      if (attr.Value.empty()) attr.Value = strings.at(data);
      break;
    case 0x04:  // float
    case 0x05:  // dimension
    case 0x06:  // fraction
      attr.Type = AttrUntyped;
      break;
    case 0x10:  // decimal integer
      attr.Type = AttrInt;
      attr.Int = static_cast<int32_t>(data);
      fill(std::to_string(attr.Int));
      break;
    case 0x11:  // hexadecimal integer
      attr.Type = AttrInt;
      attr.Int = static_cast<int32_t>(data);
      fill(textx::Sprintf("0x%x", data));
      break;
    case 0x12:  // boolean
      attr.Type = AttrBool;
      attr.Bool = data != 0;
      attr.Int = static_cast<int32_t>(data);
      fill(attr.Bool ? "true" : "false");
      break;
    default:  // colours, dynamic references and the rest
      attr.Type = attr.Value.empty() ? AttrUntyped : AttrString;
      break;
  }
}

errs::Result<Node> parseStartElement(std::string_view chunk, uint16_t header_size, const StringPool& strings) {
  const size_t h = header_size;
  if (chunk.size() < h + 20) return errs::New("axml: truncated start element");
  Node node;
  node.Name = strings.at(le32(chunk, h + 4));
  const size_t attr_start = h + le16(chunk, h + 8);
  size_t attr_size = le16(chunk, h + 10);
  if (attr_size == 0) attr_size = kAttrRecordSize;
  const size_t count = le16(chunk, h + 12);
  // A stride shorter than a record would make records overlap: malformed.
  if (count > 0 && attr_size < kAttrRecordSize) return errs::New("axml: truncated start element");
  node.Attrs.reserve(std::min(count, chunk.size() / kAttrRecordSize));
  for (size_t i = 0, off = attr_start; i < count; ++i, off += attr_size) {
    if (off > chunk.size() || chunk.size() - off < kAttrRecordSize) break;
    Attr& a = node.Attrs.emplace_back();
    a.Namespace = strings.at(le32(chunk, off));
    a.Name = strings.at(le32(chunk, off + 4));
    a.Value = strings.at(le32(chunk, off + 8));
    applyResValue(a, byteAt(chunk, off + 15), le32(chunk, off + 16), strings);
  }
  return node;
}

errs::Result<Node> parseAXML(std::string_view data) {
  if (data.size() < 8 || le16(data, 0) != 0x0003) return errs::New("not binary AXML");
  const size_t header_size = le16(data, 2);
  if (header_size < 8 || header_size > data.size()) return errs::Errorf("axml: bad header size %d", header_size);
  const uint32_t total = le32(data, 4);
  if (total != 0 && total <= data.size()) data = data.substr(0, total);

  size_t budget = kMaxAXMLTextBytes;
  StringPool strings;
  std::optional<Node> root;
  // Elements under a second top-level element are built here and dropped.
  Node discarded;
  // The open elements, outermost first. Only the top's children ever grow, so pointers to
  // the elements below it stay valid.
  std::vector<Node*> stack;

  for (size_t pos = header_size; pos <= data.size() && data.size() - pos >= 8;) {
    const uint16_t type = le16(data, pos);
    const uint16_t chunk_header = le16(data, pos + 2);
    const uint32_t chunk_size = le32(data, pos + 4);
    if (chunk_size < 8 || chunk_size > data.size() - pos) {
      return errs::Errorf("axml: bad chunk size %d at offset %d", chunk_size, pos);
    }
    const std::string_view chunk = data.substr(pos, chunk_size);
    if (type == kChunkStringPool) {
      auto pool = parseStringPool(chunk);
      if (!pool.ok()) return pool.error();
      strings = std::move(pool.value());
      strings.set_budget(&budget);
    } else if (type == kChunkStartElement) {
      auto parsed = parseStartElement(chunk, chunk_header, strings);
      if (!parsed.ok()) return parsed.error();
      if (strings.exhausted()) return errs::Errorf("axml: decoded text exceeds %d bytes", kMaxAXMLTextBytes);
      Node* placed;
      if (!stack.empty()) {
        placed = &stack.back()->Children.emplace_back(std::move(parsed.value()));
      } else if (!root) {
        root = std::move(parsed.value());
        placed = &*root;
      } else {
        discarded = std::move(parsed.value());
        placed = &discarded;
      }
      stack.push_back(placed);
    } else if (type == kChunkEndElement) {
      if (!stack.empty()) stack.pop_back();
    }
    pos += chunk_size;
  }
  if (!root) return errs::New("axml: no root element");
  return std::move(*root);
}

}  // namespace vantor::preflight
