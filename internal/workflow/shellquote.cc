#include "internal/workflow/shellquote.h"

#include <algorithm>
#include <map>
#include <optional>

#include "internal/textx/format.h"

namespace vantor::workflow {

const errs::Error ErrNotWholeNumber = errs::New("value is not a whole number");
const errs::Error ErrLeadingZero =
    errs::Errorf("%w: it is written with a leading zero, which bash reads as an octal number", ErrNotWholeNumber);
const errs::Error ErrNotDigits =
    errs::Errorf("%w: after a base prefix such as 10# it may hold only digits", ErrNotWholeNumber);
const errs::Error ErrAfterDollar = errs::New("value would name a shell variable");
const errs::Error ErrSubscriptValue =
    errs::New("a value inside a subscript may hold only letters, digits and _ . : / @ % + , -");
const errs::Error ErrAnsiEscape =
    errs::New("a value cannot stand inside a $'...' string that holds an escape, which bash decodes and dash does not");

namespace {

// The last component of a path as written.
std::string baseOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool safeByte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_':
    case '@':
    case '%':
    case '+':
    case '=':
    case ':':
    case ',':
    case '.':
    case '/':
    case '-': return true;
    default: return false;
  }
}

// Each byte of `special` preceded by a backslash.
std::string backslashEach(std::string_view s, std::string_view special) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The text for inside single quotes: a quote is closed, escaped and reopened.
std::string insideSingleQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out;
}

std::string singleQuoted(std::string_view s) { return "'" + insideSingleQuotes(s) + "'"; }

bool endsWord(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case ';':
    case '&':
    case '|':
    case '<':
    case '>':
    case '(':
    case ')': return true;
    default: return false;
  }
}

}  // namespace

std::string scriptKey(std::string_view path) {
  while (textx::HasPrefix(path, "./")) path.remove_prefix(2);
  return std::string(path);
}

bool isShellSafeWord(std::string_view value) { return std::all_of(value.begin(), value.end(), safeByte); }

bool isWholeNumber(std::string_view value) {
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) value.remove_prefix(1);
  // A leading zero makes bash read the digits as octal (010 is 8, 09 an error).
  if (value.size() > 1 && value.front() == '0') return false;
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

errs::Error wholeNumberError(std::string_view value) {
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) value.remove_prefix(1);
  const bool digits =
      !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits && value.size() > 1 && value.front() == '0' ? ErrLeadingZero : ErrNotWholeNumber;
}

bool isDigits(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// text[0, end) ends in a base prefix of arithmetic: decimal digits and "#" ("10#"), not part
// of a longer name.
bool basePrefixBefore(std::string_view text, size_t end) {
  if (end < 2 || end > text.size() || text[end - 1] != '#') return false;
  size_t digits = end - 1;
  while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
  if (digits == end - 1) return false;
  return digits == 0 || !isNameByte(text[digits - 1]);
}

// The groups of a pattern after =~ as written, each true when it matches only digits (its
// bytes are digits, bracket expressions of digits or [:digit:], quantifiers, "|" and groups of
// the same); nullopt when the text cannot be read as a fixed pattern (quotes, expansions,
// inserted values).
std::optional<std::vector<bool>> digitGroups(std::string_view re) {
  std::vector<bool> groups;
  std::vector<size_t> open;
  auto spoil = [&] {
    for (size_t g : open) groups[g] = false;
  };
  for (size_t i = 0; i < re.size(); ++i) {
    const char c = re[i];
    if (c == '\'') return std::nullopt;
    if (c == '"' || c == '`' || c == ShellScanner::kValueMark || c == '\x02') return std::nullopt;
    if (c == '$' && i + 1 < re.size() && re[i + 1] != ')' && re[i + 1] != '|') return std::nullopt;
    if (c == '\\') {
      ++i;
      spoil();
      continue;
    }
    if (c == '[') {
      // A bracket expression up to its "]" (one right after "[" or "[^" is a member).
      size_t j = i + 1;
      const bool negated = j < re.size() && re[j] == '^';
      if (negated) ++j;
      if (j < re.size() && re[j] == ']') ++j;
      bool digits = !negated;
      for (; j < re.size() && re[j] != ']'; ++j) {
        if (re.substr(j, 9) == "[:digit:]") {
          j += 8;
        } else if (re[j] == '[') {
          digits = false;
          const size_t close = re.find(":]", j);
          if (close == std::string_view::npos) return std::nullopt;
          j = close + 1;
        } else if (!((re[j] >= '0' && re[j] <= '9') || re[j] == '-')) {
          digits = false;
        }
      }
      if (j >= re.size()) return std::nullopt;
      if (!digits) spoil();
      i = j;
      continue;
    }
    if (c == '(') {
      open.push_back(groups.size());
      groups.push_back(true);
    } else if (c == ')') {
      if (!open.empty()) open.pop_back();
    } else if (!((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '?' || c == '{' || c == '}' || c == ',' ||
                 c == '|')) {
      spoil();
    }
  }
  return groups;
}

// K when a value as written is exactly ${BASH_REMATCH[K]}, in double quotes or not; else 0.
size_t rematchGroup(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  constexpr std::string_view kOpen = "${BASH_REMATCH[";
  if (!textx::HasPrefix(value, kOpen) || !textx::HasSuffix(value, "]}")) return 0;
  const std::string_view digits = value.substr(kOpen.size(), value.size() - kOpen.size() - 2);
  if (digits.empty() || digits.size() > 6 || !isDigits(digits)) return 0;
  return static_cast<size_t>(std::stoul(std::string(digits)));
}

}  // namespace

std::vector<std::string> basedNames(std::string_view text, bool bare_names) {
  std::vector<std::string> based, elsewhere;
  for (size_t i = text.find('$'); i != std::string_view::npos; i = text.find('$', i + 1)) {
    const bool brace = i + 1 < text.size() && text[i + 1] == '{';
    size_t end = i + (brace ? 2 : 1);
    const size_t start = end;
    while (end < text.size() && isNameByte(text[end])) ++end;
    if (start == end || !isNameStart(text[start])) continue;
    // ${V:-0}, ${V#x} and the like are no bare digits.
    const bool whole = !brace || (end < text.size() && text[end] == '}');
    std::string name(text.substr(start, end - start));
    (whole && basePrefixBefore(text, i) ? based : elsewhere).push_back(std::move(name));
  }
  // Text evaluated as arithmetic itself reads a name written without "$" too.
  if (bare_names) {
    const std::vector<std::string> all = namesIn(text);
    for (const std::string& n : based) {
      const auto expanded = std::count(based.begin(), based.end(), n) + std::count(elsewhere.begin(), elsewhere.end(), n);
      if (std::count(all.begin(), all.end(), n) > expanded) elsewhere.push_back(n);
    }
  }
  std::erase_if(based, [&](const std::string& n) {
    return std::find(elsewhere.begin(), elsewhere.end(), n) != elsewhere.end();
  });
  return based;
}

bool isSubscriptKey(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c != '=' && safeByte(c); });
}

bool holdsSubscriptExpansion(std::string_view value) { return !SubscriptWithExpansion(value).empty(); }

std::vector<std::string> namesIn(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    if (!isNameByte(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && isNameByte(text[end])) ++end;
    // ${#NAME} is a length: the value of NAME is not evaluated.
    const bool length = i >= 2 && text[i - 1] == '#' && text[i - 2] == '{';
    if (isNameStart(text[i]) && !length) out.emplace_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

ShellPlace ShellScanner::Where() const {
  ShellPlace p;
  p.AfterDollar = dollar_ || dollar_blank_ || param_name_;
  p.Arithmetic = brace_colon_ || (param_arith_ > 0 && param_open_ == '{') || insideArithFrame();
  p.Subscript = subscripts_ > 0 || (param_arith_ > 0 && param_open_ == '[');
  // 10#VALUE: bash reads the bytes after the prefix as the number's digits.
  if (p.Arithmetic && !brace_colon_ && param_arith_ == 0 && basePrefixBefore(text_, text_.size())) {
    p.Arithmetic = false;
    p.Based = true;
  }
  for (auto it = frames_.rbegin(); it != frames_.rend() && it->kind == Kind::kSingle; ++it) {
    if (it->ansi) p.Reparsed = "$'...'";
  }
  return p;
}

bool ShellScanner::insideArithFrame() const {
  // Quotes inside arithmetic do not stop its evaluation; a command substitution starts a
  // command of its own.
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->kind == Kind::kArith) return true;
    if (it->kind != Kind::kDouble && it->kind != Kind::kSingle) return false;
  }
  return false;
}

bool ShellScanner::inArithmetic() const { return param_arith_ > 0 || subscripts_ > 0 || insideArithFrame(); }

void ShellScanner::openParamArith(char open) {
  param_arith_ = 1;
  param_open_ = open;
}

ShellScanner::Frame* ShellScanner::commandFrame() {
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    switch (it->kind) {
      case Kind::kDouble:
      case Kind::kSingle: continue;
      case Kind::kTop:
      case Kind::kCommandSub:
      case Kind::kBackquote: return &*it;
      default: return nullptr;
    }
  }
  return nullptr;
}

ShellScanner::Fill* ShellScanner::fill() {
  if (top().kind == Kind::kHeredoc) return &top().fill;
  Frame* f = commandFrame();
  return f != nullptr ? &f->fill : nullptr;
}

void ShellScanner::noteExpansion(size_t slot) {
  if (subscript_expansion_ == npos) subscript_expansion_ = slot;
}

// An expansion of the text inside a subscript of the word: the first value that forms part of
// that subscript, its name included, is refused; a subscript of the text alone is the text's own.
void ShellScanner::fillExpansion(const Fill& fl) {
  const size_t start = fl.reader.NameStart();
  for (const Fill::Value& v : fl.values) {
    if (v.end > start) {
      noteExpansion(v.slot);
      return;
    }
  }
}

void ShellScanner::fillText(char c) {
  Fill* fl = fill();
  if (fl != nullptr && fl->reader.Feed(c)) fillExpansion(*fl);
}

void ShellScanner::fillValue(size_t slot, std::string_view value) {
  Fill* fl = fill();
  if (fl == nullptr || value.empty()) return;
  const size_t begin = fl->reader.Fed();
  fl->values.push_back({begin, begin + value.size(), slot});
  // An expansion of the value inside a subscript: the value is refused.
  for (char c : value) {
    if (fl->reader.Feed(c)) noteExpansion(slot);
  }
}

void ShellScanner::startWord(Frame& f) {
  if (f.in_word) return;
  f.in_word = true;
  if (f.words.size() == 0 && f.span == npos) f.span = openSpan(text_.empty() ? 0 : text_.size() - 1);
  f.word_text_start = text_.empty() ? 0 : text_.size() - 1;
  f.word_first_slot = slots_.size();
  f.pipe_pending = false;
}

void ShellScanner::wordByte(char c) {
  if (Frame* f = commandFrame()) {
    startWord(*f);
    if (c == '$' && top().kind == Kind::kSingle) f->quiet_dollars.push_back(f->word.size());
    f->word += c;
    fillText(c);
  }
}

void ShellScanner::endWord(Frame& f) {
  if (!f.in_word) return;
  f.in_word = false;
  f.fill = Fill{};
  std::string word = std::move(f.word);
  f.word.clear();
  // What the word expands, its substitutions' outputs included, is what a substitution around
  // it may print.
  std::vector<std::string> outputs = std::move(f.word_outputs);
  f.word_outputs.clear();
  const std::vector<size_t> quiet = std::exchange(f.quiet_dollars, {});
  const bool quoted = std::exchange(f.word_quoted, false);
  // Names in quoted subscripts: shell arithmetic unless the word is an argument whose text
  // may be another program's.
  std::vector<std::string> quoted_names = std::exchange(f.quoted_names, {});
  // Names expanded in subscripts the word writes: arithmetic unless the word turns out to be
  // plain text for a program.
  std::vector<KeyUse> subscript_names = std::exchange(f.subscript_names, {});
  auto commitQuoted = [&] {
    for (const std::string& n : quoted_names) noteArithmeticUse(n, f.span);
    endKeyUses(f, std::exchange(subscript_names, {}), false);
  };
  // The pattern after =~, as written.
  if (f.regex) {
    const size_t end = finishing_ ? text_.size() : text_.size() - 1;
    const size_t start = std::min(f.word_text_start, end);
    const std::string_view pattern = std::string_view(text_).substr(start, end - start);
    // $re or ${re}: the texts the step assigns re, resolved once the whole step is read.
    std::string_view held = pattern.substr(std::min<size_t>(1, pattern.size()));
    if (textx::HasPrefix(held, "{") && textx::HasSuffix(held, "}")) held = held.substr(1, held.size() - 2);
    if (textx::HasPrefix(pattern, "$") && isShellName(held)) {
      regex_variables_.push_back({std::string(held), regexes_.size(), start});
      regexes_.emplace_back(std::nullopt);
    } else {
      regexes_.push_back(digitGroups(pattern));
    }
  }
  f.regex = false;
  f.regex_parens = 0;
  if (f.kind == Kind::kCommandSub || f.kind == Kind::kBackquote) {
    appendNames(f.output_uses, expandedNames(word));
    f.output_uses.insert(f.output_uses.end(), outputs.begin(), outputs.end());
  }
  auto usesOf = [&outputs](std::string_view text) {
    std::vector<std::string> uses = expandedNames(text);
    uses.insert(uses.end(), outputs.begin(), outputs.end());
    return uses;
  };
  noteParams(word, f.word_first_slot);
  // The words inside a compound assignment are its value.
  if (f.compound_assignment != npos) {
    Assignment& a = assignments_[f.compound_assignment];
    a.end_slot = slots_.size();
    a.direct_only = false;
    appendNames(a.uses, usesOf(word));
    if (holdsOutput(word)) a.opaque = true;
    f.word_slots.clear();
    commitQuoted();
    return;
  }
  // The target of a redirection is no word of the command; a here-string is its standard input.
  if (const int redirect = std::exchange(f.redirect, 0); redirect != 0) {
    const bool descriptor = !word.empty() && std::all_of(word.begin(), word.end(),
                                                         [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
    if (redirect == 1 && !descriptor && word != "/dev/null" && word != "/dev/stdout" && word != "/dev/stderr") {
      f.writes_file = true;
      if (f.stdout_redirect) f.stdout_to_file = true;
      f.write_targets.push_back(word);
      // exec N> FILE: what later commands print to a descriptor of their own may go there.
      if (f.words.Command() == "exec") exec_files_.push_back(word);
    }
    if (redirect == 1 && descriptor && word != "1" && word != "2" && word != "-") {
      for (const std::string& file : exec_files_) {
        f.writes_file = true;
        f.write_targets.push_back(file);
      }
    }
    // >&"${COPROC[1]}": what the command prints goes to the coproc's shell.
    if (redirect == 1 && !coproc_shell_.empty() && word.find("COPROC") != std::string::npos) {
      f.write_targets.emplace_back(kCoprocTarget);
    }
    // A here-string, or an input read from a process substitution, is text the command reads.
    if (redirect == 2 || (redirect == 3 && holdsOutput(word))) {
      f.herestrings.push_back({f.word_first_slot, slots_.size(), usesOf(word)});
    }
    f.word_slots.clear();
    commitQuoted();
    return;
  }
  if (caseWord(f, quoted ? std::string() : word)) {
    f.word_slots.clear();
    commitQuoted();
    return;
  }
  // The reserved words that open, divide and close compound commands in the step's own shell.
  // "function NAME {": the body's commands begin after the brace.
  if (!quoted && word == "{" && (f.kind != Kind::kTop || function_definition_ == 2) && f.words.size() == 2 &&
      f.words.Command() == "function") {
    f.words.Clear();
  }
  if (f.kind == Kind::kTop && !quoted && f.words.size() == 0) {
    if (word == "if") {
      openBlock('i');
    } else if (word == "while" || word == "until" || word == "for" || word == "select") {
      openBlock('l');
    } else if (word == "{") {
      openBlock('{');
    } else if (word == "then" || word == "else" || word == "elif" || word == "do") {
      nextSegment();
    } else if (word == "fi") {
      closeBlock('i');
    } else if (word == "done") {
      closeBlock('l');
    } else if (word == "}") {
      closeBlock('{');
    } else if (word == "coproc") {
      f.coproc = true;
    }
  }
  // What the words before make of this one, before it joins them.
  const bool arithmetic = f.words.ArithmeticValues();
  const bool arithmetic_word = f.words.ArithmeticWord();
  const bool operator_word = isArithmeticOperator(word) && f.words.InDoubleBrackets();
  const bool assigns = f.words.AssignmentPosition() && isAssignmentWord(word);
  const bool integers = f.words.DeclaresIntegers() && !word.empty() && word[0] != '-';
  const bool references = f.words.DeclaresReferences() && !word.empty() && word[0] != '-';
  // Only a declaration in the step's own shell makes an array associative there; one that
  // unsets or declares the name again may leave it indexed.
  const bool associative = f.kind == Kind::kTop && f.words.DeclaresAssociative() && !word.empty() && word[0] != '-';
  const bool unassociative = f.words.MayUnmakeAssociative() && !word.empty() && word[0] != '-' &&
                             !(f.words.Command() == "unset" && word.find('[') != std::string::npos);
  const bool tested_name = f.words.TestedName() && f.words.InDoubleBrackets();
  const bool matches = word == "=~" && f.words.InDoubleBrackets();
  // What parses the word again as code, and what reads a process substitution in it as a script.
  const std::string parser = f.words.ArgParser(word);
  const std::string file_parser = holdsOutput(word) ? f.words.ScriptFileParser(word) : std::string();
  const std::string script_parser = holdsOutput(word) ? std::string() : f.words.ScriptFileParser(word);
  const std::string child = children_ ? f.words.ShellScript(word) : std::string();
  const bool child_argument = !f.child_args.empty() && f.words.ShellScriptArgument();
  const WordRole role = f.words.Role(word);
  // An argument of the command as text: no name, no arithmetic, no shell's script or operand.
  const bool text_argument = f.words.CommandEnd() > 0 && role == WordRole::kOther && !assigns && !arithmetic &&
                             !arithmetic_word && !operator_word && !tested_name && !f.words.InDoubleBrackets() &&
                             child.empty() && !child_argument && (parser.empty() || readsOwnProgram(parser));
  // An argument that echo or printf prints as it is.
  const bool printed =
      text_argument && parser.empty() && (f.words.Command() == "echo" || f.words.Command() == "printf");
  if (!f.words.Add(word)) {
    f.word_slots.clear();
    commitQuoted();
    // A reserved word passed over: the command begins with the next word.
    if (f.words.size() == 0) f.span = npos;
    return;
  }
  if (text_argument && !quoted_names.empty()) {
    // Text that echo or printf prints is its own, and so is the program text of a program
    // that runs no shell while that text starts no process: the shell evaluates it only where
    // the program's output comes back to it.
    f.argument_names.push_back({std::move(quoted_names),
                                printed || (!parser.empty() && isTextProgram(parser) && !startsProcess(parser, word))});
    endKeyUses(f, std::exchange(subscript_names, {}), printed, printed && f.words.Command() == "printf" && f.words.PrintfEvaluates());
  } else if (text_argument) {
    endKeyUses(f, std::exchange(subscript_names, {}), printed, printed && f.words.Command() == "printf" && f.words.PrintfEvaluates());
  } else {
    commitQuoted();
  }
  if (f.words.CommandEnd() > 0) appendNames(f.command_uses, usesOf(word));
  // A script the command runs: a shell's or source's operand, or the command word itself.
  if (!holdsOutput(word)) {
    if (!script_parser.empty() && f.words.CommandEnd() > 0) {
      script_runs_.emplace_back(word, script_parser);
    } else if (f.words.size() == 1 && f.words.CommandEnd() == 1 && f.words.Command().find('/') != std::string::npos) {
      script_runs_.emplace_back(std::string(f.words.Command()), std::string(f.words.Command()));
    }
  }
  if (f.words.Command() == "tee" && f.words.size() > 1 && !word.empty() && word[0] != '-') {
    f.write_targets.push_back(word);
  }
  // The arguments of a program whose own text may start a process may be run.
  if (!f.process_program.empty() && parser.empty()) {
    nameReader(f.word_first_slot, slots_.size(), &ShellPlace::Reparsed, f.process_program);
    for (std::string& n : activeNames(word, quiet)) reparsed_uses_.emplace_back(std::move(n), f.process_program);
    for (const std::string& o : outputs) reparsed_uses_.emplace_back(o, f.process_program);
  }
  if (!parser.empty() && isTextProgram(parser) && !word.empty() && word[0] != '-' && startsProcess(parser, word)) {
    f.process_program = parser + ", whose program may start a process with its arguments";
  }
  // The variables and outputs the shell expands into text that is parsed again carry code
  // there: so do the values that reach them.
  if (!parser.empty()) {
    for (std::string& n : activeNames(word, quiet)) reparsed_uses_.emplace_back(std::move(n), parser);
    for (const std::string& o : outputs) reparsed_uses_.emplace_back(o, parser);
  }
  for (const std::string& o : outputs) {
    if (!file_parser.empty() && textx::HasPrefix(o, kFilePrefix)) reparsed_uses_.emplace_back(o, file_parser);
  }
  if (!child.empty()) readChild(f, word, child);
  if (child_argument && f.child_key_args) {
    // The child reads its arguments as keys: the values in this one must be plain keys.
    for (size_t s = f.word_first_slot; s < slots_.size(); ++s) {
      slots_[s].Place.Key = true;
      slots_[s].Place.KeyVia = kChildArguments;
    }
    key_places_.emplace(kChildArguments, *f.child_key_args);
    for (std::string& n : activeNames(word, quiet)) key_places_.emplace(std::move(n), *f.child_key_args);
  }
  if (child_argument) {
    nameReader(f.word_first_slot, slots_.size(), &ShellPlace::ChildReads, f.child_args);
    for (std::string& n : activeNames(word, quiet)) child_uses_.emplace_back(std::move(n), f.child_args);
    for (const std::string& o : outputs) child_uses_.emplace_back(o, f.child_args);
  }
  // [[ -v NAME ]]: the name's subscript is arithmetic; a variable expanded in the name names one.
  if (tested_name) {
    const std::string_view name = std::string_view(word).substr(0, word.find('['));
    for (std::string& n : expandedNames(name)) naming_uses_.insert(std::move(n));
    if (holdsOutput(name)) unfollowed_name_ = true;
  }
  // [[ X =~ RE ]] sets BASH_REMATCH from pieces of X.
  if (matches) {
    std::vector<std::string> uses = expandedNames(f.last_word);
    uses.insert(uses.end(), f.last_word_outputs.begin(), f.last_word_outputs.end());
    assignments_.push_back({{"BASH_REMATCH"},
                            f.last_word_first_slot,
                            f.last_word_end_slot,
                            std::move(uses),
                            true,
                            holdsOutput(f.last_word)});
    f.regex = true;
  }
  // A "local" outside every function declares nothing.
  const bool declared_here = associative && (f.words.Command() != "local" || !function_depths_.empty());
  if (associative || unassociative) {
    std::string name = word.substr(0, std::min(word.find('['), word.find('=')));
    if (associative) f.declared_associative.emplace_back(name, f.words.Command() == "local");
    if (unassociative) unassociative_.insert(std::move(name));
  }
  if (f.words.size() == 2 && f.words.Command() == "function") {
    functions_.insert(word);
    if (f.kind == Kind::kTop) function_definition_ = 2;
  }
  if (f.words.size() == f.words.CommandEnd()) {
    f.args_first = slots_.size();
  } else if (f.words.CommandEnd() > 0) {
    appendNames(f.arg_uses, usesOf(word));
  }
  switch (role) {
    case WordRole::kName: {
      const size_t open = word.find('[');
      markNames(f, word, open);
      realSubscript(f, word, open, std::string_view(word).substr(0, open));
      break;
    }
    case WordRole::kNamePart: {
      size_t end = std::min(word.find('['), word.find('='));
      if (end != std::string::npos && word[end] == '[')
        realSubscript(f, word, end, std::string_view(word).substr(0, end), declared_here);
      if (end != std::string::npos && end > 0 && word[end - 1] == '+') --end;
      markNames(f, word, end);
      // declare -n NAME: NAME's value is the name of the variable it refers to.
      if (references) {
        declared_references_.emplace(word.substr(0, end));
        // declare -n NAME=TARGET: each name reads and sets the other's value.
        const size_t eq = word.find('=');
        const std::string_view target =
            eq == std::string::npos ? std::string_view() : std::string_view(word).substr(eq + 1);
        if (!target.empty() && std::all_of(target.begin(), target.end(), isNameByte)) {
          const std::string name = word.substr(0, end);
          assignments_.push_back({{name}, slots_.size(), slots_.size(), {std::string(target)}, false, false, true});
          assignments_.push_back({{std::string(target)}, slots_.size(), slots_.size(), {name}, false, false, true});
        }
      }
      break;
    }
    case WordRole::kSource:
      if (f.source_first == npos) f.source_first = f.word_first_slot;
      f.source_end = slots_.size();
      appendNames(f.source_uses, usesOf(word));
      if (holdsOutput(word)) f.source_opaque = true;
      break;
    default: break;
  }
  // [[ X -eq Y ]]: the word before the operator is arithmetic too. The output of a
  // substitution in an arithmetic word is evaluated with it.
  if (operator_word) {
    for (size_t s : f.last_word_slots) slots_[s].Place.Arithmetic = true;
    for (const std::string& n : namesIn(outsideKeys(f.last_word))) noteArithmeticUse(n, f.span);
    for (const std::string& o : f.last_word_outputs) noteArithmeticUse(o, f.span);
  }
  if (arithmetic) {
    // let "c = 10#$V + 5", declare -i n=10#$V: digits suffice after the base prefix.
    const std::vector<std::string> based = basedNames(word, true);
    for (const std::string& n : namesIn(outsideKeys(word))) {
      if (std::find(based.begin(), based.end(), n) == based.end()) {
        noteArithmeticUse(n, f.span);
      } else if (based_uses_.insert(n).second) {
        arith_span_of_.emplace(n, f.span);
      }
    }
    // let r=$1, let "r=$*": the positional parameters' values are evaluated.
    for (const std::string& n : expandedNames(word)) {
      if (n == "@") noteArithmeticUse(n, f.span);
    }
  }
  if (arithmetic_word) {
    for (const std::string& o : outputs) noteArithmeticUse(o, f.span);
  }
  if (assigns) {
    const std::string_view name = assignedName(word);
    const std::string_view value = assignedValue(word);
    // An element of an array: arrays are read in pieces.
    const bool element = word.size() > name.size() && word[name.size()] == '[';
    if (element) {
      realSubscript(f, word, name.size(), name, declared_here);
      // The key written is one of those ${!NAME[@]} gives.
      const size_t close = word.find(']', name.size());
      const std::string_view key =
          std::string_view(word).substr(name.size() + 1, std::min(close, word.size()) - name.size() - 1);
      std::vector<std::string> key_uses = expandedNames(key);
      if (holdsOutput(key)) key_uses.emplace_back("<output>");
      if (!key_uses.empty()) {
        assignments_.push_back({{keysName(name)}, slots_.size(), slots_.size(), std::move(key_uses), true, false});
      }
    }
    // A piece cut from a value at a pattern (${V##*.}) reaches arithmetic as a split value does.
    auto [whole_uses, piece_uses] = expandedNamesByRoad(value);
    whole_uses.insert(whole_uses.end(), outputs.begin(), outputs.end());
    assignments_.push_back(
        {{std::string(name)}, f.word_first_slot, slots_.size(), std::move(whole_uses), element, holdsOutput(value)});
    assignments_.back().direct_only = true;
    assignments_.back().direct = f.word_slots;
    assignments_.back().rematch_group = rematchGroup(value);
    assignments_.back().based = basedNames(value, true);
    if (!element) literalSet(f, name, value, static_cast<size_t>(value.data() - word.data()), quiet);
    if (!piece_uses.empty()) {
      assignments_.push_back({{std::string(name)}, slots_.size(), slots_.size(), std::move(piece_uses), true, false});
    }
    if (integers) {
      integers_.emplace(name);
      arith_span_of_.emplace(name, f.span);
    }
  } else if (integers && std::all_of(word.begin(), word.end(), isNameByte)) {
    integers_.insert(word);
    arith_span_of_.emplace(word, f.span);
  }
  f.last_word_slots = std::move(f.word_slots);
  f.word_slots.clear();
  f.last_word = std::move(word);
  f.last_word_outputs = std::move(outputs);
  f.last_word_first_slot = f.word_first_slot;
  f.last_word_end_slot = slots_.size();
}

void ShellScanner::endCommand(Frame& f, bool pipe) {
  endWord(f);
  const uint64_t pipeline_first_heredoc = f.pipe_first_heredoc;
  const bool coproc = f.coproc;
  const size_t pipeline_first_slot = f.pipe_first_slot;
  deferText(f, pipe);
  if (f.kind == Kind::kTop) {
    commitDeclarations(f, !pipe && f.stage == 0 && !f.and_or && !f.coproc);
    commitLiteralSets(f, !pipe && f.stage == 0 && !f.and_or && !f.coproc);
    f.coproc = false;
  }
  f.compound_assignment = npos;
  const std::string input = assignFromInputs(f);
  // The here-documents and here-strings given to a program that may read them as code, and
  // what read and mapfile set from them.
  const std::string reader = f.words.StdinReader();
  const size_t depth = static_cast<size_t>(&f - frames_.data()) + 1;
  for (auto it = pending_.rbegin(); it != pending_.rend() && it->order >= f.command_first_heredoc; ++it) {
    if (it->depth != depth) continue;
    if (it->reparsed.empty()) it->reparsed = reader;
    it->input = input;
    const std::string_view command = f.words.Command();
    it->printed = command == "cat" || command == "tee" || textx::HasSuffix(command, "/cat");
  }
  for (const Input& in : f.herestrings) nameReader(in.first_slot, in.end_slot, &ShellPlace::Reparsed, reader);
  // A shell's -c script that evaluates what it reads in arithmetic or as a name: its
  // here-documents, here-strings and the stages before it in the pipeline carry values there.
  if (!f.child_input.empty()) {
    const std::string& child = f.child_input;
    for (auto it = pending_.rbegin(); it != pending_.rend() && it->order >= f.pipe_first_heredoc; ++it) {
      if (it->depth == depth && it->child.empty()) it->child = child;
    }
    for (const Input& in : f.herestrings) {
      nameReader(in.first_slot, in.end_slot, &ShellPlace::ChildReads, child);
      for (const std::string& n : in.uses) child_uses_.emplace_back(n, child);
    }
    if (f.stage > 0) nameReader(f.pipe_first_slot, f.stage_first_slot, &ShellPlace::ChildReads, child);
  }
  // A command that reads its standard input as a script reads whatever the stages before it
  // in the pipeline write.
  const std::string parser = f.words.StdinParser();
  for (const Input& in : f.herestrings) {
    for (const std::string& n : in.uses) {
      if (!parser.empty()) reparsed_uses_.emplace_back(n, parser);
    }
  }
  // read "$pn", printf -v "$pn": a name known only at run time may be a prompt's.
  auto runtimeName = [](const std::string& n) { return n.find('$') != std::string::npos || holdsOutput(n); };
  const std::string runtime = "prompt expansion, if the variable named at run time is a prompt";
  if (std::any_of(f.words.Targets().begin(), f.words.Targets().end(), runtimeName) && f.source_first != npos) {
    nameReader(f.source_first, f.source_end, &ShellPlace::Reparsed, runtime);
    for (const std::string& n : f.source_uses) reparsed_uses_.emplace_back(n, runtime);
  }
  if (const std::vector<std::string> targets = f.words.StdinTargets();
      std::any_of(targets.begin(), targets.end(), runtimeName)) {
    for (const Input& in : f.herestrings) {
      nameReader(in.first_slot, in.end_slot, &ShellPlace::Reparsed, runtime);
      for (const std::string& n : in.uses) reparsed_uses_.emplace_back(n, runtime);
    }
    if (f.stage > 0) nameReader(f.pipe_first_slot, f.stage_first_slot, &ShellPlace::Reparsed, runtime);
    for (const std::string& n : f.pipe_uses) reparsed_uses_.emplace_back(n, runtime);
    for (auto it = pending_.rbegin(); it != pending_.rend() && it->order >= f.command_first_heredoc; ++it) {
      if (it->reparsed.empty()) it->reparsed = runtime;
    }
  }
  if (coproc && !parser.empty()) coproc_shell_ = "coproc " + parser;
  if (!parser.empty()) {
    if (f.stage > 0) {
      for (const std::string& n : f.pipe_uses) reparsed_uses_.emplace_back(n, parser);
      nameReader(f.pipe_first_slot, f.stage_first_slot, &ShellPlace::Reparsed, parser);
      for (auto it = pending_.rbegin(); it != pending_.rend() && it->order >= f.pipe_first_heredoc; ++it) {
        if (it->order < f.stage_first_heredoc && it->reparsed.empty()) it->reparsed = parser;
      }
      f.pipe_first_slot = f.stage_first_slot;
      f.pipe_first_heredoc = f.stage_first_heredoc;
    }
  }
  const std::vector<std::string> command_uses = std::exchange(f.command_uses, {});
  f.process_program.clear();
  if (pipe) {
    f.pipe_uses.insert(f.pipe_uses.end(), command_uses.begin(), command_uses.end());
  } else {
    // What the pipeline writes into files: its values and variables, and its here-documents.
    std::vector<std::string> uses = std::exchange(f.pipe_uses, {});
    uses.insert(uses.end(), command_uses.begin(), command_uses.end());
    for (const std::string& target : f.write_targets) {
      if (target == kCoprocTarget) {
        nameReader(pipeline_first_slot, slots_.size(), &ShellPlace::Reparsed, coproc_shell_);
        for (const std::string& n : uses) reparsed_uses_.emplace_back(n, coproc_shell_);
        continue;
      }
      const std::string file = scriptKey(target);
      written_[file].push_back({pipeline_first_slot, slots_.size(), uses});
      ++file_writes_[baseOf(target)];
      for (auto it = pending_.rbegin(); it != pending_.rend() && it->order >= pipeline_first_heredoc; ++it) {
        if (it->depth == depth && it->file.empty()) it->file = file;
      }
    }
  }
  if (!pipe) {
    // The pipeline ends: what its here-documents' programs print goes where its output goes.
    Fate fate = outputFate(f);
    for (auto it = pending_.rbegin(); it != pending_.rend() && it->order >= pipeline_first_heredoc; ++it) {
      if (it->depth != depth) continue;
      it->fate = it->printed ? printedFate(f) : fate;
      // A later stage that reads the output as its program: the text fed to it is that program.
      if (!f.pipe_program.empty() && it->reparsed != f.pipe_program) it->fate = Fate{};
    }
    f.write_targets.clear();
    f.pipe_to_shell = f.writes_file = f.stdout_to_file = false;
    f.pipe_program.clear();
  }
  if (f.span != npos) {
    // The byte that ends the command is no part of it.
    spans_[f.span].second = finishing_ || text_.empty() ? text_.size() : text_.size() - 1;
    f.span = npos;
  }
  f.words.Clear();
  f.last_word_slots.clear();
  f.last_word.clear();
  f.last_word_outputs.clear();
  f.regex = false;
  f.regex_parens = 0;
  f.child_args.clear();
  f.child_key_args.reset();
  f.child_input.clear();
  f.redirect = 0;
  f.herestrings.clear();
  f.source_first = npos;
  f.source_opaque = false;
  f.source_uses.clear();
  f.args_first = npos;
  f.arg_uses.clear();
  f.command_first_heredoc = heredocs_;
  f.stage_first_slot = slots_.size();
  f.stage_first_heredoc = heredocs_;
  if (pipe) {
    ++f.stage;
  } else {
    f.stage = 0;
    f.pipe_first_slot = f.stage_first_slot;
    f.pipe_first_heredoc = f.stage_first_heredoc;
  }
  f.pipe_pending = pipe;
}

void ShellScanner::deferText(Frame& f, bool pipe) {
  // A later stage of a pipeline reads what the stages before it print: as a shell does (a
  // shell, a builtin, a compound command, a function), as another program's own program, or
  // as text; tee writes it to a file.
  if (f.stage > 0) {
    const std::string parser = f.words.StdinParser();
    const std::string_view command = f.words.Command();
    const bool plain = f.words.PlainProgram() && functions_.count(std::string(command)) == 0;
    if (!parser.empty() && isTextProgram(parser)) {
      f.pipe_program = parser;
    } else if (!parser.empty() || !plain) {
      f.pipe_to_shell = true;
    }
    if (command == "tee" || textx::HasSuffix(command, "/tee")) f.writes_file = true;
  }
  for (const Frame::QuotedText& t : f.argument_names) {
    for (const std::string& n : t.names) {
      if (t.program) {
        f.pipe_names.emplace_back(n, f.span);
      } else {
        noteArithmeticUse(n, f.span);
      }
    }
  }
  f.argument_names.clear();
  if (pipe) return;
  Fate fate = outputFate(f);
  if (!f.pipe_program.empty()) fate = Fate{};
  settle(fate, std::exchange(f.pipe_names, {}));
}

ShellScanner::Fate ShellScanner::printedFate(Frame& f) {
  if (!f.writes_file || f.pipe_to_shell || f.coproc) return outputFate(f);
  // Files a literal path names, beside an output that stays out of the shell: the text
  // comes back only where the step names such a file again.
  const bool literal = std::all_of(f.write_targets.begin(), f.write_targets.end(), [](const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
      return isNameByte(c) || c == '.' || c == '/' || c == '-' || c == '+' || c == '@' || c == ',' || c == ':';
    });
  });
  f.writes_file = false;
  Fate fate = outputFate(f);
  f.writes_file = true;
  // A single command whose standard output goes to the file prints nothing elsewhere.
  const bool only_file = f.stdout_to_file && f.stage == 0;
  if (!literal || f.write_targets.empty() || (fate.kind != Fate::kDrop && !only_file)) return Fate{};
  fate.kind = Fate::kFile;
  fate.files = f.write_targets;
  return fate;
}

ShellScanner::Fate ShellScanner::outputFate(Frame& f) {
  Fate fate;
  if (f.pipe_to_shell || f.writes_file || f.coproc) return fate;
  if (f.kind == Kind::kTop) {
    if (blocks_.empty()) {
      fate.kind = Fate::kDrop;
    } else if (function_depths_.empty()) {
      // A function may run anywhere, its output read by anything: its texts are the shell's.
      fate.kind = Fate::kBlock;
      fate.blocks = blocks_.size();
    }
  } else if (f.kind == Kind::kCommandSub || f.kind == Kind::kBackquote) {
    fate.kind = Fate::kOutput;
    fate.output = outputName(f);
  }
  return fate;
}

void ShellScanner::settle(const Fate& fate, std::vector<SpanName> names) {
  switch (fate.kind) {
    case Fate::kDrop: return;
    case Fate::kBlock:
      if (blocks_.size() == fate.blocks) {
        std::vector<SpanName>& pending = blocks_.back().pending;
        pending.insert(pending.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
        return;
      }
      break;
    case Fate::kOutput:
      for (SpanName& n : names) conditionals_.push_back({fate.output, std::move(n)});
      return;
    case Fate::kFile:
      if (!names.empty()) file_texts_.emplace_back(fate.files, std::move(names));
      return;
    default: break;
  }
  for (const auto& [n, span] : names) noteArithmeticUse(n, span);
}

void ShellScanner::settleHeredoc(Frame& f) {
  if (!f.heredoc.other_text) return;
  std::vector<SpanName> names = std::exchange(f.other_names, {});
  const bool runs = !f.heredoc.printed && startsProcess(f.heredoc.reparsed, f.body_text);
  settle(runs ? Fate{} : f.heredoc.fate, std::move(names));
}

void ShellScanner::settleFileTexts() {
  // Any other mention of a file's name in the step's text (reading it, running it, copying it,
  // a program's text that names it) makes what was written there the shell's: its writes
  // account for the only mentions allowed.
  auto mentions = [&](std::string_view name) {
    size_t n = 0;
    for (size_t at = text_.find(name); at != std::string::npos; at = text_.find(name, at + 1)) ++n;
    return n;
  };
  for (auto& [files, names] : file_texts_) {
    const bool back = std::any_of(files.begin(), files.end(), [&](const std::string& file) {
      const std::string base = baseOf(file);
      auto written = file_writes_.find(base);
      return base.empty() || mentions(base) > (written == file_writes_.end() ? 0 : written->second);
    });
    if (!back) continue;
    for (const auto& [n, span] : names) noteArithmeticUse(n, span);
  }
  file_texts_.clear();
}

std::string& ShellScanner::outputName(Frame& f) {
  if (f.output_name.empty()) {
    f.output_name = (f.process ? std::string(kFilePrefix) : std::string("<output ")) + std::to_string(++outputs_) + ">";
  }
  return f.output_name;
}

void ShellScanner::nameReader(size_t first, size_t end, std::string ShellPlace::*field, const std::string& reader) {
  if (reader.empty()) return;
  for (size_t s = first; s < end; ++s) {
    std::string& named = slots_[s].Place.*field;
    if (named.empty()) named = reader;
  }
}

bool ShellScanner::caseWord(Frame& f, const std::string& word) {
  if (f.cases.empty() || f.cases.back() == kCaseBody) {
    // "esac" ends a case where a command may begin; "case" begins one.
    if (f.words.size() != 0) return false;
    if (!f.cases.empty() && word == "esac") {
      f.cases.pop_back();
      if (f.kind == Kind::kTop) closeBlock('c');
      return true;
    }
    if (word == "case") {
      f.cases.push_back(kCaseSubject);
      if (f.kind == Kind::kTop) openBlock('c');
    }
    return false;
  }
  char& state = f.cases.back();
  switch (state) {
    case kCaseSubject: state = kCaseIn; return false;
    case kCaseIn:
      if (word == "in") state = kCasePattern;
      return false;
    default:
      // A pattern is no word of a command.
      if (word == "esac") {
        f.cases.pop_back();
        if (f.kind == Kind::kTop) closeBlock('c');
      }
      return true;
  }
}

bool ShellScanner::caseOperator(Frame& f, char c) {
  if (f.cases.empty() || f.params > 0) return false;
  if (f.cases.back() == kCaseBody) {
    // ";;" or ";&" ends an item's commands: patterns follow.
    if (!operator_semicolon_ || (c != ';' && c != '&')) return false;
    endCommand(f);
    f.cases.back() = kCasePattern;
    word_start_ = true;
    return true;
  }
  if (f.cases.back() != kCasePattern || (c != '(' && c != ')' && c != '|')) return false;
  endWord(f);
  if (f.cases.empty() || f.cases.back() != kCasePattern) return false;  // "esac) ..." ended it
  // The ")" after the patterns, not one that closes a $( ): the item's commands begin.
  if (c == ')') {
    endCommand(f);
    f.cases.back() = kCaseBody;
    // Each item's commands run or not on their own.
    if (f.kind == Kind::kTop) nextSegment();
  }
  word_start_ = true;
  return true;
}

bool ShellScanner::testOperator(Frame& f, char c) {
  if (!f.words.InDoubleBrackets() || (f.in_word && f.word == "]]")) return false;
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '|':
    case '&':
    case ' ':
    case '\t': break;
    default: return false;
  }
  const bool blank = c == ' ' || c == '\t';
  if (f.regex && !(c == ')' && f.regex_parens == 0)) {
    // The pattern after =~ holds these bytes, and blanks inside its parentheses.
    if (blank && f.regex_parens == 0) return false;
    if (c == '(') ++f.regex_parens;
    if (c == ')') --f.regex_parens;
    wordByte(c);
    word_start_ = false;
    return true;
  }
  if (blank) return false;
  // An operator of the test: it ends the word, not the command.
  endWord(f);
  word_start_ = true;
  return true;
}

void ShellScanner::realSubscript(Frame& f, std::string_view word, size_t open, std::string_view array, bool declared) {
  if (open >= word.size()) return;
  if (word.find(kValueMark, open) == std::string_view::npos) return;
  const bool associative = declared || declaredAssociative(std::string(array));
  size_t mark =
      static_cast<size_t>(std::count(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(open), kValueMark));
  const size_t close = std::min(word.find(']', open), word.size());
  for (size_t i = open; i < close; ++i) {
    if (word[i] != kValueMark) continue;
    if (mark < f.word_slots.size()) array_slots_.push_back({f.word_slots[mark], std::string(array), associative});
    ++mark;
  }
}

void ShellScanner::trackParamArith(char c) {
  if (param_sub_closed_) {
    // ${a[@]:OFFSET:LENGTH}
    param_sub_closed_ = false;
    if (c == ':') {
      brace_colon_ = true;
      return;
    }
  }
  if (brace_colon_) {
    brace_colon_ = false;
    if (c != '-' && c != '=' && c != '?' && c != '+') {
      openParamArith('{');
    }
  }
  if (param_arith_ > 0) {
    if (c == param_open_) {
      ++param_arith_;
    } else if (c == (param_open_ == '{' ? '}' : ']') && --param_arith_ == 0) {
      param_sub_closed_ = param_open_ == '[';
    }
  }
}

bool ShellScanner::quotedText() const {
  const Frame& f = frames_.back();
  return f.kind == Kind::kSingle || (f.kind == Kind::kHeredoc && f.heredoc.quoted);
}

void ShellScanner::trackSubscriptText(char c) {
  if (c == '[') {
    if (subscripts_ > 0 || name_before_) {
      ++subscripts_;
      const bool quoted = subscript_opens_.empty() ? quotedText() : subscript_opens_.back().quoted;
      subscript_opens_.push_back({name_before_ ? name_text_ : std::string(), false, quoted, text_.size() - 1});
    }
  } else if (c == ']' && subscripts_ > 0) {
    --subscripts_;
    subscript_opens_.pop_back();
  }
  if (isNameByte(c)) {
    if (!name_run_) {
      name_before_ = isNameStart(c);
      name_text_.clear();
    }
    name_run_ = true;
    name_text_ += c;
  } else {
    name_run_ = name_before_ = false;
  }
}

void ShellScanner::trackArithmeticNames(char c, bool arithmetic) {
  // $1, ${2}, $@: the positional parameters' values are evaluated.
  if (arithmetic && arith_run_ == 0 && isPositionalByte(c) &&
      (last_byte_ == '$' || (last_byte_ == '{' && byte_before_last_ == '$'))) {
    // As the key of an array it is read as a name's value there is.
    if (!positionalKey()) arith_uses_.insert("@");
    // Quoted, "$1" is mostly another program's field (awk's).
    if (inTextSubscript() && !quotedText() && !subscript_opens_.front().quoted) {
      subscript_uses_.push_back({"@", currentArithSpan(), subscript_opens_.front().at});
    }
  }
  if (arithmetic && isNameByte(c)) {
    // ${#NAME} is a length: the value of NAME is not evaluated.
    if (arith_run_ == 0) {
      arith_run_ = isNameStart(c) && !(last_byte_ == '#' && byte_before_last_ == '{') ? 1 : 2;
      arith_brace_ = last_byte_ == '{' && byte_before_last_ == '$';
      arith_text_subscript_ = (arith_brace_ || last_byte_ == '$') && inTextSubscript();
      arith_subscript_at_ = subscript_opens_.empty() ? npos : subscript_opens_.front().at;
      arith_quoted_ =
          param_arith_ == 0 && !insideArithFrame() && !subscript_opens_.empty() && subscript_opens_.front().quoted;
      arith_span_ = currentArithSpan();
      const size_t arith_at = arithFrameStart();
      const SubscriptOpen* sub = subscript_opens_.empty() ? nullptr : &subscript_opens_.back();
      arith_key_ = 0;
      arith_based_ = false;
      if (arith_run_ == 1 && (arith_key_ = keyKind(arith_at)) != 0) {
        arith_key_array_ = sub->array;
        arith_key_at_ = sub->at;
      } else if (arith_run_ == 1 && (arith_brace_ || last_byte_ == '$') && arith_at != npos && param_arith_ == 0 &&
                 (sub == nullptr || sub->at == npos || sub->at < arith_at)) {
        arith_based_ = basePrefixBefore(text_, text_.size() - (arith_brace_ ? 3 : 2));
      }
    }
    if (arith_run_ == 1) arith_name_ += c;
    return;
  }
  if (arith_run_ == 1) {
    if (arith_text_subscript_) subscript_uses_.push_back({arith_name_, arith_span_, arith_subscript_at_});
    if (arith_brace_ && (c == '#' || c == '%')) {
      // ${NAME#...} and ${NAME%...}: the value's piece that the pattern leaves.
      split_uses_.insert(arith_name_);
      if (arith_span_ != npos) arith_span_of_.emplace(arith_name_, arith_span_);
    } else if (arith_name_ == "BASH_REMATCH" && c == '[' && arith_key_ == 0) {
      rematch_uses_.emplace_back(arith_span_, text_.size() - 1);
    } else if (arith_based_) {
      based_uses_.insert(arith_name_);
      if (arith_span_ != npos) arith_span_of_.emplace(arith_name_, arith_span_);
    } else if (arith_key_ == 'w') {
      KeyUse use{arith_name_, arith_span_, arith_key_at_, arith_key_array_, declaredAssociative(arith_key_array_), 'w'};
      Frame* f = commandFrame();
      if (f != nullptr && f->in_word && top().kind != Kind::kHeredoc) {
        f->subscript_names.push_back(std::move(use));
      } else {
        useArithmeticName(arith_name_);
      }
    } else if (arith_key_ != 0) {
      key_uses_.push_back({arith_name_, arith_span_, arith_key_at_, arith_key_array_,
                           declaredAssociative(arith_key_array_), arith_key_});
    } else {
      useArithmeticName(arith_name_);
    }
  }
  arith_brace_ = arith_text_subscript_ = arith_based_ = false;
  arith_key_ = 0;
  arith_name_.clear();
  arith_run_ = 0;
}

size_t ShellScanner::arithFrameStart() const {
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->kind == Kind::kArith) return it->span < spans_.size() ? spans_[it->span].first : npos;
    if (it->kind != Kind::kDouble && it->kind != Kind::kSingle) break;
  }
  return npos;
}

char ShellScanner::keyKind(size_t arith_at) const {
  const SubscriptOpen* sub = subscript_opens_.empty() ? nullptr : &subscript_opens_.back();
  if (sub == nullptr || sub->quoted || !isShellName(sub->array) ||
      !(arith_at == npos || (sub->at != npos && sub->at > arith_at))) {
    return 0;
  }
  // The subscript of ${a[...]} itself is expanded once; one inside it, or inside the offset or
  // length of ${s:...}, stands in arithmetic.
  const bool own_param = param_arith_ == 1 && param_open_ == '[';
  return own_param ? 'p' : param_arith_ > 0 || arith_at != npos ? 'a' : sub->real ? 'c' : 'w';
}

bool ShellScanner::positionalKey() {
  // Inside arithmetic ('a') some shells read such a key twice: it stays arithmetic.
  const char kind = keyKind(arithFrameStart());
  if (kind == 0 || kind == 'a') return false;
  const SubscriptOpen& sub = subscript_opens_.back();
  KeyUse use{"@", currentArithSpan(), sub.at, sub.array, declaredAssociative(sub.array), kind};
  Frame* f = commandFrame();
  if (kind != 'w') {
    key_uses_.push_back(std::move(use));
  } else if (f != nullptr && f->in_word && top().kind != Kind::kHeredoc) {
    f->subscript_names.push_back(std::move(use));
  } else {
    return false;
  }
  return true;
}

void ShellScanner::literalSet(Frame& f, std::string_view name, std::string_view value, size_t offset,
                              const std::vector<size_t>& quiet) {
  // The value as the word holds it, quotes removed: literal when nothing in it expands (no
  // "$" outside single quotes, no substitution, no inserted value, no tilde).
  bool literal = value.find_first_of(std::string_view("~\x01\x02", 3)) == std::string_view::npos;
  for (size_t i = value.find('$'); literal && i != std::string_view::npos; i = value.find('$', i + 1)) {
    literal = std::find(quiet.begin(), quiet.end(), offset + i) != quiet.end();
  }
  assigned_patterns_[std::string(name)].push_back(literal ? digitGroups(value) : std::nullopt);
  if (literal && f.kind == Kind::kTop) f.literal_sets.emplace_back(name);
}

void ShellScanner::commitLiteralSets(Frame& f, bool surely) {
  const std::string_view command = f.words.Command();
  // Plain assignments, or those of a declaration that sets a variable of the step's shell.
  const bool sets = f.words.CommandEnd() == 0 || command == "declare" || command == "typeset" ||
                    command == "export" || command == "readonly";
  if (surely && sets && blocks_.empty()) {
    for (std::string& name : f.literal_sets) literal_set_at_.emplace(std::move(name), text_.size());
  }
  f.literal_sets.clear();
}

void ShellScanner::resolveRegexVariables() {
  for (const RegexVariable& r : regex_variables_) {
    auto values = assigned_patterns_.find(r.name);
    auto first = literal_set_at_.find(r.name);
    if (values == assigned_patterns_.end() || first == literal_set_at_.end() || first->second > r.at) continue;
    // Every way the step sets the variable is one of those assignments.
    const auto sets = static_cast<size_t>(std::count_if(assignments_.begin(), assignments_.end(), [&](const Assignment& a) {
      return std::find(a.names.begin(), a.names.end(), r.name) != a.names.end();
    }));
    if (sets != values->second.size()) continue;
    // Group K matches digits only when it does in every text assigned (or is absent there).
    std::vector<bool> groups;
    bool literal = true;
    for (const auto& g : values->second) {
      if (!g) {
        literal = false;
        break;
      }
      if (g->size() > groups.size()) groups.resize(g->size(), true);
      for (size_t k = 0; k < g->size(); ++k) groups[k] = groups[k] && (*g)[k];
    }
    if (literal) regexes_[r.index] = std::move(groups);
  }
}

std::string ShellScanner::outsideKeys(std::string_view word) {
  // The names inside the subscript of an array declared -A are its key, which the key uses of
  // the word hold (arithmetic again should the array turn out indexed).
  std::string out(word);
  size_t name_start = npos;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (isNameByte(c)) {
      if (name_start == npos) name_start = i;
      continue;
    }
    const size_t start = std::exchange(name_start, npos);
    if (c != '[' || start == npos || !isNameStart(out[start]) || (start > 0 && out[start - 1] == '$') ||
        !declaredAssociative(out.substr(start, i - start))) {
      continue;
    }
    size_t depth = 1, j = i + 1;
    for (; j < out.size() && depth > 0; ++j) {
      if (out[j] == '[') ++depth;
      if (out[j] == ']' && --depth == 0) break;
      out[j] = ' ';
    }
    i = j;
  }
  return out;
}

void ShellScanner::endKeyUses(Frame& f, std::vector<KeyUse> uses, bool printed, bool by_printf) {
  for (KeyUse& u : uses) {
    if (plainAssignmentAt(text_, u.at)) {
      // The word's own subscript, as it assigns an element: bash expands it once.
      key_uses_.push_back(std::move(u));
    } else if (printed) {
      // printf's %d evaluates its argument as arithmetic in some shells, NAME[...] included:
      // the key there is read again, whatever the array.
      if (by_printf) key_uses_.push_back({u.name, u.span, u.at, u.array, true, 'f'});
      // Text a program prints or reads: the shell evaluates it only where that output comes
      // back to it, which the fate of the command's output decides.
      f.argument_names.push_back({{std::move(u.name)}, true});
    } else if (u.associative) {
      // The key of an associative array that the shell reads again (let, [[ -eq ]], declare,
      // unset, a value evaluated later): it must expand to nothing but itself.
      u.kind = 'a';
      key_uses_.push_back(std::move(u));
    } else {
      noteArithmeticUse(u.name, u.span);
    }
  }
}

void ShellScanner::useArithmeticName(const std::string& name) {
  if (!arith_quoted_) {
    noteArithmeticUse(name, arith_span_);
    return;
  }
  // A quoted here-document's body knows what reads it; a word learns it when it ends.
  if (top().kind == Kind::kHeredoc) {
    if (top().heredoc.other_text) {
      top().other_names.emplace_back(name, arith_span_);
    } else {
      noteArithmeticUse(name, arith_span_);
    }
    return;
  }
  Frame* f = commandFrame();
  if (f != nullptr && f->in_word) {
    f->quoted_names.push_back(name);
  } else {
    noteArithmeticUse(name, arith_span_);
  }
}

void ShellScanner::noteArithmeticUse(const std::string& name, size_t span) {
  arith_uses_.insert(name);
  if (span != npos) arith_span_of_.emplace(name, span);
}

size_t ShellScanner::openSpan(size_t begin) {
  spans_.emplace_back(begin, npos);
  return spans_.size() - 1;
}

size_t ShellScanner::currentArithSpan() {
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->kind == Kind::kArith) return it->span;
    // Arithmetic in a here-document's body (a subscript) is shown with its line.
    if (it->kind == Kind::kHeredoc) {
      if (it->span == npos) it->span = openSpan(it->line_start);
      return it->span;
    }
    if (it->kind != Kind::kDouble && it->kind != Kind::kSingle) break;
  }
  const Frame* f = commandFrame();
  return f != nullptr ? f->span : npos;
}

std::string ShellScanner::spanText(size_t span) const {
  if (span >= spans_.size()) return {};
  const size_t begin = std::min(spans_[span].first, text_.size());
  const size_t end = std::min(spans_[span].second, text_.size());
  if (end <= begin) return {};
  return textx::TrimSpace(std::string_view(text_).substr(begin, end - begin));
}

std::pair<std::string, size_t> ShellScanner::ArithmeticUse(const std::string& name) const {
  auto it = arith_span_of_.find(name);
  if (it == arith_span_of_.end()) return {};
  const size_t begin = std::min(spans_[it->second].first, text_.size());
  const size_t end = std::min(spans_[it->second].second, text_.size());
  if (end <= begin) return {};
  const auto before =
      static_cast<size_t>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(begin), kValueMark));
  return {textx::TrimSpace(std::string_view(text_).substr(begin, end - begin)), before};
}

size_t ShellScanner::valuesBefore(size_t span) const {
  const size_t begin = span < spans_.size() ? std::min(spans_[span].first, text_.size()) : 0;
  return static_cast<size_t>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(begin), kValueMark));
}

ShellScanner::KeyPlace ShellScanner::KeyUseOf(const std::string& name) const {
  auto via = key_via_.find(name);
  auto it = key_places_.find(via != key_via_.end() ? via->second : name);
  return it != key_places_.end() ? it->second : KeyPlace{};
}

std::string ShellScanner::ArithmeticVia(const std::string& name) const {
  auto it = arith_via_.find(name);
  return it != arith_via_.end() ? it->second : name;
}

void ShellScanner::recordSlot() {
  ShellSlot slot;
  slot.Place = Where();
  text_ += kValueMark;
  slot.Escaped = escape_ == Escape::kAny;
  const Frame& top = frames_.back();
  slot.AnsiEscape = ansi_quote_escaped_ || (top.kind == Kind::kSingle && top.ansi && top.ansi_escape);
  switch (top.kind) {
    case Kind::kArith: slot.Form = ShellForm::kArithmetic; break;
    case Kind::kDouble: slot.Form = ShellForm::kDouble; break;
    case Kind::kSingle: slot.Form = ShellForm::kSingle; break;
    case Kind::kComment: slot.Form = ShellForm::kComment; break;
    case Kind::kHeredoc:
      slot.Form = top.heredoc.quoted ? ShellForm::kQuotedHeredoc : ShellForm::kHeredoc;
      slot.UnsureHeredoc = top.heredoc.unsure;
      if (slot.Place.Reparsed.empty()) slot.Place.Reparsed = top.heredoc.reparsed;
      slot.Place.ChildReads = top.heredoc.child;
      break;
    default: slot.Form = ShellForm::kWord; break;
  }
  const size_t index = slots_.size();
  // In a subscript: of which array, and whether bash evaluates it here (${a[...]}, a compound
  // assignment's [...]=); the subscripts of names and assignment words are known once their
  // word ends.
  slot_arrays_.emplace_back(subscript_opens_.empty() ? std::string() : subscript_opens_.back().array);
  if ((param_arith_ > 0 && param_open_ == '[') || (!subscript_opens_.empty() && subscript_opens_.back().real)) {
    array_slots_.push_back({index, slot_arrays_.back(), declaredAssociative(slot_arrays_.back())});
  }
  if (Frame* f = commandFrame()) {
    if (f->words.ArithmeticWord()) slot.Place.Arithmetic = true;
    if (slot.Place.Reparsed.empty()) slot.Place.Reparsed = f->words.ArgParser(f->word);
    startWord(*f);
    f->word += kValueMark;
    f->word_slots.push_back(index);
  }
  slots_.push_back(std::move(slot));
}

void ShellScanner::afterValue() {
  escape_ = Escape::kNone;
  dollar_ = dollar_blank_ = false;
  param_name_ = brace_name_ = brace_start_ = false;
  paren_start_ = false;
  opened_sub_ = false;
  word_start_ = false;
  param_sub_closed_ = false;
  operator_semicolon_ = false;
  // A value may be a name: a "[" right after it opens a subscript, of an array named by a value.
  name_run_ = name_before_ = true;
  name_text_.assign(1, kValueMark);
  trackArithmeticNames('\0', false);
  arith_run_ = 2;
  if (brace_colon_) {
    // The value is the offset of ${s:...}.
    brace_colon_ = false;
    openParamArith('{');
  }
}

void ShellScanner::Mark() {
  if (heredoc_read_ == HeredocRead::kOneLess) heredoc_read_ = HeredocRead::kNone;
  recordSlot();
  afterValue();
}

bool ShellScanner::unquoted() const {
  switch (frames_.back().kind) {
    case Kind::kTop:
    case Kind::kCommandSub:
    case Kind::kArith:
    case Kind::kBackquote: return true;
    default: return false;
  }
}

void ShellScanner::push(Kind kind, int depth) {
  Frame f;
  f.kind = kind;
  f.depth = depth;
  f.stage_first_slot = f.pipe_first_slot = f.word_first_slot = slots_.size();
  f.command_first_heredoc = f.stage_first_heredoc = f.pipe_first_heredoc = heredocs_;
  f.open_slot = slots_.size();
  if (kind == Kind::kBackquote) ++backquotes_;
  frames_.push_back(std::move(f));
}

void ShellScanner::pop() {
  const Kind kind = frames_.back().kind;
  if (kind == Kind::kBackquote) --backquotes_;
  if (kind == Kind::kArith && frames_.back().span != npos) spans_[frames_.back().span].second = text_.size();
  std::optional<Frame> sub;
  if (kind == Kind::kCommandSub || kind == Kind::kBackquote) sub.emplace(std::move(frames_.back()));
  frames_.pop_back();
  // A here-document whose operator stood in the substitution that ended on its line: bash
  // reads the lines after it as its body, dash as commands.
  for (auto it = pending_.rbegin(); it != pending_.rend() && it->depth > frames_.size(); ++it) {
    it->unsure = true;
    it->depth = frames_.size();
  }
  if (sub) endSubstitution(*sub);
}

ShellScanner::Frame* ShellScanner::outputFrame() {
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    switch (it->kind) {
      case Kind::kHeredoc:
      case Kind::kDouble:
      case Kind::kSingle: continue;
      case Kind::kCommandSub:
      case Kind::kBackquote: return &*it;
      default: return nullptr;
    }
  }
  return nullptr;
}

void ShellScanner::endSubstitution(Frame& sub) {
  // Backquotes end without ending their last word or command: what a word there holds in
  // quoted subscripts may be printed, and is the shell's to read.
  if (sub.in_word) {
    appendNames(sub.output_uses, expandedNames(sub.word));
    appendNames(sub.output_uses, std::move(sub.word_outputs));
  }
  for (const std::string& n : sub.quoted_names) noteArithmeticUse(n, sub.span);
  for (const Frame::QuotedText& t : sub.argument_names) {
    for (const std::string& n : t.names) noteArithmeticUse(n, sub.span);
  }
  for (const auto& [n, span] : sub.pipe_names) noteArithmeticUse(n, span);
  // Any value inside may reach the output, the operand of a redirection included: what a
  // program prints is not known.
  std::string output = outputName(sub);
  if (Where().Arithmetic) noteArithmeticUse(output, currentArithSpan());
  // x[$(...)] in text the shell expands: the output stands inside a subscript the text writes.
  if (inTextSubscript() && !subscript_opens_.empty()) {
    subscript_uses_.push_back({output, currentArithSpan(), subscript_opens_.front().at});
  }
  if (Frame* f = commandFrame()) {
    f->word_outputs.push_back(output);
  } else if (Frame* o = outputFrame()) {
    o->output_uses.push_back(output);
  }
  // What a command prints reaches arithmetic as a split value: it may be a piece of a value.
  assignments_.push_back({{std::move(output)}, sub.open_slot, slots_.size(), std::move(sub.output_uses), true, true});
}

void ShellScanner::closeBackquote() {
  // Inside backquotes the first backquote not escaped ends the substitution, whatever
  // quoting stands inside it.
  while (frames_.size() > 1) {
    Kind k = frames_.back().kind;
    pop();
    if (k == Kind::kBackquote) break;
  }
  word_start_ = false;
}

bool ShellScanner::openSubstitution(char c) {
  const bool after_dollar = dollar_;
  const bool in_name = param_name_;
  const bool brace = brace_name_;
  const bool brace_start = brace_start_;
  dollar_ = false;
  param_name_ = brace_name_ = brace_start_ = false;
  if (after_dollar) {
    if (c == '(') {
      // The word holds a command's output, which cannot be followed.
      if (Frame* f = commandFrame()) f->word += kOutputMark;
      push(Kind::kCommandSub, 1);
      opened_sub_ = true;
      word_start_ = true;
      return true;
    }
    if (c == '[') {
      push(Kind::kArith, 1);
      top().bracket = true;
      top().span = openSpan(text_.size() >= 2 ? text_.size() - 2 : 0);  // from the "$" of "$["
      word_start_ = true;
      return true;
    }
    if (c == '{') {
      param_name_ = brace_name_ = brace_start_ = true;
      if (Frame* f = commandFrame()) ++f->params;
    } else if (isNameStart(c)) {
      param_name_ = true;
    }
    return false;
  }
  // "${!" and "${#" still begin a name.
  // "${@:" and "${*:" take an offset as a name's expansion does.
  if (in_name && (isNameByte(c) || (brace_start && (c == '!' || c == '#' || c == '@' || c == '*')))) {
    param_name_ = true;
    brace_name_ = brace;
  } else if (in_name && brace && !brace_start && c == '[') {
    openParamArith('[');
  } else if (in_name && brace && !brace_start && c == ':') {
    brace_colon_ = true;
  }
  return false;
}

void ShellScanner::closeParam() {
  if (Frame* f = commandFrame(); f != nullptr && f->params > 0) --f->params;
}

void ShellScanner::backquote() {
  if (insideBackquote()) {
    closeBackquote();
  } else {
    if (Frame* f = commandFrame()) {
      startWord(*f);
      f->word += kOutputMark;
    }
    push(Kind::kBackquote);
    word_start_ = true;
  }
}

void ShellScanner::newline() {
  word_start_ = true;
  subscripts_ = 0;
  subscript_opens_.clear();
  if (Frame* f = commandFrame()) {
    f->params = 0;
    // After a "|" the pipeline goes on on the next line; after "&&" or "||" the list does.
    if (!(f->pipe_pending && !f->in_word && f->words.size() == 0)) {
      const bool empty = !f->in_word && f->words.size() == 0;
      endCommand(*f);
      if (!empty) f->and_or = false;
    }
  }
  if (pending_.empty()) return;
  PendingHeredoc next = std::move(pending_.front());
  pending_.pop_front();
  push(Kind::kHeredoc);
  Heredoc& h = top().heredoc;
  h = std::move(next);
  // The body of a quoted here-document that is the program of a program that runs no shell is
  // that program's own text; whether the shell reads it is known once the body ends.
  h.other_text = h.quoted && h.input.empty() && h.child.empty() &&
                 (isTextProgram(h.reparsed) || (h.printed && h.reparsed.empty()));
  top().body_first_slot = slots_.size();
  top().line_start = text_.size();
}

void ShellScanner::Feed(std::string_view text) {
  for (char c : text) feed(c);
}

void ShellScanner::feed(char c) {
  text_ += c;
  const bool after_dollar = dollar_ || dollar_blank_;
  if (!err_) {
    trackParamArith(c);
    if (top().kind != Kind::kComment) trackSubscriptText(c);
  }
  semicolon_now_ = false;
  step(c);
  operator_semicolon_ = std::exchange(semicolon_now_, false);
  dollar_blank_ = after_dollar && (c == ' ' || c == '\t');
  trackArithmeticNames(c, inArithmetic());
  byte_before_last_ = last_byte_;
  last_byte_ = c;
}

void ShellScanner::Finish() {
  // The delimiter of a here-document may end the text without a line break.
  if (!err_ && top().kind == Kind::kHeredoc) feed('\n');
  for (Frame& f : frames_) {
    if (f.kind == Kind::kHeredoc) {
      assignHeredocInput(f);
      settleHeredoc(f);
    }
  }
  trackArithmeticNames('\0', false);
  finishing_ = true;
  for (Frame& f : frames_) {
    if (f.kind == Kind::kTop || f.kind == Kind::kCommandSub || f.kind == Kind::kBackquote) endCommand(f);
  }
}

void ShellScanner::stepHeredocWord(char c) {
  switch (heredoc_read_) {
    case HeredocRead::kOperator:
      if (c == '<') {
        // "<<<": the next word is a here-string.
        heredoc_read_ = HeredocRead::kNone;
        if (Frame* f = commandFrame()) f->redirect = 2;
        return;
      }
      heredoc_read_ = HeredocRead::kBlanks;
      if (c == '-') {
        word_.strip_tabs = true;
        return;
      }
      [[fallthrough]];
    case HeredocRead::kBlanks:
      if (c == ' ' || c == '\t') return;
      heredoc_read_ = HeredocRead::kWord;
      [[fallthrough]];
    default: break;
  }
  // Inside backquotes a backquote ends the substitution first, whatever quoting stands there.
  const bool ends_backquote = c == '`' && insideBackquote();
  if (word_quote_ != 0 && !ends_backquote) {
    if (c == word_quote_) {
      word_quote_ = 0;
    } else {
      word_.delimiter += c;
    }
    return;
  }
  if (word_escape_ && !ends_backquote) {
    word_escape_ = false;
    word_.delimiter += c;
    return;
  }
  if (c == '\'' || c == '"') {
    word_quote_ = c;
    word_.quoted = true;
    return;
  }
  if (c == '\\') {
    word_escape_ = true;
    word_.quoted = true;
    return;
  }
  if (!endsWord(c) && !ends_backquote) {
    word_.delimiter += c;
    return;
  }
  word_quote_ = 0;
  word_escape_ = false;
  if (!word_.delimiter.empty() || word_.quoted) {
    word_.depth = frames_.size();
    word_.order = heredocs_++;
    pending_.push_back(std::move(word_));
  }
  word_ = PendingHeredoc{};
  heredoc_read_ = HeredocRead::kNone;
  if (Frame* f = commandFrame()) f->redirect = 0;
  step(c);
}

void ShellScanner::stepHeredocBody(char c) {
  Frame& f = top();
  if (c == '\n' && !f.heredoc.quoted && escape_ == Escape::kAny) {
    // A backslash-newline is removed before the line is compared with the delimiter.
    escape_ = Escape::kNone;
    if (!f.line.empty()) f.line.pop_back();
    f.line_joined = true;
    return;
  }
  if (c == '\n') {
    escape_ = Escape::kNone;
    if (f.heredoc.other_text) f.body_text.append(f.line).push_back('\n');
    if (f.span != npos) spans_[std::exchange(f.span, npos)].second = text_.size() - 1;
    f.line_start = text_.size();
    if (!f.heredoc.quoted) {
      // What a program that reads the body as code gets from the variables expanded there.
      if (!f.heredoc.reparsed.empty()) {
        for (std::string& n : expandedNames(f.line)) reparsed_uses_.emplace_back(std::move(n), f.heredoc.reparsed);
      }
      if (!f.heredoc.file.empty()) appendNames(f.written_uses, expandedNames(f.line));
      noteParams(f.line, f.body_first_slot);
      if (Frame* o = outputFrame()) appendNames(o->output_uses, expandedNames(f.line));
      if (!f.heredoc.input.empty()) appendNames(f.body_uses, expandedNames(f.line));
    }
    dollar_ = false;
    param_name_ = brace_name_ = brace_start_ = false;
    subscripts_ = 0;
    subscript_opens_.clear();
    f.fill = Fill{};
    std::string_view line = f.line;
    if (f.heredoc.strip_tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
    // A joined line that spells the delimiter ends the document for bash, not for dash.
    const bool joined = std::exchange(f.line_joined, false);
    if (joined && line == f.heredoc.delimiter) f.heredoc.unsure = true;
    if (!f.line_broken && !joined && line == f.heredoc.delimiter) {
      if (f.line_has_value) err_ = errs::New("an inserted value would end a here-document early");
      assignHeredocInput(f);
      settleHeredoc(f);
      if (!f.heredoc.file.empty()) {
        written_[f.heredoc.file].push_back({f.body_first_slot, slots_.size(), std::move(f.written_uses)});
      }
      pop();
      newline();
      return;
    }
    f.line.clear();
    f.line_has_value = false;
    f.line_broken = false;
    return;
  }
  f.line += c;
  fillText(c);
  if (f.heredoc.quoted) return;
  // An unquoted delimiter: backslashes, $( ) and backquotes work as inside double quotes.
  if (escape_ != Escape::kNone) {
    escape_ = Escape::kNone;
    return;
  }
  // A line holding a substitution is never the delimiter line.
  if ((dollar_ && c == '(') || (c == '`' && !insideBackquote())) f.line_broken = true;
  if (openSubstitution(c)) return;
  if (c == '\\') {
    escape_ = Escape::kAny;
  } else if (c == '$') {
    dollar_ = true;
  } else if (c == '`') {
    backquote();
  }
}

void ShellScanner::step(char c) {
  if (err_) return;
  if (heredoc_read_ == HeredocRead::kOperator || heredoc_read_ == HeredocRead::kBlanks ||
      heredoc_read_ == HeredocRead::kWord) {
    stepHeredocWord(c);
    return;
  }
  Frame& f = top();
  const bool paren_start = paren_start_;
  paren_start_ = false;
  const bool paren_subshell = std::exchange(paren_subshell_, false);
  if (f.kind == Kind::kHeredoc) {
    stepHeredocBody(c);
    return;
  }
  if (escape_ != Escape::kNone) {
    Escape e = escape_;
    escape_ = Escape::kNone;
    // A backslash-newline is removed: the word goes on.
    if (c == '\n' && e == Escape::kAny) return;
    if (e == Escape::kAny || c == '`' || c == '\\' || c == '$') {
      word_start_ = false;
      if (Frame* cf = commandFrame()) {
        startWord(*cf);
        cf->word_quoted = true;
        if (c == '$') cf->quiet_dollars.push_back(cf->word.size());
      }
      wordByte(c);
      return;
    }
  }
  switch (f.kind) {
    case Kind::kSingle:
      if (f.ansi && f.ansi_backslash) {
        // The escaped byte, to bash; an escaped quote ends the string for dash alone.
        f.ansi_backslash = false;
        if (c == '\'') ansi_quote_escaped_ = true;
      } else if (c == '\\' && f.ansi) {
        // Bash decodes an escape here, dash does not: a value anywhere in the string stands in
        // text the two shells read differently.
        for (size_t s = std::max(f.ansi_flagged, f.open_slot); s < slots_.size(); ++s) slots_[s].AnsiEscape = true;
        f.ansi_flagged = slots_.size();
        f.ansi_escape = true;
        f.ansi_backslash = true;
      }
      if (c == '\'') {
        pop();
      } else if (c == '`' && insideBackquote()) {
        closeBackquote();
      } else if (c == '\\' && insideBackquote()) {
        escape_ = Escape::kBackquoteOnly;
      } else {
        wordByte(c);
      }
      return;
    case Kind::kComment:
      if (c == '\n') {
        pop();
        newline();
      } else if (c == '`' && insideBackquote()) {
        closeBackquote();
      }
      return;
    case Kind::kDouble:
      if (openSubstitution(c)) return;
      if (c != '"' && c != '\\') wordByte(c);
      if (c == '"') {
        pop();
      } else if (c == '\\') {
        escape_ = Escape::kAny;
      } else if (c == '$') {
        dollar_ = true;
      } else if (c == '`') {
        backquote();
      } else if (c == '}') {
        closeParam();
      }
      return;
    default: break;
  }

  // Outside quotes: the top level, or inside $( ), $(( )) or backquotes.
  const bool just_opened = opened_sub_;
  opened_sub_ = false;
  if (just_opened && c == '(' && f.kind == Kind::kCommandSub) {
    f.kind = Kind::kArith;
    f.depth = 2;
    f.span = openSpan(text_.size() >= 3 ? text_.size() - 3 : 0);  // from the "$" of "$(("
    f.words.Clear();
    f.word.clear();
    f.in_word = false;
    return;
  }
  const bool was_dollar = dollar_;
  if (openSubstitution(c)) return;
  const bool arith = f.kind == Kind::kArith;
  if (!arith && c == '(' && (last_byte_ == '<' || last_byte_ == '>')) {
    // <( ) and >( ): a process substitution, a word whose command's output cannot be followed.
    f.redirect = f.redirect_before;
    heredoc_read_ = HeredocRead::kNone;
    startWord(f);
    f.word += kOutputMark;
    push(Kind::kCommandSub, 1);
    top().process = true;
    word_start_ = true;
    return;
  }
  if (!arith && (caseOperator(f, c) || testOperator(f, c))) return;
  bool for_head = false;
  bool compound_opens = false;
  bool subshell_now = false;
  if (!arith && c == '(') {
    // NAME=( ... ): a compound assignment, whose [ ]= are subscripts. "for((": a for loop's
    // arithmetic head without a blank. NAME(): a function's definition.
    if (f.compound > 0) {
      ++f.compound;
    } else if (f.in_word && !f.word.empty() && f.word.back() == '=' && isAssignmentWord(f.word) &&
               f.words.AssignmentPosition()) {
      f.compound = 1;
      compound_opens = true;
    } else if (f.in_word && f.words.size() == 0 && !f.word.empty() && f.word != "for" && !isReservedWord(f.word)) {
      functions_.insert(f.word);
      if (f.kind == Kind::kTop) function_definition_ = 1;
    } else if (f.kind == Kind::kTop && !f.in_word && f.words.size() == 0) {
      // A subshell, unless a second "(" follows at once.
      openBlock('(');
      subshell_now = true;
    }
    // "for((", and "if((", "while((", "do((" ...: arithmetic right after a reserved word.
    for_head = f.in_word && f.words.size() == 0 && (f.word == "for" || precedesCommand(f.word));
  } else if (!arith && c == ')' && f.compound > 0) {
    --f.compound;
  } else if (!arith && c == ')' && f.kind == Kind::kTop) {
    // The ")" of NAME() is followed by the function's body; any other closes a subshell.
    if (function_definition_ == 1) {
      function_definition_ = 2;
    } else {
      endCommand(f);
      closeBlock('(');
    }
  }
  if (!arith) {
    // The words of the simple command: blanks end a word, operators the command, "|" a stage
    // of the pipeline.
    switch (c) {
      case ' ':
      case '\t': endWord(f); break;
      case '<':
      case '>':
        // {NAME}>FILE: the shell sets NAME to the descriptor it opens.
        if (f.in_word && f.word.size() > 2 && f.word.front() == '{' && f.word.back() == '}') {
          const std::string_view name = std::string_view(f.word).substr(1, f.word.size() - 2);
          const size_t open = name.find('[');
          markNames(f, name, open);
          realSubscript(f, f.word, open == std::string_view::npos ? open : open + 1, name.substr(0, open));
        }
        // "2>": the word before names another descriptor.
        f.stdout_redirect = c == '>' && !(f.in_word && isDigits(f.word) && f.word != "1");
        endWord(f);
        // The target of "<" is the command's input; "<<" and "<<<" say more once read.
        f.redirect_before = f.redirect;
        f.redirect = c == '<' ? 3 : 1;
        break;
      case '|':
        // ">|" redirects. After "||" the next command may not run.
        if (last_byte_ != '>') endCommand(f, last_byte_ != '|');
        if (last_byte_ == '|') f.and_or = true;
        break;
      case '&':
        // ">&" and "<&" redirect. What runs in the background declares nothing here; after
        // "&&" the next command may not run.
        if (last_byte_ != '|' && last_byte_ != '>' && last_byte_ != '<') {
          if (last_byte_ != '&') f.declared_associative.clear();
          endCommand(f);
          f.and_or = last_byte_ == '&';
        }
        break;
      case ';':
        semicolon_now_ = true;
        endCommand(f);
        f.and_or = false;
        break;
      case '(':
      case ')': endCommand(f); break;
      case '\n':
      case '\\': break;
      case '\'':
      case '"': startWord(f); break;
      case '#':
        if (!word_start_) wordByte(c);
        break;
      default: wordByte(c); break;
    }
    paren_subshell_ = subshell_now;
    if (compound_opens && !assignments_.empty()) {
      // The words up to the closing parenthesis are the array's elements.
      f.compound_assignment = assignments_.size() - 1;
      assignments_.back().split = true;
    }
  }
  const bool paren_arith = arith && !f.bracket;
  if (heredoc_read_ == HeredocRead::kOneLess) {
    heredoc_read_ = HeredocRead::kNone;
    if (c == '<' && !arith) {
      heredoc_read_ = HeredocRead::kOperator;
      return;
    }
  }
  if (c == '\'' || c == '"') f.word_quoted = true;
  switch (c) {
    case '\\':
      escape_ = Escape::kAny;
      word_start_ = false;
      return;
    case '\'':
      push(Kind::kSingle);
      top().ansi = was_dollar;
      word_start_ = false;
      return;
    case '"':
      push(Kind::kDouble);
      word_start_ = false;
      return;
    case '`': backquote(); return;
    case '$':
      dollar_ = true;
      word_start_ = false;
      return;
    case '(':
      if (paren_start && !arith) {
        // "((" at the start of a word: an arithmetic command (a for loop's head included).
        if (paren_subshell) closeBlock('(');
        if (f.kind == Kind::kCommandSub) --f.depth;
        push(Kind::kArith, 2);
        top().span = openSpan(text_.size() >= 2 ? text_.size() - 2 : 0);  // from the first "(" of "(("
        word_start_ = true;
        return;
      }
      if (f.kind == Kind::kCommandSub || paren_arith) ++f.depth;
      paren_start_ = (word_start_ || for_head) && !arith;
      word_start_ = true;
      return;
    case ')':
      if ((f.kind == Kind::kCommandSub || paren_arith) && --f.depth == 0) {
        pop();
        word_start_ = false;
        return;
      }
      word_start_ = true;
      return;
    case '[':
      if (arith && f.bracket) ++f.depth;
      // [KEY]=VALUE in a compound assignment.
      if (!arith && word_start_ && f.compound > 0) {
        ++subscripts_;
        const std::string array =
            f.compound_assignment != npos ? assignments_[f.compound_assignment].names.front() : std::string();
        subscript_opens_.push_back({array, true});
      }
      word_start_ = false;
      return;
    case ']':
      if (arith && f.bracket && --f.depth == 0) pop();
      word_start_ = false;
      return;
    case '}':
      closeParam();
      word_start_ = false;
      return;
    case '#':
      if (word_start_ && !arith) {
        push(Kind::kComment);
        return;
      }
      word_start_ = false;
      return;
    case '<':
      // Inside ${ } "<<" is no operator: the lines after it are commands.
      if (!arith && f.params == 0) heredoc_read_ = HeredocRead::kOneLess;
      word_start_ = true;
      return;
    case '\n': newline(); return;
    default: word_start_ = endsWord(c); return;
  }
}

errs::Result<std::string> ShellScanner::Insert(std::string_view value) {
  if (err_) return err_;
  if (heredoc_read_ == HeredocRead::kOneLess) heredoc_read_ = HeredocRead::kNone;
  if (heredoc_read_ != HeredocRead::kNone) {
    return errs::New("a value cannot stand in the delimiter word of a here-document");
  }
  const ShellPlace place = Where();
  if (place.AfterDollar) return ErrAfterDollar;
  if (!values_anywhere_) {
    if (place.Arithmetic && !isWholeNumber(value)) return wholeNumberError(value);
    if (place.Based && !isDigits(value)) return ErrNotDigits;
    if (!place.Arithmetic && place.Subscript && !isSubscriptKey(value)) return ErrSubscriptValue;
  }
  recordSlot();
  fillValue(slots_.size() - 1, value);
  if (value.empty()) {
    afterValue();
    return std::string();
  }
  const auto backquotes = static_cast<size_t>(backquotes_);
  if (escape_ != Escape::kNone && backquotes > 0) {
    return errs::New("a value cannot follow a backslash inside backquotes");
  }
  const bool escaped = escape_ == Escape::kAny;
  Frame& f = top();
  std::string out;
  std::string_view rest = value;
  // After a backslash of the command's own, the value's first byte is the escaped one.
  auto takeEscaped = [&] {
    if (escaped) {
      out += rest.front();
      rest.remove_prefix(1);
    }
  };
  switch (f.kind) {
    case Kind::kSingle: out = insideSingleQuotes(value); break;
    case Kind::kComment:
      out.assign(value);
      std::replace(out.begin(), out.end(), '\n', ' ');
      break;
    case Kind::kHeredoc:
      if (value.find('\n') != std::string_view::npos) {
        return errs::New("a value with a line break cannot be inserted into a here-document");
      }
      if (f.heredoc.quoted) {
        out.assign(value);
        break;
      }
      takeEscaped();
      out += backslashEach(rest, "$`\\");
      break;
    case Kind::kDouble:
      takeEscaped();
      out += backslashEach(rest, "$`\"\\");
      break;
    default:
      takeEscaped();
      out += isShellSafeWord(rest) ? std::string(rest) : singleQuoted(rest);
      break;
  }
  for (size_t i = 0; i < backquotes; ++i) out = backslashEach(out, "`\\$");
  afterValue();
  if (f.kind == Kind::kHeredoc) {
    f.line += out;
    f.line_has_value = true;
  }
  return out;
}

}  // namespace vantor::workflow
