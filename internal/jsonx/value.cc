#include "internal/jsonx/value.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"

namespace vantor::jsonx {

namespace {

const std::string& emptyString() {
  static const std::string* s = new std::string();
  return *s;
}

const Value::Array& emptyArray() {
  static const Value::Array* a = new Value::Array();
  return *a;
}

const Value::Object& emptyObject() {
  static const Value::Object* o = new Value::Object();
  return *o;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// JSON's number grammar.
bool validNumber(std::string_view s) {
  size_t i = 0, n = s.size();
  if (n == 0) return false;
  if (s[i] == '-') {
    if (++i == n) return false;
  }
  if (s[i] == '0') {
    ++i;
  } else if (s[i] >= '1' && s[i] <= '9') {
    while (i < n && isDigit(s[i])) ++i;
  } else {
    return false;
  }
  if (i + 1 < n && s[i] == '.' && isDigit(s[i + 1])) {
    i += 2;
    while (i < n && isDigit(s[i])) ++i;
  }
  if (i + 1 < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (s[i] == '+' || s[i] == '-') {
      if (++i == n) return false;
    }
    if (!isDigit(s[i])) return false;
    while (i < n && isDigit(s[i])) ++i;
  }
  return i == n;
}

// The decimal exponent of the first significant digit of a valid JSON number text (0 when
// every digit is zero): tells an underflow from an overflow.
long magnitude(std::string_view s) {
  if (s[0] == '-') s.remove_prefix(1);
  size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  size_t dot = mantissa.find('.');
  long pos = static_cast<long>(dot == std::string_view::npos ? mantissa.size() : dot) - 1;
  bool significant = false;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') {
      significant = true;
      break;
    }
    --pos;
  }
  if (!significant) return 0;
  long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view x = s.substr(e + 1);
    bool neg = x[0] == '-';
    if (x[0] == '-' || x[0] == '+') x.remove_prefix(1);
    for (char c : x) {
      if (exp < 100000000) exp = exp * 10 + (c - '0');
    }
    if (neg) exp = -exp;
  }
  return pos + exp;
}

// The first eight bytes of a key as a number that orders as the bytes do (a shorter key is
// padded with zero bytes). Keys with different prefixes are ordered by them alone; equal
// prefixes need the full compare.
uint64_t keyPrefix(const std::string& k) {
  const size_t n = k.size();
  const char* d = k.data();
  if (n >= 8) {
    uint64_t w;
    std::memcpy(&w, d, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(w) : w;
  }
  if (n >= 4) {
    // The first four bytes and the last four (which may overlap them) in their places.
    uint32_t lo, hi;
    std::memcpy(&lo, d, 4);
    std::memcpy(&hi, d + n - 4, 4);
    if constexpr (std::endian::native == std::endian::little) {
      lo = __builtin_bswap32(lo);
      hi = __builtin_bswap32(hi);
    }
    return (uint64_t{lo} << 32) | (uint64_t{hi} << (64 - 8 * n));
  }
  uint64_t p = 0;
  for (size_t i = 0; i < n; ++i) p |= uint64_t{static_cast<unsigned char>(d[i])} << (56 - 8 * i);
  return p;
}

}  // namespace

namespace detail {

bool KeyOrder(const Value::Object& members, uint32_t* order, uint64_t* prefix) {
  const size_t n = members.size();
  // -1, 0 or 1 as key a is before, equal to or after key b.
  auto compare = [&](uint32_t a, uint32_t b) {
    if (prefix[a] != prefix[b]) return prefix[a] < prefix[b] ? -1 : 1;
    const int c = members[a].key.compare(members[b].key);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  bool rising = true;
  for (size_t i = 0; i < n; ++i) {
    prefix[i] = keyPrefix(members[i].key);
    order[i] = static_cast<uint32_t>(i);
    if (rising && i > 0) rising = compare(static_cast<uint32_t>(i - 1), static_cast<uint32_t>(i)) < 0;
  }
  if (rising) return true;

  auto less = [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; };
  if (n > 32) {
    std::stable_sort(order, order + n, less);
  } else {
    for (size_t i = 1; i < n; ++i) {
      const uint32_t at = order[i];
      size_t j = i;
      for (; j > 0 && less(at, order[j - 1]); --j) order[j] = order[j - 1];
      order[j] = at;
    }
  }
  return false;
}

}  // namespace detail

namespace {

// Orders an object's members by key in byte order, equal keys kept in their order; of equal
// keys the last one then stays. Keys already strictly rising (answers often come so) are
// found in one pass and left as they are. Otherwise the positions are sorted and each member
// is then moved about once (a sort moving the members themselves moves each several times).
void sortAndMerge(Value::Object& members) {
  const size_t n = members.size();
  if (n < 2) return;
  constexpr size_t kSmall = 32;
  uint64_t small_prefix[kSmall];
  uint32_t small_order[kSmall];
  std::vector<uint64_t> large_prefix;
  std::vector<uint32_t> large_order;
  uint64_t* prefix = small_prefix;
  uint32_t* order = small_order;
  if (n > kSmall) {
    large_prefix.resize(n);
    large_order.resize(n);
    prefix = large_prefix.data();
    order = large_order.data();
  }
  if (detail::KeyOrder(members, order, prefix)) return;
  bool repeated = false;
  for (size_t k = 1; k < n && !repeated; ++k) repeated = members[order[k - 1]].key == members[order[k]].key;

  // Position k takes the member at order[k]: each cycle of the permutation is walked once,
  // with its first member held aside.
  for (size_t start = 0; start < n; ++start) {
    if (order[start] == start) continue;
    Member held = std::move(members[start]);
    size_t k = start;
    while (order[k] != start) {
      const size_t from = order[k];
      members[k] = std::move(members[from]);
      order[k] = static_cast<uint32_t>(k);
      k = from;
    }
    members[k] = std::move(held);
    order[k] = static_cast<uint32_t>(k);
  }
  if (!repeated) return;

  // Of equal keys (now adjacent, in their original order) keep the last.
  size_t w = 0;
  for (size_t r = 0; r < n; ++r) {
    if (w > 0 && members[w - 1].key == members[r].key) {
      members[w - 1].value = std::move(members[r].value);
      continue;
    }
    if (w != r) members[w] = std::move(members[r]);
    ++w;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(w), members.end());
}

}  // namespace

const Value& NullValue() {
  static const Value* v = new Value();
  return *v;
}

// ---- Special members ----

Value::Value(std::string s) : kind_(Kind::kString), b_(false) { new (&s_) std::string(std::move(s)); }

Value::Value(Array items) : kind_(Kind::kArray), b_(false) { new (&a_) Array(std::move(items)); }

Value::Value(Object members) : kind_(Kind::kObject), b_(false) { new (&o_) Object(std::move(members)); }

Value::Value(const Value& other) : kind_(Kind::kNull), b_(false) { CopyFrom(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);  // other may live inside this value
    Destroy();
    MoveFrom(copy);
  }
  return *this;
}

Value& Value::assignOver(Value&& other) noexcept {
  if (this == &other) return *this;
  if (kind_ == Kind::kArray || kind_ == Kind::kObject) {
    Value taken;
    taken.MoveFrom(other);  // other may live inside this value
    Destroy();
    MoveFrom(taken);
  } else {
    Destroy();
    MoveFrom(other);
  }
  return *this;
}

void Value::Destroy() noexcept {
  switch (kind_) {
    case Kind::kString:
    case Kind::kNumber:
    case Kind::kRaw: s_.~basic_string(); break;
    case Kind::kArray: a_.~Array(); break;
    case Kind::kObject: o_.~Object(); break;
    default: break;
  }
  kind_ = Kind::kNull;
  b_ = false;
  offset_ = 0;
}

void Value::CopyFrom(const Value& other) {
  switch (other.kind_) {
    case Kind::kString:
    case Kind::kNumber:
    case Kind::kRaw: new (&s_) std::string(other.s_); break;
    case Kind::kArray: new (&a_) Array(other.a_); break;
    case Kind::kObject: new (&o_) Object(other.o_); break;
    default: break;
  }
  kind_ = other.kind_;
  b_ = other.b_;
  offset_ = other.offset_;
}

// ---- Factories ----

Value Value::Int(int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  Value v(std::string(buf, r.ptr));
  v.kind_ = Kind::kNumber;
  return v;
}

Value Value::Uint(uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  Value v(std::string(buf, r.ptr));
  v.kind_ = Kind::kNumber;
  return v;
}

Value Value::Float(double d) {
  if (!std::isfinite(d)) return Value();
  Value v(FormatFloat(d));
  v.kind_ = Kind::kNumber;
  return v;
}

errs::Result<Value> Value::CheckedFloat(double d) {
  if (!std::isfinite(d)) return errs::New("json: unsupported value: " + textx::FormatFloatShortest(d));
  return Float(d);
}

errs::Result<Value> Value::NumberFromText(std::string_view text) {
  if (!validNumber(text)) return errs::New("json: invalid number literal " + textx::Quote(text));
  Value v{std::string(text)};
  v.kind_ = Kind::kNumber;
  return v;
}

errs::Result<Value> Value::Raw(std::string_view json) {
  if (auto err = CheckValid(json)) return err;
  Value v{std::string(json)};
  v.kind_ = Kind::kRaw;
  return v;
}

// ---- Scalars ----

const std::string& Value::string_value() const { return kind_ == Kind::kString ? s_ : emptyString(); }
const std::string& Value::number_text() const { return kind_ == Kind::kNumber ? s_ : emptyString(); }
const std::string& Value::raw_text() const { return kind_ == Kind::kRaw ? s_ : emptyString(); }

std::optional<int64_t> Value::Int64() const {
  if (kind_ != Kind::kNumber || s_.empty()) return std::nullopt;
  const char* b = s_.data();
  const char* e = b + s_.size();
  int64_t n = 0;
  auto r = std::from_chars(b, e, n);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return n;
}

std::optional<uint64_t> Value::Uint64() const {
  if (kind_ != Kind::kNumber || s_.empty() || s_[0] == '-') return std::nullopt;
  const char* b = s_.data();
  const char* e = b + s_.size();
  uint64_t n = 0;
  auto r = std::from_chars(b, e, n);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return n;
}

std::optional<double> Value::Double() const {
  if (kind_ != Kind::kNumber || s_.empty()) return std::nullopt;
  const char* b = s_.data();
  const char* e = b + s_.size();
  double d = 0;
  auto r = std::from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range && r.ptr == e) {
    // Too small to represent reads as zero; too large has no float64.
    if (magnitude(s_) < 0) return s_[0] == '-' ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d)) return std::nullopt;
  return d;
}

// ---- Containers ----

size_t Value::size() const {
  if (kind_ == Kind::kArray) return a_.size();
  if (kind_ == Kind::kObject) return o_.size();
  return 0;
}

const Value::Array& Value::items() const { return kind_ == Kind::kArray ? a_ : emptyArray(); }

Value::Array& Value::items() {
  if (kind_ != Kind::kArray) *this = Value(Array{});
  return a_;
}

Value& Value::Append(Value v) & {
  items().push_back(std::move(v));
  return *this;
}

const Value::Object& Value::members() const { return kind_ == Kind::kObject ? o_ : emptyObject(); }

Value::Object& Value::members() {
  if (kind_ != Kind::kObject) *this = Value(Object{});
  return o_;
}

const Value* Value::Find(std::string_view key) const {
  if (kind_ != Kind::kObject) return nullptr;
  for (size_t i = o_.size(); i-- > 0;) {
    if (o_[i].key == key) return &o_[i].value;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) { return const_cast<Value*>(static_cast<const Value*>(this)->Find(key)); }

const Value& Value::Get(std::string_view key) const {
  const Value* v = Find(key);
  return v ? *v : NullValue();
}

Value& Value::Set(std::string key, Value v) & {
  Object& m = members();
  for (size_t i = m.size(); i-- > 0;) {
    if (m[i].key == key) {
      m[i].value = std::move(v);
      return *this;
    }
  }
  m.push_back(Member{std::move(key), std::move(v)});
  return *this;
}

Value& Value::SetOmitEmpty(std::string key, Value v) & {
  if (v.IsEmptyForOmit()) {
    members();  // still an object
    return *this;
  }
  return Set(std::move(key), std::move(v));
}

Value& Value::AppendMember(std::string key, Value v) & {
  members().push_back(Member{std::move(key), std::move(v)});
  return *this;
}

bool Value::Erase(std::string_view key) {
  if (kind_ != Kind::kObject) return false;
  auto it = std::remove_if(o_.begin(), o_.end(), [&](const Member& m) { return m.key == key; });
  bool found = it != o_.end();
  o_.erase(it, o_.end());
  return found;
}

Value& Value::SortKeys(bool deep) {
  if (kind_ == Kind::kObject) {
    sortAndMerge(o_);
    if (deep) {
      for (auto& m : o_) m.value.SortKeys(true);
    }
  } else if (kind_ == Kind::kArray && deep) {
    for (auto& e : a_) e.SortKeys(true);
  }
  return *this;
}

bool Value::IsEmptyForOmit() const {
  switch (kind_) {
    case Kind::kNull: return true;
    case Kind::kBool: return !b_;
    case Kind::kNumber: {
      // An integer's text tells at once (a JSON integer has no leading zero); a fraction or
      // an exponent may still read as zero.
      std::string_view digits = s_;
      if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
      if (std::all_of(digits.begin(), digits.end(), isDigit)) return digits == "0";
      auto d = Double();
      return d && *d == 0;
    }
    case Kind::kString: return s_.empty();
    case Kind::kArray: return a_.empty();
    case Kind::kObject: return o_.empty();
    case Kind::kRaw: return s_.empty();
  }
  return false;
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::kNull: return true;
    case Kind::kBool: return b_ == other.b_;
    case Kind::kString:
    case Kind::kNumber:
    case Kind::kRaw: return s_ == other.s_;
    case Kind::kArray: return a_ == other.a_;
    case Kind::kObject: return o_ == other.o_;
  }
  return false;
}

}  // namespace vantor::jsonx
