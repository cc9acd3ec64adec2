// Reading a shell command around the places where values go. The command is read as the
// shell would read it, up to each insertion point, to know what quoting stands there: none,
// double quotes, single quotes, a comment or a here-document, inside any number of $( ) and
// backquote command substitutions, and whether it lies inside shell arithmetic, inside an
// array subscript or right after a "$". Insert writes a value there as quoted literal text
// (the form a recorded command shows); every insertion point is also kept as a slot
// (ShellSlot), which tells the form a reference to the value's variable needs there and what
// the words of the command around it make of it. Some places hold no quoting at all: inside
// arithmetic ($(( )), $[ ], (( )), for ((, and bash's ${s:OFFSET}, let, declare -i,
// [[ X -eq Y ]], [[ -v X ]], and the value of a variable that such a place uses) the shell
// evaluates the text again, so only a whole number may stand there; inside a subscript
// (NAME[...] in any quoting, [...]= of a compound assignment) bash evaluates it again too, so
// only a plain key may (the names written inside NAME[...] in single quotes or a quoted
// here-document are used in arithmetic only where the shell reads that text, not in another
// program's text: awk's program, what python3 reads); after a "$" (or inside the name of ${ }
// or $NAME) the value would name a variable, whatever its quoting. Where a value goes through
// variables (assignments, read, for, arrays, set --, a function's arguments) and through what
// a command substitution prints (every value and variable inside it) is followed once the
// command is read (Resolve, in shellroads.cc): into arithmetic, into a variable's name, into
// a prompt.
// Reading is linear in the length of the command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/workflow/guard.h"
#include "internal/workflow/shellwords.h"

namespace vantor::workflow {

// A file's path as a script is named by it: without leading "./".
std::string scriptKey(std::string_view path);

// True when every byte is a letter, a digit or one of _ @ % + = : , . / - (a value the shell
// reads as literal text anywhere outside quotes).
bool isShellSafeWord(std::string_view value);

// A decimal integer with an optional sign, written without leading zeros (0 itself aside): what
// a value inside shell arithmetic must be.
bool isWholeNumber(std::string_view value);
// Why a value is no whole number: ErrLeadingZero for digits after a leading zero, else
// ErrNotWholeNumber.
errs::Error wholeNumberError(std::string_view value);

// The variables a text expands ($NAME, ${NAME}) right after a base prefix (10#$V), and only
// there: evaluated as arithmetic, the text reads their values as the number's digits.
// `bare_names`: the text is itself arithmetic, where a name written without "$" is read too.
std::vector<std::string> basedNames(std::string_view text, bool bare_names);

// One or more decimal digits, leading zeros allowed: what a value right after a base prefix
// (10#) inside shell arithmetic must be. Bash reads every such byte as a digit of the number,
// so nothing there can name a variable.
bool isDigits(std::string_view value);

// True when every byte is a letter, a digit or one of _ . : / @ % + , -: what a value inside
// an array subscript must be (an associative array's key such as en-US, or a whole number).
bool isSubscriptKey(std::string_view value);

// True when a value holds a subscript with an expansion (SubscriptWithExpansion): a subscript
// that bash arithmetic would expand, and so run, wherever the value is later evaluated.
bool holdsSubscriptExpansion(std::string_view value);

// The subscript whose "[" stands at text[at] is that of a plain assignment word before a
// command (NAME[...]=VALUE, NAME[...]+=VALUE), which bash expands once; not one of declare,
// local, let or (( )), which evaluate the expanded text again.
bool plainAssignmentAt(std::string_view text, size_t at);

// The names of shell variables whose values a text evaluated as arithmetic uses: every name
// that begins at a byte that ends no other name or number ("N", "a" and "i" in
// "N + a[i] + 0x1"), in order, but not the name of a length (${#NAME}).
std::vector<std::string> namesIn(std::string_view text);

// The variables whose values a text expands: $NAME, ${NAME, ${!NAME (not ${#NAME, a length),
// and "@" for the positional parameters ($1, ${2}, "$@").
std::vector<std::string> expandedNames(std::string_view text);

// The names expanded in a text as expandedNames gives them, and apart from them those whose
// value is expanded only cut at a pattern (${NAME#...}, ${NAME%...}): a piece of the value,
// which reaches arithmetic as a split value does.
std::pair<std::vector<std::string>, std::vector<std::string>> expandedNamesByRoad(std::string_view text);

// The variable that stands for the keys written into an array (what ${!NAME[@]} gives).
std::string keysName(std::string_view array);

// Wrapped by the failure of an insertion inside shell arithmetic of a value that is no whole
// number: "value is not a whole number".
extern const errs::Error ErrNotWholeNumber;
// Wraps ErrNotWholeNumber: digits after a leading zero, which bash reads as an octal number.
extern const errs::Error ErrLeadingZero;
// Wrapped by the failure of an insertion right after a "$" or into a parameter name:
// "value would name a shell variable".
extern const errs::Error ErrAfterDollar;
// Wrapped by the failure of an insertion inside a subscript of a value that is no plain key.
extern const errs::Error ErrSubscriptValue;
// Wraps ErrNotWholeNumber: a value right after a base prefix (10#) that is not made of digits.
extern const errs::Error ErrNotDigits;
// A value inside a $'...' string that holds an escape, before or after the value: bash decodes
// the escapes of $'...' and dash reads the string as "$" and single quotes (an escaped quote
// even ends it there), so no reference keeps the text around the value what both shells make of it.
extern const errs::Error ErrAnsiEscape;

// Where an insertion point lies.
struct ShellPlace {
  // Inside shell arithmetic, directly or within quotes there, anywhere inside a command
  // substitution whose output stands there, or in the value of a variable that the command
  // uses there.
  bool Arithmetic = false;
  // Right after a base prefix inside shell arithmetic ($((10#VALUE))), and nowhere else in
  // arithmetic: digits suffice there (isDigits), a leading zero included.
  bool Based = false;
  // Right after an active "$" (blanks between included), or continuing the name of $NAME or ${NAME.
  bool AfterDollar = false;
  // Inside an array subscript: NAME[ ... ] in any quoting, or [ ... ] of a compound assignment.
  bool Subscript = false;
  // Where the value would name a variable: read, printf -v, mapfile, getopts, for NAME, the NAME
  // of export, declare, local, readonly, typeset and unset words, the target of a reference
  // (declare -n), and the value of a variable that ${!NAME} or a reference uses as a name.
  bool NamesVariable = false;
  // The value reaches shell arithmetic after being split on its way (read, for, arrays, set
  // --, a function's arguments): whole numbers cannot be asked for, but no name may be in it.
  bool SplitArithmetic = false;
  // Inside text that is parsed again as code once the shell has expanded it: what parses it
  // ("eval", "sh -c", "trap", "awk", "sed", "perl -e", "python3 -c", "$'...'", "ssh", a shell
  // or interpreter fed by a here-document or a pipe, any program but cat and tee fed by a
  // here-document or here-string, "make", "alias", "jq", "xargs -I", "prompt expansion",
  // "php -r", "pwsh -Command", "git -c core.sshCommand", "ssh -o ProxyCommand",
  // "GIT_SSH_COMMAND", ...), directly or through a variable or a command substitution whose
  // output stands there, or a process substitution that "source" or a shell reads as a
  // script; else empty.
  std::string Reparsed;
  // A shell the step starts ("bash -c") whose script evaluates in arithmetic, or takes as a
  // variable's name, a variable or argument that carries the value to it; else empty.
  std::string ChildReads;
  // Arithmetic, whole or split, through a variable the command uses there (the value assigned
  // to it, or to a variable assigned from it in turn): that variable's name, or the name
  // standing for a command's output ("<output N>") or the positional parameters ("@"); empty
  // when the value stands in arithmetic itself.
  std::string ArithmeticVia;
  // The value reaches the key of an associative array inside arithmetic (Key: whole; SplitKey:
  // split into pieces on its way), which some shells expand again as they evaluate it: only a
  // plain key (isSubscriptKey) may reach it. KeyVia: the variable in that subscript.
  bool Key = false;
  bool SplitKey = false;
  std::string KeyVia;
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
  // In the body of a here-document whose operator stands inside a $( ) or backquotes that end
  // on its line, or after a line that a backslash-newline joins into its delimiter (bash ends
  // the document there, dash does not): shells differ on whether its lines are a body or commands.
  bool UnsureHeredoc = false;
  // Inside a $'...' string that holds an escape, or anywhere after an escaped quote in one,
  // which bash reads on inside the string and dash as its end (ErrAnsiEscape).
  bool AnsiEscape = false;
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
  // Insert takes a value inside arithmetic or a subscript whatever it holds, for a step that
  // handles its values itself: its caller judges each slot once the text is read.
  void KeepValuesAnywhere() { values_anywhere_ = true; }
  // Where the current position lies, as far as the text read so far shows; Insert refuses
  // the cases it describes first.
  ShellPlace Where() const;
  // Ends the command: the last words are read as complete. Call once, after the last Feed.
  void Finish();
  // Gives the arithmetic of the command to the values of the variables it uses there: the
  // slots of every assignment to a variable used in arithmetic (or declared -i), and of the
  // variables those assignments use in turn, become arithmetic. `also` names variables used
  // in arithmetic that the command text does not show (named by inserted values). Call once,
  // after Finish.
  void Resolve(const std::set<std::string>& also = {});
  // After Resolve: every variable name the command uses in arithmetic, directly or through
  // variables assigned from it.
  const std::set<std::string>& ArithmeticNames() const { return arithmetic_names_; }
  // After Resolve: the variable whose use in arithmetic makes `name` (one of ArithmeticNames
  // or SplitArithmeticNames) reach it: itself, or a variable assigned from it.
  std::string ArithmeticVia(const std::string& name) const;
  // Where the command uses `name` in arithmetic first: the expression ($(( )), $[ ], (( ))) or
  // else the simple command, as read, each value a kValueMark; with the number of values
  // before it. Empty when the text does not show it.
  std::pair<std::string, size_t> ArithmeticUse(const std::string& name) const;
  // What stands for a value in ArithmeticUse.
  static constexpr char kValueMark = '\x01';
  // After Resolve: the variables whose values reach arithmetic only right after a base prefix
  // ($((10#$BUILD + 1))), directly or through variables assigned from them, and nowhere else
  // in arithmetic: digits suffice.
  const std::set<std::string>& BasedNames() const { return based_names_; }
  // After Resolve: the variables whose values reach arithmetic only split into pieces.
  const std::set<std::string>& SplitArithmeticNames() const { return split_names_; }
  // After Resolve: the variables whose values reach the key of an associative array inside
  // arithmetic (((m[$k]++)), $(( m[$k] )), ${s:m[$k]}, ${a[m[$k]]}, a child shell's), or a key
  // that printf puts inside NAME[...] (an argument its %d may evaluate), directly or through
  // variables assigned from them. Bash 5.2 and later expand such a key once; bash up to 5.1
  // (and later ones with BASH_COMPAT at 51 or below), zsh and mksh expand it again, and run an
  // expansion in it. The split ones reach it only split into pieces.
  const std::set<std::string>& KeyNames() const { return key_names_; }
  const std::set<std::string>& SplitKeyNames() const { return split_key_names_; }
  // Where such a key stands: its array, the variable in its subscript ("@" for $1), the
  // expression as read (each value a kValueMark) with the number of values before it, and
  // whether printf puts it there.
  struct KeyPlace {
    std::string Array;
    std::string Key;
    std::string Expression;
    size_t Before = 0;
    bool Printed = false;
  };
  // After Resolve: where the value of `name` (one of KeyNames or SplitKeyNames) reaches such a
  // key first.
  KeyPlace KeyUseOf(const std::string& name) const;
  // After Resolve: every variable whose value the command uses as a variable's name, directly
  // or through variables assigned from it.
  const std::set<std::string>& NamingNames() const { return naming_names_; }
  // After Resolve: a variable whose value is used as a name is set where its value cannot be
  // followed (read from a file, a command's output).
  bool UnfollowedName() const { return unfollowed_name_; }
  // A variable that the command expands inside a subscript it writes itself (x[$v], "x[$v]" and
  // the like, not ${x[$v]}, which bash expands once), and that reaches arithmetic or a name: the
  // text around it is evaluated again, so an expansion in its value would run.
  struct TextSubscriptUse {
    std::string Name;
    std::string Expression;  // where it stands, as read (each value a kValueMark)
    bool Unfixed = false;    // a child shell's script sets it where its value cannot be known
    size_t Before = 0;       // the values before the expression
    // Set when the variable reaches only the key of an associative array inside arithmetic:
    // where that key stands (KeyUseOf).
    std::optional<KeyPlace> Key = std::nullopt;
  };
  // After Resolve: those variables, in the order the command shows them.
  std::vector<TextSubscriptUse> TextSubscriptUses() const;
  // Whether the command's text fixes the value of `name` wherever it sets it (anywhere in the
  // text, quoted text and child scripts included): only literal words, arithmetic ($(( )),
  // (( )), let, ++), lengths, loops over literal words or an array's keys, and variables so
  // fixed or `given` (values the tool checks itself, or known numbers), and it sets it at
  // least once. A command's output, read, mapfile, getopts, printf -v, indirection, the
  // positional parameters and a variable the text never sets leave it unfixed.
  bool FixedInText(const std::string& name, const std::function<bool(const std::string&)>& given) const;
  // The slot of the first value that, with the text and values around it in its word, forms a
  // subscript with an expansion (SubscriptReader): the value holding the expansion, or the first
  // value in a subscript whose expansion the text holds; npos when there is none.
  size_t SubscriptExpansion() const { return subscript_expansion_; }
  // Every insertion point so far (Insert and Mark), in order. What follows an insertion point
  // can still change its place (the word after it in [[ ]], a later use of the variable it
  // assigns), so the slots are complete once Finish and Resolve have run.
  const std::vector<ShellSlot>& Slots() const { return slots_; }

  static constexpr size_t npos = static_cast<size_t>(-1);

 private:
  enum class Kind { kTop, kCommandSub, kArith, kBackquote, kDouble, kSingle, kComment, kHeredoc };
  // Bytes of one word (or one here-document line) with the values inserted in it, watched for
  // a subscript with an expansion (SubscriptReader) that a value takes part in.
  struct Fill {
    SubscriptReader reader;
    // The values of the word so far: where each begins and ends in what the reader took, and its slot.
    struct Value {
      size_t begin, end, slot;
    };
    std::vector<Value> values;
  };
  // Slots of a word that a command reads as its standard input (a here-string).
  struct Input {
    size_t first_slot = 0, end_slot = 0;
    std::vector<std::string> uses;
  };
  // Where the names in a program's own text go once what reads the program's output is known:
  // into the shell's arithmetic (kCommit), nowhere (kDrop: the output stays out of the shell),
  // to the variable of a substitution's output (kOutput: the shell's if that output is read
  // again, in arithmetic or as a name), or to the compound command around (kBlock: decided
  // where it ends), or, for a here-document's text that cat or tee writes (printedFate), into
  // files only (kFile: the shell's if the step names a file of `files` again, where it may
  // read it back or run it).
  struct Fate {
    enum Kind { kCommit, kDrop, kOutput, kBlock, kFile } kind = kCommit;
    std::string output;
    size_t blocks = 0;
    std::vector<std::string> files = {};
  };
  // A here-document: its delimiter word and how its body is read.
  struct Heredoc {
    std::string delimiter;
    bool quoted = false;
    bool strip_tabs = false;
    bool unsure = false;
    std::string reparsed;
    std::string input;  // the input of the command it feeds, when read or mapfile may read it
    std::string child;  // a shell's -c script that reads its input into arithmetic or a name
    // Where the output of the program it feeds goes (see deferText); set when its pipeline ends.
    Fate fate;
    // The file its command writes it to, when it is one.
    std::string file;
    // Its body is text for another program, not for the shell: a subscript there is no shell
    // subscript. Set when the body begins.
    bool other_text = false;
    // The command it feeds only prints it (cat, tee): its body is text where that goes.
    bool printed = false;
  };
  // A name inside a subscript of a program's own text, with the span it stands in.
  using SpanName = std::pair<std::string, size_t>;
  // A name expanded inside the subscript of array `array` (a[$k], ${a[$k]}, ((a[$k]++)),
  // ([$k]=v)) where bash expands it once: the key of an associative array, used in arithmetic
  // only when no declaration -A of the array is in effect there (`associative`) or the step also
  // makes the array indexed somewhere. `at`: the subscript's "[" in text_.
  struct KeyUse {
    std::string name;
    size_t span = 0;
    size_t at = 0;
    std::string array;
    bool associative = false;
    // 'a': inside arithmetic, where some shells expand the key again; 'p': that of ${a[...]};
    // 'c': [...]= of a compound assignment; 'w': that of a word (a plain assignment's once it
    // is a key use); 'f': a key that printf puts inside NAME[...].
    char kind = 0;
  };
  struct Frame {
    Kind kind = Kind::kTop;
    int depth = 0;         // open parentheses of a $( ), $(( )) or (( )), or brackets of a $[ ]
    bool bracket = false;  // arithmetic opened by $[
    // Here-document bodies.
    Heredoc heredoc;
    std::string line;
    bool line_has_value = false;
    bool line_broken = false;
    bool line_joined = false;  // a backslash-newline joined the line under way
    size_t body_first_slot = 0;
    size_t line_start = 0;  // where the body line under way begins in text_
    std::vector<std::string> body_uses;
    // The body of a quoted here-document that is a program's own text: its text so far, and
    // the names in its subscripts, which are the shell's only if that text may start a process
    // or its program's output may reach a shell.
    std::string body_text;
    std::vector<SpanName> other_names;
    // The variables a body written to a file expands.
    std::vector<std::string> written_uses;
    // Single quotes opened by "$'": escapes inside are decoded. The slots inside from
    // ansi_flagged on have no escape after them yet; ansi_escape: an escape came before;
    // ansi_backslash: the last byte began an escape.
    bool ansi = false;
    size_t ansi_flagged = 0;
    bool ansi_escape = false;
    bool ansi_backslash = false;
    // A process substitution <( ) or >( ).
    bool process = false;
    Fill fill;
    // Command frames (the top level, $( ), backquotes): the words of the simple command being
    // read, the word under way (with kValueMark for each value, kOutputMark for each command
    // substitution), and the slots in that word and in the last completed one.
    CommandWords words;
    std::string word;
    bool in_word = false;
    size_t word_first_slot = 0;
    std::vector<size_t> word_slots;
    std::vector<size_t> last_word_slots;
    std::string last_word;
    // Open parentheses of a compound assignment NAME=( ... ).
    int compound = 0;
    // ${ } expansions of this command (in quotes or not) opened and not yet closed, as far as
    // the text shows: "<<" there is no operator.
    int params = 0;
    // The pipeline under way: where it and its current stage began (slots, here-documents),
    // its number of stages so far, and the serial numbers of the command and the pipeline.
    size_t stage = 0;
    size_t pipe_first_slot = 0;
    size_t stage_first_slot = 0;
    uint64_t pipe_first_heredoc = 0;
    uint64_t stage_first_heredoc = 0;
    uint64_t command_first_heredoc = 0;
    bool pipe_pending = false;  // the last operator was "|": the pipeline goes on
    // The next word is the target of a redirection (1, 3 for "<") or a here-string (2), no word
    // of the command; redirect_before: the state before the last "<" or ">".
    int redirect = 0;
    int redirect_before = 0;
    std::vector<Input> herestrings;
    // The source words of the command (CommandWords::Targets) and the arguments after its command word.
    size_t source_first = npos, source_end = 0;
    bool source_opaque = false;
    std::vector<std::string> source_uses;
    size_t args_first = npos;
    std::vector<std::string> arg_uses;
    // The assignment whose value a compound assignment NAME=( ... ) under way holds.
    size_t compound_assignment = npos;
    // The outputs of the command substitutions in the word under way and in the last
    // completed one, and where the last one's slots began.
    std::vector<std::string> word_outputs;
    std::vector<std::string> last_word_outputs;
    size_t last_word_first_slot = 0, last_word_end_slot = 0;
    // A $( ), <( ) or backquotes: the variables its words and here-documents expand and the
    // outputs of the substitutions inside it, which its own output may carry.
    std::vector<std::string> output_uses;
    size_t open_slot = 0;
    // The names inside NAME[...] that single quotes in the word under way hold, and those of
    // the command's arguments whose program decides at the command's end (deferText).
    std::vector<std::string> quoted_names;
    struct QuotedText {
      std::vector<std::string> names;
      bool program = false;  // program text of a program that is no shell (awk, jq, python3 -c)
    };
    std::vector<QuotedText> argument_names;
    // The pipeline under way: the names in its programs' own texts, whether a later stage reads
    // what the stages before print as a shell would (a shell, read, a compound command, a
    // function, ...) or as another program's own program (pipe_program), and whether a stage
    // writes a file.
    std::vector<SpanName> pipe_names;
    bool pipe_to_shell = false;
    std::string pipe_program;
    bool writes_file = false;
    // The redirection under way is of the standard output ("> FILE", "&> FILE", not "2> FILE"),
    // and a stage of the pipeline sends its standard output to a file.
    bool stdout_redirect = false;
    bool stdout_to_file = false;
    // A substitution's output: the variable that stands for it ("<output N>", "<file N>").
    std::string output_name;
    // The variables and outputs the words of the command under way expand, and those of the
    // stages before it in the pipeline; the files the pipeline writes (> FILE, tee FILE).
    std::vector<std::string> command_uses, pipe_uses;
    std::vector<std::string> write_targets;
    // The command's program text may start a process: its other arguments may run as code.
    std::string process_program;
    // Where in the word under way a "$" expands nothing: inside single quotes, or escaped.
    std::vector<size_t> quiet_dollars;
    // The word under way holds a quote or a backslash: it is no reserved word.
    bool word_quoted = false;
    // Open case commands, innermost last: kCaseSubject, kCaseIn, kCasePattern or kCaseBody.
    std::vector<char> cases;
    // Where the word under way begins in text_.
    size_t word_text_start = 0;
    // Names expanded inside a subscript that the word under way writes (x[$k] as text): the
    // word's end says what the text is (KeyUse).
    std::vector<KeyUse> subscript_names;
    // Inside [[ ]]: the word after =~ is a pattern, with its open parentheses.
    bool regex = false;
    int regex_parens = 0;
    // A shell's -c script in the command evaluates its arguments, or what it reads from its
    // input, in arithmetic or as a name: that shell ("bash -c"), else empty.
    std::string child_args, child_input;
    // The shell of child_args reads its arguments as keys of associative arrays in arithmetic.
    std::optional<KeyPlace> child_key_args;
    // The span (spans_) of an arithmetic frame's expression, of a command frame's simple
    // command under way, or of a here-document's body line under way.
    size_t span = npos;
    // The top frame: the names the command under way declares -A (with whether by local), and
    // whether the command follows && or || or is a coproc.
    std::vector<std::pair<std::string, bool>> declared_associative;
    // The names the command under way assigns a literal text (see literalSet).
    std::vector<std::string> literal_sets;
    bool and_or = false;
    bool coproc = false;
  };
  struct PendingHeredoc : Heredoc {
    size_t depth = 0;    // frames open when its operator was read
    uint64_t order = 0;  // its number among all here-documents of the command
  };
  // Variables set from the values of slots [first_slot, end_slot): an assignment word, the
  // words of for, set, printf -v or an array, a function's arguments ("@"), the here-document,
  // here-string or pipe that read reads.
  struct Assignment {
    std::vector<std::string> names;
    size_t first_slot = 0, end_slot = 0;
    std::vector<std::string> uses;  // variables its value uses ($NAME, ${NAME}; "@" for $1, $@)
    bool split = false;             // the value is split into pieces on its way
    bool opaque = false;            // the value cannot be followed
    bool reference = false;         // a reference and its target, which read each other's value
    // An assignment word: the slots that stand in it directly, not inside a substitution whose
    // output it takes (that output is a variable of its own, with a rule of its own).
    bool direct_only = false;
    bool default_value = false;  // ${NAME:=VALUE}
    std::vector<size_t> direct = {};
    // The value is exactly ${BASH_REMATCH[K]}: K, else 0.
    size_t rematch_group = 0;
    // The uses that the value names only right after a base prefix (n=10#$V): evaluated as
    // arithmetic, the value reads them as digits (basedNames, bare names counted).
    std::vector<std::string> based = {};
  };
  // The arguments of a simple command, for when it turns out to be a function.
  struct Call {
    std::string name;
    size_t first_slot = 0, end_slot = 0;
    std::vector<std::string> uses;
  };
  // Reading the operator "<<" and its delimiter word.
  enum class HeredocRead { kNone, kOneLess, kOperator, kBlanks, kWord };
  enum class Escape { kNone, kAny, kBackquoteOnly };

  // What stands in a word for a command's output (a $( ), a process substitution or
  // backquotes), which cannot be followed; kValueMark stands for an inserted value.
  static constexpr char kOutputMark = '\x02';
  // The output of a process substitution is named "<file N>", that of the others "<output N>".
  static constexpr std::string_view kFilePrefix = "<file ";
  // The states of an open case command.
  static constexpr char kCaseSubject = 's', kCaseIn = 'i', kCasePattern = 'p', kCaseBody = 'b';
  static bool holdsOutput(std::string_view text) { return text.find(kOutputMark) != std::string_view::npos; }

  Frame& top() { return frames_.back(); }
  bool unquoted() const;
  bool insideBackquote() const { return backquotes_ > 0; }
  void feed(char c);
  void step(char c);
  void stepHeredocWord(char c);
  void stepHeredocBody(char c);
  void newline();
  void pop();
  void closeBackquote();
  // After "$", "(" opens a command substitution and "[" arithmetic (true: c was one of them);
  // the "$" is spent. Also follows the name a "$" begins.
  bool openSubstitution(char c);
  // A "}" that may close a ${ }.
  void closeParam();
  // A backquote opens a substitution, or closes the one it stands in.
  void backquote();
  void push(Kind kind, int depth = 0);
  // The frame whose simple command the current position belongs to, through quotes; null
  // inside arithmetic, a comment or a here-document.
  Frame* commandFrame();
  void wordByte(char c);
  void startWord(Frame& f);
  void endWord(Frame& f);
  // The slots of the word's first `end` bytes name a variable; so do the values of the
  // variables expanded there.
  void markNames(Frame& f, std::string_view word, size_t end);
  // ${!NAME}, ${NAME@P} and ${NAME:=...} in a word or here-document line.
  void noteParams(std::string_view text, size_t first_slot);
  // What the command's here-strings, the stages before it and its source words set; gives the
  // name of the variable that stands for the command's input, empty when nothing reads it.
  std::string assignFromInputs(Frame& f);
  // A here-document that read or mapfile reads: its body so far sets the command's input.
  void assignHeredocInput(Frame& f);
  // The substitution frame whose output the text at the current position may reach, through
  // quotes and here-documents; null outside one or inside arithmetic.
  Frame* outputFrame();
  // A substitution ends: its output is a variable of its own ("<output N>"), set from every
  // value inside it; in arithmetic that variable is used there, in a word it is one the word uses.
  void endSubstitution(Frame& sub);
  static void appendNames(std::vector<std::string>& to, std::vector<std::string> from);
  // Visits every assignment to the names in `todo` (already in `reached`) and to the
  // variables their values use in turn, while `visit` says to go on; each name of `todo` is
  // paired with a label, which the variables reached through it carry on to `visit`.
  // `follow_based`: false to leave an assignment's based uses to the caller.
  void trace(const std::map<std::string_view, std::vector<size_t>>& by_name,
             std::vector<std::pair<std::string, std::string>> todo, std::set<std::string>& reached,
             const std::function<bool(Assignment&, const std::string&)>& visit, bool follow_based = true);
  // Visits every assignment to the names of `roots` and to the variables their values use in
  // turn, each with the label of the root that reached it first.
  void traceLabels(const std::map<std::string_view, std::vector<size_t>>& by_name,
                   const std::vector<std::pair<std::string, std::string>>& roots,
                   const std::function<void(Assignment&, const std::string&)>& visit);
  // Names `reader` as what reads the slots [first, end) again (`field`: Reparsed or
  // ChildReads), where nothing is named yet.
  void nameReader(size_t first, size_t end, std::string ShellPlace::*field, const std::string& reader);
  // Ends the simple command under way; `pipe`: at a "|", the pipeline goes on.
  void endCommand(Frame& f, bool pipe = false);
  // A word of an open case command: its subject, "in", a pattern or "esac" (true: the word
  // is no word of a command); `word` is empty for a quoted word, which is no reserved word.
  // `c`: an operator byte that a case command reads ("(", ")", "|", ";;", ";&"), true when taken.
  bool caseWord(Frame& f, const std::string& word);
  bool caseOperator(Frame& f, char c);
  // Inside [[ ]] "(", ")", "<", ">", "|" and "&" are operators of the test, or bytes of the
  // pattern after =~; true when taken.
  bool testOperator(Frame& f, char c);
  // The subscript opening at word[open] is one that bash evaluates (an assignment's, a
  // name's): its values are keys of `array`, arithmetic unless the step declares it associative.
  // `declared`: the word itself declares the array -A (local -A a[k]=v).
  void realSubscript(Frame& f, std::string_view word, size_t open, std::string_view array, bool declared = false);
  // The variables a word expands, without those whose "$" is quiet (quiet_dollars).
  static std::vector<std::string> activeNames(std::string_view word, const std::vector<size_t>& quiet);
  // The script of a shell's -c: the variables, arguments and input it evaluates in arithmetic
  // or takes as names become roads of the values that reach them.
  void readChild(Frame& f, std::string_view script, const std::string& shell);
  // Follows ${s:OFFSET:LENGTH}, ${a[I]} and ${a[@]:OFFSET}.
  void trackParamArith(char c);
  // The offset ("{") or the subscript ("[") of a ${ } begins.
  void openParamArith(char open);
  // Follows NAME[ ... ] in the text as written, whatever its quoting.
  void trackSubscriptText(char c);
  // Collects the names used inside arithmetic, byte by byte.
  void trackArithmeticNames(char c, bool arithmetic);
  // Where the innermost arithmetic frame around the current position began in text_ (through
  // quotes), npos outside one.
  size_t arithFrameStart() const;
  // What the innermost open subscript makes of a name beginning there (KeyUse): 'p', 'a', 'c'
  // or 'w' as arith_key_ tells, 0 when the subscript holds no key of a named array.
  char keyKind(size_t arith_at) const;
  // A positional parameter ($1, ${2}, $@) begins as the key of a named array's subscript that
  // is read once (m[$1]=v, ${m[$1]}, ([$1]=v)): kept as a key use of "@", as a variable there
  // would be. False when it stands elsewhere, inside arithmetic included.
  bool positionalKey();
  bool inArithmetic() const;
  // Inside a $(( )), $[ ] or (( )), directly or through quotes within it.
  bool insideArithFrame() const;
  // Text bytes and inserted values of the current word or here-document line.
  Fill* fill();
  void fillText(char c);
  void fillValue(size_t slot, std::string_view value);
  void fillExpansion(const Fill& fl);
  void noteExpansion(size_t slot);
  // Records a slot at the current position and spends the state a value ends.
  void recordSlot();
  void afterValue();

  std::vector<Frame> frames_{Frame{}};
  bool values_anywhere_ = false;
  std::deque<PendingHeredoc> pending_;
  uint64_t heredocs_ = 0;
  HeredocRead heredoc_read_ = HeredocRead::kNone;
  PendingHeredoc word_;
  char word_quote_ = 0;
  bool word_escape_ = false;
  Escape escape_ = Escape::kNone;
  int backquotes_ = 0;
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
  // The last byte was a "(" that opened a subshell in the top frame: a second one makes (( )).
  bool paren_subshell_ = false;
  bool word_start_ = true;
  errs::Error err_;
  std::vector<ShellSlot> slots_;
  // ${name: read, the next byte decides whether an offset follows.
  bool brace_colon_ = false;
  // Inside the offset of ${s: } or the subscript of ${a[ ]}: open brackets or braces.
  int param_arith_ = 0;
  char param_open_ = 0;  // "{" (an offset, closed by "}") or "[" (a subscript, closed by "]")
  // The subscript of ${a[ ]} has just closed: a ":" opens an offset.
  bool param_sub_closed_ = false;
  // NAME[ ... ] in the text: the bytes before are a name (or a value), and open subscripts.
  bool name_run_ = false;
  bool name_before_ = false;
  int subscripts_ = 0;
  // Names used in arithmetic: the one under way (kind: 0 none, 1 a name, 2 a number), and the
  // span of the expression or command it stands in.
  std::string arith_name_;
  int arith_run_ = 0;
  size_t arith_span_ = npos;
  std::set<std::string> arith_uses_;
  // Names whose values arithmetic uses only cut at a pattern ($(( ${V##*.} + 1 ))).
  std::set<std::string> split_uses_;
  // The name under way in arithmetic began right after "${".
  bool arith_brace_ = false;
  // The name under way in arithmetic follows a base prefix (10#$NAME) directly in arithmetic.
  bool arith_based_ = false;
  // The name under way stands inside a subscript that bash expands once for an associative
  // array: 'p' in ${a[...]}, 'a' in a subscript inside arithmetic, 'c' in [...]= of a compound
  // assignment, 'w' in one a word writes (decided at the word's end); 0 elsewhere. Its array
  // and the subscript's "[" in text_.
  char arith_key_ = 0;
  std::string arith_key_array_;
  size_t arith_key_at_ = static_cast<size_t>(-1);
  // Key uses decided once the whole step is read.
  std::vector<KeyUse> key_uses_;
  // Names used right after a base prefix in arithmetic, and those reached from them.
  std::set<std::string> based_uses_, based_names_;
  // The patterns after =~: for each, whether each group matches digits only (true at index
  // k - 1 for group k); nullopt for a pattern that cannot be read (quotes, expansions). And the
  // uses of BASH_REMATCH[...] in arithmetic: the span and where "[" stands in text_.
  std::vector<std::optional<std::vector<bool>>> regexes_;
  std::vector<std::pair<size_t, size_t>> rematch_uses_;
  // A use of BASH_REMATCH[K] in arithmetic whose group K matches only digits in every pattern
  // of the step, while only =~ sets BASH_REMATCH: it yields digits or nothing.
  bool digitGroup(size_t at) const;
  bool digitGroupNumber(size_t group) const;
  // Patterns held in a variable ([[ $X =~ $re ]]): the variable, the pattern's index in
  // regexes_ and where the pattern stands in text_. Every assignment word to a name with its
  // value's groups (nullopt for a value that is no literal text), and where a literal
  // assignment to it that surely runs, outside every block, first ends in text_.
  struct RegexVariable {
    std::string name;
    size_t index = 0;
    size_t at = 0;
  };
  std::vector<RegexVariable> regex_variables_;
  std::map<std::string, std::vector<std::optional<std::vector<bool>>>> assigned_patterns_;
  std::map<std::string, size_t> literal_set_at_;
  // Records an assignment word NAME=VALUE of the command under way for the patterns above;
  // VALUE stands at `offset` in the word, whose quiet "$" are `quiet`.
  void literalSet(Frame& f, std::string_view name, std::string_view value, size_t offset,
                  const std::vector<size_t>& quiet);
  // The literal assignments of the command under way take effect (`surely`: as commitDeclarations).
  void commitLiteralSets(Frame& f, bool surely);
  // A pattern held in a variable takes the groups of the texts the step assigns it: only when
  // every assignment to the variable is a literal text and one of them surely runs before the
  // pattern is used.
  void resolveRegexVariables();
  // A key use at the end of the word that holds it: arithmetic unless the word is text.
  // The word with the subscripts of arrays declared -A blanked: their keys are key uses.
  std::string outsideKeys(std::string_view word);
  // printed: text that echo or printf prints; by_printf: printf's, whose %d may evaluate it.
  void endKeyUses(Frame& f, std::vector<KeyUse> uses, bool printed, bool by_printf = false);
  // The name under way in arithmetic is expanded ($v, ${v}) inside a subscript the text writes.
  bool arith_text_subscript_ = false;
  // Such names with their spans, and those a child shell's script reports.
  struct SubscriptUse {
    std::string name;
    size_t span = 0;
    size_t at = 0;  // the "[" of the outermost subscript around it, in text_
  };
  std::vector<SubscriptUse> subscript_uses_;
  size_t arith_subscript_at_ = static_cast<size_t>(-1);
  std::vector<TextSubscriptUse> child_subscript_uses_;
  // The files that exec redirections open for writing.
  std::vector<std::string> exec_files_;
  // Inside a subscript the text writes, not that of ${NAME[...]}.
  bool inTextSubscript() const { return subscripts_ > 0 && !(param_arith_ > 0 && param_open_ == '['); }
  // The text of a span, trimmed.
  std::string spanText(size_t span) const;
  // The text read so far, each value a kValueMark; the spans [begin, end) of arithmetic
  // expressions and simple commands in it (end npos while open); the span of each name's
  // first use in arithmetic; the variable each arithmetic name is reached through.
  std::string text_;
  std::vector<std::pair<size_t, size_t>> spans_;
  std::map<std::string, size_t> arith_span_of_;
  std::map<std::string, std::string> arith_via_;
  // A new span beginning at `begin`, open.
  size_t openSpan(size_t begin);
  // The span a name used in arithmetic at the current position stands in.
  size_t currentArithSpan();
  // A name used in arithmetic, in the given span.
  void noteArithmeticUse(const std::string& name, size_t span);
  // Finish is ending the commands: no operator byte ends them.
  bool finishing_ = false;
  std::set<std::string> integers_;
  std::vector<Assignment> assignments_;
  std::set<std::string> arithmetic_names_;
  std::set<std::string> split_names_;
  // Keys of associative arrays read again (KeyNames): where each variable stands in one, the
  // variables reaching them whole and split, and the variable in the subscript each reaches.
  std::map<std::string, KeyPlace> key_places_;
  std::set<std::string> key_names_, split_key_names_;
  std::map<std::string, std::string> key_via_;
  // What stands in key_places_ for the arguments a child shell reads as keys (no variable's name).
  static constexpr std::string_view kChildArguments = "@child";
  // The number of values before the span's beginning.
  size_t valuesBefore(size_t span) const;
  std::set<std::string> naming_uses_, prompt_uses_, functions_;
  // Names declared references (declare -n NAME=...): the value they are declared with names a
  // variable, not the value they then read through their target.
  std::set<std::string> declared_references_;
  std::vector<Call> calls_;
  std::set<std::string> naming_names_, prompt_names_;
  bool unfollowed_name_ = false;
  uint64_t inputs_ = 0;
  uint64_t outputs_ = 0;
  size_t subscript_expansion_ = npos;
  // The subscripts open in the text as written, innermost last: the array's name, and whether
  // bash evaluates it there (a compound assignment's [KEY]=).
  struct SubscriptOpen {
    std::string array;
    bool real = false;
    // Opened inside single quotes or a quoted here-document body: a subscript only where the
    // shell reads the text (a name, code, arithmetic, a value it keeps), not in another
    // program's text.
    bool quoted = false;
    // Where its "[" stands in text_.
    size_t at = static_cast<size_t>(-1);
  };
  // The name under way in arithmetic lies only inside quoted subscripts.
  bool arith_quoted_ = false;
  // An escaped quote inside $'...' was read: bash reads the text after it inside the string,
  // dash after its end, so the two read the rest of the command differently.
  bool ansi_quote_escaped_ = false;
  // Single quotes or the body of a quoted here-document at the current position.
  bool quotedText() const;
  // A name inside a subscript: used in arithmetic, or kept until it is known what reads it.
  void useArithmeticName(const std::string& name);
  // The command ends: the names of its arguments' quoted subscripts are shell arithmetic
  // unless the text is another program's (its program text, or plain arguments of a program
  // whose output stays out of the shell). True for such a program: what it reads from a
  // quoted here-document is its own text too.
  void deferText(Frame& f, bool pipe);
  std::vector<SubscriptOpen> subscript_opens_;
  // Where the output of the pipeline that ends in frame f goes.
  Fate outputFate(Frame& f);
  // Where the text a quoted here-document gives cat or tee goes in that pipeline: that text is
  // the author's own, no value, so a file it is written to keeps it out of the shell unless
  // the step names that file again (Fate::kFile).
  Fate printedFate(Frame& f);
  // Sends names of a program's own text where the fate says.
  void settle(const Fate& fate, std::vector<SpanName> names);
  // A quoted here-document that is a program's own text ends.
  void settleHeredoc(Frame& f);
  // Names of texts written into files only (Fate::kFile), decided once the whole step is read.
  std::vector<std::pair<std::vector<std::string>, std::vector<SpanName>>> file_texts_;
  // How many times the step's redirections and tee write each file (by its last component).
  std::map<std::string, size_t> file_writes_;
  // The names of those texts whose files the step names again become the shell's arithmetic.
  void settleFileTexts();
  // The variable of a substitution frame's output.
  std::string& outputName(Frame& f);
  // Names of programs' own texts that are the shell's if a substitution's output is read again.
  struct Conditional {
    std::string output;
    SpanName name;
    bool done = false;
  };
  std::vector<Conditional> conditionals_;
  // Files the step writes, with the slots and variables written into them, and the files it
  // runs as scripts with what runs them: a value written into a script that runs is code.
  struct Written {
    size_t first_slot = 0, end_slot = 0;
    std::vector<std::string> uses;
  };
  std::map<std::string, std::vector<Written>> written_;
  std::vector<std::pair<std::string, std::string>> script_runs_;
  // The shell a coproc runs, which reads what the step writes to it as commands.
  std::string coproc_shell_;
  // What stands in write targets for the input of a coproc's shell.
  static constexpr std::string_view kCoprocTarget = "\x03coproc";
  std::string name_text_;
  // For every slot, the array whose subscript it stands in ("" for none); the slots in
  // subscripts that bash evaluates, with their array and whether a declaration -A of it is in
  // effect there; the names unset or declared otherwise somewhere, which may be indexed arrays
  // where used.
  struct ArraySlot {
    size_t slot = 0;
    std::string array;
    bool associative = false;
  };
  std::vector<std::string> slot_arrays_;
  std::vector<ArraySlot> array_slots_;
  std::set<std::string> unassociative_;
  // Where a declaration -A is in effect. The step's own shell (the top frame) is read as nested
  // compound commands: a function body, a subshell, a { } group, if, a loop and case are
  // blocks, and each branch of one (then, else, do, a case item) is a segment of its own. A
  // declaration counts only where it surely runs before what follows it in its segment: as a
  // whole command of its own, not in a pipeline, in the background, a coproc or after && or ||.
  // It is then in effect in the rest of its segment and in the blocks nested there, except
  // inside function bodies (a function may run elsewhere); a declaration outside every block
  // (with declare or typeset) is in effect everywhere after it.
  struct Block {
    uint64_t segment = 0;
    bool function = false;
    char kind = 0;  // "(", "{", "i" (if), "l" (a loop), "c" (case): what closes it
    // Names in programs' own texts inside, whose fate the end of the compound command decides.
    std::vector<SpanName> pending = {};
  };
  struct ScopedDeclaration {
    size_t depth = 0;  // the number of blocks open where it stands
    uint64_t segment = 0;
  };
  std::vector<Block> blocks_;
  std::vector<size_t> function_depths_;  // the depths of the open function bodies
  uint64_t segments_ = 0;
  // A function's definition under way: 1 after "NAME(", awaiting ")"; 2 awaiting its body.
  int function_definition_ = 0;
  // The first slot after the first declaration of each name outside every block; the live
  // declarations inside blocks, innermost last.
  std::map<std::string, size_t> top_declarations_;
  std::map<std::string, std::vector<ScopedDeclaration>> scoped_declarations_;
  void openBlock(char kind);
  void closeBlock(char kind);
  void nextSegment();
  // A declaration -A of `array` is in effect at the current position.
  bool declaredAssociative(const std::string& array);
  // The declarations -A of the command under way become effective, when it surely runs.
  void commitDeclarations(Frame& f, bool surely);
  // Variables whose values are parsed again as code, and those a child shell evaluates in
  // arithmetic or as names, each with what reads it.
  std::vector<std::pair<std::string, std::string>> reparsed_uses_, child_uses_;
  // Whether a shell's -c script is read for what it does with its variables (not inside one).
  bool children_ = true;
  char last_byte_ = 0;
  char byte_before_last_ = 0;
  // The last byte was a ";" read as an operator (not quoted or escaped): a second makes ";;".
  bool operator_semicolon_ = false;
  bool semicolon_now_ = false;
};

}  // namespace vantor::workflow
