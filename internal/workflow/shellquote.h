// Inserting values into a shell command as literal text. The command around the values is
// read as the shell would read it, up to each insertion point, to know what quoting stands
// there: none, double quotes, single quotes, a comment or a here-document, inside any number
// of $( ) and backquote command substitutions, and whether it lies inside shell arithmetic or
// right after a "$". A value is then written so that the shell reads back exactly its text as
// (part of) one word: it can add no word and no command. Two places hold no quoting at all and
// are refused: inside arithmetic ($(( )), $[ ], (( ))) the shell evaluates the text again, so
// only a whole number may stand there; after a "$" (or inside the name of ${ } or $NAME) the
// value would name a variable, whatever its quoting.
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

// Wrapped by the failure of an insertion inside shell arithmetic of a value that is no whole
// number: "value is not a whole number".
extern const errs::Error ErrNotWholeNumber;
// Wrapped by the failure of an insertion right after a "$" or into a parameter name:
// "value would name a shell variable".
extern const errs::Error ErrAfterDollar;

// Where an insertion point lies.
struct ShellPlace {
  // Inside $(( )), $[ ] or (( )), directly or within quotes there.
  bool Arithmetic = false;
  // Right after an active "$" (blanks between included), or continuing the name of $NAME or ${NAME.
  bool AfterDollar = false;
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
  // Where the current position lies; Insert refuses the two cases it describes first.
  ShellPlace Where() const;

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
};

}  // namespace vantor::workflow
