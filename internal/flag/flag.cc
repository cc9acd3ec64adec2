#include "internal/flag/flag.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "internal/errkind/exit_code.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"

namespace vantor::flag {
namespace {

// ---- Number parsing ----

enum class numErr { kNone, kSyntax, kRange };

template <class T>
struct parsed {
  T value;
  numErr err;
};

char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores must sit between digits, or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An unsigned integer of `bits` bits with base prefixes. A range failure carries the largest
// value.
parsed<uint64_t> parseUintBase0(std::string_view s, int bits) {
  if (s.empty()) return {0, numErr::kSyntax};
  const std::string_view s0 = s;
  uint64_t base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
  const uint64_t max_val = bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    uint64_t d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<uint64_t>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<uint64_t>(lower(c) - 'a' + 10);
    } else {
      return {0, numErr::kSyntax};
    }
    if (d >= base) return {0, numErr::kSyntax};
    if (n >= cutoff) return {max_val, numErr::kRange};
    n *= base;
    const uint64_t n1 = n + d;
    if (n1 < n || n1 > max_val) return {max_val, numErr::kRange};
    n = n1;
  }
  if (underscores && !underscoreOK(s0)) return {0, numErr::kSyntax};
  return {n, numErr::kNone};
}

// A signed integer of `bits` bits with base prefixes. A range failure carries the nearest
// bound.
parsed<int64_t> parseIntBase0(std::string_view s, int bits) {
  if (s.empty()) return {0, numErr::kSyntax};
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  const parsed<uint64_t> un = parseUintBase0(s, bits);
  if (un.err == numErr::kSyntax) return {0, numErr::kSyntax};
  const uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (!neg && un.value >= cutoff) return {static_cast<int64_t>(cutoff - 1), numErr::kRange};
  if (neg && un.value > cutoff) return {static_cast<int64_t>(0 - cutoff), numErr::kRange};
  const int64_t n = static_cast<int64_t>(neg ? 0 - un.value : un.value);
  return {n, numErr::kNone};
}

size_t commonPrefixLenIgnoreCase(std::string_view s, std::string_view prefix) {
  size_t n = 0;
  while (n < s.size() && n < prefix.size() && lower(s[n]) == prefix[n]) ++n;
  return n;
}

// A double. An overflow carries ±Inf.
parsed<double> parseFloat64(std::string_view s) {
  if (s.empty()) return {0, numErr::kSyntax};
  // "inf", "infinity" (optionally signed) and "nan", in any case, and nothing after them.
  {
    std::string_view r = s;
    double sign = 1;
    const bool has_sign = r[0] == '+' || r[0] == '-';
    if (has_sign) {
      if (r[0] == '-') sign = -1;
      r.remove_prefix(1);
    }
    if (!r.empty() && lower(r[0]) == 'i') {
      size_t n = commonPrefixLenIgnoreCase(r, "infinity");
      if (n > 3 && n < 8) n = 3;
      if ((n == 3 || n == 8) && n == r.size()) return {sign * std::numeric_limits<double>::infinity(), numErr::kNone};
      if (n == 3 || n == 8) return {0, numErr::kSyntax};
    } else if (!has_sign && !r.empty() && lower(r[0]) == 'n') {
      if (commonPrefixLenIgnoreCase(r, "nan") == 3 && r.size() == 3)
        return {std::numeric_limits<double>::quiet_NaN(), numErr::kNone};
    }
  }
  // The float grammar (decimal or hexadecimal mantissa, optional exponent); digits are copied without underscores for
  // from_chars.
  size_t i = 0;
  bool neg = false;
  if (s[i] == '+') {
    ++i;
  } else if (s[i] == '-') {
    neg = true;
    ++i;
  }
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  const char exp_char = hex ? 'p' : 'e';
  std::string clean;
  clean.reserve(s.size());
  bool underscores = false, sawdot = false, sawdigits = false;
  int64_t nd = 0, dp = 0;  // significant digits read; the point's place relative to them
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (sawdot) break;
      sawdot = true;
      dp = nd;
      clean += c;
      continue;
    }
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawdigits = true;
      clean += c;
      if (c == '0' && nd == 0) {
        --dp;  // leading zeros
        continue;
      }
      ++nd;
      continue;
    }
    break;
  }
  if (!sawdigits) return {0, numErr::kSyntax};
  if (!sawdot) dp = nd;
  if (hex) dp *= 4;
  if (i < s.size() && lower(s[i]) == exp_char) {
    clean += exp_char;
    ++i;
    if (i >= s.size()) return {0, numErr::kSyntax};
    int64_t esign = 1;
    if (s[i] == '+') {
      ++i;
    } else if (s[i] == '-') {
      ++i;
      esign = -1;
      clean += '-';
    }
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return {0, numErr::kSyntax};
    int64_t e = 0;
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      clean += s[i];
      if (e < 10000) e = e * 10 + (s[i] - '0');
    }
    dp += e * esign;
  } else if (hex) {
    return {0, numErr::kSyntax};  // a hexadecimal mantissa needs its p exponent
  }
  if (i != s.size()) return {0, numErr::kSyntax};
  if (underscores && !underscoreOK(s)) return {0, numErr::kSyntax};

  double v = 0;
  const auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v,
                                 hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large is an error; too small reads as zero.
    if (nd > 0 && dp > 0) return {neg ? -HUGE_VAL : HUGE_VAL, numErr::kRange};
    return {neg ? -0.0 : 0.0, numErr::kNone};
  }
  if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) return {0, numErr::kSyntax};
  if (std::isinf(v)) return {neg ? -HUGE_VAL : HUGE_VAL, numErr::kRange};
  return {neg ? -v : v, numErr::kNone};
}

errs::Error numError(numErr e) {
  switch (e) {
    case numErr::kNone: return errs::Error();
    case numErr::kSyntax: return ErrParse();
    case numErr::kRange: return ErrRange();
  }
  return ErrParse();
}

// ---- The built-in values ----

// A value type of this package: knows its type word for PrintDefaults.
class builtinValue : public Value {
 public:
  virtual const char* TypeWord() const = 0;
};

class stringValue : public builtinValue {
 public:
  stringValue(std::string* p, const std::string& def) : p_(p) { *p_ = def; }
  std::string String() const override { return *p_; }
  errs::Error Set(std::string_view text) override {
    p_->assign(text);
    return {};
  }
  const char* TypeWord() const override { return "string"; }

 private:
  std::string* p_;
};

// A string whose every value given passes check first; a refused value leaves the flag as it
// was.
class checkedStringValue : public stringValue {
 public:
  checkedStringValue(std::string* p, const std::string& def, std::function<errs::Error(std::string_view)> check)
      : stringValue(p, def), check_(std::move(check)) {}
  errs::Error Set(std::string_view text) override {
    if (auto err = check_(text)) return err;
    return stringValue::Set(text);
  }

 private:
  std::function<errs::Error(std::string_view)> check_;
};

class boolValue : public builtinValue {
 public:
  boolValue(bool* p, bool def) : p_(p) { *p_ = def; }
  std::string String() const override { return *p_ ? "true" : "false"; }
  errs::Error Set(std::string_view text) override {
    auto v = ParseBool(text);
    *p_ = v.ok() && *v;
    return v.ok() ? errs::Error() : ErrParse();
  }
  bool IsBoolFlag() const override { return true; }
  std::string ZeroString() const override { return "false"; }
  const char* TypeWord() const override { return ""; }

 private:
  bool* p_;
};

template <class T>
class intValue : public builtinValue {
 public:
  intValue(T* p, T def) : p_(p) { *p_ = def; }
  std::string String() const override { return std::to_string(*p_); }
  errs::Error Set(std::string_view text) override {
    auto r = parseIntBase0(text, static_cast<int>(sizeof(T) * 8));
    *p_ = static_cast<T>(r.value);
    return numError(r.err);
  }
  std::string ZeroString() const override { return "0"; }
  const char* TypeWord() const override { return "int"; }

 private:
  T* p_;
};

class uintValue : public builtinValue {
 public:
  uintValue(uint64_t* p, uint64_t def) : p_(p) { *p_ = def; }
  std::string String() const override { return std::to_string(*p_); }
  errs::Error Set(std::string_view text) override {
    auto r = parseUintBase0(text, 64);
    *p_ = r.value;
    return numError(r.err);
  }
  std::string ZeroString() const override { return "0"; }
  const char* TypeWord() const override { return "uint"; }

 private:
  uint64_t* p_;
};

class float64Value : public builtinValue {
 public:
  float64Value(double* p, double def) : p_(p) { *p_ = def; }
  std::string String() const override { return textx::FormatFloatShortest(*p_); }
  errs::Error Set(std::string_view text) override {
    auto r = parseFloat64(text);
    *p_ = r.value;
    return numError(r.err);
  }
  std::string ZeroString() const override { return "0"; }
  const char* TypeWord() const override { return "float"; }

 private:
  double* p_;
};

class durationValue : public builtinValue {
 public:
  durationValue(std::chrono::nanoseconds* p, std::chrono::nanoseconds def) : p_(p) { *p_ = def; }
  std::string String() const override { return timex::FormatDuration(*p_); }
  errs::Error Set(std::string_view text) override {
    auto r = timex::ParseDuration(text);
    *p_ = r.ok() ? *r : std::chrono::nanoseconds(0);
    return r.ok() ? errs::Error() : ErrParse();
  }
  std::string ZeroString() const override { return "0s"; }
  const char* TypeWord() const override { return "duration"; }

 private:
  std::chrono::nanoseconds* p_;
};

class funcValue : public Value {
 public:
  funcValue(std::function<errs::Error(std::string_view)> fn, bool is_bool) : fn_(std::move(fn)), is_bool_(is_bool) {}
  std::string String() const override { return std::string(); }
  errs::Error Set(std::string_view text) override { return fn_(text); }
  bool IsBoolFlag() const override { return is_bool_; }

 private:
  std::function<errs::Error(std::string_view)> fn_;
  bool is_bool_;
};

[[noreturn]] void panicWith(const iox::WriterPtr& out, const std::string& message) {
  (void)out->Write(message + "\n");  // the process aborts next; nothing could act on a failure
  std::abort();
}

}  // namespace

const errs::Error& ErrHelp() {
  static const errs::Error err = errs::New("flag: help requested");
  return err;
}

const errs::Error& ErrParse() {
  static const errs::Error err = errs::New("parse error");
  return err;
}

const errs::Error& ErrRange() {
  static const errs::Error err = errs::New("value out of range");
  return err;
}

errs::Result<int64_t> ParseInt(std::string_view s) {
  auto r = parseIntBase0(s, 64);
  if (r.err != numErr::kNone) return numError(r.err);
  return r.value;
}

errs::Result<int64_t> ParseDecimalInt(std::string_view s) {
  std::string_view digits = s;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // One sign at most: "+-1" is no number.
  const bool whole = !digits.empty() && !(plus && digits.front() == '-') && end == digits.data() + digits.size();
  if (!whole || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return errs::Errorf("strconv.ParseInt: parsing %q: invalid syntax", s);
  }
  if (ec == std::errc::result_out_of_range) return errs::Errorf("strconv.ParseInt: parsing %q: value out of range", s);
  return value;
}

errs::Result<uint64_t> ParseUint(std::string_view s) {
  auto r = parseUintBase0(s, 64);
  if (r.err != numErr::kNone) return numError(r.err);
  return r.value;
}

errs::Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return ErrParse();
}

errs::Result<double> ParseFloat(std::string_view s) {
  auto r = parseFloat64(s);
  if (r.err != numErr::kNone) return numError(r.err);
  return r.value;
}

std::pair<std::string, std::string> UnquoteUsage(const Flag& flag) {
  const std::string& usage = flag.usage;
  const size_t i = usage.find('`');
  if (i != std::string::npos) {
    const size_t j = usage.find('`', i + 1);
    if (j != std::string::npos) {
      std::string name = usage.substr(i + 1, j - i - 1);
      return {name, usage.substr(0, i) + name + usage.substr(j + 1)};
    }
  }
  std::string name = "value";
  if (flag.value && flag.value->IsBoolFlag()) {
    name.clear();
  } else if (auto* b = dynamic_cast<const builtinValue*>(flag.value.get())) {
    name = b->TypeWord();
  }
  return {name, usage};
}

// ---- FlagSet ----

FlagSet::FlagSet(std::string name, ErrorHandling handling) : name_(std::move(name)), handling_(handling) {}

iox::WriterPtr FlagSet::Output() const { return output_ ? output_ : iox::Stderr(); }

void FlagSet::Define(std::shared_ptr<Value> value, const std::string& name, const std::string& usage) {
  if (!name.empty() && name[0] == '-') panicWith(Output(), textx::Sprintf("flag %q begins with -", name));
  if (name.find('=') != std::string::npos) panicWith(Output(), textx::Sprintf("flag %q contains =", name));
  if (formal_.count(name)) {
    panicWith(Output(), name_.empty() ? "flag redefined: " + name : name_ + " flag redefined: " + name);
  }
  std::string def = value->String();
  formal_.emplace(name, Flag{name, usage, std::move(value), std::move(def)});
}

void FlagSet::Var(std::shared_ptr<Value> value, const std::string& name, const std::string& usage) {
  Define(std::move(value), name, usage);
}

void FlagSet::StringVar(std::string* p, const std::string& name, const std::string& def, const std::string& usage) {
  Define(std::make_shared<stringValue>(p, def), name, usage);
}

void FlagSet::BoolVar(bool* p, const std::string& name, bool def, const std::string& usage) {
  Define(std::make_shared<boolValue>(p, def), name, usage);
}

void FlagSet::IntVar(int* p, const std::string& name, int def, const std::string& usage) {
  Define(std::make_shared<intValue<int>>(p, def), name, usage);
}

void FlagSet::Int64Var(int64_t* p, const std::string& name, int64_t def, const std::string& usage) {
  Define(std::make_shared<intValue<int64_t>>(p, def), name, usage);
}

void FlagSet::Float64Var(double* p, const std::string& name, double def, const std::string& usage) {
  Define(std::make_shared<float64Value>(p, def), name, usage);
}

void FlagSet::DurationVar(std::chrono::nanoseconds* p, const std::string& name, std::chrono::nanoseconds def,
                          const std::string& usage) {
  Define(std::make_shared<durationValue>(p, def), name, usage);
}

std::string* FlagSet::String(const std::string& name, const std::string& def, const std::string& usage) {
  auto p = std::make_shared<std::string>();
  storage_.push_back(p);
  StringVar(p.get(), name, def, usage);
  return p.get();
}

std::string* FlagSet::CheckedString(const std::string& name, const std::string& def, const std::string& usage,
                                    std::function<errs::Error(std::string_view)> check) {
  auto p = std::make_shared<std::string>();
  storage_.push_back(p);
  Define(std::make_shared<checkedStringValue>(p.get(), def, std::move(check)), name, usage);
  return p.get();
}

bool* FlagSet::Bool(const std::string& name, bool def, const std::string& usage) {
  auto p = std::make_shared<bool>();
  storage_.push_back(p);
  BoolVar(p.get(), name, def, usage);
  return p.get();
}

int64_t* FlagSet::Int(const std::string& name, int64_t def, const std::string& usage) {
  return Int64(name, def, usage);
}

int64_t* FlagSet::Int64(const std::string& name, int64_t def, const std::string& usage) {
  auto p = std::make_shared<int64_t>();
  storage_.push_back(p);
  Int64Var(p.get(), name, def, usage);
  return p.get();
}

uint64_t* FlagSet::Uint(const std::string& name, uint64_t def, const std::string& usage) {
  auto p = std::make_shared<uint64_t>();
  storage_.push_back(p);
  Define(std::make_shared<uintValue>(p.get(), def), name, usage);
  return p.get();
}

double* FlagSet::Float64(const std::string& name, double def, const std::string& usage) {
  auto p = std::make_shared<double>();
  storage_.push_back(p);
  Float64Var(p.get(), name, def, usage);
  return p.get();
}

std::chrono::nanoseconds* FlagSet::Duration(const std::string& name, std::chrono::nanoseconds def,
                                            const std::string& usage) {
  auto p = std::make_shared<std::chrono::nanoseconds>();
  storage_.push_back(p);
  DurationVar(p.get(), name, def, usage);
  return p.get();
}

void FlagSet::Func(const std::string& name, const std::string& usage, std::function<errs::Error(std::string_view)> fn) {
  Define(std::make_shared<funcValue>(std::move(fn), false), name, usage);
}

void FlagSet::BoolFunc(const std::string& name, const std::string& usage,
                       std::function<errs::Error(std::string_view)> fn) {
  Define(std::make_shared<funcValue>(std::move(fn), true), name, usage);
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  auto it = formal_.find(name);
  return it == formal_.end() ? nullptr : &it->second;
}

errs::Error FlagSet::Set(std::string_view name, std::string_view value) {
  auto it = formal_.find(name);
  if (it == formal_.end()) return errs::New("no such flag -" + std::string(name));
  if (errs::Error err = it->second.value->Set(value)) return err;
  actual_[it->first] = &it->second;
  return {};
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : formal_) fn(flag);
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
  for (const auto& [name, flag] : actual_) fn(*flag);
}

errs::Error FlagSet::PrintDefaults() const {
  std::string text;
  VisitAll([&](const Flag& flag) {
    std::string b = "  -" + flag.name;
    auto [name, usage] = UnquoteUsage(flag);
    if (!name.empty()) b += " " + name;
    // A one-letter bool flag keeps its usage on the same line.
    if (b.size() <= 4) {
      b += "\t";
    } else {
      // Four spaces before the tab align for both 4- and 8-space tab stops.
      b += "\n    \t";
    }
    for (char c : usage) {
      if (c == '\n')
        b += "\n    \t";
      else
        b += c;
    }
    if (flag.def_value != flag.value->ZeroString()) {
      if (dynamic_cast<const stringValue*>(flag.value.get()))
        b += " (default " + textx::Quote(flag.def_value) + ")";
      else
        b += " (default " + flag.def_value + ")";
    }
    b += "\n";
    text += b;
  });
  return Output()->Write(text);
}

errs::Error FlagSet::DefaultUsage() const {
  if (auto err = Output()->Write(name_.empty() ? std::string("Usage:\n") : "Usage of " + name_ + ":\n")) return err;
  return PrintDefaults();
}

void FlagSet::CallUsage() {
  if (Usage) {
    Usage();
  } else {
    // The usage goes with a parse failure or help request that Parse returns either way.
    (void)DefaultUsage();
  }
}

errs::Error FlagSet::Failf(std::string message) {
  // The message is printed for the user; the failure itself is returned either way.
  (void)Output()->Write(message + "\n");
  CallUsage();
  return errs::New(std::move(message));
}

bool FlagSet::ParseOne(errs::Error* err) {
  if (next_arg_ >= args_.size()) return false;
  const std::string& s = args_[next_arg_];
  if (s.size() < 2 || s[0] != '-') return false;
  size_t minuses = 1;
  if (s[1] == '-') {
    ++minuses;
    if (s.size() == 2) {  // "--" ends the flags
      ++next_arg_;
      return false;
    }
  }
  std::string name = s.substr(minuses);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    *err = Failf("bad flag syntax: " + s);
    return false;
  }
  ++next_arg_;
  bool has_value = false;
  std::string value;
  if (size_t eq = name.find('=', 1); eq != std::string::npos) {
    value = name.substr(eq + 1);
    has_value = true;
    name.resize(eq);
  }

  auto it = formal_.find(name);
  if (it == formal_.end()) {
    if (name == "help" || name == "h") {
      CallUsage();
      *err = ErrHelp();
      return false;
    }
    *err = Failf("flag provided but not defined: -" + name);
    return false;
  }
  Flag& flag = it->second;
  if (flag.value->IsBoolFlag()) {
    // A bool flag never takes the next argument.
    if (has_value) {
      if (errs::Error e = flag.value->Set(value)) {
        *err = Failf(textx::Sprintf("invalid boolean value %q for -%s: %v", value, name, e.Message()));
        return false;
      }
    } else if (errs::Error e = flag.value->Set("true")) {
      *err = Failf(textx::Sprintf("invalid boolean flag %s: %v", name, e.Message()));
      return false;
    }
  } else {
    if (!has_value && next_arg_ < args_.size()) {
      value = args_[next_arg_++];
      has_value = true;
    }
    if (!has_value) {
      *err = Failf("flag needs an argument: -" + name);
      return false;
    }
    if (errs::Error e = flag.value->Set(value)) {
      *err = Failf(textx::Sprintf("invalid value %q for flag -%s: %v", value, name, e.Message()));
      return false;
    }
  }
  actual_[it->first] = &flag;
  return true;
}

errs::Error FlagSet::Parse(const std::vector<std::string>& arguments) {
  parsed_ = true;
  args_ = arguments;
  next_arg_ = 0;
  errs::Error err;
  while (ParseOne(&err)) {}
  args_.erase(args_.begin(), args_.begin() + static_cast<std::ptrdiff_t>(next_arg_));
  next_arg_ = 0;
  if (!err) return {};
  switch (handling_) {
    case ErrorHandling::kContinueOnError: return err;
    case ErrorHandling::kExitOnError: std::exit(err == ErrHelp() ? errkind::kExitOK : errkind::kExitUsage);
    case ErrorHandling::kPanicOnError: std::abort();
  }
  return err;
}

}  // namespace vantor::flag
