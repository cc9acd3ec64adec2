// The variables of a workflow run: how a workflow's map is built from its "env", the run's
// parameters and the parameter defaults, placeholders and their lookup, the environment of a
// step, and the outputs read from a step's JSON output.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "internal/workflow/definition.h"
#include "internal/workflow/shellquote.h"
#include "internal/workflow/state.h"

namespace vantor::workflow {

struct Variable {
  std::string Value;
  // Taken from the process environment through a variable whose name says it holds a secret
  // (IsSecretName), directly or through a "with" value built from one: shown as "***" wherever
  // a command is recorded or printed. A variable whose own name says so is a secret too,
  // whatever this says.
  bool Secret = false;
  // An output of a step completed in the run resumed that was saved masked, as it held a
  // secret: Value is not the real value. No step receives it, not even in its environment.
  bool Masked = false;
};

using Variables = std::map<std::string, Variable>;

// What a placeholder shows in a recorded command in place of a secret value.
inline constexpr std::string_view kMasked = "***";

// What validate and a dry run give a value that only a run knows (a step's output, a
// parameter given when the run starts): a whole number, which every place in a step takes,
// so that what is left to check is what the values the file gives do.
inline constexpr std::string_view kStandIn = "0";

// Plain values (parameters given to a run) as variables.
Variables PlainVariables(const std::map<std::string, std::string>& values);

// The workflow's "env", then the given variables over it, then the defaults of undeclared
// parameters; a required parameter without a non-blank value fails.
errs::Result<Variables> prepareWorkflowVars(const Variables& given, const Workflow& wf);

// The caller's variables and each "with" entry, in ascending key order, interpolated against
// them (entries already set included).
errs::Result<Variables> buildWorkflowStepVars(const Variables& caller, const std::map<std::string, std::string>& with);

enum class InsertMode {
  kLiteral,  // values go in as they are ("with" values)
  kShell,    // values go in as literal shell text (run commands)
};

struct Interpolated {
  // The text with the values inserted.
  std::string Text;
  // The same with each secret value shown as "***": what records and progress lines show.
  std::string Display;
  // A secret value was inserted.
  bool Secret = false;
};

// A value that its placeholder's place in a command refuses: inside shell arithmetic a value
// that is no whole number (ErrNotWholeNumber), right after a "$" any value (ErrAfterDollar),
// inside a subscript a value that is no plain key (ErrSubscriptValue), and the causes below.
class PlacementError : public errs::ErrorNode {
 public:
  PlacementError(std::string name, errs::Error cause, std::string through = "", std::string expression = "",
                 std::string subscript = "", std::string array = "")
      : Name(std::move(name)),
        Cause(std::move(cause)),
        Through(std::move(through)),
        Expression(std::move(expression)),
        Subscript(std::move(subscript)),
        Array(std::move(array)) {}
  // "insert variable %q: " and the cause, with the road to arithmetic (arithmeticRoad).
  std::string Message() const override;
  errs::Error Unwrap() const override { return Cause; }

  std::string Name;
  errs::Error Cause;
  // A value refused for arithmetic it reaches through a variable: that variable as the
  // command names it (Name itself when the step uses the variable there by its name), and
  // where the command uses it there, as written; each may be empty.
  std::string Through;
  std::string Expression;
  // ErrSubscriptExpansion of a value that holds the subscript itself: that subscript
  // (SubscriptWithExpansion), for the refusal to show; empty for a secret value.
  std::string Subscript;
  // ErrKeyValue: the key's array and whether printf puts the key there (Through names the
  // variable in its subscript). A placeholder refused inside arithmetic that stands in the
  // subscript of a named array (((count[{{ .T }}]++))): that array. Else empty.
  std::string Array;
  bool Printed = false;
};

// Where a value refused for arithmetic reaches it, for the refusal's text: " (the step uses
// NAME in "EXPRESSION")", " (it reaches VARIABLE, which the step uses in "EXPRESSION")" or
// " (it reaches arithmetic in "EXPRESSION")"; empty when the value stands there itself.
std::string arithmeticRoad(const PlacementError& p);

// Replaces every placeholder {{ .NAME }} or {{ .NAME | default "text" }}: the variable, else
// a non-empty environment variable, else the default; otherwise "undefined variable %q".
errs::Result<Interpolated> Interpolate(std::string_view text, const Variables& vars, InsertMode mode);

// A value that bash arithmetic would run (holdsSubscriptExpansion), alone or with the text and
// values around it in its word: refused wherever its placeholder stands.
extern const errs::Error ErrSubscriptExpansion;
// A placeholder in the body of a quoted here-document, where nothing expands: a value could
// stand there only as itself, as text of the script. The program reads it from the
// environment instead (quotedHeredocAdvice).
extern const errs::Error ErrQuotedHeredoc;
// A placeholder where its value would name a shell variable (ShellPlace::NamesVariable), or a
// step that takes values and uses as a name a variable whose value cannot be followed.
extern const errs::Error ErrNamesVariable;
// A value that reaches shell arithmetic split into pieces and holds what could name a variable.
extern const errs::Error ErrSplitValue;

// A value that reaches the key of an associative array inside arithmetic, where some shells
// expand it again (ShellScanner::KeyNames), and holds more than a plain key.
extern const errs::Error ErrKeyValue;
// What counts by key with no arithmetic on the key, in any shell: the form a refusal of a key
// names, ARRAY[$KEY]=$(( ${ARRAY[$KEY]:-0} + 1 )), or for printf, its argument read by key
// ("${ARRAY[$KEY]:-0}"). KEY "@" stands for $1.
std::string keyRewrite(std::string_view array, std::string_view key, bool printed);
// What a refusal of a key names as the way out: the element read outside arithmetic and the
// count (keyRewrite), or for printf, the element read by its key.
std::string keyWayOut(std::string_view array, std::string_view key, bool printed);
// The element of ARRAY at the key read outside arithmetic, 0 when unset: ${ARRAY[$KEY]:-0}.
std::string keyElement(std::string_view array, std::string_view key);
// Whether a value split into pieces on its way leaves only plain keys (isSubscriptKey): its
// pieces between blanks.
bool splitsIntoKeys(std::string_view value);

// True when a value holds no letter, "_", "[", "]", "$" or backquote: split into pieces and
// evaluated as arithmetic, no piece can name a variable or run anything (1.2.3, -4, 10:30).
bool holdsNoName(std::string_view value);

// Where the value of the variable `name` is for a program that a quoted here-document feeds:
// "its value is in the environment variable %s; read it from there inside the program".
std::string quotedHeredocAdvice(std::string_view name);
// A placeholder in the body of a here-document that the shell may not read as one
// (ShellSlot::UnsureHeredoc): its lines may be commands.
extern const errs::Error ErrUnsureHeredoc;

// A run step's command, ready for the shell.
struct ShellStep {
  // The command with the values in place, quoted as literal text, with secret values shown
  // as "***": what records and progress lines show. It is never run.
  std::string Display;
  bool Secret = false;
  // The secret values among those of the placeholders, to be masked wherever the step's
  // output is shown or saved.
  std::vector<std::string> Secrets;
  // What the shell runs: the command with each placeholder replaced by a reference to an
  // environment variable of its own that holds the value, in the form its place needs
  // ("${NAME}" quoted as a word, bare inside double quotes or arithmetic, spliced between
  // single quotes, ${NAME+"${NAME}"} in an unquoted here-document, which stays one word should
  // the shell read the line as a command). An expansion is never parsed again by the shell, so
  // a value can add no word, command or assignment, whatever the command around it, and no
  // value's text is ever part of the script.
  std::string Script;
  // The entries NAME=VALUE of those variables, for the step's environment.
  std::vector<std::string> Env;
  // The placeholder's variable of each entry of Env, in the same order.
  std::vector<std::string> EnvSources;
  // Placeholders inside text that is parsed again ("eval", "sh -c", ...): what parses it,
  // with the variable's name.
  std::vector<std::pair<std::string, std::string>> Reparsed;
};

// The command of a run step with its placeholders resolved as Interpolate does, refusing
// (PlacementError) a placeholder that its place cannot hold: after a "$"; inside arithmetic
// (directly or through a variable assigned from it) a value that is no whole number; inside a
// subscript one that is no plain key (isSubscriptKey); where it would name a variable any
// value (ErrNamesVariable); split on its way into arithmetic one that holds a name
// (ErrSplitValue); anywhere a value that holds, or with
// its word forms, a subscript with an expansion; any value in a quoted here-document or in
// one the shell may read as commands. A workflow variable that the command uses in arithmetic
// by its name, directly or through a variable assigned from it, must hold a whole number too
// (PlacementError naming it, ErrNotWholeNumber).
// With `notes`, for a step that handles its values itself: what only the reading of the text
// refuses (a value's place in arithmetic, in a subscript, as a name; a subscript around a value
// the text does not fix) is added to notes and the step is prepared all the same; what no
// reference can hold (a quoted or unsure here-document, a $'...' string with escapes, right
// after a "$") and a value that forms a subscript with an expansion are still refused.
errs::Result<ShellStep> PrepareShellStep(std::string_view command, const Variables& vars,
                                         std::vector<errs::Error>* notes = nullptr);

// The prefix of the environment variables that carry a step's values: "VANTOR_VALUE_1", ...
inline constexpr std::string_view kValueVariablePrefix = "VANTOR_VALUE_";

// Why a shell step's text is refused for a subscript it writes around a variable (or command
// output) whose value the text does not fix, where that text reaches arithmetic or a name: an
// expansion in the value would run. `known`: the workflow's own variables, whose values are
// checked when the step runs; placeholders count as checked too. None when nothing is refused.
std::optional<std::string> UnfixedTextSubscript(std::string_view command, const std::set<std::string>& known);

// A placeholder of a command, and where it stands there.
struct CommandPlaceholder : ShellSlot {
  std::string Name;
};

// The advice for a placeholder inside text that `parser` parses again: "in text that %s
// parses again, where its value would run as code; read the value from the environment there
// instead".
std::string reparsedAdvice(std::string_view parser);

// The names of the placeholders of a text, in order.
std::vector<std::string> placeholderNames(std::string_view text);

// Every placeholder of a command in order, with where it stands; no value is needed.
std::vector<CommandPlaceholder> commandPlaceholders(std::string_view command);

// The values that the run of workflow `name` sets under names that say they hold a secret
// (IsSecretName), known before its first step: the run's parameters (`given`), and the "env"
// entries and parameter defaults of the workflow and of every workflow its steps and hooks
// call. Each value once, in the order first found.
std::vector<std::string> definedSecretValues(const Definition& def, const std::string& name, const Variables& given);

// This process's environment followed by NAME=VALUE for each variable but the masked ones.
// This tool's own credentials stay in it on purpose: steps call the tool.
std::vector<std::string> buildEnvSlice(const Variables& vars);

// The declared outputs read from the first JSON value of a step's standard output.
errs::Result<std::map<std::string, std::string>> extractStepOutputs(std::string_view stdout_text,
                                                                    const std::map<std::string, std::string>& outputs);

// The value at "$.a.b" as text: null empty, strings unquoted, numbers as written, objects and
// lists as compact JSON with sorted keys.
errs::Result<std::string> readJSONPath(const jsonx::Value& v, std::string_view path);

// Every step output under "<step>.<key>"; later records win. Empty when there is none.
std::map<std::string, std::string> collectOutputs(const std::vector<StepResult>& steps);

// Trimmed, with blanks, "/", "\" and ":" made "_"; "step" when nothing is left.
std::string sanitizePathSegment(std::string_view s);

// After trimming and lowering: "1", "y", "on", "yes" or "true".
bool isTruthy(std::string_view s);

}  // namespace vantor::workflow
