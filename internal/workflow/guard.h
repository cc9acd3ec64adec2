// The guard on the values a shell step receives, whatever its text does with them. Before the
// step starts, with the environment it will receive in hand, each workflow value (a parameter
// or default, an "env" entry, a "with" value, a step output, a value read through a
// placeholder) is read as bash reads an arithmetic expression: every name in it that names a
// variable of that environment is followed, and so on through the names in that variable's
// value. A value so reached that holds a subscript with an expansion (a shell name followed at
// once by "[", and a "$" or a backquote before the matching "]") would run as code wherever the
// step, a child shell or text parsed again evaluates the first value as arithmetic; a variable
// so reached that holds a secret would be read, and an error of the arithmetic shows what it
// read. Either way the step does not start. Nor does it when a value begins with the name of a
// variable that steers the shell or the programs it starts, spelled so that indirection, a
// reference, read, printf -v, declare or arithmetic would read or replace that variable, or
// when any name of it names such a variable and an assignment, "++", "--" or a subscript
// stands beside it ("x,PATH=0" empties PATH where arithmetic reads the value). The guard reads
// no step text, so no road through the text escapes it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::workflow {

// Finds subscripts as bash's arithmetic does, a byte at a time: a subscript is a shell name (one
// that continues no other name or number) followed at once by "[", up to the matching "]" (or
// the end of the text). Brackets nest, and a backslash or single or double quotes hide a "]" from
// the matching, as they do for bash. A "$" or a backquote anywhere inside is an expansion that
// bash runs when it evaluates the subscript. Bytes are read as the least favourable locale
// reads them: one of 0x80 or above may be a letter of a name, and a subscript in which a "]" or
// a backslash directly follows one (a single character in GBK and the like) runs to the end.
class SubscriptReader {
 public:
  // Takes the next byte; true when it is a "$" or a backquote inside a subscript.
  bool Feed(char c);
  bool InSubscript() const { return depth_ > 0; }
  // Inside a subscript: where its name begins, counted in the bytes fed.
  size_t NameStart() const { return name_start_; }
  // The number of bytes fed.
  size_t Fed() const { return fed_; }

 private:
  enum class Run { kNone, kName, kNumber };
  enum class Quote { kNone, kSingle, kDouble };
  Run run_ = Run::kNone;
  Quote quote_ = Quote::kNone;
  bool escaped_ = false;
  bool after_high_ = false;
  bool unclosed_ = false;
  size_t depth_ = 0;
  size_t run_start_ = 0;
  size_t name_start_ = 0;
  size_t fed_ = 0;
};

// The first subscript of `value` that holds an expansion, from its name to its closing "]" (or
// the end): "x[$(id)]" in "1+x[$(id)]". Empty when there is none: "Fixes [#1] `cmd`" (no name
// before "["), "x [$(id)]" (a blank between), "x[1]$(id)" (the expansion after the "]").
std::string_view SubscriptWithExpansion(std::string_view value);

// One value a step receives from the workflow, and the variable that carries it (for a value
// read through a placeholder, the placeholder's name).
struct GuardedValue {
  std::string Name;
  std::string Value;
};

// Why the guard refuses a step. The message names variables; of a value it shows only the
// subscript that would run, and that only when the value is no secret.
struct ValueRefusal {
  enum class Kind {
    kSubscript,  // Chain ends at a value holding a subscript with an expansion
    kSecret,     // Chain ends at a variable holding a secret
    kSteering,   // Chain[0]'s value names Chain[1], a steering variable, so that it is reached
  };
  Kind What = Kind::kSubscript;
  // The workflow value first, then each variable reached from it, in order.
  std::vector<std::string> Chain;
  // kSubscript with a chain of one: the subscript of the value (empty when the value is a
  // secret). kSecret and kSteering: the value is exactly the name Chain[1].
  std::string Subscript;
  bool Exact = false;
  // kSteering: whether the value begins with the name; how the name is followed or preceded,
  // when not exactly the value ("a subscript follows it", ...).
  bool Begins = true;
  std::string FollowedBy;

  // "value of IDX leads to EVIL, ..." with a way out where there is one.
  std::string Message() const;
};

// Whether a variable of that name and value holds a secret: its name says so (IsSecretName),
// or its value is one of `secrets` (the tool's own credentials).
bool holdsSecret(const std::string& name, const std::string& value, const std::vector<std::string>& secrets);

// The first refusal of `values` in the environment `env` (NAME=VALUE entries, as the step
// receives them), or none. `secrets` are the values that count as secrets wherever they are.
// The work is linear in the size of the environment and of the values, cycles included.
std::optional<ValueRefusal> GuardStepValues(const std::vector<GuardedValue>& values,
                                            const std::vector<std::string>& env,
                                            const std::vector<std::string>& secrets = {});

}  // namespace vantor::workflow
