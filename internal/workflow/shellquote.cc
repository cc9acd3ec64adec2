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

}  // namespace

bool isShellSafeWord(std::string_view value) { return std::all_of(value.begin(), value.end(), safeByte); }

bool isWholeNumber(std::string_view value) {
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) value.remove_prefix(1);
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ShellPlace ShellScanner::Where() const {
  ShellPlace p;
  p.AfterDollar = dollar_ || dollar_blank_ || param_name_;
  // Quotes inside arithmetic do not stop its evaluation; a command substitution starts a
  // command of its own.
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    if (it->kind == Kind::kArith) {
      p.Arithmetic = true;
      break;
    }
    if (it->kind != Kind::kDouble && it->kind != Kind::kSingle) break;
  }
  return p;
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
    return;
  }
  if (openSubstitution(c)) return;
  const bool arith = f.kind == Kind::kArith;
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
  if (value.empty()) return std::string();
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
  escape_ = Escape::kNone;
  dollar_ = dollar_blank_ = false;
  param_name_ = brace_name_ = brace_start_ = false;
  paren_start_ = false;
  opened_sub_ = false;
  word_start_ = false;
  if (f.kind == Kind::kHeredoc) {
    f.line += out;
    f.line_has_value = true;
  }
  return out;
}

}  // namespace vantor::workflow
