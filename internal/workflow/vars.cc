#include "internal/workflow/vars.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <utility>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "internal/workflow/secrets.h"
#include "internal/workflow/shellquote.h"
#include "internal/workflow/steering.h"

extern char** environ;

namespace vantor::workflow {

namespace {

const RE2& placeholderPattern() {
  static const RE2* re = [] {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);  // bytes, as the pattern is ASCII
    o.set_log_errors(false);
    return new RE2(R"re(\{\{\s*\.([a-zA-Z0-9_.]+)(?:\s*\|\s*default\s+"([^"]*)")?\s*\}\})re", o);
  }();
  return *re;
}

// The value of a placeholder: a variable, else a non-empty environment variable, else the
// default when there is one. A variable whose name says it holds a secret is one, wherever
// its value comes from.
std::optional<Variable> lookup(const Variables& vars, const std::string& name, std::string_view match,
                               const re2::StringPiece& default_text) {
  if (auto it = vars.find(name); it != vars.end()) {
    Variable v = it->second;
    v.Secret = v.Secret || IsSecretName(name);
    return v;
  }
  if (const char* env = std::getenv(name.c_str()); env != nullptr && *env != '\0') {
    return Variable{env, IsSecretName(name)};
  }
  // An empty default counts only in this exact spelling.
  if (!default_text.empty() || match.find("| default \"\"") != std::string_view::npos) {
    return Variable{std::string(default_text.data(), default_text.size()), false};
  }
  return std::nullopt;
}

// The shell's own text for a reference to variable `name` where `slot` stands.
std::string reference(const std::string& name, const ShellSlot& slot) {
  const std::string bare = "${" + name + "}";
  const std::string quoted = "\"" + bare + "\"";
  // After a backslash of the command's own, a line break goes first: the pair is removed
  // as a line continuation, and the reference stands as it would without the backslash.
  const std::string escape = slot.Escaped ? "\n" : "";
  switch (slot.Form) {
    case ShellForm::kArithmetic:
    case ShellForm::kDouble: return escape + bare;
    // In a here-document the double quotes inside ${ } are removed; should the shell read the
    // line as a command instead, the expansion still gives one word, never split or globbed.
    case ShellForm::kHeredoc: return escape + "${" + name + "+" + quoted + "}";
    case ShellForm::kSingle: return "'" + quoted + "'";
    default: return escape + quoted;
  }
}

// The array whose subscript is open at the end of `before` (its key so far after the "["), when
// a name stands right before that "["; else empty.
std::string subscriptArray(std::string_view before) {
  const size_t open = before.rfind('[');
  if (open == std::string_view::npos || before.find(']', open) != std::string_view::npos) return "";
  size_t start = open;
  while (start > 0 && isNameByte(before[start - 1])) --start;
  const std::string_view name = before.substr(start, open - start);
  return isShellName(name) ? std::string(name) : std::string();
}

struct shellValue {
  std::string name;
  Variable value;
  size_t start = 0;
  size_t end = 0;
};

// Interpolate, with the command read by `scanner` in shell mode and, when `values` is given,
// each placeholder's variable, value and span kept in order.
errs::Result<Interpolated> interpolate(std::string_view text, const Variables& vars, InsertMode mode,
                                       ShellScanner& scanner, std::vector<shellValue>* values) {
  const RE2& re = placeholderPattern();
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece m[3];
  Interpolated out;
  std::string last_name;
  // Literal text; in a command it may show that the value before it ended a here-document.
  auto literal = [&](std::string_view s) -> errs::Error {
    out.Text += s;
    out.Display += s;
    if (mode != InsertMode::kShell) return {};
    scanner.Feed(s);
    if (const errs::Error& err = scanner.Err()) return errs::Errorf("insert variable %q: %w", last_name, err);
    return {};
  };
  size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, m, 3)) {
    const size_t start = static_cast<size_t>(m[0].data() - text.data());
    if (auto err = literal(text.substr(pos, start - pos))) return err;
    const std::string_view match(m[0].data(), m[0].size());
    last_name.assign(m[1].data(), m[1].size());
    std::optional<Variable> value = lookup(vars, last_name, match, m[2]);
    if (!value) return errs::Errorf("undefined variable %q", last_name);
    std::string inserted = value->Value;
    // Refused wherever it stands, before anything its place might say of it.
    if (std::string_view part = SubscriptWithExpansion(value->Value); values != nullptr && !part.empty()) {
      const bool secret = value->Secret || IsSecretName(last_name);
      return errs::Make<PlacementError>(last_name, ErrSubscriptExpansion, "", "", secret ? "" : std::string(part));
    }
    if (mode == InsertMode::kShell) {
      auto quoted = scanner.Insert(value->Value);
      if (!quoted.ok()) {
        if (errs::Is(quoted.error(), ErrNotWholeNumber)) {
          return errs::Make<PlacementError>(last_name, quoted.error(), "", "", "",
                                            subscriptArray(text.substr(0, start)));
        }
        if (errs::Is(quoted.error(), ErrAfterDollar) || errs::Is(quoted.error(), ErrSubscriptValue)) {
          return errs::Make<PlacementError>(last_name, quoted.error());
        }
        return errs::Errorf("insert variable %q: %w", last_name, quoted.error());
      }
      inserted = std::move(quoted).value();
    }
    out.Text += inserted;
    out.Display += value->Secret ? std::string(kMasked) : inserted;
    out.Secret = out.Secret || value->Secret;
    pos = start + m[0].size();
    if (values != nullptr) values->push_back({last_name, *value, start, pos});
  }
  if (auto err = literal(text.substr(pos))) return err;
  return out;
}

}  // namespace

const errs::Error ErrSubscriptExpansion =
    errs::New("value holds a subscript with an expansion, which shell arithmetic would run");
const errs::Error ErrQuotedHeredoc = errs::New("a value cannot stand inside a quoted here-document");
const errs::Error ErrNamesVariable = errs::New("a value cannot name a shell variable");
const errs::Error ErrSplitValue =
    errs::New("a value split into pieces for shell arithmetic may hold no letter, _, [, ], $ or backquote");

const errs::Error ErrKeyValue = errs::New(
    "a value that reaches the key of an associative array inside shell arithmetic may hold only letters, digits "
    "and _ . : / @ % + , -");

std::string keyElement(std::string_view array, std::string_view key) {
  const std::string k = key == "@" || key.empty() ? std::string("$1") : "$" + std::string(key);
  return textx::Sprintf("${%s[%s]:-0}", array.empty() ? std::string_view("m") : array, k);
}

std::string keyWayOut(std::string_view array, std::string_view key, bool printed) {
  if (printed) return "read the element by its key instead: " + keyRewrite(array, key, true);
  return textx::Sprintf("read the element outside the arithmetic (%s) and count with %s", keyElement(array, key),
                        keyRewrite(array, key, false));
}

std::string keyRewrite(std::string_view array, std::string_view key, bool printed) {
  const std::string element = keyElement(array, key);
  if (printed) return textx::Sprintf("printf '%%d' \"%s\"", element);
  // ${m[$k]:-0} without the braces, ":-0" and "$" of its front: the element as assigned.
  const std::string target = element.substr(2, element.size() - 2 - 4);
  return textx::Sprintf("%s=$(( %s + 1 ))", target, element);
}

bool splitsIntoKeys(std::string_view value) {
  // The blanks of the default IFS separate the pieces.
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] != ' ' && value[i] != '\t' && value[i] != '\n') continue;
    if (i > start && !isSubscriptKey(value.substr(start, i - start))) return false;
    start = i + 1;
  }
  return true;
}

bool holdsNoName(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return isNameStart(c) || c == '[' || c == ']' || c == '$' || c == '`'; });
}

std::string quotedHeredocAdvice(std::string_view name) {
  return textx::Sprintf("its value is in the environment variable %s; read it from there inside the program", name);
}
const errs::Error ErrUnsureHeredoc = errs::New(
    "a value cannot stand in a here-document opened inside $( ) or backquotes that end on its line, or after a "
    "line that a backslash-newline joins into its delimiter, where a shell may read its lines as commands");

Variables PlainVariables(const std::map<std::string, std::string>& values) {
  Variables vars;
  for (const auto& [k, v] : values) vars[k] = Variable{v, false};
  return vars;
}

errs::Result<Variables> prepareWorkflowVars(const Variables& given, const Workflow& wf) {
  Variables vars;
  for (const auto& [k, v] : wf.Env) {
    if (ChangesHowBashReads(k)) return errs::New(ShellReadingRefusal("\"env\" entry", k));
    vars[k] = Variable{v, false};
  }
  for (const auto& [k, v] : given) vars[k] = v;
  for (const Param& p : wf.Params) {
    if (!p.Default.empty() && vars.find(p.Name) == vars.end()) vars[p.Name] = Variable{p.Default, false};
  }
  for (const Param& p : wf.Params) {
    if (!p.Required) continue;
    auto it = vars.find(p.Name);
    if (it == vars.end() || textx::TrimSpace(it->second.Value).empty()) {
      return errs::Errorf("required parameter %q is missing", p.Name);
    }
  }
  return vars;
}

errs::Result<Variables> buildWorkflowStepVars(const Variables& caller, const std::map<std::string, std::string>& with) {
  Variables vars = caller;
  for (const auto& [k, v] : with) {
    if (ChangesHowBashReads(k)) return errs::New(ShellReadingRefusal("\"with\" key", k));
    auto r = Interpolate(v, vars, InsertMode::kLiteral);
    if (!r.ok()) return errs::Errorf("interpolate workflow param %q: %w", k, r.error());
    vars[k] = Variable{std::move(r->Text), r->Secret};
  }
  return vars;
}

std::vector<std::string> definedSecretValues(const Definition& def, const std::string& name, const Variables& given) {
  std::vector<std::string> out;
  auto add = [&](const std::string& var, const std::string& value) {
    if (IsSecretName(var) && std::find(out.begin(), out.end(), value) == out.end()) out.push_back(value);
  };
  for (const auto& [var, v] : given) add(var, v.Value);
  std::set<std::string> visited;
  std::vector<std::string> pending{name};
  while (!pending.empty()) {
    const std::string key = std::move(pending.back());
    pending.pop_back();
    auto it = def.Workflows.find(key);
    if (it == def.Workflows.end() || !visited.insert(key).second) continue;
    const Workflow& wf = it->second;
    for (const auto& [var, value] : wf.Env) add(var, value);
    for (const Param& p : wf.Params) {
      if (!p.Default.empty()) add(p.Name, p.Default);
    }
    for (const auto& [hook, steps] : wf.StepLists()) {
      for (const Step& step : *steps) {
        if (std::string ref = textx::TrimSpace(step.Workflow); !ref.empty()) pending.push_back(std::move(ref));
      }
    }
  }
  return out;
}

errs::Result<Interpolated> Interpolate(std::string_view text, const Variables& vars, InsertMode mode) {
  ShellScanner scanner;
  return interpolate(text, vars, mode, scanner, nullptr);
}

namespace {

// The refusal of the first variable (or command output) that the command expands inside a
// subscript its text writes, where that text reaches arithmetic or a name, when the text does
// not fix its value. `given`: the names whose values the tool knows to be fixed (kValueMark
// for the placeholders); `placeholder(i)`: the i-th placeholder as written.
// Scans command with a value mark where each placeholder stands, telling on_placeholder the
// placeholder as written and its name; the scan is finished and resolved.
void scanMarked(std::string_view command, ShellScanner& scanner,
                const std::function<void(std::string_view, std::string_view)>& on_placeholder) {
  const RE2& re = placeholderPattern();
  const re2::StringPiece input(command.data(), command.size());
  re2::StringPiece m[2];
  size_t pos = 0;
  while (pos < command.size() && re.Match(input, pos, command.size(), RE2::UNANCHORED, m, 2)) {
    const size_t start = static_cast<size_t>(m[0].data() - command.data());
    scanner.Feed(command.substr(pos, start - pos));
    scanner.Mark();
    on_placeholder(std::string_view(m[0].data(), m[0].size()), std::string_view(m[1].data(), m[1].size()));
    pos = start + m[0].size();
  }
  scanner.Feed(command.substr(pos));
  scanner.Finish();
  scanner.Resolve();
}

std::optional<std::string> textSubscriptRefusal(const ShellScanner& scanner,
                                                const std::function<bool(const std::string&)>& given,
                                                const std::function<std::string(size_t)>& placeholder) {
  for (const ShellScanner::TextSubscriptUse& use : scanner.TextSubscriptUses()) {
    if (!use.Unfixed && scanner.FixedInText(use.Name, given)) continue;
    std::string shown;
    size_t before = use.Before;
    for (char c : use.Expression) {
      if (c != ShellScanner::kValueMark) {
        shown += c;
      } else {
        shown += placeholder(before++);
      }
    }
    const std::string name = use.Name == "@"                   ? std::string("the positional parameters")
                             : textx::HasPrefix(use.Name, "<") ? std::string("a command's output")
                                                               : use.Name;
    if (use.Key) {
      return textx::Sprintf(
          "%s stands inside the key of the associative array %s that the step reads inside shell arithmetic (%q), "
          "and the step does not fix its value (a command's output, data read at run time, an indirection or the "
          "environment): bash up to 5.1, zsh and mksh expand such a key again, so an expansion in the value would "
          "run; %s",
          name, use.Key->Array, shown, keyWayOut(use.Key->Array, use.Key->Key, use.Key->Printed));
    }
    return textx::Sprintf(
        "%s stands inside a subscript that the step writes (%q), and the step does not fix its value (a command's "
        "output, data read at run time, an indirection or the environment): where that text is evaluated as "
        "arithmetic or as a name, an expansion in the value would run; pass the value as a workflow parameter, which "
        "is checked before the step starts, or take the number out first with n=$(( 10#$v )) and use n; or, where the "
        "step checks the value itself, declare \"value_checks\": \"guard\" on the step",
        name, shown);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> UnfixedTextSubscript(std::string_view command, const std::set<std::string>& known) {
  std::vector<std::string> written;
  ShellScanner scanner;
  scanMarked(command, scanner, [&](std::string_view whole, std::string_view) { written.emplace_back(whole); });
  // Placeholders and workflow values are checked when the step runs.
  const auto given = [&](const std::string& n) {
    return (n.size() == 1 && n[0] == ShellScanner::kValueMark) || known.count(n) != 0;
  };
  return textSubscriptRefusal(scanner, given, [&](size_t i) { return i < written.size() ? written[i] : ""; });
}

errs::Result<ShellStep> PrepareShellStep(std::string_view command, const Variables& vars,
                                         std::vector<errs::Error>* notes) {
  ShellScanner scanner;
  // Where the step handles its values, a value's place is judged once the whole text is read.
  if (notes != nullptr) scanner.KeepValuesAnywhere();
  std::vector<shellValue> values;
  auto shown = interpolate(command, vars, InsertMode::kShell, scanner, &values);
  if (!shown.ok()) return shown.error();
  scanner.Finish();
  // A key inside a subscript may name variables, which bash then evaluates as arithmetic.
  std::set<std::string> named;
  for (size_t i = 0; i < values.size(); ++i) {
    const ShellPlace& place = scanner.Slots().at(i).Place;
    if (!place.Subscript || place.Arithmetic) continue;
    for (std::string& n : namesIn(values[i].value.Value)) named.insert(std::move(n));
  }
  scanner.Resolve(named);
  // A value refused for arithmetic that it reaches through the variable `via`: the variable,
  // when the author wrote it, and the expression with its placeholders as written.
  // An expression as read, each value's mark replaced by its placeholder as written.
  auto asWritten = [&](std::string_view expression, size_t before) {
    std::string shown;
    for (char c : expression) {
      if (c != ShellScanner::kValueMark) {
        shown += c;
      } else if (before < values.size()) {
        const shellValue& v = values[before++];
        shown.append(command.substr(v.start, v.end - v.start));
      }
    }
    return shown;
  };
  auto arithmeticRefusal = [&](const std::string& name, const std::string& via, const errs::Error& cause) {
    auto [expression, before] = scanner.ArithmeticUse(via);
    return errs::Make<PlacementError>(name, cause, isShellName(via) ? via : std::string(),
                                      asWritten(expression, before));
  };
  // A refusal of the text reader: a note where the step handles its values, else the failure.
  // Each variable and value is noted once, for the first place that refuses it.
  std::set<std::string> noted;
  auto refused = [&](const errs::Error& err, const std::string& name) {
    if (notes == nullptr) return true;
    if (noted.insert(name).second) notes->push_back(err);
    return false;
  };
  ShellStep step;
  step.Display = std::move(shown->Display);
  step.Secret = shown->Secret;
  // Every workflow variable is in the step's environment: one that the command evaluates as
  // arithmetic by its name must hold a whole number too. It goes first: a value that names it
  // (a key in a subscript) is refused for what it names.
  for (const std::string& name : scanner.ArithmeticNames()) {
    auto it = vars.find(name);
    if (it != vars.end() && !isWholeNumber(it->second.Value)) {
      auto err = arithmeticRefusal(name, scanner.ArithmeticVia(name), wholeNumberError(it->second.Value));
      if (refused(err, name)) return err;
    }
  }
  for (const std::string& name : scanner.BasedNames()) {
    auto it = vars.find(name);
    if (it != vars.end() && !isDigits(it->second.Value)) {
      auto err = arithmeticRefusal(name, scanner.ArithmeticVia(name), ErrNotDigits);
      if (refused(err, name)) return err;
    }
  }
  for (const std::string& name : scanner.SplitArithmeticNames()) {
    auto it = vars.find(name);
    if (it != vars.end() && !holdsNoName(it->second.Value)) {
      auto err = arithmeticRefusal(name, scanner.ArithmeticVia(name), ErrSplitValue);
      if (refused(err, name)) return err;
    }
  }
  // A value that reaches a key some shells expand again must be a plain key, each piece of it
  // when it is split on its way.
  auto keyRefusal = [&](const std::string& name, const std::string& via) {
    const ShellScanner::KeyPlace place = scanner.KeyUseOf(via);
    PlacementError refusal(name, ErrKeyValue, place.Key, asWritten(place.Expression, place.Before));
    refusal.Array = place.Array;
    refusal.Printed = place.Printed;
    return errs::Make<PlacementError>(std::move(refusal));
  };
  for (const std::string& name : scanner.KeyNames()) {
    auto it = vars.find(name);
    if (it != vars.end() && !isSubscriptKey(it->second.Value)) {
      auto err = keyRefusal(name, name);
      if (refused(err, name)) return err;
    }
  }
  for (const std::string& name : scanner.SplitKeyNames()) {
    auto it = vars.find(name);
    if (it != vars.end() && !splitsIntoKeys(it->second.Value)) {
      auto err = keyRefusal(name, name);
      if (refused(err, name)) return err;
    }
  }
  // Every value has its slot; what followed it may have changed its place since it was read.
  const std::vector<ShellSlot>& slots = scanner.Slots();
  size_t pos = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    const shellValue& v = values[i];
    const ShellSlot& slot = slots.at(i);
    const std::string& value = v.value.Value;
    if (slot.Form == ShellForm::kQuotedHeredoc) return errs::Make<PlacementError>(v.name, ErrQuotedHeredoc);
    if (slot.UnsureHeredoc) return errs::Make<PlacementError>(v.name, ErrUnsureHeredoc);
    if (slot.AnsiEscape) return errs::Make<PlacementError>(v.name, ErrAnsiEscape);
    errs::Error err;
    if (slot.Place.NamesVariable) {
      err = errs::Make<PlacementError>(v.name, ErrNamesVariable);
    } else if (slot.Place.Arithmetic && !isWholeNumber(value)) {
      err = arithmeticRefusal(v.name, slot.Place.ArithmeticVia, wholeNumberError(value));
      if (std::string array = subscriptArray(command.substr(0, v.start)); !array.empty()) {
        err = errs::Make<PlacementError>(v.name, wholeNumberError(value), "", "", "", std::move(array));
      }
    } else if (!slot.Place.Arithmetic && slot.Place.Based && !isDigits(value)) {
      err = arithmeticRefusal(v.name, slot.Place.ArithmeticVia, ErrNotDigits);
    } else if (slot.Place.SplitArithmetic && !holdsNoName(value)) {
      err = arithmeticRefusal(v.name, slot.Place.ArithmeticVia, ErrSplitValue);
    } else if ((slot.Place.Key && !isSubscriptKey(value)) || (slot.Place.SplitKey && !splitsIntoKeys(value))) {
      err = keyRefusal(v.name, slot.Place.KeyVia);
    } else if (slot.Place.Subscript && !isSubscriptKey(value)) {
      err = errs::Make<PlacementError>(v.name, ErrSubscriptValue);
    }
    if (err && notes == nullptr) return err;
    // A subscript with an expansion is the value guard's, whoever checks the values.
    if (scanner.SubscriptExpansion() == i) return errs::Make<PlacementError>(v.name, ErrSubscriptExpansion);
    if (err) refused(err, "{{ ." + v.name + " }}");
    step.Script.append(command.substr(pos, v.start - pos));
    pos = v.end;
    if (!slot.Place.Reparsed.empty()) step.Reparsed.emplace_back(slot.Place.Reparsed, v.name);
    const std::string name = std::string(kValueVariablePrefix) + std::to_string(i + 1);
    step.Script += reference(name, slot);
    step.Env.push_back(name + "=" + value);
    step.EnvSources.push_back(v.name);
    if (v.value.Secret) step.Secrets.push_back(value);
  }
  step.Script.append(command.substr(pos));
  // A workflow variable's value used as a name, and a name whose value cannot be followed in a
  // step that takes values.
  for (const std::string& name : scanner.NamingNames()) {
    if (vars.count(name) == 0) continue;
    auto err = errs::Make<PlacementError>(name, ErrNamesVariable);
    if (refused(err, name)) return err;
  }
  if (scanner.UnfollowedName() && !values.empty()) {
    auto err = errs::Make<PlacementError>(values[0].name, ErrNamesVariable);
    if (refused(err, values[0].name)) return err;
  }
  // A subscript the step writes around a variable whose value no one checks: an expansion in
  // that value ($(...), backquotes) runs where the text is evaluated again. Workflow values are
  // known: fixed unless they hold an expansion themselves.
  const auto inert = [](const std::string& value) { return value.find_first_of("$`") == std::string::npos; };
  const auto given = [&](const std::string& n) {
    if (n.size() == 1 && n[0] == ShellScanner::kValueMark) {
      return std::all_of(values.begin(), values.end(), [&](const shellValue& v) { return inert(v.value.Value); });
    }
    auto it = vars.find(n);
    return it != vars.end() && inert(it->second.Value);
  };
  const auto written = [&](size_t i) {
    return i < values.size() ? std::string(command.substr(values[i].start, values[i].end - values[i].start))
                             : std::string();
  };
  if (auto refusal = textSubscriptRefusal(scanner, given, written)) {
    auto err = errs::Errorf("%s", *refusal);
    if (refused(err, "")) return err;
  }
  return step;
}

std::string PlacementError::Message() const {
  if (errs::Is(Cause, ErrQuotedHeredoc)) {
    return textx::Sprintf("insert variable %q: %v; %s", Name, Cause.Message(), quotedHeredocAdvice(Name));
  }
  return textx::Sprintf("insert variable %q: %v", Name, Cause.Message()) + arithmeticRoad(*this);
}

std::string arithmeticRoad(const PlacementError& p) {
  if (p.Through.empty()) {
    return p.Expression.empty() ? std::string() : textx::Sprintf(" (it reaches arithmetic in %q)", p.Expression);
  }
  std::string road = p.Through == p.Name ? textx::Sprintf(" (the step uses %s", p.Name)
                                         : textx::Sprintf(" (it reaches %s, which the step uses", p.Through);
  return road + (p.Expression.empty() ? std::string(" in arithmetic)") : textx::Sprintf(" in %q)", p.Expression));
}

std::string reparsedAdvice(std::string_view parser) {
  return textx::Sprintf(
      "in text that %s parses again, where its value would run as code; read the value from the environment there "
      "instead",
      parser);
}

std::vector<std::string> placeholderNames(std::string_view text) {
  re2::StringPiece input(text.data(), text.size());
  std::vector<std::string> out;
  std::string name;
  while (RE2::FindAndConsume(&input, placeholderPattern(), &name)) out.push_back(name);
  return out;
}

std::vector<CommandPlaceholder> commandPlaceholders(std::string_view command) {
  std::vector<CommandPlaceholder> out;
  ShellScanner scanner;
  scanMarked(command, scanner, [&](std::string_view, std::string_view name) { out.emplace_back().Name = name; });
  for (size_t i = 0; i < out.size(); ++i) static_cast<ShellSlot&>(out[i]) = scanner.Slots().at(i);
  // A name taken from where the value cannot be followed concerns every value of the step.
  if (scanner.UnfollowedName() && !out.empty()) out[0].Place.NamesVariable = true;
  return out;
}

std::vector<std::string> buildEnvSlice(const Variables& vars) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    std::string name(entry.substr(0, eq == std::string_view::npos ? entry.size() : eq));
    if (vars.count(name) == 0) env.emplace_back(entry);
  }
  for (const auto& [k, v] : vars) {
    if (!v.Masked) env.push_back(k + "=" + v.Value);
  }
  return env;
}

errs::Result<std::map<std::string, std::string>> extractStepOutputs(std::string_view stdout_text,
                                                                    const std::map<std::string, std::string>& outputs) {
  jsonx::Decoder dec(stdout_text);
  auto doc = dec.Decode();
  if (!doc.ok()) return errs::Errorf("parse step stdout for outputs: %w", doc.error());
  std::map<std::string, std::string> values;
  for (const auto& [name, path] : outputs) {
    auto v = readJSONPath(*doc, path);
    if (!v.ok()) return errs::Errorf("extract output %q: %w", name, v.error());
    values[name] = std::move(v).value();
  }
  return values;
}

errs::Result<std::string> readJSONPath(const jsonx::Value& v, std::string_view path) {
  if (!textx::HasPrefix(path, "$.")) return errs::Errorf("unsupported output path %q", path);
  const jsonx::Value* cur = &v;
  std::string_view rest = path.substr(2);
  for (;;) {
    size_t dot = rest.find('.');
    std::string_view segment = rest.substr(0, dot);
    if (!cur->is_object()) return errs::Errorf("path %q does not resolve to an object at %q", path, segment);
    cur = cur->Find(segment);
    if (cur == nullptr) return errs::Errorf("path %q is missing field %q", path, segment);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  switch (cur->kind()) {
    case jsonx::Kind::kNull: return std::string();
    case jsonx::Kind::kBool: return std::string(cur->bool_value() ? "true" : "false");
    case jsonx::Kind::kNumber: return cur->number_text();
    case jsonx::Kind::kString: return cur->string_value();
    default: {
      jsonx::Value copy = *cur;
      return jsonx::Marshal(copy.SortKeys(true));
    }
  }
}

std::map<std::string, std::string> collectOutputs(const std::vector<StepResult>& steps) {
  std::map<std::string, std::string> out;
  for (const StepResult& s : steps) {
    if (s.Outputs.empty()) continue;
    const std::string prefix = sanitizePathSegment(s.Name);
    for (const auto& [k, v] : s.Outputs) out[prefix + "." + k] = v;
  }
  return out;
}

std::string sanitizePathSegment(std::string_view s) {
  std::string out = textx::TrimSpace(s);
  for (char& c : out) {
    if (c == ' ' || c == '/' || c == '\\' || c == ':') c = '_';
  }
  return out.empty() ? "step" : out;
}

bool isTruthy(std::string_view s) {
  const std::string v = textx::ToLower(textx::TrimSpace(s));
  return v == "1" || v == "y" || v == "on" || v == "yes" || v == "true";
}

}  // namespace vantor::workflow
