// Reading a shell command around the places where values go. The command is read as the
// shell would read it, up to each insertion point, to know what quoting stands there: none,
// double quotes, single quotes, a comment or a here-document, inside any number of $( ) and
// backquote command substitutions, and whether it lies inside shell arithmetic or right after
// a "$". Insert writes a value there as quoted literal text (the form a recorded command
// shows); every insertion point is also kept as a slot (ShellSlot), which tells the form a
// reference to the value's variable needs there and what the words of the command around it
// make of it. Two places hold no quoting at all and are refused: inside arithmetic ($(( )),
// $[ ], (( )), and bash's ${s:OFFSET}, ${a[I]}, a[I]=, let, declare -i, [[ X -eq Y ]],
// [[ -v X ]]) the shell evaluates the text again, so only a whole number may stand there;
// after a "$" (or inside the name of ${ } or $NAME) the value would name a variable, whatever
// its quoting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"

namespace vantor::workflow {

// True when every byte is a letter, a digit or one of _ @ % + = : , . / - (a value the shell
// reads as literal text anywhere outside quotes).
bool isShellSafeWord(std::string_view value);

// A decimal integer with an optional sign: what a value inside shell arithmetic must be.
bool isWholeNumber(std::string_view value);

// True when a value holds a "[" followed later by a "$" or a backquote: a subscript that
// bash arithmetic would expand, and so run, wherever the value is later evaluated.
bool holdsSubscriptExpansion(std::string_view value);

// Wrapped by the failure of an insertion inside shell arithmetic of a value that is no whole
// number: "value is not a whole number".
extern const errs::Error ErrNotWholeNumber;
// Wrapped by the failure of an insertion right after a "$" or into a parameter name:
// "value would name a shell variable".
extern const errs::Error ErrAfterDollar;

// Where an insertion point lies.
struct ShellPlace {
  // Inside shell arithmetic, directly or within quotes there.
  bool Arithmetic = false;
  // Right after an active "$" (blanks between included), or continuing the name of $NAME or ${NAME.
  bool AfterDollar = false;
  // Inside text that is parsed again as code once the shell has expanded it: what parses it
  // ("eval", "sh -c", "trap", "awk", "sed", "perl -e", "python3 -c", "$'...'"), else empty.
  std::string Reparsed;
};

// The quoting that stands where a value goes.
enum class ShellForm {
  kWord,          // none: a plain word
  kArithmetic,    // directly inside $(( )), $[ ] or (( ))
  kDouble,        // double quotes
  kSingle,        // single quotes
  kComment,       // a comment
  kHeredoc,       // the body of a here-document whose delimiter is unquoted
  kQuotedHeredoc  // the body of a here-document whose delimiter is quoted: nothing expands
};

// One insertion point, as the whole command shows it.
struct ShellSlot {
  ShellPlace Place;
  ShellForm Form = ShellForm::kWord;
  // Right after a backslash of the command's own.
  bool Escaped = false;
};

class ShellScanner {
 public:
  // Reads command text written by the workflow's author.
  void Feed(std::string_view text);
  // The value written for the current position; records it as read. Fails where no quoting
  // can keep the value literal (a line break inside a here-document, a value inside a
  // here-document's delimiter word or right after a backslash inside backquotes), or when an
  // earlier value ended a here-document early.
  errs::Result<std::string> Insert(std::string_view value);
  // Set once an inserted value has ended a here-document early (seen at the line break after it).
  const errs::Error& Err() const { return err_; }
  // Records the current position as an insertion point without a value (a value-less Insert).
  void Mark();
  // Where the current position lies, as far as the text read so far shows; Insert refuses
  // the two cases it describes first.
  ShellPlace Where() const;
  // Every insertion point so far (Insert and Mark), in order. What follows an insertion point
  // can still change its place (the word after it in [[ ]], a "=" after a subscript), so the
  // slots are complete once the whole command has been fed.
  const std::vector<ShellSlot>& Slots() const { return slots_; }

 private:
  enum class Kind { kTop, kCommandSub, kArith, kBackquote, kDouble, kSingle, kComment, kHeredoc };
  struct Frame {
    Kind kind = Kind::kTop;
    int depth = 0;         // open parentheses of a $( ), $(( )) or (( )), or brackets of a $[ ]
    bool bracket = false;  // arithmetic opened by $[
    // Here-document bodies.
    std::string delimiter;
    bool quoted = false;
    bool strip_tabs = false;
    std::string line;
    bool line_has_value = false;
    bool line_broken = false;
    // Single quotes opened by "$'": escapes inside are decoded.
    bool ansi = false;
    // Command frames (the top level, $( ), backquotes): the words of the simple command being
    // read, the word under way, and the slots in that word and in the last completed one.
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    std::vector<size_t> word_slots;
    std::vector<size_t> last_word_slots;
  };
  struct PendingHeredoc {
    std::string delimiter;
    bool quoted = false;
    bool strip_tabs = false;
  };
  // Reading the operator "<<" and its delimiter word.
  enum class HeredocRead { kNone, kOneLess, kOperator, kBlanks, kWord };
  enum class Escape { kNone, kAny, kBackquoteOnly };

  Frame& top() { return frames_.back(); }
  bool unquoted() const;
  bool insideBackquote() const;
  void feed(char c);
  void step(char c);
  void stepHeredocWord(char c);
  void stepHeredocBody(char c);
  void newline();
  void closeBackquote();
  // After "$", "(" opens a command substitution and "[" arithmetic (true: c was one of them);
  // the "$" is spent. Also follows the name a "$" begins.
  bool openSubstitution(char c);
  // A backquote opens a substitution, or closes the one it stands in.
  void backquote();
  void push(Kind kind, int depth = 0);
  // The frame whose simple command the current position belongs to, through quotes; null
  // inside arithmetic, a comment or a here-document.
  Frame* commandFrame();
  void wordByte(char c);
  void endWord(Frame& f);
  void endCommand(Frame& f);
  // Follows ${s:OFFSET:LENGTH} and ${a[I]}, whose insides are arithmetic.
  void trackParamArith(char c);
  // Follows NAME[I]= and NAME[I]+= at the start of a word, whose subscript is arithmetic
  // where the word is an assignment.
  void trackSubscript(char c, bool at_word_start);
  // Whether a word now ending would be an assignment: only assignments before it, or the
  // arguments of declare, local, typeset or readonly.
  bool assignmentPosition();
  // Records a slot at the current position and spends the state a value ends.
  void recordSlot();
  void afterValue();

  std::vector<Frame> frames_{Frame{}};
  std::vector<PendingHeredoc> pending_;
  HeredocRead heredoc_read_ = HeredocRead::kNone;
  PendingHeredoc word_;
  char word_quote_ = 0;
  bool word_escape_ = false;
  Escape escape_ = Escape::kNone;
  bool dollar_ = false;
  // Only blanks since an active "$".
  bool dollar_blank_ = false;
  // Inside the name of $NAME or ${NAME; brace_start_: right after "${".
  bool param_name_ = false;
  bool brace_name_ = false;
  bool brace_start_ = false;
  // The last byte was an unquoted "(" at the start of a word: a second one opens (( )).
  bool paren_start_ = false;
  bool opened_sub_ = false;
  bool word_start_ = true;
  errs::Error err_;
  std::vector<ShellSlot> slots_;
  // ${name: read, the next byte decides whether an offset follows.
  bool brace_colon_ = false;
  // Inside the offset of ${s: } or the subscript of ${a[ ]}: open brackets or braces.
  int param_arith_ = 0;
  char param_open_ = 0;
  char param_close_ = 0;
  // NAME[I]= at the start of a word.
  enum class SubRead { kNone, kName, kInside, kAfter, kAfterPlus };
  SubRead sub_read_ = SubRead::kNone;
  int sub_depth_ = 0;
  std::vector<size_t> sub_slots_;
};

}  // namespace vantor::workflow
