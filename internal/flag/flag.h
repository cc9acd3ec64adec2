// Command-line flags: one or two dashes alike; -f=v and -f v;
// booleans only as -b or -b=false; parsing stops at the first non-flag argument; "--" ends
// the flags; -h, -help and --help answer with ErrHelp ("flag: help requested") unless a flag
// of that name is defined. Messages and usage go to a chosen writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/iox/writer.h"

namespace vantor::flag {

// "flag: help requested"
const errs::Error& ErrHelp();
// What the built-in values' Set returns: "parse error" and "value out of range".
const errs::Error& ErrParse();
const errs::Error& ErrRange();

// The value behind a flag.
class Value {
 public:
  virtual ~Value() = default;
  virtual std::string String() const = 0;
  virtual errs::Error Set(std::string_view text) = 0;
  // A boolean flag may be given without a value (-b).
  virtual bool IsBoolFlag() const { return false; }
  // What String() gives for the zero value of this type. PrintDefaults leaves out a default
  // equal to it.
  virtual std::string ZeroString() const { return std::string(); }
};

struct Flag {
  std::string name;
  std::string usage;
  std::shared_ptr<Value> value;
  std::string def_value;  // the default as text
};

enum class ErrorHandling { kContinueOnError, kExitOnError, kPanicOnError };

class FlagSet {
 public:
  explicit FlagSet(std::string name, ErrorHandling handling = ErrorHandling::kContinueOnError);

  const std::string& Name() const { return name_; }
  ErrorHandling GetErrorHandling() const { return handling_; }
  void SetErrorHandling(ErrorHandling h) { handling_ = h; }
  // Where messages and usage go; the process's standard error when unset.
  iox::WriterPtr Output() const;
  void SetOutput(iox::WriterPtr w) { output_ = std::move(w); }
  // Called on a parse error after the message and on a help request; when unset, the
  // default prints "Usage of <name>:" and PrintDefaults (DefaultUsage).
  std::function<void()> Usage;

  // Definitions. Each returns a pointer that stays valid for the flag set's lifetime.
  // Redefining a name is a programming error and aborts.
  std::string* String(const std::string& name, const std::string& def, const std::string& usage);
  bool* Bool(const std::string& name, bool def, const std::string& usage);
  int64_t* Int(const std::string& name, int64_t def, const std::string& usage);
  int64_t* Int64(const std::string& name, int64_t def, const std::string& usage);
  uint64_t* Uint(const std::string& name, uint64_t def, const std::string& usage);
  double* Float64(const std::string& name, double def, const std::string& usage);
  std::chrono::nanoseconds* Duration(const std::string& name, std::chrono::nanoseconds def, const std::string& usage);
  void StringVar(std::string* p, const std::string& name, const std::string& def, const std::string& usage);
  // String, with each value given passed to check first: a value it refuses fails the parse as
  // any invalid value does ("invalid value %q for flag -%s: %v" with check's failure).
  std::string* CheckedString(const std::string& name, const std::string& def, const std::string& usage,
                             std::function<errs::Error(std::string_view)> check);
  void BoolVar(bool* p, const std::string& name, bool def, const std::string& usage);
  void IntVar(int* p, const std::string& name, int def, const std::string& usage);
  void Int64Var(int64_t* p, const std::string& name, int64_t def, const std::string& usage);
  void Float64Var(double* p, const std::string& name, double def, const std::string& usage);
  void DurationVar(std::chrono::nanoseconds* p, const std::string& name, std::chrono::nanoseconds def,
                   const std::string& usage);
  // A flag with a caller-supplied value; its default text is value->String() at this moment.
  void Var(std::shared_ptr<Value> value, const std::string& name, const std::string& usage);
  // A flag whose value is a function called on every occurrence.
  void Func(const std::string& name, const std::string& usage, std::function<errs::Error(std::string_view)> fn);
  // Like Func, for a flag given without a value (-name calls fn("true")).
  void BoolFunc(const std::string& name, const std::string& usage, std::function<errs::Error(std::string_view)> fn);

  // Parses the arguments (without the command name). Returns ErrHelp for a help request
  // (usage already printed) or the parse failure (message and usage already printed).
  errs::Error Parse(const std::vector<std::string>& arguments);
  bool Parsed() const { return parsed_; }
  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  std::string Arg(size_t i) const { return i < args_.size() ? args_[i] : std::string(); }
  size_t NArg() const { return args_.size(); }
  // Number of flags set on the command line.
  size_t NFlag() const { return actual_.size(); }

  // The named flag, or nullptr.
  const Flag* Lookup(std::string_view name) const;
  // Sets a flag as if given on the command line.
  errs::Error Set(std::string_view name, std::string_view value);
  // Every defined flag, in lexical order of names.
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  // The flags that were set, in lexical order of names.
  void Visit(const std::function<void(const Flag&)>& fn) const;
  // Whether the named flag was set (on the command line or through Set).
  bool IsSet(std::string_view name) const { return actual_.count(std::string(name)) > 0; }
  bool HasFlags() const { return !formal_.empty(); }

  // The defaults, one flag each ("  -name type" and its indented usage), written to the output
  // in one write; its failure is returned.
  errs::Error PrintDefaults() const;
  // "Usage of <name>:\n" (or "Usage:\n" for an empty name) and the defaults.
  errs::Error DefaultUsage() const;

 private:
  errs::Error Failf(std::string message);
  void CallUsage();
  // Returns true when a flag was consumed; false when parsing stops.
  bool ParseOne(errs::Error* err);
  void Define(std::shared_ptr<Value> value, const std::string& name, const std::string& usage);

  std::string name_;
  ErrorHandling handling_;
  iox::WriterPtr output_;
  bool parsed_ = false;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, Flag*, std::less<>> actual_;
  std::vector<std::string> args_;
  size_t next_arg_ = 0;  // index in args_ of the next argument to read while parsing
  // Storage for values defined through the pointer-returning definitions.
  std::vector<std::shared_ptr<void>> storage_;
};

// The type word shown by PrintDefaults and the usage text. A back-quoted
// word in the usage ("a `file` to read") is the type word, unquoted in the text; otherwise
// the value's kind ("string", "int", "uint", "float", "duration", "value"; none for a bool).
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag);

// 64-bit integers with base prefixes: 0x, 0o, 0b and a
// leading 0 for octal; underscores only between digits (between digits,
// or between the prefix and a digit: "1_000", "0x_ff"; not "_1", "1__0", "1_"). On failure
// the error is ErrParse() or ErrRange().
errs::Result<int64_t> ParseInt(std::string_view s);
errs::Result<uint64_t> ParseUint(std::string_view s);
// A 64-bit decimal integer: an optional sign and decimal digits only, no blanks or
// underscores. Failures are worded as strconv's own: "strconv.ParseInt: parsing %q: invalid
// syntax" and "strconv.ParseInt: parsing %q: value out of range".
errs::Result<int64_t> ParseDecimalInt(std::string_view s);
// A boolean: 1 t T TRUE true True 0 f F FALSE false False.
errs::Result<bool> ParseBool(std::string_view s);
// A double: decimal and hexadecimal ("0x1.8p3") forms, "inf",
// "+Infinity", "NaN" in any case, underscores between digits. An overflow gives
// ErrRange(); an underflow reads as zero.
errs::Result<double> ParseFloat(std::string_view s);

}  // namespace vantor::flag
