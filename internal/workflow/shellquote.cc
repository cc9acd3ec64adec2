#include "internal/workflow/shellquote.h"

#include <algorithm>

namespace vantor::workflow {

const errs::Error ErrNotWholeNumber = errs::New("value is not a whole number");
const errs::Error ErrAfterDollar = errs::New("value would name a shell variable");

namespace {

bool nameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool nameByte(char c) { return nameStart(c) || (c >= '0' && c <= '9'); }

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

bool isArithmeticOperator(std::string_view w) {
  return w == "-eq" || w == "-ne" || w == "-lt" || w == "-le" || w == "-gt" || w == "-ge";
}

// Words that begin a command without being one: what follows stands in command position.
bool isReservedWord(std::string_view w) {
  static constexpr std::string_view kWords[] = {"if",    "then",  "else", "elif", "fi", "do",  "done",
                                                "while", "until", "!",    "{",    "}",  "time"};
  return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
}

bool isAssignmentWord(std::string_view w) {
  const size_t eq = w.find('=');
  if (eq == std::string_view::npos || eq == 0 || !nameStart(w.front())) return false;
  return std::all_of(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(eq), nameByte);
}

std::string_view baseName(std::string_view w) {
  const size_t slash = w.rfind('/');
  return slash == std::string_view::npos ? w : w.substr(slash + 1);
}

// A single-dash option word ("-c", "-ec", "-ne").
bool isShortOption(std::string_view w) { return w.size() > 1 && w[0] == '-' && w[1] != '-'; }

bool isInDoubleBrackets(const std::vector<std::string>& words) {
  for (auto it = words.rbegin(); it != words.rend(); ++it) {
    if (*it == "]]") return false;
    if (*it == "[[") return true;
  }
  return false;
}

// The index of the program text among words (after the program's own word at `at`), for a
// program that takes it as its first operand (awk, sed without -e or -f); words.size() when
// no operand has been read yet; npos when a script file is named instead.
size_t firstOperand(const std::vector<std::string>& words, size_t at, std::initializer_list<std::string_view> with_arg,
                    std::initializer_list<std::string_view> script_options) {
  for (size_t m = at + 1; m < words.size(); ++m) {
    std::string_view w = words[m];
    if (w == "--") return m + 1;
    if (w.size() < 2 || w[0] != '-') return m;
    for (std::string_view o : script_options) {
      if (w == o || (o.size() == 2 && textx::HasPrefix(w, o))) return std::string_view::npos;
      if (o.size() > 2 && textx::HasPrefix(w, std::string(o) + "=")) return std::string_view::npos;
    }
    // The option's argument: the word under way when it is the last one read.
    if (std::find(with_arg.begin(), with_arg.end(), w) != with_arg.end() && ++m == words.size()) {
      return std::string_view::npos;
    }
  }
  return words.size();
}

// What parses the word at index k of a simple command again as code, judging by the words
// before it and the start of the word itself; empty when nothing does.
std::string reparsedBy(const std::vector<std::string>& words, std::string_view partial) {
  const size_t k = words.size();
  size_t command = 0;
  while (command < k && isAssignmentWord(words[command])) ++command;
  if (command < k && words[command] == "trap") {
    const size_t action = command + 1 + (command + 1 < k && words[command + 1] == "--" ? 1 : 0);
    if (k == action) return "trap";
  }
  for (size_t j = command; j < k; ++j) {
    if (words[j] == "eval") return "eval";
  }
  // The option word right before the placeholder's word, when one gives program text.
  auto optionBefore = [&](size_t j, auto&& gives) -> bool {
    return k >= 2 && k - 1 > j && isShortOption(words[k - 1]) && gives(std::string_view(words[k - 1]));
  };
  for (size_t j = k; j-- > command;) {
    const std::string_view base = baseName(words[j]);
    if (base == "sh" || base == "bash" || base == "dash" || base == "zsh" || base == "ksh" || base == "mksh" ||
        base == "ash") {
      const bool c_option = optionBefore(j, [](std::string_view o) {
        return o.find('c') != std::string_view::npos &&
               std::all_of(o.begin() + 1, o.end(), [](char ch) { return nameStart(ch) && ch != '_'; });
      });
      if (c_option) return std::string(base) + " -c";
    } else if (base == "perl" || base == "ruby") {
      const bool e_option = optionBefore(j, [](std::string_view o) { return o.back() == 'e' || o.back() == 'E'; });
      if (e_option) return std::string(base) + " -e";
    } else if (textx::HasPrefix(base, "python")) {
      if (optionBefore(j, [](std::string_view o) { return o.back() == 'c'; })) return std::string(base) + " -c";
    } else if (base == "node" || base == "nodejs") {
      if (k - 1 > j &&
          (words[k - 1] == "-e" || words[k - 1] == "-p" || words[k - 1] == "--eval" || words[k - 1] == "--print")) {
        return std::string(base) + " -e";
      }
    } else if (base == "awk" || base == "gawk" || base == "mawk" || base == "nawk") {
      if (firstOperand(words, j, {"-v", "-F"}, {"-f", "--file"}) == k) return "awk";
    } else if (base == "sed" || base == "gsed") {
      if (k - 1 > j && (words[k - 1] == "-e" || words[k - 1] == "--expression")) return "sed";
      if (textx::HasPrefix(partial, "--expression=")) return "sed";
      if (firstOperand(words, j, {"-l"}, {"-e", "--expression", "-f", "--file"}) == k) return "sed";
    }
  }
  return std::string();
}

}  // namespace

bool isShellSafeWord(std::string_view value) { return std::all_of(value.begin(), value.end(), safeByte); }

bool isWholeNumber(std::string_view value) {
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) value.remove_prefix(1);
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool holdsSubscriptExpansion(std::string_view value) {
  const size_t bracket = value.find('[');
  return bracket != std::string_view::npos && value.find_first_of("$`", bracket + 1) != std::string_view::npos;
}

ShellPlace ShellScanner::Where() const {
  ShellPlace p;
  p.AfterDollar = dollar_ || dollar_blank_ || param_name_;
  p.Arithmetic = brace_colon_ || param_arith_ > 0;
  // Quotes inside arithmetic do not stop its evaluation; a command substitution starts a
  // command of its own.
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->kind == Kind::kArith) {
      p.Arithmetic = true;
      break;
    }
    if (it->kind != Kind::kDouble && it->kind != Kind::kSingle) break;
  }
  for (auto it = frames_.rbegin(); it != frames_.rend() && it->kind == Kind::kSingle; ++it) {
    if (it->ansi) p.Reparsed = "$'...'";
  }
  return p;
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

void ShellScanner::wordByte(char c) {
  if (Frame* f = commandFrame()) {
    f->word += c;
    f->in_word = true;
  }
}

void ShellScanner::endWord(Frame& f) {
  if (!f.in_word) return;
  f.in_word = false;
  std::string word = std::move(f.word);
  f.word.clear();
  if (f.words.empty() && isReservedWord(word)) {
    f.word_slots.clear();
    return;
  }
  // [[ X -eq Y ]]: the word before the operator is arithmetic too.
  if (isArithmeticOperator(word) && isInDoubleBrackets(f.words)) {
    for (size_t s : f.last_word_slots) slots_[s].Place.Arithmetic = true;
  }
  f.last_word_slots = std::move(f.word_slots);
  f.word_slots.clear();
  f.words.push_back(std::move(word));
}

void ShellScanner::endCommand(Frame& f) {
  endWord(f);
  f.words.clear();
  f.last_word_slots.clear();
}

void ShellScanner::trackParamArith(char c) {
  if (brace_colon_) {
    brace_colon_ = false;
    if (c != '-' && c != '=' && c != '?' && c != '+') {
      param_arith_ = 1;
      param_open_ = '{';
      param_close_ = '}';
    }
  }
  if (param_arith_ > 0) {
    if (c == param_open_) {
      ++param_arith_;
    } else if (c == param_close_) {
      --param_arith_;
    }
  }
}

void ShellScanner::trackSubscript(char c, bool at_word_start) {
  switch (sub_read_) {
    case SubRead::kName:
      if (c == '[') {
        sub_read_ = SubRead::kInside;
        sub_depth_ = 1;
        return;
      }
      if (nameByte(c)) return;
      break;
    case SubRead::kInside:
      if (c == '[') ++sub_depth_;
      if (c == ']' && --sub_depth_ == 0) sub_read_ = SubRead::kAfter;
      return;
    case SubRead::kAfter:
      if (c == '+') {
        sub_read_ = SubRead::kAfterPlus;
        return;
      }
      [[fallthrough]];
    case SubRead::kAfterPlus:
      if (c == '=' && assignmentPosition()) {
        for (size_t s : sub_slots_) slots_[s].Place.Arithmetic = true;
      }
      break;
    case SubRead::kNone: break;
  }
  sub_read_ = SubRead::kNone;
  sub_slots_.clear();
  if (at_word_start && nameStart(c)) sub_read_ = SubRead::kName;
}

bool ShellScanner::assignmentPosition() {
  const Frame* f = commandFrame();
  if (f == nullptr) return false;
  const std::vector<std::string>& words = f->words;
  const auto command = std::find_if_not(words.begin(), words.end(), isAssignmentWord);
  if (command == words.end()) return true;
  return *command == "declare" || *command == "local" || *command == "typeset" || *command == "readonly";
}

void ShellScanner::recordSlot() {
  ShellSlot slot;
  slot.Place = Where();
  slot.Escaped = escape_ == Escape::kAny;
  const Frame& top = frames_.back();
  switch (top.kind) {
    case Kind::kArith: slot.Form = ShellForm::kArithmetic; break;
    case Kind::kDouble: slot.Form = ShellForm::kDouble; break;
    case Kind::kSingle: slot.Form = ShellForm::kSingle; break;
    case Kind::kComment: slot.Form = ShellForm::kComment; break;
    case Kind::kHeredoc: slot.Form = top.quoted ? ShellForm::kQuotedHeredoc : ShellForm::kHeredoc; break;
    default: slot.Form = ShellForm::kWord; break;
  }
  const size_t index = slots_.size();
  if (Frame* f = commandFrame()) {
    const std::vector<std::string>& words = f->words;
    const size_t k = words.size();
    size_t command = 0;
    while (command < k && isAssignmentWord(words[command])) ++command;
    if (isInDoubleBrackets(words) && k > 0 && (isArithmeticOperator(words[k - 1]) || words[k - 1] == "-v")) {
      slot.Place.Arithmetic = true;
    }
    if (command < k) {
      const std::string& cmd = words[command];
      if (cmd == "let") slot.Place.Arithmetic = true;
      if (cmd == "declare" || cmd == "local" || cmd == "typeset") {
        for (size_t j = command + 1; j < k; ++j) {
          if (isShortOption(words[j]) && words[j].find('i') != std::string::npos) slot.Place.Arithmetic = true;
        }
      }
    }
    if (slot.Place.Reparsed.empty()) slot.Place.Reparsed = reparsedBy(words, f->word);
    f->word += '\x01';
    f->in_word = true;
    f->word_slots.push_back(index);
  }
  if (sub_read_ == SubRead::kInside) {
    sub_slots_.push_back(index);
  } else {
    sub_read_ = SubRead::kNone;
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
  if (brace_colon_) {
    // The value is the offset of ${s:...}.
    brace_colon_ = false;
    param_arith_ = 1;
    param_open_ = '{';
    param_close_ = '}';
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

bool ShellScanner::insideBackquote() const {
  return std::any_of(frames_.begin(), frames_.end(), [](const Frame& f) { return f.kind == Kind::kBackquote; });
}

void ShellScanner::push(Kind kind, int depth) {
  Frame f;
  f.kind = kind;
  f.depth = depth;
  frames_.push_back(std::move(f));
}

void ShellScanner::closeBackquote() {
  // Inside backquotes the first backquote not escaped ends the substitution, whatever
  // quoting stands inside it.
  while (frames_.size() > 1) {
    Kind k = frames_.back().kind;
    frames_.pop_back();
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
      push(Kind::kCommandSub, 1);
      opened_sub_ = true;
      word_start_ = true;
      return true;
    }
    if (c == '[') {
      push(Kind::kArith, 1);
      top().bracket = true;
      word_start_ = true;
      return true;
    }
    if (c == '{') {
      param_name_ = brace_name_ = brace_start_ = true;
    } else if (nameStart(c)) {
      param_name_ = true;
    }
    return false;
  }
  // "${!" and "${#" still begin a name.
  if (in_name && (nameByte(c) || (brace_start && (c == '!' || c == '#')))) {
    param_name_ = true;
    brace_name_ = brace;
  } else if (in_name && brace && !brace_start && c == '[') {
    param_arith_ = 1;
    param_open_ = '[';
    param_close_ = ']';
  } else if (in_name && brace && !brace_start && c == ':') {
    brace_colon_ = true;
  }
  return false;
}

void ShellScanner::backquote() {
  if (insideBackquote()) {
    closeBackquote();
  } else {
    push(Kind::kBackquote);
    word_start_ = true;
  }
}

void ShellScanner::newline() {
  word_start_ = true;
  if (Frame* f = commandFrame()) endCommand(*f);
  if (pending_.empty()) return;
  push(Kind::kHeredoc);
  Frame& f = top();
  f.delimiter = std::move(pending_.front().delimiter);
  f.quoted = pending_.front().quoted;
  f.strip_tabs = pending_.front().strip_tabs;
  pending_.erase(pending_.begin());
}

void ShellScanner::Feed(std::string_view text) {
  for (char c : text) feed(c);
}

void ShellScanner::feed(char c) {
  const bool after_dollar = dollar_ || dollar_blank_;
  if (!err_) trackParamArith(c);
  step(c);
  dollar_blank_ = after_dollar && (c == ' ' || c == '\t');
}

void ShellScanner::stepHeredocWord(char c) {
  switch (heredoc_read_) {
    case HeredocRead::kOperator:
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
  if (word_quote_ != 0) {
    if (c == word_quote_) {
      word_quote_ = 0;
    } else {
      word_.delimiter += c;
    }
    return;
  }
  if (word_escape_) {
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
  if (!endsWord(c)) {
    word_.delimiter += c;
    return;
  }
  if (!word_.delimiter.empty() || word_.quoted) pending_.push_back(std::move(word_));
  word_ = PendingHeredoc{};
  heredoc_read_ = HeredocRead::kNone;
  step(c);
}

void ShellScanner::stepHeredocBody(char c) {
  Frame& f = top();
  if (c == '\n') {
    escape_ = Escape::kNone;
    dollar_ = false;
    param_name_ = brace_name_ = brace_start_ = false;
    std::string_view line = f.line;
    if (f.strip_tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
    if (!f.line_broken && line == f.delimiter) {
      if (f.line_has_value) err_ = errs::New("an inserted value would end a here-document early");
      frames_.pop_back();
      newline();
      return;
    }
    f.line.clear();
    f.line_has_value = false;
    f.line_broken = false;
    return;
  }
  f.line += c;
  if (f.quoted) return;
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
  if (f.kind == Kind::kHeredoc) {
    stepHeredocBody(c);
    return;
  }
  if (escape_ != Escape::kNone) {
    Escape e = escape_;
    escape_ = Escape::kNone;
    if (e == Escape::kAny || c == '`' || c == '\\' || c == '$') {
      word_start_ = false;
      wordByte(c);
      return;
    }
  }
  switch (f.kind) {
    case Kind::kSingle:
      if (c == '\'') {
        frames_.pop_back();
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
        frames_.pop_back();
        newline();
      } else if (c == '`' && insideBackquote()) {
        closeBackquote();
      }
      return;
    case Kind::kDouble:
      if (openSubstitution(c)) return;
      if (c != '"' && c != '\\') wordByte(c);
      if (c == '"') {
        frames_.pop_back();
      } else if (c == '\\') {
        escape_ = Escape::kAny;
      } else if (c == '$') {
        dollar_ = true;
      } else if (c == '`') {
        backquote();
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
    f.words.clear();
    f.word.clear();
    f.in_word = false;
    return;
  }
  const bool was_dollar = dollar_;
  if (openSubstitution(c)) return;
  const bool arith = f.kind == Kind::kArith;
  if (!arith) {
    trackSubscript(c, word_start_);
    // The words of the simple command: blanks end a word, operators the command.
    switch (c) {
      case ' ':
      case '\t':
      case '<':
      case '>': endWord(f); break;
      case ';':
      case '&':
      case '|':
      case '(':
      case ')': endCommand(f); break;
      case '\n':
      case '\\': break;
      case '\'':
      case '"': f.in_word = true; break;
      case '#':
        if (!word_start_) wordByte(c);
        break;
      default: wordByte(c); break;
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
        if (f.kind == Kind::kCommandSub) --f.depth;
        push(Kind::kArith, 2);
        word_start_ = true;
        return;
      }
      if (f.kind == Kind::kCommandSub || paren_arith) ++f.depth;
      paren_start_ = word_start_ && !arith;
      word_start_ = true;
      return;
    case ')':
      if ((f.kind == Kind::kCommandSub || paren_arith) && --f.depth == 0) {
        frames_.pop_back();
        word_start_ = false;
        return;
      }
      word_start_ = true;
      return;
    case '[':
      if (arith && f.bracket) ++f.depth;
      word_start_ = false;
      return;
    case ']':
      if (arith && f.bracket && --f.depth == 0) frames_.pop_back();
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
      if (!arith) heredoc_read_ = HeredocRead::kOneLess;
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
  if (place.Arithmetic && !isWholeNumber(value)) return ErrNotWholeNumber;
  recordSlot();
  if (value.empty()) {
    afterValue();
    return std::string();
  }
  const size_t backquotes = static_cast<size_t>(
      std::count_if(frames_.begin(), frames_.end(), [](const Frame& f) { return f.kind == Kind::kBackquote; }));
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
      if (f.quoted) {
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
