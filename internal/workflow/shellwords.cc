#include "internal/workflow/shellwords.h"

#include <algorithm>
#include <initializer_list>

#include "internal/textx/format.h"

namespace vantor::workflow {

namespace {

bool letter(char c) { return isNameStart(c) && c != '_'; }

bool oneOf(std::string_view w, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

std::string_view baseName(std::string_view w) {
  const size_t slash = w.rfind('/');
  return slash == std::string_view::npos ? w : w.substr(slash + 1);
}

// A single-dash option word ("-c", "-ec", "-ne").
bool isShortOption(std::string_view w) { return w.size() > 1 && w[0] == '-' && w[1] != '-'; }

// A cluster of single-letter options ("-c", "-ec", "-lc").
bool isLetterOptions(std::string_view w) { return isShortOption(w) && std::all_of(w.begin() + 1, w.end(), letter); }

// Programs that read a program from their standard input when given none otherwise.
bool isInterpreter(std::string_view base) {
  return textx::HasPrefix(base, "python") || oneOf(base, {"node", "nodejs", "perl", "ruby", "php", "lua", "tclsh",
                                                          "wish", "expect", "Rscript", "pwsh", "powershell"});
}
// Database clients: their operands name a database; they read statements from standard input.
bool isDatabaseClient(std::string_view base) { return oneOf(base, {"psql", "mysql", "mariadb", "sqlite3"}); }

bool isShell(std::string_view base) {
  return oneOf(base, {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "fish", "tcsh", "csh"});
}

// Editors that run their -c commands, a "!" there through a shell.
bool isEditor(std::string_view base) { return oneOf(base, {"vim", "vi", "nvim", "ex", "view", "gvim"}); }

// PowerShell: its options are single-dash words matched without regard to case.
bool isPowerShell(std::string_view base) { return base == "pwsh" || base == "powershell"; }

// Programs that take program text in an option.
bool takesCode(std::string_view base) {
  return isPowerShell(base) || isEditor(base) ||
         oneOf(base, {"php", "lua", "luajit", "expect", "Rscript", "gdb", "psql", "mysql", "mariadb", "sqlite3"});
}

// The option of a program that takes program text as its argument (php -r, lua -e, expect -c,
// Rscript -e, pwsh -Command): what the word `w` after the program is to it.
bool isCodeOption(std::string_view base, std::string_view w) {
  if (isPowerShell(base)) {
    return oneOf(textx::ToLower(w),
                 {"-command", "-c", "-commandwithargs", "-cwa", "-encodedcommand", "-ec", "-e", "-enc"});
  }
  if (base == "php") return w == "-r";
  if (base == "gdb") return oneOf(w, {"-ex", "-iex", "--ex", "--iex", "-eval-command", "--eval-command"});
  if (isEditor(base)) return oneOf(w, {"-c", "--cmd"});
  if (base == "psql") return oneOf(w, {"-c", "--command"});
  if (base == "mysql" || base == "mariadb") return oneOf(w, {"-e", "--execute"});
  if (base == "sqlite3") return w == "-cmd";
  if (base == "expect") return w == "-c";
  return oneOf(base, {"lua", "luajit", "Rscript"}) && w == "-e";
}

// A key written out in full: letters, digits, ".", "-" and "_". Any other key may hold a value
// or an expansion, and be any key.
bool isPlainKey(std::string_view key) {
  return !key.empty() &&
         std::all_of(key.begin(), key.end(), [](char c) { return isNameByte(c) || c == '.' || c == '-'; });
}

// A git configuration key whose value git runs through a shell: core.sshCommand, the
// commands of diff, merge and other drivers, credential helpers, aliases ("!...").
bool runsShell(std::string_view key) {
  const std::string k = textx::ToLower(key);
  return textx::HasSuffix(k, "command") || textx::HasSuffix(k, "cmd") || textx::HasPrefix(k, "alias.") ||
         (textx::HasPrefix(k, "credential.") && textx::HasSuffix(k, ".helper"));
}

// Programs that run the command given in their arguments: a program named after them stands
// in command position too.
bool isWrapper(std::string_view base) {
  return oneOf(base, {"sudo",   "doas",    "env",     "nohup",   "nice",   "timeout", "setsid", "time",
                      "coproc", "stdbuf",  "exec",    "command", "xargs",  "chroot",  "ionice", "taskset",
                      "chrt",   "unshare", "nsenter", "docker",  "podman", "ssh",     "flock"});
}

// The option word of su, flock or script whose argument is a command for a shell.
bool isCommandOption(std::string_view w) {
  return w == "--command" || w == "--session-command" || (isLetterOptions(w) && w.back() == 'c');
}

}  // namespace

bool isArithmeticOperator(std::string_view w) { return oneOf(w, {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"}); }

// Words that begin a command without being one: what follows stands in command position.
bool isReservedWord(std::string_view w) {
  return oneOf(w,
               {"if", "then", "else", "elif", "fi", "do", "done", "while", "until", "!", "{", "}", "time", "coproc"});
}

bool precedesCommand(std::string_view w) { return isReservedWord(w) && !oneOf(w, {"fi", "done", "}"}); }

bool readsOwnProgram(std::string_view label) {
  const std::string_view program = label.substr(0, label.find(' '));
  return isInterpreter(program) || isDatabaseClient(program) || takesCode(program) ||
         oneOf(program, {"awk", "sed", "jq", "yq"});
}

bool isTextProgram(std::string_view label) {
  const std::string_view program = label.substr(0, label.find(' '));
  return textx::HasPrefix(program, "python") || isDatabaseClient(program) ||
         oneOf(program, {"awk", "sed", "jq", "yq", "perl", "ruby", "node", "nodejs"});
}

namespace {

// `w` stands in `text` as a word of its own: no letter, digit or "_" touches it.
bool holdsWord(std::string_view text, std::string_view w) {
  for (size_t at = text.find(w); at != std::string_view::npos; at = text.find(w, at + 1)) {
    const size_t end = at + w.size();
    if ((at == 0 || !isNameByte(text[at - 1])) && (end == text.size() || !isNameByte(text[end]))) return true;
  }
  return false;
}

// A "|" that is no part of "||".
bool holdsPipe(std::string_view text) {
  for (size_t at = text.find('|'); at != std::string_view::npos; at = text.find('|', at + 1)) {
    if (at + 1 < text.size() && text[at + 1] == '|') {
      ++at;
      continue;
    }
    return true;
  }
  return false;
}

// The end of a section of a sed s or y command that begins at `i`, delimited by `delim`.
size_t sedSection(std::string_view t, size_t i, char delim) {
  while (i < t.size() && t[i] != delim && t[i] != '\n') i += t[i] == '\\' ? 2 : 1;
  return i;
}

// A sed script holds the e command or an s command with the e flag, which run a command.
bool sedRuns(std::string_view t) {
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == ' ' || c == '\t' || c == ';' || c == '\n' || c == '{' || c == '}' || c == '!' || c == ',' ||
        (c >= '0' && c <= '9') || c == '$' || c == '~' || c == '+') {
      ++i;
      continue;
    }
    if (c == '/' || c == '\\') {
      // An address: /RE/ or \cREc.
      const char delim = c == '/' ? '/' : (i + 1 < t.size() ? t[i + 1] : '/');
      i = sedSection(t, c == '/' ? i + 1 : i + 2, delim) + 1;
      while (i < t.size() && (t[i] == 'I' || t[i] == 'M')) ++i;
      continue;
    }
    if (c == 'e') return true;
    if ((c == 's' || c == 'y') && i + 1 < t.size()) {
      const char delim = t[i + 1];
      i = sedSection(t, i + 2, delim) + 1;
      i = sedSection(t, i, delim) + 1;
      if (c == 'y') continue;
      // The flags, up to the end of the command; w FILE takes the rest of the line.
      while (i < t.size() && t[i] != ';' && t[i] != '\n' && t[i] != '}') {
        if (t[i] == 'e') return true;
        if (t[i] == 'w') break;
        ++i;
      }
      while (i < t.size() && t[i] != '\n' && t[i] != ';' && t[i] != '}') ++i;
      continue;
    }
    // Any other command: its argument runs to the end of the line (a, i, c, r, w, b, :, ...).
    ++i;
    if (std::string_view("aicrRwWbtTlLqQ:").find(c) != std::string_view::npos) {
      while (i < t.size() && t[i] != '\n' &&
             (t[i] != ';' || std::string_view("aicrRwW:").find(c) != std::string_view::npos))
        ++i;
    }
  }
  return false;
}

}  // namespace

bool startsProcess(std::string_view label, std::string_view text) {
  const std::string_view program = label.substr(0, label.find(' '));
  for (std::string_view w : {"sh", "bash", "dash", "zsh", "ksh", "busybox", "pty", "qx"}) {
    if (holdsWord(text, w)) return true;
  }
  for (std::string_view s : {"system", "exec", "popen", "spawn", "subprocess", "child_process", "Open3", "getoutput",
                             "%x", "`", "\\!", ".shell", "fork"}) {
    if (text.find(s) != std::string_view::npos) return true;
  }
  if (program == "awk") return holdsPipe(text) || text.find("getline") != std::string_view::npos;
  if (program == "perl" || program == "ruby") {
    return text.find("open") != std::string_view::npos && text.find('|') != std::string_view::npos;
  }
  if (program == "sed") return sedRuns(text);
  return false;
}

bool isShellName(std::string_view w) {
  return !w.empty() && isNameStart(w.front()) && std::all_of(w.begin(), w.end(), isNameByte);
}

namespace {

// Where the NAME of an assignment word ends and where its "=" stands; npos when it is none.
std::pair<size_t, size_t> assignmentParts(std::string_view w) {
  constexpr auto none = std::make_pair(std::string_view::npos, std::string_view::npos);
  if (w.empty() || !isNameStart(w.front())) return none;
  size_t i = 1;
  while (i < w.size() && isNameByte(w[i])) ++i;
  const size_t name_end = i;
  if (i < w.size() && w[i] == '[') {
    i = w.find(']', i);
    if (i == std::string_view::npos) return none;
    ++i;
  }
  if (i < w.size() && w[i] == '+') ++i;
  if (i >= w.size() || w[i] != '=') return none;
  return {name_end, i};
}

}  // namespace

bool isAssignmentWord(std::string_view w) { return assignmentParts(w).second != std::string_view::npos; }

std::string_view assignedName(std::string_view w) { return w.substr(0, assignmentParts(w).first); }

std::string_view assignedValue(std::string_view w) {
  const size_t eq = assignmentParts(w).second;
  return eq == std::string_view::npos ? std::string_view() : w.substr(eq + 1);
}

bool CommandWords::AssignmentPosition() const { return command_ == npos || assigns_; }

namespace {

// -v and -R test whether the variable their operand names is set.
bool isNameTest(std::string_view w) { return w == "-v" || w == "-R"; }

}  // namespace

bool CommandWords::ArithmeticValues() const {
  const size_t k = words_.size();
  return ArithmeticWord() && !(double_brackets_ && k > 0 && isNameTest(words_[k - 1]));
}

bool CommandWords::TestedName() const {
  const size_t k = words_.size();
  return k > 0 && isNameTest(words_[k - 1]) && (double_brackets_ || setter_ == Setter::kTest);
}

bool CommandWords::PlainProgram() const {
  if (command_ == npos || prefix_) return false;
  const std::string_view w = words_[command_];
  if (isShell(baseName(w)) || (wrapper_ && shell_.index != npos)) return false;
  // The builtins that only print or move around take their arguments as text.
  if (oneOf(w, {"echo", "printf", "true", "false", ":", "cd", "pwd", "pushd", "popd", "dirs", "umask"})) {
    return setter_ != Setter::kPrintf || targets_.empty();
  }
  return !oneOf(w, {".",     "source",   "alias",   "bind",  "builtin", "command", "compgen", "complete", "declare",
                    "eval",  "exec",     "export",  "fc",    "getopts", "let",     "local",   "mapfile",  "readarray",
                    "read",  "readonly", "set",     "test",  "[",       "[[",      "trap",    "typeset",  "unset",
                    "wait",  "enable",   "caller",  "for",   "select",  "case",    "shift",   "return",   "exit",
                    "break", "continue", "hash",    "type",  "kill",    "jobs",    "fg",      "bg",       "disown",
                    "shopt", "ulimit",   "history", "times", "suspend", "logout",  "help",    "unalias",  "coproc"});
}

std::string_view CommandWords::Command() const {
  return command_ == npos ? std::string_view() : std::string_view(words_[command_]);
}

bool CommandWords::PrintfEvaluates() const {
  if (command_ == npos) return true;
  size_t i = command_ + 1;
  if (i < words_.size() && words_[i] == "-v") i += 2;
  if (i < words_.size() && words_[i] == "--") ++i;
  if (i >= words_.size()) return true;
  const std::string_view format = words_[i];
  for (size_t k = 0; k < format.size(); ++k) {
    const auto c = static_cast<unsigned char>(format[k]);
    // An expansion, or a value or output standing there: the format is not known.
    if (c == '$' || c == '`' || (c < 0x20 && c != '\t' && c != '\n')) return true;
    if (c != '%') continue;
    ++k;
    while (k < format.size() && std::string_view("-+ #0123456789.").find(format[k]) != std::string_view::npos) ++k;
    if (k >= format.size() || std::string_view("sbqc%").find(format[k]) == std::string_view::npos) return true;
  }
  return false;
}

WordRole CommandWords::roleStep(const NameScan& in, std::string_view w, NameScan& out) const {
  out = in;
  switch (setter_) {
    case Setter::kNone: return WordRole::kOther;
    case Setter::kFor:
      // for NAME in WORDS...
      ++out.operands;
      if (in.operands == 0) return WordRole::kName;
      return in.operands >= 2 ? WordRole::kSource : WordRole::kOther;
    case Setter::kGetopts:
      // getopts OPTSTRING NAME [ARGS...]: OPTARG takes text out of an argument.
      ++out.operands;
      if (in.operands == 1) return WordRole::kName;
      return in.operands >= 2 ? WordRole::kSource : WordRole::kOther;
    case Setter::kTest: return TestedName() ? WordRole::kName : WordRole::kOther;
    case Setter::kEnv:
      // env [-i] [-u NAME] [-C DIR] [NAME=VALUE]... COMMAND: the names of the command's environment.
      if (in.operands > 0) return WordRole::kOther;
      if (in.arg) {
        out.arg = false;
        return in.name_arg ? WordRole::kName : WordRole::kOther;
      }
      if (!in.end_options && w.size() > 1 && w[0] == '-') {
        out.end_options = w == "--";
        out.arg = w == "-u" || w == "-C" || w == "--unset" || w == "--chdir";
        out.name_arg = w == "-u" || w == "--unset";
        return textx::HasPrefix(w, "-u") && w.size() > 2 ? WordRole::kName : WordRole::kOther;
      }
      if (w.find('=') != std::string_view::npos) return WordRole::kNamePart;
      out.operands = 1;
      return WordRole::kOther;
    case Setter::kPrintf:
      // printf -v NAME FORMAT ARGS...
      if (in.arg) {
        out.arg = false;
        out.operands = 1;
        return WordRole::kName;
      }
      if (in.operands == 1) return WordRole::kSource;
      if (in.operands == 0 && w == "-v") {
        out.arg = true;
        return WordRole::kOther;
      }
      if (in.operands == 0 && textx::HasPrefix(w, "-v")) {
        out.operands = 1;  // -vNAME
        return WordRole::kName;
      }
      out.operands = 2;
      return WordRole::kOther;
    default: break;
  }
  if (in.arg) {
    out.arg = out.name_arg = false;
    return in.name_arg ? WordRole::kName : WordRole::kOther;
  }
  const bool plus = setter_ == Setter::kDeclare || setter_ == Setter::kSet;
  if (!in.end_options && w == "--") {
    out.end_options = true;
    return WordRole::kOther;
  }
  if (!in.end_options && w.size() > 1 && (w[0] == '-' || (plus && w[0] == '+'))) {
    std::string_view with_argument;
    switch (setter_) {
      case Setter::kRead: with_argument = "adinNptu"; break;
      case Setter::kMapfile: with_argument = "dnOsuCc"; break;
      case Setter::kSet: with_argument = "o"; break;
      case Setter::kWait: with_argument = "p"; break;
      default: break;
    }
    for (size_t i = 1; i < w.size(); ++i) {
      if (with_argument.find(w[i]) == std::string_view::npos) continue;
      // read -a NAME, wait -p NAME
      const bool name = (setter_ == Setter::kRead || setter_ == Setter::kWait) && w[i] == nameLetter();
      if (i + 1 == w.size()) {
        out.arg = true;
        out.name_arg = name;
      } else if (name) {
        return WordRole::kName;  // -aNAME
      }
      break;
    }
    return WordRole::kOther;
  }
  out.end_options = true;
  ++out.operands;
  switch (setter_) {
    case Setter::kRead:
    case Setter::kUnset: return WordRole::kName;
    case Setter::kMapfile: return in.operands == 0 ? WordRole::kName : WordRole::kOther;
    case Setter::kDeclare: return WordRole::kNamePart;
    case Setter::kSet: return WordRole::kSource;
    default: return WordRole::kOther;
  }
}

WordRole CommandWords::Role(std::string_view word) const {
  if (command_ == npos || words_.size() <= command_) return WordRole::kOther;
  NameScan next;
  return roleStep(names_, word, next);
}

bool CommandWords::ArithmeticWord() const {
  const size_t k = words_.size();
  if (double_brackets_ && k > 0 && (isArithmeticOperator(words_[k - 1]) || isNameTest(words_[k - 1]))) return true;
  return command_ != npos && command_ < k && (let_ || declare_i_);
}

void CommandWords::scanOperands(OperandScan& scan, std::string_view w, size_t m, bool awk) {
  // Options until the first operand; the options that name a script file mean no operand is
  // program text.
  if (scan.state == OperandScan::kArg) {
    scan.state = OperandScan::kOptions;
    return;
  }
  if (scan.state != OperandScan::kOptions) return;
  scan.state = OperandScan::kDone;
  if (w == "--") {
    scan.operand = m + 1;
    return;
  }
  if (w.size() < 2 || w[0] != '-') {
    scan.operand = m;
    return;
  }
  static constexpr std::string_view kScriptOptions[] = {"-f", "--file", "-e", "--expression"};
  for (size_t i = 0; i < (awk ? 2 : 4); ++i) {
    const std::string_view o = kScriptOptions[i];
    if (w == o || (o.size() == 2 && textx::HasPrefix(w, o)) ||
        (o.size() > 2 && textx::HasPrefix(w, std::string(o) + "="))) {
      scan.operand = npos;
      return;
    }
  }
  scan.state = (awk ? oneOf(w, {"-v", "-F"}) : w == "-l") ? OperandScan::kArg : OperandScan::kOptions;
}

// ssh: options, the host, then the remote command, which the remote shell reads again.
void CommandWords::scanSsh(std::string_view w) {
  switch (ssh_.state) {
    case kSshArg: ssh_.state = kSshOptions; return;
    case kSshHost:
    case kSshCommand:
      ssh_.state = kSshCommand;
      ssh_.flag = true;
      return;
    default: break;
  }
  if (w.size() > 1 && w[0] == '-' && w != "--") {
    static constexpr std::string_view kWithArgument = "BbcDEeFIiJLlmOoPpQRSWw";
    for (size_t i = 1; i < w.size(); ++i) {
      if (kWithArgument.find(w[i]) != std::string_view::npos) {
        if (i + 1 == w.size()) ssh_.state = kSshArg;
        return;
      }
    }
    return;
  }
  if (w != "--") ssh_.state = kSshHost;
}

// adb [global options] shell [shell options] [command]: the command runs in the device's shell.
void CommandWords::scanAdb(std::string_view w) {
  switch (adb_.state) {
    case kAdbGlobal:
      if (w.size() > 1 && w[0] == '-') {
        if (oneOf(w, {"-s", "-t", "-H", "-P", "-L"})) adb_.state = kAdbGlobalArg;
      } else {
        adb_.state = w == "shell" || w == "exec-out" ? kAdbShellOptions : kAdbOther;
      }
      return;
    case kAdbGlobalArg: adb_.state = kAdbGlobal; return;
    case kAdbShellOptions:
      if (w.size() > 1 && w[0] == '-') {
        if (w == "-e") adb_.state = kAdbShellArg;
      } else {
        adb_.state = kAdbCommand;
      }
      return;
    case kAdbShellArg: adb_.state = kAdbShellOptions; return;
    default: return;
  }
}

// watch [options] command...: the words are joined and run with sh -c, unless -x is given.
void CommandWords::scanWatch(std::string_view w) {
  if (watch_.state == kWatchArg) {
    watch_.state = kWatchOptions;
    return;
  }
  if (watch_.state != kWatchOptions) return;
  if (w == "--") {
    watch_.state = kWatchCommand;
    return;
  }
  if (textx::HasPrefix(w, "--")) {
    if (w == "--exec") watch_.flag = true;
    if (w == "--interval" || w == "--equexit") watch_.state = kWatchArg;
    return;
  }
  if (w.size() > 1 && w[0] == '-') {
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i] == 'x') watch_.flag = true;
      if (w[i] == 'n' || w[i] == 'q') {
        if (i + 1 == w.size()) watch_.state = kWatchArg;
        return;
      }
    }
    return;
  }
  watch_.state = kWatchCommand;
}

void CommandWords::scanShell(ShellArgs& s, std::string_view w, size_t k) {
  if (s.operand != npos) return;
  if (s.arg) {
    s.arg = false;
    return;
  }
  if (!s.end_options && (w == "--" || w == "-")) {
    s.end_options = true;
    return;
  }
  if (!s.end_options && w.size() > 1 && (w[0] == '-' || w[0] == '+')) {
    if (textx::HasPrefix(w, "--")) {
      s.arg = w == "--rcfile" || w == "--init-file";
      s.c = s.c || w == "--command";  // fish
      return;
    }
    s.c = s.c || w.find('c') != std::string_view::npos;
    s.s = s.s || w.find('s') != std::string_view::npos;
    s.arg = w.back() == 'o' || w.back() == 'O';
    return;
  }
  s.operand = k;
}

void CommandWords::scanInterpreter(std::string_view w) {
  if (interpreter_code_ || interpreter_script_) return;
  if (w.size() > 1 && w[0] == '-') {
    const bool python = textx::HasPrefix(interpreter_.name, "python");
    if (oneOf(w, {"-c", "-e", "-E", "-m", "-p", "-r", "-f", "--eval", "--print", "--command", "--file", "--execute"}) ||
        (python && isLetterOptions(w) && w.find_first_of("cm") != std::string_view::npos)) {
      interpreter_code_ = true;
    }
    return;
  }
  if (w != "-" && !isDatabaseClient(interpreter_.name)) interpreter_script_ = true;
}

// jq [options] FILTER [files], yq [eval] [options] EXPRESSION [files].
void CommandWords::scanFilter(std::string_view w, size_t k) {
  FilterScan& s = filter_scan_;
  if (s.filter != npos) return;
  if (s.args > 0) {
    --s.args;
    return;
  }
  if (w.size() > 1 && w[0] == '-') {
    if (oneOf(w, {"--arg", "--argjson", "--slurpfile", "--rawfile"})) {
      s.args = 2;
    } else if (oneOf(w, {"-f", "--from-file"})) {
      s.from_file = true;
    } else if (oneOf(w, {"--indent", "-L", "-o", "-p", "-I", "--output-format", "--input-format"})) {
      s.args = 1;
    }
    return;
  }
  if (s.subcommand && oneOf(w, {"eval", "e", "eval-all", "ea"})) {
    s.subcommand = false;
    return;
  }
  // With a filter file the first operand is no filter.
  s.filter = s.from_file ? k - 1 : k;
}

// git [options] COMMAND: -c NAME=VALUE sets a configuration value for the run.
void CommandWords::scanGit(std::string_view w) {
  switch (git_state_) {
    case kGitConfig:
    case kGitArg: git_state_ = kGitOptions; return;
    case kGitCommand: return;
    default: break;
  }
  if (w == "-c") {
    git_state_ = kGitConfig;
  } else if (oneOf(w, {"-C", "--git-dir", "--work-tree", "--namespace", "--config-env", "--exec-path"})) {
    git_state_ = kGitArg;
  } else if (w.empty() || w[0] != '-') {
    git_state_ = kGitCommand;
  }
}

// xargs options, then the command it runs with the words it reads.
void CommandWords::scanXargs(std::string_view w) {
  if (!xargs_options_) return;
  if (xargs_arg_) {
    xargs_arg_ = false;
    return;
  }
  if (w.size() > 1 && w[0] == '-') {
    if (textx::HasPrefix(w, "-I") || textx::HasPrefix(w, "-i") || textx::HasPrefix(w, "--replace")) {
      xargs_replace_ = true;
    }
    xargs_arg_ = oneOf(w, {"-I", "-a", "-d", "-E", "-L", "-n", "-P", "-s"});
    return;
  }
  xargs_options_ = false;
}

bool CommandWords::Add(std::string word) {
  if (words_.empty() && isReservedWord(word)) return false;
  const size_t k = words_.size();
  const std::string_view w = word;
  const std::string_view base = baseName(w);
  if (command_ == npos && !isAssignmentWord(w)) {
    // builtin and command run the builtin or program named next: that word is the command.
    if (!prefix_ && (w == "builtin" || w == "command")) {
      prefix_ = true;
      words_.push_back(std::move(word));
      return true;
    }
    if (prefix_ && isShortOption(w)) {
      words_.push_back(std::move(word));
      return true;
    }
    command_ = k;
    let_ = w == "let";
    declares_ = oneOf(w, {"declare", "local", "typeset"});
    assigns_ = declares_ || w == "readonly" || w == "export";
    wrapper_ = isWrapper(base);
    alias_ = w == "alias";
    if (w == "trap") trap_action_ = k + 1;
    if (w == "read") setter_ = Setter::kRead;
    if (w == "mapfile" || w == "readarray") setter_ = Setter::kMapfile;
    if (w == "printf") setter_ = Setter::kPrintf;
    if (w == "getopts") {
      setter_ = Setter::kGetopts;
      targets_.emplace_back("OPTARG");
    }
    if (w == "[" || w == "test") setter_ = Setter::kTest;
    if (w == "wait") setter_ = Setter::kWait;
    if (w == "for" || w == "select") setter_ = Setter::kFor;
    if (w == "set") {
      setter_ = Setter::kSet;
      targets_.emplace_back("@");
    }
    if (w == "unset") {
      setter_ = Setter::kUnset;
      unset_ = true;
    }
    if (base == "env") {
      setter_ = Setter::kEnv;
      env_ = {k, std::string(base)};
    }
    if (assigns_) setter_ = Setter::kDeclare;
  } else if (command_ != npos) {
    if (k == trap_action_ && k == command_ + 1 && w == "--") ++trap_action_;
    if (declares_ && isShortOption(w) && w.find('i') != std::string_view::npos) declare_i_ = true;
    if (declares_ && isShortOption(w) && w.find('n') != std::string_view::npos) declare_n_ = true;
    if (declares_ && isShortOption(w) && w.find('A') != std::string_view::npos) declare_A_ = true;
    if (declares_ && isShortOption(w) && w.find_first_of("pfF") != std::string_view::npos) declare_shows_ = true;
    if (unset_ && isShortOption(w) && w.find('f') != std::string_view::npos) unset_ = false;
    NameScan next;
    const WordRole role = roleStep(names_, w, next);
    names_ = next;
    if (role == WordRole::kName) {
      // The name of an option word follows its letter (printf -vNAME, read -raNAME).
      std::string_view name = w;
      if (!name.empty() && name[0] == '-') name.remove_prefix(name.find(nameLetter()) + 1);
      name = name.substr(0, name.find('['));
      if (setter_ == Setter::kRead || setter_ == Setter::kMapfile) stdin_targets_.emplace_back(name);
      if (setter_ == Setter::kFor || setter_ == Setter::kPrintf) targets_.emplace_back(name);
    }
  }
  if (w == "eval" && command_ != npos && (k == command_ || wrapper_)) eval_ = true;
  if (w == "[[" && k == command_) double_brackets_ = true;
  if (w == "]]") double_brackets_ = false;

  // The words after a program word, read for that program.
  if (awk_.index != npos) scanOperands(awk_scan_, w, k, true);
  if (sed_.index != npos) scanOperands(sed_scan_, w, k, false);
  if (ssh_.index != npos) scanSsh(w);
  if (adb_.index != npos) scanAdb(w);
  if (watch_.index != npos) scanWatch(w);
  if (stdin_shell_.index != npos) scanShell(stdin_shell_.args, w, k);
  if (shell_.index != npos) scanShell(shell_args_, w, k);
  if (filter_.index != npos) scanFilter(w, k);
  if (xargs_.index != npos) scanXargs(w);
  if (interpreter_.index != npos) scanInterpreter(w);
  if (git_.index != npos) scanGit(w);
  if (coder_.index != npos && (code_option_ == npos || !isPowerShell(coder_.name)) && isCodeOption(coder_.name, w)) {
    code_option_ = k;
  }
  // sqlite3 DATABASE SQL...: the words after the database are statements and dot commands.
  if (coder_.index != npos && coder_.name == "sqlite3" && k > coder_.index && !w.empty() && w[0] != '-' &&
      (k == 0 || words_[k - 1] != "-cmd")) {
    ++db_operands_;
  }
  if (dash_c_.index != npos && isCommandOption(w)) dash_c_given_ = true;

  if (command_ != npos) {
    const bool command_position = k == command_ || (wrapper_ && k > command_);
    if (command_position && (isInterpreter(base) || isDatabaseClient(base))) {
      interpreter_ = {k, std::string(base)};
      interpreter_code_ = interpreter_script_ = false;
    }
    if (isShell(base)) {
      shell_ = {k, std::string(base)};
      shell_args_ = ShellArgs();
      if (command_position) stdin_shell_ = {k, std::string(base), ShellArgs()};
    } else if (base == "perl" || base == "ruby") {
      perl_ = {k, std::string(base)};
    } else if (textx::HasPrefix(base, "python")) {
      python_ = {k, std::string(base)};
    } else if (base == "node" || base == "nodejs") {
      node_ = {k, std::string(base)};
    } else if (oneOf(base, {"awk", "gawk", "mawk", "nawk"})) {
      awk_ = {k, std::string(base)};
      awk_scan_ = OperandScan();
    } else if (base == "sed" || base == "gsed") {
      sed_ = {k, std::string(base)};
      sed_scan_ = OperandScan();
    } else if (command_position && oneOf(base, {"su", "flock", "script", "sg", "runuser"})) {
      dash_c_ = {k, std::string(base)};
      dash_c_given_ = false;
    } else if (command_position && base == "ssh") {
      ssh_ = CommandScan{k};
      ssh_options_ = {k, std::string(base)};
    } else if (command_position && base == "adb") {
      adb_ = CommandScan{k};
    } else if (command_position && base == "watch") {
      watch_ = CommandScan{k};
    } else if (command_position && (base == "make" || base == "gmake")) {
      make_ = {k, std::string(base)};
    } else if (base == "jq" || base == "yq") {
      filter_ = {k, std::string(base)};
      filter_scan_ = FilterScan();
      filter_scan_.subcommand = base == "yq";
    } else if (command_position && base == "xargs") {
      xargs_ = {k, std::string(base)};
      xargs_options_ = true;
    } else if (command_position && (base == "scp" || base == "sftp")) {
      ssh_options_ = {k, std::string(base)};
    } else if (command_position && base == "git") {
      git_ = {k, std::string(base)};
      git_state_ = kGitOptions;
    }
    if (command_position && takesCode(base)) {
      coder_ = {k, std::string(base)};
      code_option_ = npos;
      db_operands_ = 0;
    }
    // A command named by a variable or a command's output: any program, a shell included.
    if (k == command_ && (w.find('$') != std::string_view::npos || w.find('\x02') != std::string_view::npos)) {
      dynamic_ = true;
    }
  }
  words_.push_back(std::move(word));
  return true;
}

bool CommandWords::shellScriptHere(std::string_view partial) const {
  const bool option_under_way = !partial.empty() && (partial[0] == '-' || partial[0] == '+');
  return shell_.index != npos && shell_args_.c && shell_args_.operand == npos && !shell_args_.arg &&
         (shell_args_.end_options || !option_under_way);
}

std::string CommandWords::ShellScript(std::string_view partial) const {
  return shellScriptHere(partial) ? shell_.name + " -c" : std::string();
}

bool CommandWords::ShellScriptArgument() const {
  return shell_.index != npos && shell_args_.c && shell_args_.operand != npos && words_.size() > shell_args_.operand;
}

std::string CommandWords::ScriptFileParser(std::string_view partial) const {
  const size_t k = words_.size();
  if (command_ != npos && k == command_ + 1 && (words_[command_] == "." || words_[command_] == "source")) {
    return words_[command_];
  }
  if (!partial.empty() && partial[0] == '-') return std::string();
  const StdinShell& s = stdin_shell_;
  if (s.index != npos && !s.args.c && s.args.operand == npos && !s.args.arg) return s.name;
  if (interpreter_.index != npos && !interpreter_code_ && !interpreter_script_ &&
      !isDatabaseClient(interpreter_.name)) {
    return interpreter_.name;
  }
  return std::string();
}

std::string CommandWords::ArgParser(std::string_view partial) const {
  const size_t k = words_.size();
  if (k == trap_action_) return "trap";
  if (eval_) return "eval";
  // The program nearest to the word under way decides.
  size_t best = npos;
  std::string found;
  auto consider = [&](size_t index, bool passes, auto&& label) {
    if (passes && index != npos && (best == npos || index > best)) {
      best = index;
      found = label();
    }
  };
  const std::string_view before = k > 0 ? std::string_view(words_[k - 1]) : std::string_view();
  auto programBefore = [&](const Program& p) { return p.index != npos && k > 0 && p.index < k - 1; };
  const bool option_under_way = !partial.empty() && (partial[0] == '-' || partial[0] == '+');
  // A shell's -c script: its first operand, after any options and "--".
  consider(shell_.index, shellScriptHere(partial), [&] { return shell_.name + " -c"; });
  // Program text in an option: php -r, lua -e, expect -c, Rscript -e; every word after
  // PowerShell's -Command.
  consider(coder_.index, code_option_ != npos && (isPowerShell(coder_.name) ? k > code_option_ : k == code_option_ + 1),
           [&] { return coder_.name + " " + words_[code_option_]; });
  // vim +COMMAND, and what sqlite3 runs after its database.
  consider(coder_.index, coder_.index != npos && isEditor(coder_.name) && textx::HasPrefix(partial, "+"),
           [&] { return coder_.name + " +"; });
  consider(coder_.index, coder_.index != npos && coder_.name == "sqlite3" && db_operands_ >= 1 && !option_under_way,
           [] { return std::string("sqlite3"); });
  // mapfile -C CALLBACK: the callback is evaluated for each line read.
  consider(command_, setter_ == Setter::kMapfile && (before == "-C" || textx::HasPrefix(partial, "-C")),
           [] { return std::string("mapfile -C"); });
  // git -c NAME=VALUE where git runs VALUE through a shell, or where the value may set the name.
  if (git_.index != npos && git_state_ == kGitConfig) {
    const size_t eq = partial.find('=');
    const std::string_view key = partial.substr(0, eq);
    const bool plain = eq != std::string_view::npos && isPlainKey(key);
    consider(git_.index, !plain || runsShell(key),
             [&] { return plain ? "git -c " + std::string(key) : std::string("git -c"); });
  }
  // ssh -o OPTION where ssh runs the option's command (ProxyCommand, LocalCommand, ...), or
  // where the value may set the option's name.
  if (ssh_options_.index != npos && (ssh_options_.name != "ssh" || ssh_.state < kSshHost)) {
    std::string_view option;
    bool here = false;
    if (programBefore(ssh_options_) && before == "-o") {
      option = partial;
      here = true;
    } else if (textx::HasPrefix(partial, "-o") && k > ssh_options_.index) {
      option = partial.substr(2);
      here = true;
    }
    const size_t end = option.find_first_of("= \t");
    const std::string_view key = option.substr(0, end);
    const bool plain = end != std::string_view::npos && isPlainKey(key);
    consider(ssh_options_.index, here && (!plain || textx::HasSuffix(textx::ToLower(key), "command")),
             [&] { return plain ? ssh_options_.name + " -o " + std::string(key) : ssh_options_.name + " -o"; });
  }
  // A variable whose value a program runs through a shell: GIT_SSH_COMMAND and its kin.
  if (isAssignmentWord(partial) &&
      (textx::HasSuffix(assignedName(partial), "_SSH_COMMAND") || assignedName(partial) == "BASH_ENV" ||
       assignedName(partial) == "ENV") &&
      (AssignmentPosition() || (setter_ == Setter::kEnv && names_.operands == 0))) {
    return std::string(assignedName(partial));
  }
  consider(perl_.index, programBefore(perl_) && isShortOption(before) && (before.back() == 'e' || before.back() == 'E'),
           [&] { return perl_.name + " -e"; });
  consider(python_.index, programBefore(python_) && isShortOption(before) && before.back() == 'c',
           [&] { return python_.name + " -c"; });
  consider(node_.index, programBefore(node_) && oneOf(before, {"-e", "-p", "--eval", "--print"}),
           [&] { return node_.name + " -e"; });
  auto operandHere = [&](const OperandScan& s) {
    switch (s.state) {
      case OperandScan::kOptions: return true;
      case OperandScan::kArg: return false;
      default: return s.operand == k;
    }
  };
  consider(awk_.index, awk_.index != npos && operandHere(awk_scan_), [] { return std::string("awk"); });
  consider(sed_.index,
           sed_.index != npos && ((programBefore(sed_) && (before == "-e" || before == "--expression")) ||
                                  textx::HasPrefix(partial, "--expression=") || operandHere(sed_scan_)),
           [] { return std::string("sed"); });
  consider(dash_c_.index,
           dash_c_.index != npos &&
               ((programBefore(dash_c_) && isCommandOption(before)) || textx::HasPrefix(partial, "--command=") ||
                textx::HasPrefix(partial, "--session-command=")),
           [&] { return dash_c_.name + " -c"; });
  // ssh: every word after the host; adb shell and watch: the command and every word after it.
  consider(ssh_.index, ssh_.index != npos && ssh_.state >= kSshHost, [] { return std::string("ssh"); });
  consider(adb_.index,
           adb_.index != npos && (adb_.state == kAdbCommand || (adb_.state == kAdbShellOptions && !option_under_way)),
           [] { return std::string("adb shell"); });
  consider(watch_.index,
           watch_.index != npos && !watch_.flag &&
               (watch_.state == kWatchCommand || (watch_.state == kWatchOptions && !option_under_way)),
           [] { return std::string("watch"); });
  // make expands its command-line variables, $(shell ...) included.
  consider(make_.index, make_.index != npos && isAssignmentWord(partial), [&] { return make_.name; });
  consider(filter_.index,
           filter_.index != npos && filter_scan_.filter == npos && filter_scan_.args == 0 && !filter_scan_.from_file &&
               !option_under_way,
           [&] { return filter_.name; });
  // env -S splits its string into words and expands ${NAME} there.
  consider(env_.index,
           env_.index != npos && ((programBefore(env_) && (before == "-S" || before == "--split-string")) ||
                                  textx::HasPrefix(partial, "-S") || textx::HasPrefix(partial, "--split-string=")),
           [] { return std::string("env -S"); });
  if (alias_ && k > command_) return "alias";
  if (found.empty() && dynamic_ && k > command_) return "a command named at run time";
  return found;
}

std::string CommandWords::StdinParser() const {
  const StdinShell& s = stdin_shell_;
  if (s.index != npos && !s.args.c && (s.args.operand == npos || s.args.s)) return s.name;
  if (ssh_.index != npos && ssh_.state == kSshHost) return "ssh";
  if (adb_.index != npos && adb_.state == kAdbShellOptions) return "adb shell";
  if (dash_c_.index != npos && dash_c_.name == "su" && !dash_c_given_) return "su";
  if (interpreter_.index != npos && !interpreter_code_ && !interpreter_script_) return interpreter_.name;
  if (command_ != npos && oneOf(baseName(words_[command_]), {"ed", "red"})) return "ed";
  if (dynamic_) return "a command named at run time";
  // xargs puts what it reads into the words of its command, which may read them as code
  // (xargs -0 sh -c takes its script from the input).
  if (xargs_.index != npos) {
    for (const Program* p : {&shell_, &perl_, &python_, &node_, &awk_, &sed_}) {
      if (p->index != npos && p->index > xargs_.index) return xargs_replace_ ? "xargs -I" : "xargs";
    }
  }
  return std::string();
}

std::vector<std::string> CommandWords::StdinTargets() const {
  if (stdin_targets_.empty() && setter_ == Setter::kRead) return {"REPLY"};
  if (stdin_targets_.empty() && setter_ == Setter::kMapfile) return {"MAPFILE"};
  return stdin_targets_;
}

std::string CommandWords::StdinReader() const {
  std::string parser = StdinParser();
  if (!parser.empty() || command_ == npos) return parser;
  const std::string_view base = baseName(words_[command_]);
  if (isShell(base) || oneOf(base, {"cat", "tee", "read", "mapfile", "readarray"})) return std::string();
  return std::string(base);
}

}  // namespace vantor::workflow
