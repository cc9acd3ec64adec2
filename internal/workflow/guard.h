// The guard on the values a shell step receives, whatever its text does with them. Before the
// step starts, with the environment it will receive in hand, each workflow value (a parameter
// or default, an "env" entry, a "with" value, a step output, a value read through a
// placeholder) is read as bash reads an arithmetic expression: every name in it that names a
// variable of that environment is followed, and so on through the names in that variable's
// value. A value reached so that holds a subscript with an expansion would run as code
// wherever the step, a child shell or text parsed again evaluates the first value as
// arithmetic, so the step does not start. Nor does it when a value is exactly the name of a
// variable that holds a secret or steers the shell or the programs it starts: indirection,
// a reference or read/printf -v would reach that variable through the value. The guard reads
// no step text, so no road through the text escapes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vantor::workflow {

// One value a step receives from the workflow, and the variable that carries it (for a value
// read through a placeholder, the placeholder's name).
struct GuardedValue {
  std::string Name;
  std::string Value;
};

// Why the guard refuses a step; its message names variables, never values.
struct ValueRefusal {
  enum class Kind {
    kSubscript,  // Chain ends at a value holding a subscript with an expansion
    kSecret,     // Chain[0]'s value is the name Chain[1] of a variable holding a secret
    kSteering,   // Chain[0]'s value is the name Chain[1] of a steering variable
  };
  Kind What = Kind::kSubscript;
  // The workflow value first, then each variable reached from it, in order.
  std::vector<std::string> Chain;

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
