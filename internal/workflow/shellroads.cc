// How values travel through the variables of a shell step: what each assignment, read, loop,
// array, function call, here-document and command substitution (whose output is a variable of
// its own) sets from which values, and, once the whole command is read, which values reach
// arithmetic, a variable's name or a prompt through them.
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>

#include "internal/textx/format.h"
#include "internal/workflow/shellquote.h"

namespace vantor::workflow {

namespace {

// The variable named at text[j] ("@" for a positional parameter) into `name`, and the index
// after it; npos when no name begins there.
size_t nameAt(std::string_view text, size_t j, std::string& name) {
  if (j < text.size() && isPositionalByte(text[j])) {
    name = "@";
    return j + 1;
  }
  if (j >= text.size() || !isNameStart(text[j])) return std::string_view::npos;
  size_t end = j;
  while (end < text.size() && isNameByte(text[end])) ++end;
  name.assign(text.substr(j, end - j));
  return end;
}

// What ${ } expansions in a text do with variables beyond expanding them: ${!NAME} takes
// NAME's value as a name (not ${!PREFIX*} or ${!NAME[@]}, which list names and keys),
// ${NAME@P} expands NAME's value as a prompt, ${NAME=...} and ${NAME:=...} assign NAME.
struct ParamUses {
  std::vector<std::string> indirect, prompt, assigned;
};
ParamUses paramUses(std::string_view text) {
  ParamUses out;
  for (size_t i = text.find("${"); i != std::string_view::npos; i = text.find("${", i + 2)) {
    size_t j = i + 2;
    const bool bang = j < text.size() && text[j] == '!';
    if (bang) ++j;
    std::string name;
    const size_t end = nameAt(text, j, name);
    if (end == std::string_view::npos) continue;
    const std::string_view rest = text.substr(end);
    if (bang) {
      const bool listing = textx::HasPrefix(rest, "*}") || textx::HasPrefix(rest, "@}") ||
                           textx::HasPrefix(rest, "[@]") || textx::HasPrefix(rest, "[*]");
      if (!listing) out.indirect.push_back(std::move(name));
    } else if (textx::HasPrefix(rest, "@P") ||
               (textx::HasPrefix(rest, "[") && rest.find(']') != std::string_view::npos &&
                textx::HasPrefix(rest.substr(rest.find(']') + 1), "@P"))) {
      // ${NAME@P}, ${NAME[0]@P}
      out.prompt.push_back(std::move(name));
    } else if (textx::HasPrefix(rest, "=") || textx::HasPrefix(rest, ":=")) {
      out.assigned.push_back(std::move(name));
    }
  }
  return out;
}

// What the reads inside a compound command take from the input given to the whole.
constexpr std::string_view kStdin = "<stdin>";

// Bytes that end an unquoted word, or the quoted text around it.
bool endsValue(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case ';':
    case '&':
    case '|':
    case ')':
    case '\'':
    case '"': return true;
    default: return false;
  }
}

// A byte of a literal word that no shell expands or splits further.
bool literalByte(char c) {
  return isNameByte(c) || c == '.' || c == ':' || c == '/' || c == '@' || c == '%' || c == '+' || c == ',' ||
         c == '-' || c == '=';
}

// Reserved words that may stand before a simple command.
bool leadsCommand(std::string_view w) {
  return w == "while" || w == "until" || w == "if" || w == "then" || w == "do" || w == "else" || w == "elif" ||
         w == "!" || w == "time" || w == "{";
}

// The words of the simple command that the byte at `at` belongs to, up to it.
std::vector<std::string_view> commandBefore(std::string_view text, size_t at) {
  size_t start = at;
  while (start > 0) {
    const char c = text[start - 1];
    if (c == ';' || c == '\n' || c == '|' || c == '&' || c == '(' || c == '`' || c == '\'' || c == '"') break;
    --start;
  }
  std::vector<std::string_view> words;
  size_t i = start;
  while (i < at) {
    while (i < at && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t end = i;
    while (end < at && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > i) words.push_back(text.substr(i, end - i));
    i = end;
  }
  // The header of a function whose body begins on the same line: "NAME() {", "function NAME {".
  auto brace = std::find(words.rbegin(), words.rend(), std::string_view("{"));
  if (brace != words.rend()) {
    const auto open = std::prev(brace.base());
    const bool header = open == words.begin() || words.front() == "function" || *std::prev(open) == ")" ||
                        textx::HasSuffix(*std::prev(open), "()");
    if (header) words.erase(words.begin(), std::next(open));
  }
  while (!words.empty() && leadsCommand(words.front())) words.erase(words.begin());
  return words;
}

// Variables whose values the shell itself keeps numbers.
bool shellNumber(std::string_view name) {
  return name == "RANDOM" || name == "SRANDOM" || name == "LINENO" || name == "SECONDS" || name == "BASHPID" ||
         name == "PPID" || name == "UID" || name == "EUID" || name == "OPTIND" || name == "EPOCHSECONDS";
}

}  // namespace

bool plainAssignmentAt(std::string_view text, size_t at) {
  if (at >= text.size()) return false;
  size_t start = at;
  while (start > 0 && isNameByte(text[start - 1])) --start;
  if (start == at || !isNameStart(text[start])) return false;
  if (start > 0 && std::string_view(" \t\n;&|(").find(text[start - 1]) == std::string_view::npos) return false;
  size_t before = start;
  while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
  if (before >= 2 && text.substr(before - 2, 2) == "((") return false;
  int depth = 0;
  size_t close = at;
  for (; close < text.size() && text[close] != '\n'; ++close) {
    if (text[close] == '[') ++depth;
    if (text[close] == ']' && --depth == 0) break;
  }
  if (close >= text.size() || text[close] != ']') return false;
  const std::string_view rest = text.substr(close + 1);
  if (!textx::HasPrefix(rest, "=") && !textx::HasPrefix(rest, "+=")) return false;
  const std::vector<std::string_view> words = commandBefore(text, start);
  return std::all_of(words.begin(), words.end(),
                     [](std::string_view w) { return w.find('=') != std::string_view::npos; });
}

std::vector<ShellScanner::TextSubscriptUse> ShellScanner::TextSubscriptUses() const {
  std::vector<TextSubscriptUse> out;
  std::set<std::string> seen;
  for (const auto& [name, span, at] : subscript_uses_) {
    if (plainAssignmentAt(text_, at)) continue;
    const bool reached =
        arithmetic_names_.count(name) != 0 || split_names_.count(name) != 0 || naming_names_.count(name) != 0;
    const bool key = key_names_.count(name) != 0 || split_key_names_.count(name) != 0;
    if ((!reached && !key) || !seen.insert(name).second) continue;
    out.push_back({name, spanText(span), false, valuesBefore(span)});
    if (!reached) out.back().Key = KeyUseOf(name);
  }
  for (const TextSubscriptUse& u : child_subscript_uses_) {
    if (seen.insert(u.Name).second) out.push_back(u);
  }
  return out;
}

bool ShellScanner::FixedInText(const std::string& name, const std::function<bool(const std::string&)>& given) const {
  std::set<std::string> visiting;
  std::function<bool(const std::string&)> fixed = [&](const std::string& n) {
    if (n == "@" || textx::HasPrefix(n, "<")) return false;
    if (given(n) || shellNumber(n)) return true;
    // A variable met again on the way adds no value of its own.
    if (!visiting.insert(n).second) return true;
    const std::string_view text = text_;
    bool sets = false;
    for (size_t i = text.find(n); i != std::string_view::npos; i = text.find(n, i + 1)) {
      const size_t end = i + n.size();
      if ((i > 0 && isNameByte(text[i - 1])) || (end < text.size() && isNameByte(text[end]))) continue;
      const char before = i > 0 ? text[i - 1] : '\0';
      // $n and ${n...} expand it; ${#n} and ${!n...} are handled where they are assigned from.
      if (before == '$' || before == '{' || before == '!' || before == '#') continue;
      if (textx::HasPrefix(text.substr(end), "++") || textx::HasPrefix(text.substr(end), "--") ||
          (i >= 2 && (text.substr(i - 2, 2) == "++" || text.substr(i - 2, 2) == "--"))) {
        sets = true;  // arithmetic
        continue;
      }
      size_t j = end;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      const bool blanks = j > end;
      size_t eq = npos;
      if (j < text.size() && text[j] == '=' && (j + 1 >= text.size() || text[j + 1] != '=')) {
        eq = j;
      } else if (j + 1 < text.size() && text[j + 1] == '=' && std::string_view("+-*/%&|^").find(text[j]) != npos &&
                 (j + 2 >= text.size() || text[j + 2] != '=')) {
        eq = j + 1;
      }
      const std::vector<std::string_view> words = commandBefore(text, i);
      const std::string_view command = words.empty() ? std::string_view() : words.front();
      // Commands that set the variable from data: unfixed, whatever else the text does.
      if (command == "read" || command == "mapfile" || command == "readarray" || command == "getopts" ||
          command == "coproc" || command == "select" ||
          (command == "printf" && std::find(words.begin(), words.end(), "-v") != words.end())) {
        return false;
      }
      if (command == "for" && words.size() == 1) {
        // for n in WORDS: literal words and an array's keys are fixed.
        size_t k = end;
        while (k < text.size() && text[k] != ';' && text[k] != '\n') ++k;
        std::string_view list = text.substr(end, k - end);
        const size_t in = list.find(" in ");
        if (in == std::string_view::npos) return false;
        list.remove_prefix(in + 4);
        const bool keys = list.find("${!") != std::string_view::npos && list.find("[@]}") != std::string_view::npos;
        for (size_t j = 0; j < list.size(); ++j) {
          const char c = list[j];
          if (literalByte(c) || c == ' ' || c == '\t' || c == '{' || c == '}' || c == '"') continue;
          if (c == '$' && !keys && j + 1 < list.size() && list[j + 1] != '(') {
            // $NAME or ${NAME}: as fixed as NAME.
            std::string m;
            const size_t after = list[j + 1] == '{' ? j + 2 : j + 1;
            const size_t stop = nameAt(list, after, m);
            if (stop == std::string_view::npos || m == "@") return false;
            if (after == j + 2 && (stop >= list.size() || list[stop] != '}')) return false;
            if (!fixed(m)) return false;
            j = after == j + 2 ? stop : stop - 1;
            continue;
          }
          if (c == '$' || c == '`' || c == '*' || c == '?' || c == '[') {
            if (!keys || c == '`' || list.find("$(") != std::string_view::npos) return false;
          }
        }
        sets = true;
        continue;
      }
      if (eq == npos) continue;
      // Blanks around "=", or an assignment inside (( )) or let: arithmetic.
      if (blanks || command == "let" || command.substr(0, 2) == "((" ||
          (words.size() >= 2 && words.front() == "for" && words[1].substr(0, 2) == "((")) {
        sets = true;
        continue;
      }
      size_t v = eq + 1;
      std::string_view value = text.substr(v);
      if (textx::HasPrefix(value, "$((") || textx::HasPrefix(value, "\"$((") || textx::HasPrefix(value, "${#") ||
          textx::HasPrefix(value, "\"${#")) {
        sets = true;
        continue;
      }
      if (!value.empty() && value.front() == '"') value.remove_prefix(1);
      // n=$m, n="${m}": as fixed as m.
      if (!value.empty() && value.front() == '$') {
        std::string m;
        size_t after = value.size() > 1 && value[1] == '{' ? 2 : 1;
        const size_t stop = nameAt(value, after, m);
        if (stop == std::string_view::npos) return false;
        const size_t close = after == 2 ? (stop < value.size() && value[stop] == '}' ? stop + 1 : npos) : stop;
        if (close == npos || (close < value.size() && !endsValue(value[close]))) return false;
        if (!fixed(m)) return false;
        sets = true;
        continue;
      }
      // A value inserted there is as fixed as `given` says values are.
      size_t k = 0;
      while (k < value.size() &&
             (literalByte(value[k]) || (value[k] == kValueMark && given(std::string(1, kValueMark)))))
        ++k;
      if (k < value.size() && !endsValue(value[k])) return false;
      sets = true;
    }
    return sets;
  };
  return fixed(name);
}

std::vector<std::string> expandedNames(std::string_view text) { return expandedNamesByRoad(text).first; }

std::string keysName(std::string_view array) { return "<keys " + std::string(array) + ">"; }

std::pair<std::vector<std::string>, std::vector<std::string>> expandedNamesByRoad(std::string_view text) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (size_t i = text.find('$'); i != std::string_view::npos; i = text.find('$', i + 1)) {
    size_t j = i + 1;
    const bool brace = j < text.size() && text[j] == '{';
    bool bang = false;
    if (brace) {
      ++j;
      if (j < text.size() && text[j] == '#') continue;
      bang = j < text.size() && text[j] == '!';
      if (bang) ++j;
    }
    std::string name;
    const size_t end = nameAt(text, j, name);
    if (end == std::string_view::npos) continue;
    const std::string_view rest = text.substr(end);
    if (bang) {
      // ${!NAME[@]} gives the keys of an array; ${!PREFIX*} the names of variables, no value.
      if (textx::HasPrefix(rest, "[@]") || textx::HasPrefix(rest, "[*]")) {
        out.first.push_back(keysName(name));
        continue;
      }
      if (textx::HasPrefix(rest, "*}") || textx::HasPrefix(rest, "@}")) continue;
    }
    // ${NAME[KEY]...}: an element's value; what the subscript expands selects it and is no
    // part of it (it is evaluated where it stands).
    size_t skip = i;
    if (brace && textx::HasPrefix(rest, "[")) {
      int depth = 0;
      for (size_t k = end; k < text.size(); ++k) {
        if (text[k] == '[') ++depth;
        if (text[k] == ']' && --depth == 0) {
          skip = k;
          break;
        }
      }
    }
    // ${NAME#...}, ${NAME%...}: a piece of the value, cut at a pattern.
    if (brace && !bang && (textx::HasPrefix(rest, "#") || textx::HasPrefix(rest, "%"))) {
      out.second.push_back(std::move(name));
    } else {
      out.first.push_back(std::move(name));
    }
    i = skip;
  }
  return out;
}

std::vector<std::string> ShellScanner::activeNames(std::string_view word, const std::vector<size_t>& quiet) {
  if (quiet.empty()) return expandedNames(word);
  std::string text(word);
  for (size_t at : quiet) {
    if (at < text.size()) text[at] = ' ';
  }
  return expandedNames(text);
}

void ShellScanner::readChild(Frame& f, std::string_view script, const std::string& shell) {
  // The script as the child shell reads it, each value or output a blank; a shell inside it is
  // not read in turn, so each byte is read at most twice.
  std::string text(script);
  std::replace(text.begin(), text.end(), kValueMark, ' ');
  std::replace(text.begin(), text.end(), kOutputMark, ' ');
  ShellScanner child;
  child.children_ = false;
  child.Feed(text);
  child.Finish();
  child.Resolve();
  for (TextSubscriptUse& u : child.TextSubscriptUses()) {
    u.Before = 0;
    child_subscript_uses_.push_back(std::move(u));
  }
  // Keys the child reads again: its environment's variables, or its arguments.
  for (const std::set<std::string>* names : {&child.KeyNames(), &child.SplitKeyNames()}) {
    for (const std::string& n : *names) {
      KeyPlace place = child.KeyUseOf(n);
      place.Before = 0;
      place.Expression = shell + ": " + place.Expression;
      if (n == "@") {
        f.child_key_args = place;
      } else if (isShellName(n)) {
        key_places_.emplace(n, std::move(place));
      }
    }
  }
  for (const std::set<std::string>* names :
       {&child.ArithmeticNames(), &child.SplitArithmeticNames(), &child.NamingNames()}) {
    for (const std::string& n : *names) {
      if (n == "@") {
        f.child_args = shell;
      } else if (n == kStdin) {
        f.child_input = shell;
      } else if (isShellName(n)) {
        child_uses_.emplace_back(n, shell);
      }
    }
  }
}

void ShellScanner::markNames(Frame& f, std::string_view word, size_t end) {
  const std::string_view name = word.substr(0, std::min(end, word.size()));
  const auto values = static_cast<size_t>(std::count(name.begin(), name.end(), kValueMark));
  for (size_t i = 0; i < values && i < f.word_slots.size(); ++i) slots_[f.word_slots[i]].Place.NamesVariable = true;
  for (std::string& n : expandedNames(name)) naming_uses_.insert(std::move(n));
  // A name printed by a command (printf -v "$(echo ...)") cannot be followed.
  if (holdsOutput(name)) unfollowed_name_ = true;
}

void ShellScanner::noteParams(std::string_view text, size_t first_slot) {
  if (text.find("${") == std::string_view::npos) return;
  ParamUses uses = paramUses(text);
  naming_uses_.insert(uses.indirect.begin(), uses.indirect.end());
  prompt_uses_.insert(uses.prompt.begin(), uses.prompt.end());
  if (!uses.assigned.empty()) {
    assignments_.push_back({std::move(uses.assigned), first_slot, slots_.size(), expandedNames(text), true, false});
    assignments_.back().default_value = true;
  }
}

std::string ShellScanner::assignFromInputs(Frame& f) {
  // The command's standard input is a variable of its own, which the names read or mapfile
  // read use; a compound command's input (while ...; done <<EOF) is "<stdin>", which every
  // read uses.
  std::string input;
  if (f.words.CommandEnd() == 0) {
    input = kStdin;
  } else if (!f.words.StdinTargets().empty()) {
    input = "<input " + std::to_string(++inputs_) + ">";
    // What they read cannot always be followed: a file, a terminal.
    assignments_.push_back({f.words.StdinTargets(), 0, 0, {input, std::string(kStdin)}, true, true});
  }
  if (!input.empty()) {
    if (!f.herestrings.empty()) {
      Assignment a{{input}, f.herestrings.front().first_slot, f.herestrings.back().end_slot, {}, true, true};
      for (Input& in : f.herestrings) appendNames(a.uses, std::move(in.uses));
      assignments_.push_back(std::move(a));
    }
    if (f.stage > 0) assignments_.push_back({{input}, f.pipe_first_slot, f.stage_first_slot, {}, true, true});
  }
  if (!f.words.Targets().empty() && f.source_first != npos) {
    assignments_.push_back(
        {f.words.Targets(), f.source_first, f.source_end, std::move(f.source_uses), true, f.source_opaque});
  } else if (f.words.TargetsFromPositional()) {
    // getopts without arguments reads the positional parameters.
    assignments_.push_back({f.words.Targets(), 0, 0, {"@"}, true, false});
  }
  if (f.words.CommandEnd() > 0 && (f.args_first < slots_.size() || !f.arg_uses.empty())) {
    calls_.push_back(
        {std::string(f.words.Command()), std::min(f.args_first, slots_.size()), slots_.size(), std::move(f.arg_uses)});
  }
  return input;
}

void ShellScanner::assignHeredocInput(Frame& f) {
  if (f.heredoc.input.empty()) return;
  assignments_.push_back({{f.heredoc.input}, f.body_first_slot, slots_.size(), std::move(f.body_uses), true, true});
}

void ShellScanner::trace(const std::map<std::string_view, std::vector<size_t>>& by_name,
                         std::vector<std::pair<std::string, std::string>> todo, std::set<std::string>& reached,
                         const std::function<bool(Assignment&, const std::string&)>& visit, bool follow_based) {
  std::vector<char> seen(assignments_.size(), 0);
  while (!todo.empty()) {
    const auto [name, label] = std::move(todo.back());
    todo.pop_back();
    auto it = by_name.find(name);
    if (it == by_name.end()) continue;
    for (size_t i : it->second) {
      if (seen[i] != 0) continue;
      seen[i] = 1;
      Assignment& a = assignments_[i];
      if (!visit(a, label)) continue;
      for (const std::string& use : a.uses) {
        if (!follow_based && std::find(a.based.begin(), a.based.end(), use) != a.based.end()) continue;
        if (reached.insert(use).second) todo.emplace_back(use, label);
      }
    }
  }
}

void ShellScanner::traceLabels(const std::map<std::string_view, std::vector<size_t>>& by_name,
                               const std::vector<std::pair<std::string, std::string>>& roots,
                               const std::function<void(Assignment&, const std::string&)>& visit) {
  std::set<std::string> reached;
  std::vector<std::pair<std::string, std::string>> todo;
  for (const auto& root : roots) {
    if (reached.insert(root.first).second) todo.push_back(root);
  }
  trace(by_name, std::move(todo), reached, [&](Assignment& a, const std::string& label) {
    visit(a, label);
    return true;
  });
}

bool ShellScanner::digitGroup(size_t at) const {
  // BASH_REMATCH[K], K written in digits.
  if (at >= text_.size() || text_[at] != '[') return false;
  size_t end = at + 1;
  while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
  if (end == at + 1 || end >= text_.size() || text_[end] != ']') return false;
  return digitGroupNumber(static_cast<size_t>(std::stoul(text_.substr(at + 1, std::min<size_t>(end - at - 1, 6)))));
}

bool ShellScanner::digitGroupNumber(size_t group) const {
  if (group == 0) return false;
  // Only the matches of the step set it.
  const auto sets =
      static_cast<size_t>(std::count_if(assignments_.begin(), assignments_.end(), [](const Assignment& a) {
        return std::find(a.names.begin(), a.names.end(), "BASH_REMATCH") != a.names.end();
      }));
  if (sets != regexes_.size()) return false;
  // A pattern with fewer groups leaves the element unset: empty, which arithmetic reads as 0.
  return std::all_of(regexes_.begin(), regexes_.end(), [group](const std::optional<std::vector<bool>>& groups) {
    return groups && (groups->size() < group || (*groups)[group - 1]);
  });
}

void ShellScanner::Resolve(const std::set<std::string>& also) {
  // The keys of associative arrays are no arithmetic; BASH_REMATCH[K] of a group of digits
  // yields a number.
  for (const KeyUse& u : key_uses_) {
    const bool associative = u.kind == 'f' || (u.associative && unassociative_.count(u.array) == 0);
    if (!associative) {
      noteArithmeticUse(u.name, u.span);
      continue;
    }
    // Some shells read a key inside arithmetic again, and printf's %d may.
    if (u.kind == 'a' || u.kind == 'f') {
      key_places_.emplace(u.name, KeyPlace{u.array, u.name, spanText(u.span), valuesBefore(u.span), u.kind == 'f'});
    }
    // ${!A[@]} gives the keys written into A.
    if (u.kind == 'w' || u.kind == 'c') assignments_.push_back({{keysName(u.array)}, 0, 0, {u.name}, false, false});
  }
  resolveRegexVariables();
  settleFileTexts();
  for (const auto& [span, at] : rematch_uses_) {
    if (!digitGroup(at)) noteArithmeticUse("BASH_REMATCH", span);
  }
  // n=${BASH_REMATCH[K]} of such a group: n holds digits or nothing.
  for (Assignment& a : assignments_) {
    if (a.rematch_group != 0 && digitGroupNumber(a.rematch_group)) std::erase(a.uses, std::string("BASH_REMATCH"));
  }
  // A function's arguments are its positional parameters.
  for (Call& c : calls_) {
    if (functions_.count(c.name) != 0) {
      assignments_.push_back({{"@"}, c.first_slot, c.end_slot, std::move(c.uses), true, false});
    }
  }
  // ${!A[@]} gives the keys written into A: those of its subscripts that bash evaluates.
  for (const ArraySlot& a : array_slots_) {
    assignments_.push_back({{keysName(a.array)}, a.slot, a.slot + 1, {}, true, false});
  }
  // ${r:=VALUE} assigns VALUE whole; an integer variable evaluates it as arithmetic.
  for (Assignment& a : assignments_) {
    if (a.default_value &&
        std::all_of(a.names.begin(), a.names.end(), [&](const std::string& n) { return integers_.count(n) != 0; })) {
      a.split = false;
    }
  }
  std::map<std::string_view, std::vector<size_t>> by_name;
  for (size_t i = 0; i < assignments_.size(); ++i) {
    for (const std::string& n : assignments_[i].names) by_name[n].push_back(i);
  }
  auto mark = [&](const Assignment& a, auto&& fn) {
    if (a.direct_only) {
      for (size_t s : a.direct) fn(slots_[s].Place);
      return;
    }
    for (size_t s = a.first_slot; s < a.end_slot; ++s) fn(slots_[s].Place);
  };
  // The names as roots of a trace that needs no labels.
  auto roots = [](const std::set<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(names.size());
    for (const std::string& n : names) out.emplace_back(n, std::string());
    return out;
  };

  // The names in programs' own texts whose output a substitution takes: the shell's when that
  // output is read again (in arithmetic, as a name, as a prompt or code, by a child shell).
  while (!conditionals_.empty()) {
    std::set<std::string> read_again(arith_uses_.begin(), arith_uses_.end());
    read_again.insert(integers_.begin(), integers_.end());
    read_again.insert(also.begin(), also.end());
    read_again.insert(split_uses_.begin(), split_uses_.end());
    read_again.insert(naming_uses_.begin(), naming_uses_.end());
    read_again.insert(declared_references_.begin(), declared_references_.end());
    read_again.insert(prompt_uses_.begin(), prompt_uses_.end());
    read_again.insert({"PS1", "PS2", "PS3", "PS4"});
    for (const auto& uses : {&reparsed_uses_, &child_uses_}) {
      for (const auto& u : *uses) read_again.insert(u.first);
    }
    trace(by_name, roots(read_again), read_again, [](Assignment&, const std::string&) { return true; });
    bool more = false;
    for (Conditional& c : conditionals_) {
      if (c.done || read_again.count(c.output) == 0) continue;
      c.done = more = true;
      noteArithmeticUse(c.name.first, c.name.second);
    }
    if (!more) break;
  }

  // Arithmetic: a value assigned whole must be a whole number; once split on its way, it may
  // hold no name.
  arithmetic_names_ = arith_uses_;
  arithmetic_names_.insert(integers_.begin(), integers_.end());
  arithmetic_names_.insert(also.begin(), also.end());
  // The variables whose values reach arithmetic split, each with the variable the arithmetic
  // uses (the label of what it reaches: the variable the author finds in arithmetic).
  std::map<std::string, std::string> split_roots;
  for (const std::string& n : split_uses_) split_roots.emplace(n, n);
  // The keys of an array's elements keep their own rule.
  auto split = [](const std::string& via) {
    return [&via](ShellPlace& p) {
      if (p.Subscript) return;
      if (!p.Arithmetic && !p.SplitArithmetic) p.ArithmeticVia = via;
      p.SplitArithmetic = true;
    };
  };
  // A value assigned whole takes the rule `whole` marks; once split on its way, that of split
  // values, and the trace goes on from the split values' roots.
  auto wholeOrSplit = [&](void (*whole)(ShellPlace&, const std::string&)) {
    return [&, whole](Assignment& a, const std::string& via) {
      if (a.split) {
        mark(a, split(via));
        for (const std::string& use : a.uses) split_roots.emplace(use, via);
        return false;
      }
      mark(a, [&via, whole](ShellPlace& p) { whole(p, via); });
      for (const std::string& use : a.uses) arith_via_.emplace(use, via);
      return true;
    };
  };
  std::vector<std::pair<std::string, std::string>> arithmetic_roots;
  for (const std::string& n : arithmetic_names_) arithmetic_roots.emplace_back(n, n);
  auto whole = wholeOrSplit([](ShellPlace& p, const std::string& via) {
    if (!p.Arithmetic) p.ArithmeticVia = via;
    p.Arithmetic = true;
  });
  // A value assigned whole reads what it expands after a base prefix as digits (n=10#$V).
  trace(
      by_name, std::move(arithmetic_roots), arithmetic_names_,
      [&](Assignment& a, const std::string& via) {
        const bool followed = whole(a, via);
        if (followed) based_uses_.insert(a.based.begin(), a.based.end());
        return followed;
      },
      false);
  // Right after a base prefix a value assigned whole must be digits; split, it is held to
  // the rule of split values. A name also used elsewhere in arithmetic keeps that rule.
  std::vector<std::pair<std::string, std::string>> based_roots;
  for (const std::string& n : based_uses_) {
    if (arithmetic_names_.count(n) == 0 && based_names_.insert(n).second) based_roots.emplace_back(n, n);
  }
  trace(by_name, std::move(based_roots), based_names_, wholeOrSplit([](ShellPlace& p, const std::string& via) {
          if (p.Arithmetic) return;
          if (!p.Based) p.ArithmeticVia = via;
          p.Based = true;
        }));
  for (const std::string& n : arithmetic_names_) {
    split_roots.erase(n);
    based_names_.erase(n);
  }
  for (const std::string& n : based_names_) split_roots.erase(n);
  std::vector<std::pair<std::string, std::string>> labeled_split(split_roots.begin(), split_roots.end());
  for (const auto& [name, via] : labeled_split) {
    split_names_.insert(name);
    arith_via_.emplace(name, via);
  }
  trace(by_name, std::move(labeled_split), split_names_, [&](Assignment& a, const std::string& via) {
    mark(a, split(via));
    for (const std::string& use : a.uses) arith_via_.emplace(use, via);
    return true;
  });

  // Keys of associative arrays read again inside arithmetic: a value assigned whole must be a
  // plain key; split on its way, each piece must.
  std::vector<std::pair<std::string, std::string>> key_roots;
  for (const auto& [name, place] : key_places_) {
    if (key_names_.insert(name).second) key_roots.emplace_back(name, name);
  }
  std::map<std::string, std::string> key_split_roots;
  auto keySplit = [](const std::string& via) {
    return [&via](ShellPlace& p) {
      if (!p.Key && !p.SplitKey) p.KeyVia = via;
      p.SplitKey = true;
    };
  };
  trace(by_name, std::move(key_roots), key_names_, [&](Assignment& a, const std::string& via) {
    if (a.split) {
      mark(a, keySplit(via));
      for (const std::string& use : a.uses) key_split_roots.emplace(use, via);
      return false;
    }
    mark(a, [&via](ShellPlace& p) {
      if (!p.Key) p.KeyVia = via;
      p.Key = true;
    });
    for (const std::string& use : a.uses) key_via_.emplace(use, via);
    return true;
  });
  for (const std::string& n : key_names_) key_split_roots.erase(n);
  std::vector<std::pair<std::string, std::string>> labeled_key_split(key_split_roots.begin(), key_split_roots.end());
  for (const auto& [name, via] : labeled_key_split) {
    split_key_names_.insert(name);
    key_via_.emplace(name, via);
  }
  trace(by_name, std::move(labeled_key_split), split_key_names_, [&](Assignment& a, const std::string& via) {
    mark(a, keySplit(via));
    for (const std::string& use : a.uses) key_via_.emplace(use, via);
    return true;
  });

  // Names: a value that a variable's name is taken from, outside a subscript.
  naming_names_ = naming_uses_;
  const std::string declared = "declared reference";
  std::vector<std::pair<std::string, std::string>> naming_roots = roots(naming_names_);
  for (const std::string& n : declared_references_) {
    if (naming_names_.insert(n).second) naming_roots.emplace_back(n, declared);
  }
  // A subscript in a name is one bash evaluates.
  trace(by_name, std::move(naming_roots), naming_names_, [&](Assignment& a, const std::string& label) {
    for (size_t s = a.first_slot; s < a.end_slot; ++s) {
      if (!slots_[s].Place.Subscript) {
        slots_[s].Place.NamesVariable = true;
      } else {
        // Where the name is used is not followed: only a declaration outside every block,
        // before the value, is surely in effect there.
        const auto top = top_declarations_.find(slot_arrays_[s]);
        array_slots_.push_back({s, slot_arrays_[s], top != top_declarations_.end() && top->second <= s});
      }
    }
    if (a.opaque) unfollowed_name_ = true;
    // The value a reference is declared with names its target; the target's value is no name.
    return !(a.reference && label == declared);
  });
  // The subscript of an array that no declaration -A in effect there makes associative is
  // arithmetic, and so is that of an array the step also unsets or declares without -A.
  for (const ArraySlot& a : array_slots_) {
    if (!a.associative || unassociative_.count(a.array) != 0) slots_[a.slot].Place.Arithmetic = true;
  }

  // Prompts: PS1 to PS4 and ${NAME@P} expand their values again, $( ) included.
  prompt_names_ = prompt_uses_;
  prompt_names_.insert({"PS1", "PS2", "PS3", "PS4"});
  trace(by_name, roots(prompt_names_), prompt_names_, [&](Assignment& a, const std::string&) {
    mark(a, [](ShellPlace& p) {
      if (p.Reparsed.empty()) p.Reparsed = "prompt expansion";
    });
    return true;
  });

  // A file the step writes and then runs as a script: what was written into it is code.
  for (const auto& [path, runner] : script_runs_) {
    auto it = written_.find(scriptKey(path));
    if (it == written_.end()) continue;
    const std::string label = runner == path ? "the script " + path : runner + " running " + path;
    for (const Written& w : it->second) {
      nameReader(w.first_slot, w.end_slot, &ShellPlace::Reparsed, label);
      for (const std::string& n : w.uses) reparsed_uses_.emplace_back(n, label);
    }
  }
  // Values that reach text parsed again through variables and command substitutions, and
  // values that a child shell evaluates in arithmetic or as names through its environment.
  traceLabels(by_name, reparsed_uses_, [&](Assignment& a, const std::string& label) {
    nameReader(a.first_slot, a.end_slot, &ShellPlace::Reparsed, label);
  });
  traceLabels(by_name, child_uses_, [&](Assignment& a, const std::string& label) {
    nameReader(a.first_slot, a.end_slot, &ShellPlace::ChildReads, label);
  });
}

void ShellScanner::openBlock(char kind) {
  const bool function = function_definition_ == 2;
  function_definition_ = 0;
  blocks_.push_back({++segments_, function, kind});
  if (function) function_depths_.push_back(blocks_.size());
  frames_.front().and_or = false;
}

void ShellScanner::closeBlock(char kind) {
  // A close that does not match the innermost block is left alone: what follows then counts
  // as inside it, where fewer declarations are in effect.
  if (blocks_.empty() || blocks_.back().kind != kind) return;
  if (blocks_.back().function) function_depths_.pop_back();
  // What the programs inside print goes where the compound command's output goes.
  std::vector<SpanName> pending = std::move(blocks_.back().pending);
  blocks_.pop_back();
  std::vector<SpanName>& to = frames_.front().pipe_names;
  to.insert(to.end(), std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
}

void ShellScanner::nextSegment() {
  if (!blocks_.empty()) blocks_.back().segment = ++segments_;
  frames_.front().and_or = false;
}

void ShellScanner::commitDeclarations(Frame& f, bool surely) {
  if (surely) {
    for (const auto& [name, local] : f.declared_associative) {
      if (blocks_.empty()) {
        // A "local" outside every function declares nothing.
        if (!local) top_declarations_.emplace(name, slots_.size());
      } else if (!local || !function_depths_.empty()) {
        scoped_declarations_[name].push_back({blocks_.size(), blocks_.back().segment});
      }
    }
  }
  f.declared_associative.clear();
}

bool ShellScanner::declaredAssociative(const std::string& array) {
  if (array.empty()) return false;
  if (top_declarations_.count(array) != 0) return true;
  auto it = scoped_declarations_.find(array);
  if (it == scoped_declarations_.end()) return false;
  // A declaration whose segment has ended is out of effect for good; the live ones lie on the
  // blocks open now, the later the deeper, so each is dropped once.
  std::vector<ScopedDeclaration>& live = it->second;
  while (!live.empty() &&
         (live.back().depth > blocks_.size() || blocks_[live.back().depth - 1].segment != live.back().segment)) {
    live.pop_back();
  }
  // Inside a function body only what that body declared counts.
  const size_t boundary = function_depths_.empty() ? 0 : function_depths_.back();
  return !live.empty() && live.back().depth >= boundary;
}

void ShellScanner::appendNames(std::vector<std::string>& to, std::vector<std::string> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace vantor::workflow
