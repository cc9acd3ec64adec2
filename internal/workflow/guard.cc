#include "internal/workflow/guard.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "internal/textx/format.h"
#include "internal/workflow/secrets.h"
#include "internal/workflow/shellquote.h"
#include "internal/workflow/shellwords.h"
#include "internal/workflow/steering.h"

namespace vantor::workflow {

namespace {

// The variables that steer the shell itself beyond those SteeredBy names: its prompts, which
// it expands again, and the commands that programs run through a shell.
bool steersShell(const std::string& name) {
  return SteeredBy(name) != nullptr || name == "PS1" || name == "PS2" || name == "PS3" ||
         textx::HasSuffix(textx::ToUpper(name), "_SSH_COMMAND");
}

// The variables that the shell reads for itself, set in its environment or not: through a value
// naming one, a step could change how its own shell behaves without exporting anything.
bool shellSpecial(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "PATH", "IFS", "ENV", "BASH_ENV", "PS1", "PS2", "PS3", "PS4", "PROMPT_COMMAND", "SHELLOPTS", "BASHOPTS",
      "GLOBIGNORE", "CDPATH", "HOME", "TMPDIR", "POSIXLY_CORRECT", "BASH_XTRACEFD", "FIGNORE", "MAIL", "MAILPATH"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// The names of a text read as arithmetic, each once.
std::vector<std::string> distinctNames(std::string_view text) {
  std::vector<std::string> names = namesIn(text);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::string joinChain(const std::vector<std::string>& chain) {
  std::string out;
  for (const std::string& name : chain) out += (out.empty() ? "" : " -> ") + name;
  return out;
}

}  // namespace

bool holdsSecret(const std::string& name, const std::string& value, const std::vector<std::string>& secrets) {
  if (IsSecretName(name)) return true;
  return value.size() >= kMinMaskedBytes && std::find(secrets.begin(), secrets.end(), value) != secrets.end();
}

std::string ValueRefusal::Message() const {
  const std::string& first = Chain.front();
  const std::string& last = Chain.back();
  switch (What) {
    case Kind::kSecret:
      return textx::Sprintf(
          "value of %s is the name of %s, a variable of the step's environment that holds a secret, which the step "
          "could read through it; give %s a value that names no such variable",
          first, last, first);
    case Kind::kSteering:
      return textx::Sprintf(
          "value of %s is the name of %s, a variable that steers the shell or the programs it starts, which the step "
          "could read or replace through it; give %s a value that names no such variable",
          first, last, first);
    case Kind::kSubscript: break;
  }
  if (Chain.size() == 1) {
    return textx::Sprintf("value of %s holds a subscript with an expansion, which shell arithmetic would run", first);
  }
  return textx::Sprintf(
      "value of %s leads to %s (%s), a variable of the step's environment whose value holds a subscript with an "
      "expansion, which shell arithmetic reading %s would run; give %s a value that names no variable, or leave %s "
      "out of the environment of the run",
      first, last, joinChain(Chain), first, first, last);
}

std::optional<ValueRefusal> GuardStepValues(const std::vector<GuardedValue>& values,
                                            const std::vector<std::string>& env,
                                            const std::vector<std::string>& secrets) {
  // The environment by name; a name given twice keeps every value, as either may be the one
  // a program reads.
  std::map<std::string, std::vector<std::string_view>> vars;
  for (const std::string& entry : env) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    vars[entry.substr(0, eq)].push_back(std::string_view(entry).substr(eq + 1));
  }
  // Arithmetic on a variable evaluates its value, and so on through the names there. The
  // variables from which a value holding a subscript with an expansion is reached, each with
  // the next variable on the way (itself for such a value): found backwards from those
  // values, each variable once, so cycles end and the work stays linear.
  std::map<std::string, std::vector<std::string>> named_by;
  std::map<std::string, std::string> next;
  std::deque<std::string> pending;
  for (const auto& [name, texts] : vars) {
    for (std::string_view text : texts) {
      if (holdsSubscriptExpansion(text) && next.emplace(name, name).second) pending.push_back(name);
      for (std::string& n : distinctNames(text)) {
        if (n != name && vars.count(n) != 0) named_by[n].push_back(name);
      }
    }
  }
  while (!pending.empty()) {
    const std::string reached = std::move(pending.front());
    pending.pop_front();
    auto it = named_by.find(reached);
    if (it == named_by.end()) continue;
    for (const std::string& from : it->second) {
      if (next.emplace(from, reached).second) pending.push_back(from);
    }
  }

  for (const GuardedValue& v : values) {
    if (holdsSubscriptExpansion(v.Value)) return ValueRefusal{ValueRefusal::Kind::kSubscript, {v.Name}};
    for (const std::string& n : distinctNames(v.Value)) {
      if (next.count(n) == 0) continue;
      ValueRefusal r{ValueRefusal::Kind::kSubscript, {v.Name}};
      std::string at = n;
      for (;;) {
        r.Chain.push_back(at);
        const std::string& to = next.at(at);
        if (to == at) break;
        at = to;
      }
      return r;
    }
    if (!isShellName(v.Value)) continue;
    auto named = vars.find(v.Value);
    if (named != vars.end()) {
      const bool secret = std::any_of(named->second.begin(), named->second.end(), [&](std::string_view text) {
        return holdsSecret(v.Value, std::string(text), secrets);
      });
      if (secret) return ValueRefusal{ValueRefusal::Kind::kSecret, {v.Name, v.Value}};
    }
    if ((named != vars.end() && steersShell(v.Value)) || shellSpecial(v.Value)) {
      return ValueRefusal{ValueRefusal::Kind::kSteering, {v.Name, v.Value}};
    }
  }
  return std::nullopt;
}

}  // namespace vantor::workflow
