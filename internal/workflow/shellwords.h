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

// -eq, -ne, -lt, -le, -gt or -ge: inside [[ ]] its operands are evaluated as arithmetic.
bool isArithmeticOperator(std::string_view w);

// NAME=VALUE or NAME+=VALUE.
bool isAssignmentWord(std::string_view w);
// The NAME of an assignment word.
std::string_view assignedName(std::string_view w);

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
  // file, ssh without a remote command, adb shell without a command, su without -c.
  std::string StdinParser() const;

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
  // A shell in command position: does it read its script from its standard input?
  struct StdinShell {
    size_t index = npos;
    std::string name;
    bool c = false, s = false, arg = false, end_options = false, operand = false;
  };

  void scanOperands(OperandScan& scan, std::string_view w, size_t m, bool awk);
  void scanSsh(std::string_view w);
  void scanAdb(std::string_view w);
  void scanWatch(std::string_view w);
  void scanStdinShell(std::string_view w);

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
  Program shell_, perl_, python_, node_, awk_, sed_, dash_c_;
  OperandScan awk_scan_, sed_scan_;
  CommandScan ssh_, adb_, watch_;
  bool dash_c_given_ = false;
  StdinShell stdin_shell_;
};

}  // namespace vantor::workflow
