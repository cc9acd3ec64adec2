// The words of one simple command of a shell step, read as each one completes: where the
// command word stands, which words the shell evaluates as arithmetic, and which programs read
// a word, or the command's standard input, again as code. Every word is taken in constant time
// (apart from reading the word itself), so a command is read in time linear in its length,
// however many words and placeholders it holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::workflow {

// A byte that may begin a shell variable name, and one that may continue it.
inline bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isNameByte(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }
// A byte that names a positional parameter after "$" or "${": a digit, "@" or "*".
inline bool isPositionalByte(char c) { return (c >= '0' && c <= '9') || c == '@' || c == '*'; }

// -eq, -ne, -lt, -le, -gt or -ge: inside [[ ]] its operands are evaluated as arithmetic.
bool isArithmeticOperator(std::string_view w);

// A word that begins a command without being one (if, then, do, !, {, time, ...).
bool isReservedWord(std::string_view w);
// A reserved word that another command may follow at once, "((" included (if((, while((, do(().
bool precedesCommand(std::string_view w);

// A shell variable's name: a letter or "_", then letters, digits and "_".
bool isShellName(std::string_view w);

// What ArgParser or StdinParser named (`label`, "awk", "python3 -c", "jq", ...) is a program
// other than a shell that reads the text as its own program: a subscript there is its own,
// and what it prints is not the text.
bool readsOwnProgram(std::string_view label);

// What ArgParser or StdinParser named is awk, sed, jq, yq, python, perl, ruby, node or a
// database client: a program that runs no shell of its own unless its program text says so.
bool isTextProgram(std::string_view label);

// The program text of such a program (`label`) may start a process or name a shell: awk's
// system(), pipes and getline from a command; sed's e; python's subprocess, os.system,
// os.popen, os.exec*, os.spawn*, pty; perl's and ruby's system, exec, backquotes, qx, %x,
// spawn, IO.popen, Open3, a piped open; node's child_process; a database client's shell
// escapes; the words sh, bash, dash, zsh, ksh and busybox.
bool startsProcess(std::string_view label, std::string_view text);

// NAME=VALUE, NAME+=VALUE, or the same with a subscript: NAME[KEY]=VALUE.
bool isAssignmentWord(std::string_view w);
// The NAME of an assignment word, without its subscript.
std::string_view assignedName(std::string_view w);
// The VALUE of an assignment word.
std::string_view assignedValue(std::string_view w);

// What the words before make of the word under way, as far as variables go.
enum class WordRole {
  kOther,
  kName,      // the word, up to a "[", names a variable (read, printf -v, for NAME, unset, ...)
  kNamePart,  // the word's NAME before "=", "+=" or "[" names one (export, declare, local, ...)
  kSource,    // the word's text becomes the value of the command's targets (for's list, set's
              // operands, the arguments of printf -v), split into pieces on its way
};

class CommandWords {
 public:
  // A completed word. Words that begin a command without being one (if, then, !, time, ...)
  // are passed over while no word has been taken: false for those.
  bool Add(std::string word);
  void Clear() { *this = CommandWords(); }
  size_t size() const { return words_.size(); }
  const std::string& back() const { return words_.back(); }

  // Only assignments so far, or the command is declare, local, typeset, readonly or export:
  // a word NAME=VALUE here assigns.
  bool AssignmentPosition() const;
  // Between [[ and ]].
  bool InDoubleBrackets() const { return double_brackets_; }
  // The word under way is evaluated as arithmetic: an operand after -eq and its kin or the
  // word after -v inside [[ ]], an argument of let, or one of declare, local or typeset with -i.
  bool ArithmeticWord() const;
  // declare, local or typeset with an option holding "i": the names it declares hold integers.
  bool DeclaresIntegers() const { return declare_i_; }
  // What parses the word under way again as code, given its text so far: "eval", "sh -c",
  // "ssh", ...; empty when nothing does.
  std::string ArgParser(std::string_view partial) const;
  // What reads the command's standard input as a script: a shell without -c or a script
  // file, an interpreter (python, node, perl, ruby, php, lua) without code or a script file, a
  // database client (psql, mysql, sqlite3) without code, ssh without a remote command, adb
  // shell without a command, su without -c, xargs -I running a program that reads its
  // arguments as code.
  std::string StdinParser() const;
  // The program that a here-document or here-string given to the command is text for, when
  // that program may read it as code: StdinParser, else any program but cat, tee, a shell
  // running a script, and the builtins that read lines into variables; else empty.
  std::string StdinReader() const;
  // ArithmeticWord, and the names in the word under way stand for their values: not the
  // name after -v or -R inside [[ ]], which is only tested for being set.
  bool ArithmeticValues() const;
  // The word under way is the operand of -v or -R in [[ ]], [ ] or test: a variable's name.
  bool TestedName() const;
  // declare, local or typeset with an option holding "A": the names it declares are associative arrays.
  bool DeclaresAssociative() const { return declare_A_; }
  // unset, or declare, local or typeset without "A" (and not only printing or naming
  // functions): a name it takes may be an indexed array, or no array, afterwards.
  bool MayUnmakeAssociative() const { return unset_ || (declares_ && !declare_A_ && !declare_shows_); }
  // The word under way is the script of a shell's -c: that shell ("bash -c"), else empty.
  std::string ShellScript(std::string_view partial) const;
  // The word under way is a script operand after a shell's -c script: its $0, $1, ...
  bool ShellScriptArgument() const;
  // What reads, as code, the file that a process substitution in the word under way names: ".",
  // "source", a shell or an interpreter given it as its script; empty when nothing does.
  std::string ScriptFileParser(std::string_view partial) const;

  // What the completed word under way is to the variables of the command (before it is added).
  WordRole Role(std::string_view word) const;
  // The variables the command sets from its source words (WordRole::kSource): for's NAME,
  // printf -v's NAME, "@" (the positional parameters) for set, OPTARG for getopts.
  const std::vector<std::string>& Targets() const { return targets_; }
  // The command sets its targets from the positional parameters when it has no source words
  // (getopts without arguments).
  bool TargetsFromPositional() const { return setter_ == Setter::kGetopts; }
  // The variables the command sets from its standard input: the names of read, mapfile,
  // readarray (REPLY and MAPFILE when none is given), getopts.
  std::vector<std::string> StdinTargets() const;
  // declare, local or typeset with an option holding "n": the names it declares are references.
  bool DeclaresReferences() const { return declare_n_; }
  // The command word, or empty while there is none.
  std::string_view Command() const;
  // printf may evaluate its arguments as arithmetic here: its format is not a literal word
  // whose conversions all take text (%s, %b, %q, %c), as a numeric one (%d) does in some shells.
  bool PrintfEvaluates() const;
  // The command word names a program that takes its arguments as plain text: no shell, and no
  // builtin that may take a word as a name, as code or as arithmetic (the step's functions
  // aside, which the words alone do not show).
  bool PlainProgram() const;
  // The number of words up to and including the command word (0 while there is none).
  size_t CommandEnd() const { return command_ == npos ? 0 : command_ + 1; }

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);
  // The latest word naming a program of one kind.
  struct Program {
    size_t index = npos;
    std::string name;
  };
  // The operands after awk or sed: where the first one stands (the program text).
  struct OperandScan {
    size_t index = npos;
    enum { kOptions, kArg, kDone } state = kOptions;
    size_t operand = npos;
  };
  // Where the words after ssh, adb or watch stand.
  enum SshState { kSshOptions, kSshArg, kSshHost, kSshCommand };
  enum AdbState { kAdbGlobal, kAdbGlobalArg, kAdbShellOptions, kAdbShellArg, kAdbCommand, kAdbOther };
  enum WatchState { kWatchOptions, kWatchArg, kWatchCommand };
  // A program whose words after some point are one script for a shell (ssh, adb shell, watch).
  struct CommandScan {
    size_t index = npos;
    int state = 0;
    bool flag = false;  // ssh: a remote command was given; watch: -x
  };
  // The words after jq or yq: where its filter stands.
  struct FilterScan {
    size_t index = npos;
    int args = 0;  // words still to pass as the arguments of an option
    bool from_file = false;
    size_t filter = npos;
    bool subcommand = false;  // yq: "eval" and its kin may come first
  };
  // The words after a shell: its options (-c, -s) and where its first operand stands (the
  // script of -c, else a script file; "-" alone is none).
  struct ShellArgs {
    bool c = false, s = false, arg = false, end_options = false;
    size_t operand = npos;
  };
  // The words of a command that sets variables: where its options end and what it takes.
  struct NameScan {
    bool end_options = false;
    bool arg = false;       // the next word is an option's argument
    bool name_arg = false;  // that argument is a name (read -a, printf -v)
    size_t operands = 0;
  };
  // A shell in command position: does it read its script from its standard input?
  struct StdinShell {
    size_t index = npos;
    std::string name;
    ShellArgs args;
  };

  void scanOperands(OperandScan& scan, std::string_view w, size_t m, bool awk);
  void scanSsh(std::string_view w);
  void scanAdb(std::string_view w);
  void scanWatch(std::string_view w);
  static void scanShell(ShellArgs& s, std::string_view w, size_t k);
  void scanInterpreter(std::string_view w);
  void scanFilter(std::string_view w, size_t k);
  void scanXargs(std::string_view w);

  std::vector<std::string> words_;
  size_t command_ = npos;
  bool wrapper_ = false;
  bool eval_ = false;
  size_t trap_action_ = npos;
  bool double_brackets_ = false;
  bool let_ = false;
  bool declares_ = false;
  bool assigns_ = false;
  bool declare_i_ = false;
  bool declare_n_ = false;
  bool declare_A_ = false;
  bool declare_shows_ = false;  // declare -p, -f or -F
  bool unset_ = false;
  bool prefix_ = false;  // builtin or command before the command word
  Program shell_, perl_, python_, node_, awk_, sed_, dash_c_, make_, filter_, xargs_, env_;
  // git and its -c NAME=VALUE; ssh, scp or sftp and their -o OPTION; a program that takes code
  // in an option (php -r, lua -e, pwsh -Command, ...) and the index of that option.
  Program git_, ssh_options_, coder_;
  enum GitState { kGitOptions, kGitConfig, kGitArg, kGitCommand };
  GitState git_state_ = kGitOptions;
  size_t code_option_ = npos;
  // The word under way is the -c script of shell_.
  bool shellScriptHere(std::string_view partial) const;
  // An interpreter in command position and whether its program comes from elsewhere than its
  // standard input (code in an option, a script file).
  Program interpreter_;
  bool interpreter_code_ = false;
  bool interpreter_script_ = false;
  ShellArgs shell_args_;
  FilterScan filter_scan_;
  NameScan names_;
  enum class Setter { kNone, kRead, kMapfile, kPrintf, kGetopts, kFor, kSet, kUnset, kDeclare, kEnv, kTest, kWait };
  Setter setter_ = Setter::kNone;
  WordRole roleStep(const NameScan& in, std::string_view w, NameScan& out) const;
  // The option letter whose argument, or the rest of whose word, is a name (printf -v, read -a, wait -p).
  char nameLetter() const { return setter_ == Setter::kPrintf ? 'v' : setter_ == Setter::kWait ? 'p' : 'a'; }
  void scanGit(std::string_view w);
  std::vector<std::string> targets_, stdin_targets_;
  bool xargs_options_ = true;
  bool xargs_arg_ = false;
  bool xargs_replace_ = false;
  bool alias_ = false;
  OperandScan awk_scan_, sed_scan_;
  CommandScan ssh_, adb_, watch_;
  bool dash_c_given_ = false;
  // The command word is an expansion: the program it runs is not known.
  bool dynamic_ = false;
  // sqlite3's operands so far: the first names the database.
  size_t db_operands_ = 0;
  StdinShell stdin_shell_;
};

}  // namespace vantor::workflow
