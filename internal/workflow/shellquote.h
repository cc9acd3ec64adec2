// Inserting values into a shell command as literal text. The command around the values is
// read as the shell would read it, up to each insertion point, to know what quoting stands
// there: none, double quotes, single quotes, a comment or a here-document, inside any number
// of $( ) and backquote command substitutions. A value is then written so that the shell
// reads back exactly its text as (part of) one word: it can add no word and no command.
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

 private:
  enum class Kind { kTop, kCommandSub, kArith, kBackquote, kDouble, kSingle, kComment, kHeredoc };
  struct Frame {
    Kind kind = Kind::kTop;
    int depth = 0;  // open parentheses of a $( ) or $(( ))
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
  void step(char c);
  void stepHeredocWord(char c);
  void stepHeredocBody(char c);
  void newline();
  void closeBackquote();
  // After "$", "(" opens a command substitution (true: c was that "("); the "$" is spent.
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
  bool opened_sub_ = false;
  bool word_start_ = true;
  errs::Error err_;
};

}  // namespace vantor::workflow
