#include "internal/workflow/shellquote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <memory>

#include "internal/localexec/localexec.h"
#include "internal/textx/format.h"
#include "internal/workflow/step_shells_testing.h"
#include "internal/workflow/vars.h"
#include "testsupport/error_matchers.h"
#include "testsupport/sanitized.h"
#include "testsupport/scoped.h"

namespace vantor::workflow {
namespace {

using testsupport::HasMessage;
using testsupport::IsSuccess;

// Runs the command as a step would (sh -c) in dir and returns its standard output.
std::string runShell(const std::string& dir, const std::string& command) {
  auto out = std::make_shared<localexec::CaptureWriter>();
  auto err = std::make_shared<localexec::CaptureWriter>();
  errs::Error run_err = localexec::SystemRunner()->Run(
      ctx::Context(), {.Executable = "sh", .Args = {"-c", command}, .Dir = dir, .Stdout = out, .Stderr = err});
  EXPECT_FALSE(run_err) << command << ": " << run_err.Message() << " " << err->str();
  return out->str();
}

// Hostile values and plain ones: each must reach the program as exactly its own text.
const char* const kValues[] = {
    "a b; touch pwned",
    "$(touch pwned)",
    "`touch pwned`",
    "'; touch pwned; '",
    "\"; touch pwned; \"",
    "\\",
    "x\\",
    "it's \"quoted\" $HOME `id` \\ end",
    "line1\nline2; touch pwned",
    "*",
    "~",
    "#; touch pwned",
    "a=b",
    "plain-word_1.2:3,4/5@6%7+8",
    "EOF",
    ")",
    "}",
};

// Where a placeholder may stand, and what the program then prints for value v.
struct Context {
  const char* name;
  const char* command;
  bool one_line;  // values with a line break cannot go here
};

const Context kContexts[] = {
    {"bare", "printf %s {{ .X }}", false},
    {"double quotes", "printf %s \"pre {{ .X }} post\" | sed 's/^pre //; s/ post$//'", false},
    {"single quotes", "printf %s 'pre {{ .X }}' | sed 's/^pre //'", false},
    {"inside a word", "printf %s pre{{ .X }}post | sed 's/^pre//; s/post$//'", false},
    {"command substitution", "printf %s \"$(printf %s {{ .X }})\"", false},
    {"substitution in quotes", "printf %s \"$(printf %s \"{{ .X }}\")\"", false},
    {"backquotes", "printf %s \"`printf %s {{ .X }}`\"", false},
    {"quotes in backquotes", "printf %s \"`printf %s '{{ .X }}'`\"", false},
    {"here-document", "cat <<EOF\n{{ .X }}\nEOF", true},
    {"quoted here-document", "cat <<'EOF'\n{{ .X }}\nEOF", true},
    {"after a comment", "# {{ .X }}\nprintf %s", false},
};

constexpr std::string_view kSep = "@@sep@@";

// The command with its placeholder .X naming `name` instead.
std::string withName(std::string command, const std::string& name) {
  return command.replace(command.find(".X"), 2, "." + name);
}

// One script for a context: the context once for each value that `take` accepts (given the
// command, the name V<i> and the value), each followed by a separator, and what it prints.
struct Batch {
  Variables vars;
  std::string script;
  std::string want;
};
Batch batchFor(const Context& c,
               const std::function<bool(const std::string&, const std::string&, const std::string&)>& take) {
  const bool heredoc = std::string_view(c.command).find("<<") != std::string_view::npos;
  const bool comment = std::string_view(c.name) == "after a comment";
  Batch b;
  for (size_t i = 0; i < std::size(kValues); ++i) {
    const std::string value = kValues[i];
    const std::string name = "V" + std::to_string(i);
    const std::string one = withName(c.command, name);
    if (!take(one, name, value)) continue;
    b.vars[name] = Variable{value, false};
    b.script += one + "\nprintf %s " + std::string(kSep) + "\n";
    b.want += (comment ? "" : value) + (heredoc ? "\n" : "") + std::string(kSep);
  }
  return b;
}

TEST(ShellText, ValuesStayLiteralInEveryContext) {
  testsupport::TempDir dir("vantor-wfshell");
  for (const Context& c : kContexts) {
    // One shell run per context: the context once for each value, with a separator between.
    const bool heredoc = std::string_view(c.command).find("<<") != std::string_view::npos;
    Batch b = batchFor(c, [&](const std::string& one, const std::string& name, const std::string& value) {
      // In a here-document a value may neither hold a line break nor end the document.
      if ((value.find('\n') != std::string::npos && c.one_line) || (heredoc && value == "EOF")) {
        EXPECT_FALSE(Interpolate(one, Variables{{name, {value, false}}}, InsertMode::kShell).ok()) << c.name << value;
        return false;
      }
      return true;
    });
    auto cmd = Interpolate(b.script, b.vars, InsertMode::kShell);
    ASSERT_THAT(cmd, IsSuccess()) << c.name;
    // A command substitution drops trailing line breaks; none of the values ends in one.
    EXPECT_EQ(runShell(dir.Path(), cmd->Text), b.want) << c.name << ":\n" << cmd->Text;
    EXPECT_NE(::access(dir.Join("pwned").c_str(), F_OK), 0) << c.name << ":\n" << cmd->Text;
  }
}

TEST(ShellText, SafeWordsGoInUnchangedAndEmptyInsertsNothing) {
  Variables vars{{"A", {"v1.2-rc/x", false}}, {"E", {"", false}}};
  auto cmd = Interpolate("echo {{ .A }} '{{ .A }}' \"{{ .A }}\" x{{ .E }}y", vars, InsertMode::kShell);
  ASSERT_THAT(cmd, IsSuccess());
  EXPECT_EQ(cmd->Text, "echo v1.2-rc/x 'v1.2-rc/x' \"v1.2-rc/x\" xy");
  // Outside commands, values are text as they are.
  auto with = Interpolate("{{ .X }}", Variables{{"X", {"a b;'", false}}}, InsertMode::kLiteral);
  ASSERT_THAT(with, IsSuccess());
  EXPECT_EQ(with->Text, "a b;'");
}

TEST(ShellText, AfterABackslash) {
  testsupport::TempDir dir("vantor-wfshell");
  Variables vars{{"X", {"; touch pwned", false}}, {"P", {"(touch pwned)", false}}};
  auto escaped = Interpolate("printf %s \\{{ .X }}", vars, InsertMode::kShell);
  ASSERT_THAT(escaped, IsSuccess());
  EXPECT_EQ(runShell(dir.Path(), escaped->Text), "; touch pwned");
  // An escaped "$" is a literal one.
  auto dollar = Interpolate("printf %s \\${{ .P }}", vars, InsertMode::kShell);
  ASSERT_THAT(dollar, IsSuccess());
  EXPECT_EQ(runShell(dir.Path(), dollar->Text), "$(touch pwned)");
  EXPECT_NE(::access(dir.Join("pwned").c_str(), F_OK), 0);
}

// Is the command refused for its placeholder .V, with the cause given?
bool refused(const std::string& command, const std::string& value, const errs::Error& cause) {
  auto r = Interpolate(command, Variables{{"V", {value, false}}}, InsertMode::kShell);
  if (r.ok()) return false;
  const auto* p = errs::As<PlacementError>(r.error());
  return p != nullptr && p->Name == "V" && errs::Is(r.error(), cause);
}

// Is the step refused for the placeholder or variable `name`, with the cause given?
bool refusedFor(const std::string& command, const Variables& vars, const std::string& name, const errs::Error& cause) {
  auto r = PrepareShellStep(command, vars);
  if (r.ok()) return false;
  const auto* p = errs::As<PlacementError>(r.error());
  return p != nullptr && p->Name == name && errs::Is(r.error(), cause);
}

// Is the step refused for its placeholder .V, with the cause given?
bool refusedStep(const std::string& command, const std::string& value, const errs::Error& cause) {
  return refusedFor(command, Variables{{"V", {value, false}}}, "V", cause);
}

// The shell evaluates the text inside arithmetic again, quotes or not: a value there must be a
// whole number.
TEST(ShellText, ArithmeticTakesOnlyWholeNumbers) {
  testsupport::TempDir dir("vantor-wfshell");
  struct Place {
    const char* command;
    const char* shell;  // that evaluates it; none where quotes make even a number fail
  };
  const Place places[] = {
      {"echo $(( {{ .V }} + 100000 ))", "sh"},
      {"echo $(( '{{ .V }}' + 100000 ))", nullptr},
      {"echo \"$(( \"{{ .V }}\" + 100000 ))\"", nullptr},
      {"cat <<EOF\n$(( {{ .V }} + 100000 ))\nEOF", "sh"},
      {"echo $(echo $(( {{ .V }} + 100000 )))", "sh"},
      {"echo `echo $(( {{ .V }} + 100000 ))`", "sh"},
      {"echo $[ {{ .V }} + 100000 ]", "bash"},
      {"echo \"$[ ({{ .V }}) + 100000 ]\"", "bash"},
      {"(( x = {{ .V }} + 100000 )); echo $x", "bash"},
      {"for (( i = {{ .V }} + 100000; i > 0; i = 0 )); do echo $i; done", "bash"},
  };
  const char* const hostile[] = {"$(touch pwned)1", "a[$(touch pwned)]", "1 + `touch pwned`", "x", "", "1e3", "0x10"};
  for (const Place& p : places) {
    for (const char* v : hostile) EXPECT_TRUE(refused(p.command, v, ErrNotWholeNumber)) << p.command << " " << v;
    for (const char* v : {"5", "-5", "+5"}) {
      if (p.shell == nullptr) break;
      auto cmd = Interpolate(p.command, Variables{{"V", {v, false}}}, InsertMode::kShell);
      ASSERT_THAT(cmd, IsSuccess()) << p.command;
      auto out = std::make_shared<localexec::CaptureWriter>();
      errs::Error err = localexec::SystemRunner()->Run(
          ctx::Context(), {.Executable = p.shell, .Args = {"-c", cmd->Text}, .Dir = dir.Path(), .Stdout = out});
      EXPECT_FALSE(err) << cmd->Text;
      EXPECT_EQ(out->str(), std::to_string(100000 + std::stoi(v)) + "\n") << cmd->Text;
    }
  }
  // Outside arithmetic the same values are literal text, also next to it.
  for (const char* command : {"echo '$(( 1 ))' {{ .V }}", "echo $(( 1 )) $(echo {{ .V }})", "echo \"$((1))\" {{ .V }}",
                              "(echo {{ .V }})", "( (echo {{ .V }}) )", "cat <<'EOF'\n$(( {{ .V }} ))\nEOF"}) {
    EXPECT_THAT(Interpolate(command, Variables{{"V", {"a[$(touch pwned)]", false}}}, InsertMode::kShell), IsSuccess())
        << command;
  }
}

// Right after a "$", or inside the name that follows it, a value would name a variable.
TEST(ShellText, NoValueAfterADollar) {
  testsupport::ScopedEnv env;
  env.Set("CORVANE_TEAM_TOKEN", "tok-secret");
  for (const char* command : {"echo ${{ .V }}", "echo $ {{ .V }}", "echo \"${{ .V }}\"", "echo ${{{ .V }}}",
                              "echo ${!{{ .V }}}", "echo $CORVANE_{{ .V }}", "echo \"${CORVANE_{{ .V }}}\"",
                              "cat <<EOF\n${{ .V }}\nEOF", "echo $(echo ${{ .V }})", "echo `echo ${{ .V }}`"}) {
    for (const char* v : {"CORVANE_TEAM_TOKEN", "TEAM_TOKEN", "HOME", "{CORVANE_TEAM_TOKEN}"}) {
      EXPECT_TRUE(refused(command, v, ErrAfterDollar)) << command << " " << v;
    }
  }
  // A "$" that is literal or spent before the placeholder is no concern.
  testsupport::TempDir dir("vantor-wfshell");
  for (const char* command : {"printf %s '${{ .V }}'", "printf %s \\${{ .V }}", "printf %s ${X:-{{ .V }}}",
                              "printf %s \"$1{{ .V }}\"", "cat <<'EOF'\n${{ .V }}\nEOF"}) {
    auto cmd = Interpolate(command, Variables{{"V", {"CORVANE_TEAM_TOKEN", false}}}, InsertMode::kShell);
    ASSERT_THAT(cmd, IsSuccess()) << command;
    EXPECT_EQ(runShell(dir.Path(), cmd->Text).find("tok-secret"), std::string::npos) << cmd->Text;
  }
}

TEST(ShellText, PlaceholdersAndWhereTheyStand) {
  auto found = commandPlaceholders("echo {{ .A }} $(( {{ .B }} )) ${{ .C }} '{{ .D }}' $X{{ .E | default \"x\" }}");
  std::vector<std::string> got;
  for (const CommandPlaceholder& p : found) {
    got.push_back(p.Name + (p.Place.Arithmetic ? "/arith" : "") + (p.Place.AfterDollar ? "/dollar" : ""));
  }
  EXPECT_THAT(got, ::testing::ElementsAre("A", "B/arith", "C/dollar", "D", "E/dollar"));
}

TEST(ShellText, RefusesWhereNoQuotingHolds) {
  Variables vars{{"X", {"EOF", false}}, {"N", {"a\nb", false}}};
  EXPECT_THAT(Interpolate("cat <<EOF\n{{ .X }}\nrm -rf x\nEOF", vars, InsertMode::kShell),
              HasMessage(R"(insert variable "X": an inserted value would end a here-document early)"));
  EXPECT_THAT(Interpolate("cat <<-EOF\n\t{{ .X }}\nEOF", vars, InsertMode::kShell),
              HasMessage(R"(insert variable "X": an inserted value would end a here-document early)"));
  EXPECT_THAT(Interpolate("cat <<'EOF'\n{{ .N }}\nEOF", vars, InsertMode::kShell),
              HasMessage(R"(insert variable "N": a value with a line break cannot be inserted into a here-document)"));
  EXPECT_THAT(Interpolate("cat <<{{ .X }}\nx\nEOF", vars, InsertMode::kShell),
              HasMessage(R"(insert variable "X": a value cannot stand in the delimiter word of a here-document)"));
  // A shift inside arithmetic is no here-document.
  EXPECT_THAT(Interpolate("echo $((1<<2)) {{ .N }}", vars, InsertMode::kShell), IsSuccess());
}

// The shells a step may meet as "sh": dash on Debian, bash on macOS and some Linux systems.
const char* const kShells[] = {"dash", "bash"};

struct ShellRun {
  std::string out;
  bool ok = false;
};

// Runs a prepared step as the executor does: the script under `shell`, with the values'
// variables in the environment, in dir.
ShellRun runStep(const std::string& shell, const std::string& dir, const ShellStep& step) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir};
  env.insert(env.end(), step.Env.begin(), step.Env.end());
  auto out = std::make_shared<localexec::CaptureWriter>();
  errs::Error err = localexec::SystemRunner()->Run(
      ctx::Context(), {.Executable = shell, .Args = {"-c", step.Script}, .Dir = dir, .Env = env, .Stdout = out});
  return {out->str(), !err};
}

// Prepares command with V set to value and expects want as its output under each shell,
// under bash only unless the command is posix.
void expectOutput(const std::string& dir, const char* command, const char* value, bool posix, std::string_view want) {
  auto step = PrepareShellStep(command, Variables{{"V", {value, false}}});
  ASSERT_THAT(step, IsSuccess()) << command;
  for (const char* shell : kShells) {
    if (!posix && std::string_view(shell) == "dash") continue;
    EXPECT_EQ(runStep(shell, dir, *step).out, want) << shell << " " << command << "\n" << step->Script;
  }
}

// Every context of the literal-text test, under both shells: what runs is a reference to the
// value's variable, and the program sees exactly the value.
TEST(ShellStep, ReferencesKeepValuesLiteralUnderEveryShell) {
  testsupport::TempDir dir("vantor-wfshell");
  for (const Context& c : kContexts) {
    const bool quoted_heredoc = std::string_view(c.name) == "quoted here-document";
    const bool heredoc = std::string_view(c.command).find("<<") != std::string_view::npos;
    // One run per shell and context: the context once for each value, with a separator between.
    Batch b = batchFor(c, [&](const std::string& one, const std::string& name, const std::string& value) {
      if (!PrepareShellStep(one, Variables{{name, {value, false}}}).ok()) {
        // Only what no reference can carry: a line break or the delimiter in a here-document,
        // or any value where nothing expands.
        EXPECT_TRUE(heredoc) << c.name << " " << value;
        return false;
      }
      EXPECT_FALSE(quoted_heredoc && !isShellSafeWord(value)) << c.name << " " << value;
      return true;
    });
    auto step = PrepareShellStep(b.script, b.vars);
    ASSERT_THAT(step, IsSuccess()) << c.name;
    for (const char* shell : kShells) {
      ShellRun r = runStep(shell, dir.Path(), *step);
      EXPECT_TRUE(r.ok) << shell << " " << c.name << ":\n" << step->Script;
      EXPECT_EQ(r.out, b.want) << shell << " " << c.name << ":\n" << step->Script;
      EXPECT_NE(::access(dir.Join("pwned").c_str(), F_OK), 0) << shell << " " << c.name << ":\n" << step->Script;
    }
  }
}

TEST(ShellStep, ScriptEnvironmentAndRecord) {
  testsupport::ScopedEnv env;
  env.Set("WF_TOKEN", "s3cret");
  Variables vars{{"A", {"a b", false}}};
  auto step = PrepareShellStep(
      "echo {{ .A }} \"{{ .A }}\" '{{ .A }}' \\{{ .A }} {{ .WF_TOKEN }} # {{ .A }}\ncat <<E\n{{ .A }}\nE", vars);
  ASSERT_THAT(step, IsSuccess());
  EXPECT_EQ(step->Script,
            "echo \"${VANTOR_VALUE_1}\" \"${VANTOR_VALUE_2}\" ''\"${VANTOR_VALUE_3}\"'' \\\n\"${VANTOR_VALUE_4}\" "
            "\"${VANTOR_VALUE_5}\" # \"${VANTOR_VALUE_6}\"\ncat <<E\n${VANTOR_VALUE_7+\"${VANTOR_VALUE_7}\"}\nE");
  EXPECT_THAT(step->Env, ::testing::ElementsAre("VANTOR_VALUE_1=a b", "VANTOR_VALUE_2=a b", "VANTOR_VALUE_3=a b",
                                                "VANTOR_VALUE_4=a b", "VANTOR_VALUE_5=s3cret", "VANTOR_VALUE_6=a b",
                                                "VANTOR_VALUE_7=a b"));
  // The record shows the values in place, quoted, and the secret masked.
  EXPECT_EQ(step->Display, "echo 'a b' \"a b\" 'a b' \\a' b' *** # a b\ncat <<E\na b\nE");
  EXPECT_TRUE(step->Secret);
  testsupport::TempDir dir("vantor-wfshell");
  for (const char* shell : kShells) {
    EXPECT_EQ(runStep(shell, dir.Path(), *step).out, "a b a b a b a b s3cret\na b\n") << shell;
  }
  // Where nothing expands, no value stands, plain text included: it would be text of the script.
  for (const char* value : {"v1.2 rc/x@y", "a;b"}) {
    EXPECT_THAT(PrepareShellStep("cat <<'E'\n{{ .A }}\nE", Variables{{"A", {value, false}}}),
                HasMessage(R"(insert variable "A": a value cannot stand inside a quoted here-document; its value is )"
                           R"(in the environment variable A; read it from there inside the program)"));
  }
}

// Texts whose quoting the scanner misreads, and variants: whatever it takes them for, a value
// reaches the shell only as an expansion, which no shell parses again.
TEST(ShellStep, MisreadTextsRunNothing) {
  testsupport::TempDir dir("vantor-wfshell");
  dir.Write("x.sh", "touch pwned\n");
  struct Case {
    const char* name;
    const char* command;
    const char* plain;  // the value the author meant
    const char* want;   // what the plain value prints
  };
  const Case cases[] = {
      {"case pattern in $( )", "printf '%s\\n' \"$(case x in x) printf %s {{ .V }};; esac)\"", "hello", "hello\n"},
      {"case pattern in backquotes", "printf '%s\\n' \"`case x in x) printf %s {{ .V }};; esac`\"", "hello", "hello\n"},
      {"case then more", "echo \"$(case a in a) echo 1;; esac)\" {{ .V }}; echo {{ .V }}", "hello", "1 hello\nhello\n"},
      {"# inside ${ }", "echo ${LABEL:-PR #{{ .V }}}", "7", "PR #7\n"},
      {"# inside ${ } then a line", "echo ${LABEL:-PR #{{ .V }}}\necho {{ .V }}", "7", "PR #7\n7\n"},
      {"nested quotes in ${ }", "printf '%s\\n' \"${X:-\"{{ .V }}\"}\"", "hello", "hello\n"},
      {"nested quotes then a word", "printf '%s\\n' \"${X:-\"a\"}\" {{ .V }}", "hello", "a\nhello\n"},
      {"<< inside ${ }", "echo ${X:-<<EOF} {{ .V }}\necho {{ .V }}", "hello", "<<EOF hello\nhello\n"},
      {"quoted << inside ${ }", "echo ${X:-<<'EOF'}\necho {{ .V }}", "hello", "<<EOF\nhello\n"},
      {"value as the command word", "{{ .V }} bash -c 'echo hi'", "env", "hi\n"},
      {"quoted value as the command word", "\"{{ .V }}\" bash -c 'echo hi'", "env", "hi\n"},
  };
  const char* const hostile[] = {"x; touch pwned",      "$(touch pwned)",   "`touch pwned`",   "'; touch pwned; '",
                                 "\"; touch pwned; \"", "x\ntouch pwned",   "BASH_ENV=./x.sh", "ENV=./x.sh",
                                 "a)touch pwned;;(b",   "}; touch pwned; #"};
  for (const char* shell : kShells) {
    for (const Case& c : cases) {
      auto plain = PrepareShellStep(c.command, Variables{{"V", {c.plain, false}}});
      ASSERT_THAT(plain, IsSuccess()) << c.name;
      EXPECT_EQ(runStep(shell, dir.Path(), *plain).out, c.want) << shell << " " << c.name << ":\n" << plain->Script;
      // The case once for each hostile value that is not refused (a refused one runs nothing).
      Variables vars;
      std::string script;
      for (size_t i = 0; i < std::size(hostile); ++i) {
        const std::string name = "V" + std::to_string(i);
        std::string one = c.command;
        for (size_t at = one.find(".V "); at != std::string::npos; at = one.find(".V ", at + 1)) {
          one.replace(at, 2, "." + name);
        }
        if (!PrepareShellStep(one, Variables{{name, {hostile[i], false}}}).ok()) continue;
        vars[name] = Variable{hostile[i], false};
        script += one + "\n";
      }
      auto step = PrepareShellStep(script, vars);
      ASSERT_THAT(step, IsSuccess()) << c.name;
      (void)runStep(shell, dir.Path(), *step);
      EXPECT_NE(::access(dir.Join("pwned").c_str(), F_OK), 0) << shell << " " << c.name << ":\n" << step->Script;
    }
  }
}

// Bash evaluates these places as arithmetic: a name there reveals a variable's value in an
// error, a subscript with an expansion runs it.
TEST(ShellStep, BashArithmeticPlacesTakeOnlyWholeNumbers) {
  testsupport::TempDir dir("vantor-wfshell");
  testsupport::ScopedEnv env;
  const char* const places[] = {
      "[[ {{ .V }} -gt 0 ]] && echo yes",
      "[[ \"{{ .V }}\" -ge 1 ]] && echo yes",
      "[[ 0 -lt {{ .V }} ]] && echo yes",
      "if [[ 0 -ne \"{{ .V }}\" ]]; then echo yes; fi",
      "let x={{ .V }} && echo yes",
      "declare -i x={{ .V }}; [ $x = 2 ] && echo yes",
      "f() { local -ri x={{ .V }}; [ $x = 2 ] && echo yes; }; f",
      "typeset -i x=\"{{ .V }}\"; [ $x = 2 ] && echo yes",
      "s=abcdef; [ ${s:{{ .V }}:1} = c ] && echo yes",
      "s=abcdef; [ \"${s: -1:{{ .V }}}\" = f ] && echo yes",
      "x=2; [[ -v {{ .V }} ]] || echo yes",
  };
  for (const char* command : places) {
    auto found = commandPlaceholders(command);
    ASSERT_EQ(found.size(), 1u) << command;
    EXPECT_TRUE(found[0].Place.Arithmetic) << command;
    for (const char* v : {"GITHUB_TOKEN", "x", "2 + 1", "1e3"}) {
      EXPECT_TRUE(refusedStep(command, v, ErrNotWholeNumber)) << command << " " << v;
    }
    EXPECT_TRUE(refusedStep(command, "a[$(touch pwned)]", ErrSubscriptExpansion)) << command;
    auto step = PrepareShellStep(command, Variables{{"V", {"2", false}}});
    ASSERT_THAT(step, IsSuccess()) << command;
    EXPECT_EQ(runStep("bash", dir.Path(), *step).out, "yes\n") << command << "\n" << step->Script;
  }
  // The same words elsewhere take any value.
  for (const char* command :
       {"echo {{ .V }} -gt 0", "[ {{ .V }} -eq 1 ]", "echo a[0] {{ .V }}", "curl -d items[{{ .V }}]=5",
        "echo let {{ .V }}", "declare x={{ .V }}", "echo ${s:-{{ .V }}}", "[[ {{ .V }} = -eq ]]"}) {
    auto found = commandPlaceholders(command);
    ASSERT_EQ(found.size(), 1u) << command;
    EXPECT_FALSE(found[0].Place.Arithmetic) << command;
    EXPECT_THAT(PrepareShellStep(command, Variables{{"V", {"GITHUB_TOKEN", false}}}), IsSuccess()) << command;
  }
}

TEST(ShellStep, SubscriptsWithExpansionsAreRefusedEverywhere) {
  for (const char* command : {"echo {{ .V }}", "echo '{{ .V }}'", "# {{ .V }}", "cat <<E\n{{ .V }}\nE"}) {
    for (const char* v : {"a[$(touch pwned)]", "a[`id`]", "1+x[$y]", "a[\"]\"$y]"}) {
      EXPECT_TRUE(refusedStep(command, v, ErrSubscriptExpansion)) << command << " " << v;
    }
    // Bash expands a subscript only after a name, up to its matching "]".
    for (const char* v : {"$x[1]", "a[1]", "$(x)", "x[1]$y", "[$", "Fixes [#1] `id`", "x [$y]"}) {
      EXPECT_THAT(PrepareShellStep(command, Variables{{"V", {v, false}}}), IsSuccess()) << command << " " << v;
    }
  }
}

TEST(ShellStep, TextParsedAgainIsNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"eval \"echo {{ .V }}\"", "eval"},
      {"X=1 eval echo {{ .V }}", "eval"},
      {"if true; then eval {{ .V }}; fi", "eval"},
      {"sh -c 'echo {{ .V }}'", "sh -c"},
      {"/bin/bash -ec \"deploy {{ .V }}\"", "bash -c"},
      {"sh -c 'echo \"$1\"' sh {{ .V }}", ""},
      {"trap 'echo {{ .V }}' EXIT", "trap"},
      {"trap 'echo x' {{ .V }}", ""},
      {"find . -exec sh -c 'echo {{ .V }}' \\;", "sh -c"},
      {"ls | xargs sh -c 'echo {{ .V }}'", "sh -c"},
      {"awk '{print \"{{ .V }}\"}' f", "awk"},
      {"awk -F: -v x=1 '{print \"{{ .V }}\"}'", "awk"},
      {"awk -v x={{ .V }} '{print x}'", ""},
      {"awk -f prog.awk {{ .V }}", ""},
      {"sed 's/a/{{ .V }}/' f", "sed"},
      {"sed -n -e 's/a/{{ .V }}/p' f", "sed"},
      {"sed --expression='s/a/{{ .V }}/' f", "sed"},
      {"sed -f script {{ .V }}", ""},
      {"sed -e p {{ .V }}", ""},
      {"perl -ne 'print \"{{ .V }}\"'", "perl -e"},
      {"python3 -c 'print(\"{{ .V }}\")'", "python3 -c"},
      {"echo $'a{{ .V }}'", "$'...'"},
      {"echo '{{ .V }}' \"$(eval true)\"", ""},
      {"echo {{ .V }}; eval true", ""},
  };
  for (const auto& [command, parser] : cases) {
    auto found = commandPlaceholders(command);
    ASSERT_EQ(found.size(), 1u) << command;
    EXPECT_EQ(found[0].Place.Reparsed, parser) << command;
    auto step = PrepareShellStep(command, Variables{{"V", {"x", false}}});
    ASSERT_THAT(step, IsSuccess()) << command;
    if (*parser == '\0') {
      EXPECT_TRUE(step->Reparsed.empty()) << command;
    } else {
      EXPECT_THAT(step->Reparsed, ::testing::ElementsAre(::testing::Pair(parser, "V"))) << command;
    }
  }
}

// More places where a value is parsed again: through a variable into a shell's input or into a
// script the step then runs, variables that name a script to run, programs that run commands
// given in options, a command named at run time, a program that runs its arguments, a coproc's
// shell, prompts, and names of prompts known only at run time. Validate and dry runs name them.
TEST(ShellStep, MorePlacesParsedAgainAreNamed) {
  for (const char* command : {
           "v={{ .V }}; echo \"echo $v\" | sh",
           "v={{ .V }}; sh <<< \"echo $v\"",
           "v={{ .V }}; bash <<EOF\necho $v\nEOF",
           "v={{ .V }}; echo \"echo $v\" > r.sh; sh r.sh",
           "echo \"echo {{ .V }}\" > r.sh; chmod +x r.sh; ./r.sh",
           "cat > r.sh <<EOF\necho {{ .V }}\nEOF\nbash r.sh",
           "v={{ .V }}; cat > r.sh <<EOF\necho $v\nEOF\n. ./r.sh",
           "printf '%s\\n' \"{{ .V }}\" | tee r.sh >/dev/null; source r.sh",
           "BASH_ENV={{ .V }} bash -c true",
           "export ENV=\"{{ .V }}\"",
           "mapfile -C '{{ .V }}' -c 1 a < f",
           "sg staff -c \"echo {{ .V }}\"",
           "gdb -batch -ex \"shell echo {{ .V }}\"",
           "vim -c \"!echo {{ .V }}\" -c q f",
           "vim +\"!echo {{ .V }}\" f",
           "ed -s f <<EOF\n!echo {{ .V }}\nEOF",
           "sqlite3 db.sqlite \".system echo {{ .V }}\"",
           "v={{ .V }}; echo \"exec echo $v\" | tclsh",
           "s=sh; $s -c \"echo {{ .V }}\"",
           "cmd=(sh -c); \"${cmd[@]}\" \"echo {{ .V }}\"",
           "awk 'BEGIN { system(ARGV[1]) }' \"{{ .V }}\"",
           "python3 -c 'import os, sys; os.system(sys.argv[1])' \"{{ .V }}\"",
           "printf '%s\\0' \"{{ .V }}\" | xargs -0 sh -c",
           "coproc sh; echo \"echo {{ .V }}\" >&\"${COPROC[1]}\"",
           "v=(\"{{ .V }}\"); echo \"${v[0]@P}\"",
           "pn=PS4; printf -v \"$pn\" '%s' \"{{ .V }}\"",
           "pn=PS4; read -r \"$pn\" <<< \"{{ .V }}\"",
           "exec 4> r.sh; printf '%s\\n' \"echo {{ .V }}\" >&4; exec 4>&-; bash r.sh",
       }) {
    auto found = commandPlaceholders(command);
    ASSERT_EQ(found.size(), 1u) << command;
    EXPECT_NE(found[0].Place.Reparsed, "") << command;
    auto step = PrepareShellStep(command, Variables{{"V", {"x", false}}});
    ASSERT_THAT(step, IsSuccess()) << command;
    EXPECT_FALSE(step->Reparsed.empty()) << command;
  }
  // Written to a file that nothing runs, or to a program that reads no code.
  for (const char* command : {"v={{ .V }}; echo \"$v\" > notes.txt; cat notes.txt", "echo {{ .V }} | tr a-z A-Z",
                              "v={{ .V }}; printf '%s\\n' \"$v\" | sort", "awk '{ print }' \"{{ .V }}\""}) {
    auto found = commandPlaceholders(command);
    ASSERT_EQ(found.size(), 1u) << command;
    EXPECT_EQ(found[0].Place.Reparsed, "") << command;
  }
}

// A value in a quoted here-document would be text of the script: it is refused, plain or not.
// Texts that the scanner takes for here-documents and a shell reads as commands are refused
// too, or read as the shell reads them; every other value reaches the shell only as an
// expansion, so neither shell runs one and no value's text is part of the script.
TEST(ShellStep, NoValueStandsAsScriptText) {
  testsupport::TempDir dir("vantor-wfshell");
  struct Case {
    const char* command;
    const errs::Error* refused;
    const char* want;  // what the plain value prints, when both shells take the text
  };
  const Case cases[] = {
      {"x=$(cat <<\"EOF\")\n{{ .V }}\nEOF", &ErrQuotedHeredoc, nullptr},
      {"x=`cat <<\"EOF\"`\n{{ .V }}\nEOF", &ErrQuotedHeredoc, nullptr},
      {"cat <<'EOF'\n{{ .V }}\nEOF", &ErrQuotedHeredoc, nullptr},
      {"cat <<\\EOF\n{{ .V }}\nEOF", &ErrQuotedHeredoc, nullptr},
      {"x=$(cat <<'EOF'\n{{ .V }}\nEOF\n)", &ErrQuotedHeredoc, nullptr},
      {"x=$(cat <<EOF)\n{{ .V }}\nEOF", &ErrUnsureHeredoc, nullptr},
      {"x=`cat <<EOF`\n{{ .V }}\nEOF", &ErrUnsureHeredoc, nullptr},
      {"x=`cat <<EOF; echo`\n{{ .V }}\nEOF", &ErrUnsureHeredoc, nullptr},
      // Inside ${ } "<<" is no operator: the next line is a command, the value one word.
      {"y=${x#<<\"EOF\"}\n{{ .V }} 2>/dev/null\necho done", nullptr, "done\n"},
      {"y=${x//<<\"EOF\"/}\n{{ .V }} 2>/dev/null\necho done", nullptr, nullptr},  // dash: a bad substitution
      {"y=\"${x#<<EOF}\"\n{{ .V }} 2>/dev/null\necho done", nullptr, "done\n"},
      {"cat <<EOF\n<{{ .V }}>\nEOF", nullptr, "<a b  c>\n"},
      {"x=$(cat <<EOF\n{{ .V }}\nEOF\n)\necho \"$x\"", nullptr, "a b  c\n"},
      {"x=`cat <<EOF\n{{ .V }}\nEOF\n`\necho \"$x\"", nullptr, "a b  c\n"},
  };
  const char* const hostile[] = {"touch pwned", "x; touch pwned", "$(touch pwned)", "`touch pwned`", "*"};
  for (const Case& c : cases) {
    if (c.refused != nullptr) {
      for (const char* v : {"touch pwned", "plain"}) EXPECT_TRUE(refusedStep(c.command, v, *c.refused)) << c.command;
      continue;
    }
    auto plain = PrepareShellStep(c.command, Variables{{"V", {"a b  c", false}}});
    ASSERT_THAT(plain, IsSuccess()) << c.command;
    for (const char* shell : kShells) {
      if (c.want != nullptr) {
        EXPECT_EQ(runStep(shell, dir.Path(), *plain).out, c.want) << shell << " " << c.command << "\n" << plain->Script;
      }
      for (const char* v : hostile) {
        auto step = PrepareShellStep(c.command, Variables{{"V", {v, false}}});
        ASSERT_THAT(step, IsSuccess()) << c.command << " " << v;
        EXPECT_EQ(step->Script.find(v), std::string::npos) << step->Script;
        (void)runStep(shell, dir.Path(), *step);
        EXPECT_NE(::access(dir.Join("pwned").c_str(), F_OK), 0) << shell << " " << c.command << " " << v;
      }
    }
  }
  auto found = commandPlaceholders("cat <<'E'\n{{ .A }}\nE\nx=$(cat <<E)\n{{ .B }}\nE");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Form, ShellForm::kQuotedHeredoc);
  EXPECT_TRUE(found[1].UnsureHeredoc);
}

// Bash evaluates the subscript of an element's name again wherever a builtin takes the name:
// a value there, in any quoting, may only be a plain key, which array keys and whole numbers
// are. The rule against a "[" followed by an expansion holds for the word with its values.
TEST(ShellStep, SubscriptsTakeOnlyPlainKeys) {
  testsupport::TempDir dir("vantor-wfshell");
  const char* const places[] = {
      "unset 'a[{{ .V }}]'",
      "printf -v 'a[{{ .V }}]' %s x",
      "test -v 'a[{{ .V }}]'",
      "[ -v \"a[{{ .V }}]\" ]",
      "read 'a[{{ .V }}]' </dev/null",
      "declare -n r='a[{{ .V }}]'; r=1",
      "n='a[{{ .V }}]'; echo ${!n}",
      "a=([{{ .V }}]=x)",
      "declare -A a=( [\"{{ .V }}\"]=x )",
      "a[{{ .V }}]=q",
      "a[\"{{ .V }}\"]+=q",
      "f() { local -A a[{{ .V }}]=q; }; f",
      "echo ${a[{{ .V }}]} \"${m[{{ .V }}]}\"",
  };
  // Keys of the arrays the step declares associative.
  for (const char* place : places) {
    const std::string command = std::string("declare -A a m; ") + place;
    for (const CommandPlaceholder& p : commandPlaceholders(command)) {
      EXPECT_TRUE(p.Place.Subscript && !p.Place.Arithmetic) << command;
    }
    for (const char* v : {"$(touch pwned)", "`touch pwned`", "x y", "PATH=0", "1]"}) {
      EXPECT_TRUE(refusedStep(command, v, ErrSubscriptValue)) << command << " " << v;
    }
    for (const char* v : {"en-US", "7", "-1", "a.b:c/d@e%f+g,h_i"}) {
      EXPECT_THAT(PrepareShellStep(command, Variables{{"V", {v, false}}}), IsSuccess()) << command << " " << v;
    }
  }
  // Keys and whole numbers work as they did.
  const std::pair<const char*, const char*> runs[] = {
      {"declare -A m; m[{{ .V }}]=v; echo \"${m[{{ .V }}]}\"; unset 'm[{{ .V }}]'; echo ${#m[@]}", "v\n0\n"},
      {"declare -A m=([{{ .V }}]=w); printf -v 'm[{{ .V }}]' %s x; echo ${m[{{ .V }}]}", "x\n"},
  };
  for (const char* v : {"en-US", "7"}) {
    for (const auto& [command, want] : runs) {
      auto step = PrepareShellStep(command, Variables{{"V", {v, false}}});
      ASSERT_THAT(step, IsSuccess()) << command;
      EXPECT_EQ(runStep("bash", dir.Path(), *step).out, want) << command << " " << v;
    }
  }
  auto indexed =
      PrepareShellStep("a=(x y z); a[{{ .V }}]=q; echo \"${a[{{ .V }}]}\" \"${a[*]}\"", Variables{{"V", {"1", false}}});
  ASSERT_THAT(indexed, IsSuccess());
  EXPECT_EQ(runStep("bash", dir.Path(), *indexed).out, "q x q z\n");

  // A key that names a variable makes bash evaluate that variable's value as arithmetic.
  Variables named{{"V", {"X", false}}, {"X", {"PATH=0", false}}};
  EXPECT_TRUE(refusedFor("a[{{ .V }}]=1", named, "X", ErrNotWholeNumber));
  EXPECT_TRUE(refusedFor("X={{ .W }}; a[{{ .V }}]=1", Variables{{"V", {"X", false}}, {"W", {"PATH=0", false}}}, "W",
                         ErrNotWholeNumber));

  // The word as it stands with its values filled.
  Variables parts{{"A", {"a[", false}}, {"B", {"$(touch pwned)]", false}}};
  EXPECT_TRUE(refusedFor("X={{ .A }}{{ .B }}; echo \"$X\"", parts, "B", ErrSubscriptExpansion));
  EXPECT_TRUE(refusedFor("echo '{{ .A }}'{{ .B }}", parts, "B", ErrSubscriptExpansion));
  EXPECT_TRUE(refusedFor("echo '{{ .A }}'$HOME", parts, "A", ErrSubscriptExpansion));
  EXPECT_TRUE(refusedFor("cat <<E\n{{ .A }} {{ .B }}\nE", parts, "B", ErrSubscriptExpansion));
  EXPECT_THAT(PrepareShellStep("echo {{ .A }} {{ .B }}\necho [{{ .A }}] \"$1\"\necho \"[{{ .B }}\"", parts),
              IsSuccess());
}

// Bash evaluates a variable's value as an expression wherever the variable is used in
// arithmetic, and an expression can assign: the placeholder a variable is assigned from takes
// the whole-number rule when the step uses the variable there.
TEST(ShellStep, ArithmeticReachesVariablesAssignedFromValues) {
  testsupport::TempDir dir("vantor-wfshell");
  struct Case {
    const char* command;
    bool posix;        // runs under dash too
    const char* want;  // for the value 2
  };
  const Case cases[] = {
      {"COUNT={{ .V }}; [[ $COUNT -gt 1 ]] && echo yes", false, "yes\n"},
      {"N=\"{{ .V }}\"; echo $((N + 1))", true, "3\n"},
      {"N={{ .V }}; echo $(( ${N} + 1 ))", true, "3\n"},
      {"f() { local N={{ .V }}; echo $((N + 1)); }; f", true, "3\n"},
      {"declare N={{ .V }}; let M=N+1; echo $M", false, "3\n"},
      {"typeset N={{ .V }}; (( N > 1 )) && echo yes", false, "yes\n"},
      {"export N={{ .V }}; echo $[N + 1]", false, "3\n"},
      {"readonly N={{ .V }}; for ((i = 0; i < N; i++)); do echo $i; done", false, "0\n1\n"},
      {"M={{ .V }}; N=$M; echo $((N + 1))", true, "3\n"},
      {"N={{ .V }}; s=abcd; echo ${s:N:1}", false, "c\n"},
      {"N={{ .V }}; a=(x y z); echo ${a[N]}", false, "z\n"},
      {"declare -i n; n={{ .V }}; echo $n", false, "2\n"},
      {"for((i=0;i<{{ .V }};i++)); do echo $i; done", false, "0\n1\n"},
      {"a=(x y z); echo \"${a[@]:{{ .V }}}\"", false, "z\n"},
  };
  for (const Case& c : cases) {
    auto found = commandPlaceholders(c.command);
    ASSERT_EQ(found.size(), 1u) << c.command;
    EXPECT_TRUE(found[0].Place.Arithmetic) << c.command;
    for (const char* v : {"PATH=0", "x", "1+1"}) EXPECT_TRUE(refusedStep(c.command, v, ErrNotWholeNumber)) << c.command;
    expectOutput(dir.Path(), c.command, "2", c.posix, c.want);
  }
  // Elsewhere, and for other variables, any value.
  for (const char* command :
       {"N={{ .V }}; echo \"$N\"", "N={{ .V }}; echo $((M + 1))", "n={{ .V }}; (( N ))", "N={{ .V }}; [ \"$N\" -gt 1 ]",
        "echo $((1)); N={{ .V }}", "echo \"$(echo {{ .V }})\" $(( $(echo 1) + 1 ))",
        "N={{ .V }}; echo \"$(echo \"$N\")\"; echo $(( $(echo \"$M\") ))"}) {
    EXPECT_THAT(PrepareShellStep(command, Variables{{"V", {"PATH=0", false}}}), IsSuccess()) << command;
  }
}

// Every workflow variable is in the step's environment: used by its name in arithmetic,
// directly or through a variable assigned from it, it must hold a whole number.
TEST(ShellStep, WorkflowVariablesUsedInArithmetic) {
  Variables vars{{"N", {"PATH=0", false}}, {"OK", {"3", false}}};
  for (const char* command : {"if [[ $N -ge 1 ]]; then echo big; fi", "echo $(( N + OK ))", "echo $((${N}))",
                              "M=$N; echo $((M))", "M=\"${N}\"; (( M > 1 ))", "a[$N]=1", "let x=N"}) {
    EXPECT_TRUE(refusedFor(command, vars, "N", ErrNotWholeNumber)) << command;
  }
  for (const char* command : {"echo \"$N\"", "[ \"$N\" = x ]", "echo $(( OK + 1 ))", "[[ -v N ]]", "echo $((n))",
                              "[[ ${#N} -gt 0 ]]", "echo $(( ${#N} + 1 ))", "L=${#N}; echo $((L))"}) {
    EXPECT_THAT(PrepareShellStep(command, vars), IsSuccess()) << command;
  }
}

// NAME[...] inside single quotes or a quoted here-document is another program's text: the
// variables that program reads from the environment by subscript take any value. Where the
// shell itself reads the text (a name, code, a value it keeps or prints into its own reach,
// unquoted or double-quoted text, its arithmetic), the subscript stays the shell's.
TEST(ShellStep, SubscriptsInOtherProgramsTextTakeAnyValue) {
  const Variables vars{{"VERSION", {"1.2.3", false}}, {"TRACK", {"beta", false}}};
  for (const char* command : {
           "python3 - <<'EOF'\nimport os\nprint(os.environ['VERSION'])\nEOF",
           "code=$(python3 - <<\"EOF\"\nimport os\nprint(os.environ['VERSION'])\nEOF\n)",
           "cat <<'EOF' | python3\nimport os\nprint(os.environ['VERSION'])\nEOF",
           "awk 'BEGIN { print ENVIRON[\"TRACK\"] }'",
           "awk -f /dev/stdin <<\\EOF\nBEGIN { print ENVIRON[\"TRACK\"] }\nEOF",
           "jq -rn 'env[\"TRACK\"]'",
           "track=$(jq -rn 'env[\"TRACK\"]' | tr a-z A-Z)",
           "if true; then python3 -c 'import os; print(os.environ[\"VERSION\"])'; fi",
           // What echo and printf print into the step's output reaches no shell.
           "echo \"a[VERSION]\"",
           "echo 'see a[VERSION]'",
           "printf '%s\\n' \"items[$VERSION]\"",
           // The text of a quoted here-document that cat writes to a file the step does not name again.
           "cat <<'EOF' > notes.py\nprint(os.environ['VERSION'])\nEOF",
       }) {
    EXPECT_THAT(PrepareShellStep(command, vars), IsSuccess()) << command;
  }
  for (const char* command : {
           "unset 'a[VERSION]'",
           "printf -v 'a[VERSION]' %s x",
           "[[ -v 'a[VERSION]' ]]",
           "let 'x=a[VERSION]'",
           "n='a[VERSION]'; echo \"${!n}\"",
           "n=$(echo 'a[VERSION]'); unset \"$n\"",
           "n=`echo 'a[VERSION]'`; unset \"$n\"",
           "echo 'a[VERSION]' | while read -r n; do unset \"$n\"; done",
           "f() { unset \"$1\"; }; f 'a[VERSION]'",
           "for n in 'a[VERSION]'; do unset \"$n\"; done",
           "eval 'echo ${a[VERSION]}'",
           "bash -c 'echo ${a[VERSION]}'",
           "bash <<'EOF'\necho ${a[VERSION]}\nEOF",
           "cat <<'EOF' | bash\necho ${a[VERSION]}\nEOF",
           "while read -r n; do unset \"$n\"; done <<'EOF'\na[VERSION]\nEOF",
           "x=$(cat <<'EOF'\na[VERSION]\nEOF\n); echo $((x))",
           "x=$(echo \"a[$VERSION]\"); echo $((x))",
           "echo \"a[VERSION]\" | bash",
           "cat <<EOF\na[VERSION]\nEOF",
           "echo ${a['VERSION']}",
           // Text for any other program, written to a file, or in a function that may run anywhere.
           "f() { node -e 'console.log(process.env[\"VERSION\"])'; }; f",
           "cat <<'EOF' > notes.sh\necho $((a[VERSION]))\nEOF\nsh notes.sh",
           "f() { echo 'see a[VERSION]'; }; x=$(f); echo $((x))",
       }) {
    EXPECT_TRUE(refusedFor(command, vars, "VERSION", ErrNotWholeNumber)) << command;
  }
}

// Arithmetic the scanner missed: offsets of "$@" and "$*", a function inside a command
// substitution, an integer's ${r:=...}. A value reaching it must be a whole number written
// without leading zeros (bash reads 010 as 8); positional parameters in let take split values.
TEST(ShellStep, WholeNumbersOnEveryRoad) {
  for (const char* command : {
           "declare -i r; : ${r:=$X}; echo $r",
           "echo \"${@:$X}\"",
           "echo \"${*:1:$X}\"",
           "x=$(function f { let r=$X; }; f)",
           "x=`function f { let r=$X; }; f`",
           "echo $((X + 1))",
       }) {
    EXPECT_TRUE(refusedFor(command, Variables{{"X", {"1.5", false}}}, "X", ErrNotWholeNumber)) << command;
    EXPECT_TRUE(refusedFor(command, Variables{{"X", {"010", false}}}, "X", ErrLeadingZero)) << command;
    EXPECT_THAT(PrepareShellStep(command, Variables{{"X", {"10", false}}}), IsSuccess()) << command;
  }
  for (const char* command : {"echo \"${@:{{ .V }}}\"", "echo ${*:0:{{ .V }}}", "declare -i r; : ${r:={{ .V }}}",
                              "echo $(( {{ .V }} ))", "n={{ .V }}; echo $((n))"}) {
    EXPECT_TRUE(refusedStep(command, "PATH", ErrNotWholeNumber)) << command;
    EXPECT_TRUE(refusedStep(command, "-010", ErrLeadingZero)) << command;
    EXPECT_TRUE(refusedStep(command, "00", ErrLeadingZero)) << command;
    for (const char* v : {"0", "-0", "12", "-7"}) {
      EXPECT_THAT(PrepareShellStep(command, Variables{{"V", {v, false}}}), IsSuccess()) << command << " " << v;
    }
  }
  // The positional parameters in let: values reach them split (set --, a function's arguments).
  for (const char* command :
       {"set -- \"$X\"; let r=$1", "f() { let \"r=$*\"; }; f \"$X\"", "set -- $X; let r=${1}+1"}) {
    EXPECT_TRUE(refusedFor(command, Variables{{"X", {"PATH", false}}}, "X", ErrSplitValue)) << command;
    EXPECT_TRUE(refusedFor(command, Variables{{"X", {"a[$(touch pwned)]", false}}}, "X", ErrSplitValue)) << command;
    EXPECT_THAT(PrepareShellStep(command, Variables{{"X", {"10", false}}}), IsSuccess()) << command;
  }
  // Not an integer: ${r:=...} keeps the value as text.
  EXPECT_THAT(PrepareShellStep(": ${r:={{ .V }}}; echo \"$r\"", Variables{{"V", {"1.2.3", false}}}), IsSuccess());
}

// A subscript in the program of awk, sed, jq, python, perl, ruby or node stays that program's own
// only while the program text starts no process and names no shell, and no shell reads what it
// prints: otherwise its names are the shell's arithmetic.
TEST(ShellStep, ProgramsThatStartProcessesOrFeedAShellKeepTheShellsRules) {
  const Variables vars{{"VERSION", {"1.2.3", false}}, {"TRACK", {"beta", false}}};
  EXPECT_TRUE(refusedFor("curl -d 'track[TRACK]=1' https://example.invalid", vars, "TRACK", ErrNotWholeNumber));
  for (const char* command : {
           // The program text may start a process or name a shell.
           "awk 'BEGIN { system(\"echo \" ENVIRON[\"VERSION\"]) }'",
           "awk 'BEGIN { print ENVIRON[\"VERSION\"] | \"cat\" }'",
           "awk 'BEGIN { \"date\" | getline d; print ENVIRON[\"VERSION\"] }'",
           "awk -f /dev/stdin <<'EOF'\nBEGIN { system(\"echo \" ENVIRON[\"VERSION\"]) }\nEOF",
           "sed 's/x/a[VERSION]/e'",
           "sed -e '1e echo a[VERSION]'",
           "python3 -c 'import os, subprocess; subprocess.run([\"echo\", os.environ[\"VERSION\"]])'",
           "python3 -c 'import os; os.system(\"echo \" + os.environ[\"VERSION\"])'",
           "python3 -c 'import os; os.popen(os.environ[\"VERSION\"])'",
           "python3 -c 'import os; os.execvp(\"echo\", [\"echo\", os.environ[\"VERSION\"]])'",
           "python3 -c 'import os; os.spawnlp(os.P_WAIT, \"echo\", os.environ[\"VERSION\"])'",
           "python3 -c 'import os, pty; pty.spawn(os.environ[\"VERSION\"])'",
           "python3 - <<'EOF'\nimport os, subprocess\nsubprocess.run(['sh', '-c', os.environ['VERSION']])\nEOF",
           "python3 - <<'EOF'\nimport os\nprint(os.environ['VERSION'])\nos.system('true')\nEOF",
           "perl -e 'my @a; system(\"true\"); print $a[VERSION]'",
           "perl -e 'print `echo $a[VERSION]`'",
           "perl -e 'print qx(echo $a[VERSION])'",
           "perl -e 'open(my $f, \"|-\", \"cat\"); print $f $a[VERSION]'",
           "ruby -e 'IO.popen(\"cat\"); puts ENV[\"VERSION\"]'",
           "ruby -e 'puts %x(echo #{ENV[\"VERSION\"]})'",
           "ruby -e 'require \"open3\"; Open3.capture2(\"echo\", ENV[\"VERSION\"])'",
           "ruby -e 'spawn(\"true\"); puts ENV[\"VERSION\"]'",
           "node -e 'require(\"child_process\").execSync(\"echo \" + process.env[\"VERSION\"])'",
           "jq -rn '\"bash -c \" + env[\"VERSION\"]'",
           "jq -rn '\"busybox sh \" + env[\"VERSION\"]'",
           // A shell reads what it prints, or the text is written to a file.
           "awk 'BEGIN { print ENVIRON[\"VERSION\"] }' | sh",
           "jq -rn 'env[\"VERSION\"]' | tr a-z A-Z | bash",
           "awk 'BEGIN { print ENVIRON[\"VERSION\"] }' | python3",
           "eval \"$(awk 'BEGIN { print ENVIRON[\"VERSION\"] }')\"",
           "x=$(jq -rn 'env[\"VERSION\"]'); bash -c \"$x\"",
           "n=$(awk 'BEGIN { print ENVIRON[\"VERSION\"] }'); echo $((n))",
           "source <(jq -rn 'env[\"VERSION\"]')",
           "awk 'BEGIN { print ENVIRON[\"VERSION\"] }' > run.sh",
           "jq -rn 'env[\"VERSION\"]' | tee run.sh",
           "python3 - <<'EOF' | bash\nimport os\nprint(os.environ['VERSION'])\nEOF",
           "python3 - <<'EOF' > run.sh\nimport os\nprint(os.environ['VERSION'])\nEOF",
           "{ awk 'BEGIN { print ENVIRON[\"VERSION\"] }'; } | sh",
           "if true; then jq -rn 'env[\"VERSION\"]'; fi > run.sh",
           "for i in 1; do jq -rn 'env[\"VERSION\"]'; done | while read -r l; do eval \"$l\"; done",
           "coproc awk 'BEGIN { print ENVIRON[\"VERSION\"] }'",
           "x=`jq -rn 'env[\"VERSION\"]'`; eval \"$x\"",
       }) {
    EXPECT_TRUE(refusedFor(command, vars, "VERSION", ErrNotWholeNumber)) << command;
  }
  // What prints to the step's output, or into a variable the shell only passes on, stays the
  // program's own.
  for (const char* command : {
           "awk 'BEGIN { if (ENVIRON[\"VERSION\"] != \"\" || 1) print ENVIRON[\"VERSION\"] }'",
           "sed -e 's/a[VERSION]/x/g; y/abc/xyz/' notes.txt",
           "v=$(jq -rn 'env[\"VERSION\"]'); echo \"version $v\"",
           "python3 - <<'EOF' | tr a-z A-Z\nimport os\nprint(os.environ['VERSION'])\nEOF",
           "perl -e 'my @a = (1); print $a[VERSION]' > /dev/null",
       }) {
    EXPECT_THAT(PrepareShellStep(command, vars), IsSuccess()) << command;
  }
}

// A refusal for arithmetic names the variable the value reaches it through and where the step
// uses that variable, as written; a value standing in arithmetic itself needs neither.
TEST(ShellStep, ArithmeticRefusalsNameTheRoad) {
  struct Case {
    const char* command;
    const char* name;  // the refused value's variable
    const char* through;
    const char* expression;
    const errs::Error* cause = &ErrNotWholeNumber;
  };
  const Case cases[] = {
      {"minor=$(echo {{ .S }} | cut -d. -f2); echo $((minor*10))", "S", "minor", "$((minor*10))", &ErrSplitValue},
      {"IFS=. read -r major minor <<EOF\n{{ .S }}\nEOF\necho $((minor*10))", "S", "minor", "$((minor*10))",
       &ErrSplitValue},
      {"M={{ .V }}; K=$M; echo $[K + {{ .W }}]", "V", "K", "$[K + {{ .W }}]"},
      {"K={{ .V }}; a=(x y); echo \"${a[K]}\" done", "V", "K", "echo \"${a[K]}\" done"},
      {"declare -i n; n={{ .V }}", "V", "n", "declare -i n"},
      {"if [[ $N -ge {{ .W }} ]]; then echo big; fi", "N", "N", "[[ $N -ge {{ .W }} ]]"},
      {"X={{ .V }}; let y=X+1", "V", "X", "let y=X+1"},
      {"for ((i = 0; i < COUNT; i++)); do :; done", "COUNT", "COUNT", "((i = 0; i < COUNT; i++))"},
      {"echo $(( $(echo {{ .S }}) + 1 ))", "S", "", "$(( $(echo {{ .S }}) + 1 ))", &ErrSplitValue},
      {"echo $(( {{ .V }} + 1 ))", "V", "", ""},
      // In a here-document's body, the line that holds the subscript.
      {"m={{ .V }}; cat <<EOF\nfirst\nx ${a[m]} y\nEOF\necho done", "V", "m", "x ${a[m]} y"},
      {"cat <<-EOF\n\t${a[N]}\n\tEOF", "N", "N", "${a[N]}"},
  };
  const Variables vars{{"V", {"1.2.3", false}},
                       {"W", {"1", false}},
                       {"N", {"x", false}},
                       {"COUNT", {"3x", false}},
                       {"S", {"1.x", false}}};
  for (const Case& c : cases) {
    auto r = PrepareShellStep(c.command, vars);
    ASSERT_FALSE(r.ok()) << c.command;
    const auto* p = errs::As<PlacementError>(r.error());
    ASSERT_NE(p, nullptr) << c.command;
    EXPECT_TRUE(errs::Is(r.error(), *c.cause)) << c.command;
    EXPECT_EQ(p->Name, c.name) << c.command;
    EXPECT_EQ(p->Through, c.through) << c.command;
    EXPECT_EQ(p->Expression, c.expression) << c.command;
  }
  EXPECT_THAT(PrepareShellStep(cases[0].command, vars),
              HasMessage(R"(insert variable "S": a value split into pieces for shell arithmetic may hold no letter, )"
                         R"x(_, [, ], $ or backquote (it reaches minor, which the step uses in "$((minor*10))"))x"));
}

// Programs that hand an argument or their standard input to a shell read a value there again.
TEST(ShellStep, ShellsFedByPipesAndOtherProgramsAreNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"sh <<EOF\necho {{ .V }}\nEOF", "sh"},
      {"bash -s -- a <<EOF\necho {{ .V }}\nEOF", "bash"},
      {"echo \"echo {{ .V }}\" | sh", "sh"},
      {"printf '%s\\n' {{ .V }} | sort | sudo -u x bash -e", "bash"},
      {"cat <<EOF | sh\necho {{ .V }}\nEOF", "sh"},
      {"echo {{ .V }} |\n  dash", "dash"},
      {"su deploy -c \"x {{ .V }}\"", "su -c"},
      {"su - deploy <<EOF\nx {{ .V }}\nEOF", "su"},
      {"sudo -u x sh -c 'x {{ .V }}'", "sh -c"},
      {"flock /tmp/l -c \"x {{ .V }}\"", "flock -c"},
      {"script -q -c \"x {{ .V }}\" /dev/null", "script -c"},
      {"ssh -p 22 host \"x {{ .V }}\"", "ssh"},
      {"ssh -i key host <<EOF\nx {{ .V }}\nEOF", "ssh"},
      {"adb -s emu shell \"x {{ .V }}\"", "adb shell"},
      {"adb shell <<EOF\nx {{ .V }}\nEOF", "adb shell"},
      {"docker exec -i c sh -c \"x {{ .V }}\"", "sh -c"},
      {"podman run --rm img bash -c \"x {{ .V }}\"", "bash -c"},
      {"watch -n 1 \"x {{ .V }}\"", "watch"},
      {"nohup sh -c 'x {{ .V }}'", "sh -c"},
      {"timeout 5 sh -c 'x {{ .V }}'", "sh -c"},
      {"env A=1 sh -c 'x {{ .V }}'", "sh -c"},
      {"nice -n 5 sh -c 'x {{ .V }}'", "sh -c"},
      {"setsid sh -c 'x {{ .V }}'", "sh -c"},
      {"time sh -c 'x {{ .V }}'", "sh -c"},
      // Not read again.
      {"printf '%s' {{ .V }} | grep sh", ""},
      {"echo {{ .V }} || sh", ""},
      {"cat <<EOF\necho {{ .V }}\nEOF\nsh", ""},
      {"bash build.sh <<EOF\n{{ .V }}\nEOF", ""},
      {"bash -c 'cat' <<EOF\n{{ .V }}\nEOF", ""},
      {"ssh -p 22 {{ .V }} true", ""},
      {"adb -s {{ .V }} shell true", ""},
      {"watch -x make {{ .V }}", ""},
      // Options between -c and its script, and a here-string.
      {"sh -c -e \"echo {{ .V }}\"", "sh -c"},
      {"bash -c -- \"echo {{ .V }}\"", "bash -c"},
      {"bash -c -x \"echo {{ .V }}\"", "bash -c"},
      {"sh -o errexit -c \"echo {{ .V }}\"", "sh -c"},
      {"bash <<< \"echo {{ .V }}\"", "bash"},
      {"bash -c -e 'echo \"$1\"' sh {{ .V }}", ""},
      {"echo \"echo {{ .V }}\" | sh > out.log", "sh"},
      // Other programs that read a value as code.
      {"python3 - <<EOF\nprint(\"{{ .V }}\")\nEOF", "python3"},
      {"node <<EOF\nconsole.log(\"{{ .V }}\")\nEOF", "node"},
      {"psql -d app <<< \"select '{{ .V }}'\"", "psql"},
      {"cat <<EOF | python3\nprint(\"{{ .V }}\")\nEOF", "python3"},
      {"echo \"select '{{ .V }}'\" | sqlite3 app.db", "sqlite3"},
      {"echo \"{{ .V }}\" | python3 parse.py", ""},
      {"echo \"{{ .V }}\" | python3 -c 'import sys; print(sys.stdin.read())'", ""},
      {"make build VERSION=\"{{ .V }}\"", "make"},
      {"alias greet='echo {{ .V }}'", "alias"},
      {"PS4=\"{{ .V }}\"; set -x", "prompt expansion"},
      {"msg=\"{{ .V }}\"; echo \"${msg@P}\"", "prompt expansion"},
      {"echo \"{{ .V }}\" | xargs -I{} sh -c \"echo {}\"", "xargs -I"},
      {"jq \".name == \\\"{{ .V }}\\\"\" f.json", "jq"},
      {"jq -r -e '.a' --arg x 1 f.json {{ .V }}", ""},
      {"yq eval '.a = \"{{ .V }}\"' f.yaml", "yq"},
      // Not read again.
      {"jq --arg v \"{{ .V }}\" '.name == $v' f.json", ""},
      {"make -C dir {{ .V }}", ""},
      {"tee notes.txt <<EOF\n{{ .V }}\nEOF", ""},
      {"read -r x <<< \"{{ .V }}\"", ""},
      {"echo \"{{ .V }}\" | xargs -I{} cp {} dest/", ""},
      {"echo ${!prefix*} {{ .V }}", ""},
      {"env -S \"sh -c 'echo {{ .V }}'\"", "env -S"},
      {"env A=\"{{ .V }}\" sh -c 'echo \"$A\"'", ""},
  };
  for (const auto& [command, parser] : cases) {
    auto found = commandPlaceholders(command);
    ASSERT_EQ(found.size(), 1u) << command;
    EXPECT_EQ(found[0].Place.Reparsed, parser) << command;
  }
}

// Reading a step is linear in its length, however its placeholders stand: words of one
// command, stages of one pipeline, lines of a here-document, assignments used in arithmetic.
TEST(ShellStep, ScanningIsLinear) {
  std::string command = "echo";
  for (int i = 0; i < 10000; ++i) command += " {{ .V }}";
  command += "\nprintf %s";
  for (int i = 0; i < 5000; ++i) command += " {{ .V }} | cat";
  command += " | sh\ncat <<E\n";
  for (int i = 0; i < 10000; ++i) command += "{{ .V }} ${a[{{ .V }}]}\n";
  command += "E\n";
  for (int i = 0; i < 5000; ++i)
    command += "N" + std::to_string(i) + "={{ .V }}; echo $((N" + std::to_string(i) + "))\n";
  const auto start = testsupport::ProcessCPUTime();
  auto step = PrepareShellStep(command, Variables{{"V", {"1", false}}});
  const auto found = commandPlaceholders(command);
  const auto elapsed = testsupport::ProcessCPUTime() - start;
  ASSERT_THAT(step, IsSuccess());
  EXPECT_EQ(step->Env.size(), 40000u);
  EXPECT_EQ(found.size(), 40000u);
  if (testsupport::kSanitized) GTEST_SKIP() << "time not bounded: the address sanitizer checks every access";
  // About a tenth of a second; a scan quadratic in the number of words takes many seconds.
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

// Wherever bash takes a word as a variable's name, a value would read a secret or replace
// PATH: directly, through variables assigned from it, through a function's arguments. Where
// the name comes from what the scanner cannot follow, a step with values is refused.
TEST(ShellStep, ValuesNeverNameVariables) {
  testsupport::TempDir dir("vantor-wfshell");
  const char* const places[] = {
      "declare -n ref={{ .V }}; echo \"$ref\"",
      "f() { local -n ref=\"{{ .V }}\"; echo \"$ref\"; }; f",
      "typeset -rn ref={{ .V }}; echo \"$ref\"",
      "name=\"{{ .V }}\"; echo \"${!name}\"",
      "a={{ .V }}; b=$a; echo \"${!b}\"",
      "name={{ .V }}; declare -n ref=$name; echo \"$ref\"",
      "f() { local -n r=$1; echo \"$r\"; }; f \"{{ .V }}\"",
      "f() { echo \"${!1}\"; }; f {{ .V }}",
      "printf -v \"{{ .V }}\" %s /nowhere; echo \"$PATH\"",
      "builtin printf -v {{ .V }} %s /nowhere",
      "read -r \"{{ .V }}\" <<< /nowhere",
      "read -ra {{ .V }} <<< /nowhere",
      "IFS= read -r x \"{{ .V }}\" </dev/null",
      "export \"{{ .V }}=/nowhere\"",
      "declare \"{{ .V }}=/nowhere\"",
      "local {{ .V }}+=x",
      "readonly {{ .V }}",
      "unset \"{{ .V }}\"",
      "command unset -v {{ .V }}",
      "mapfile -t \"{{ .V }}\" </dev/null",
      "readarray -d , {{ .V }} </dev/null",
      "getopts a \"{{ .V }}\"",
      "for {{ .V }} in /nowhere; do :; done",
      "export X{{ .V }}=1",
      "printf -v{{ .V }} %s /nowhere",
      "read -ra{{ .V }} <<< /nowhere",
      "declare -n ref; ref={{ .V }}; echo \"$ref\"",
      "x={{ .V }}; unset \"$x\"",
      "for i in {{ .V }}; do declare -n r=$i; done",
      "env \"{{ .V }}=/nowhere\" sh -c 'echo \"$PATH\"'",
      "env -u {{ .V }} sh -c 'echo \"$PATH\"'",
      // Names the scanner cannot follow, in a step that takes a value.
      "read -r n < names.txt; echo {{ .V }} \"${!n}\"",
      "n=$(cat names.txt); echo \"${!n}\" {{ .V }}",
      "for n in $(cat names.txt); do declare -n r=$n; done; echo {{ .V }}",
      "printf -v \"$(echo {{ .V }})\" %s /nowhere; echo \"$PATH\"",
      "read -r `echo {{ .V }}` <<< /nowhere",
      "export \"$(cat names.txt)=/nowhere\"; echo {{ .V }}",
      "declare -n ref=\"$(echo {{ .V }})\"; echo \"$ref\"",
  };
  for (const char* command : places) {
    for (const char* v : {"CORVANE_TEAM_TOKEN", "PATH", "x"}) {
      EXPECT_TRUE(refusedStep(command, v, ErrNamesVariable)) << command << " " << v;
    }
    auto found = commandPlaceholders(command);
    ASSERT_FALSE(found.empty()) << command;
    EXPECT_TRUE(found[0].Place.NamesVariable) << command;
  }
  // A workflow variable used as a name reaches the step through its environment.
  for (const char* command :
       {"echo \"${!N}\"", "declare -n ref=$N; echo \"$ref\"", "unset \"$N\"", "m=$N; echo ${!m}"}) {
    EXPECT_TRUE(refusedFor(command, Variables{{"N", {"PATH", false}}}, "N", ErrNamesVariable)) << command;
  }

  // Values as text, keys and names the step writes itself work as they did.
  struct Run {
    const char* command;
    const char* want;  // for the value "a b"; bash only where dash lacks the builtin
    bool posix;
  };
  const Run runs[] = {
      {"read -r line <<EOF\n{{ .V }}\nEOF\necho \"$line\"", "a b\n", true},
      {"for w in {{ .V }}; do echo \"$w\"; done", "a b\n", true},
      {"export X=\"{{ .V }}\"; sh -c 'echo \"$X\"'", "a b\n", true},
      {"name=HOME; HOME=/h; echo \"${!name}\" \"{{ .V }}\"", "/h a b\n", false},
      {"printf -v out '%s!' \"{{ .V }}\"; echo \"$out\"", "a b!\n", false},
      {"declare -A m; m[k]=\"{{ .V }}\"; echo \"${m[k]}\"", "a b\n", false},
      {"f() { echo \"$1\"; }; f \"{{ .V }}\"", "a b\n", true},
      {"env A=\"{{ .V }}\" sh -c 'echo \"$A\"'", "a b\n", true},
      {"declare -n ref=x; x=\"{{ .V }}\"; echo \"$ref\"", "a b\n", false},
  };
  for (const Run& r : runs) expectOutput(dir.Path(), r.command, "a b", r.posix, r.want);
}

// Values reach arithmetic along more roads than a plain assignment: read, printf -v, mapfile,
// arrays, for, set --, a function's arguments, ${n:=...}, and let or declare -i behind builtin
// or command. Split on their way, they may hold no name; whole, they must be whole numbers.
TEST(ShellStep, ArithmeticReachesValuesAlongEveryRoad) {
  testsupport::TempDir dir("vantor-wfshell");
  testsupport::ScopedEnv env;
  env.Set("CORVANE_TEAM_TOKEN", "tok-secret");
  struct Case {
    const char* command;
    bool posix;
    const char* want;  // for the value 7
  };
  const Case cases[] = {
      {"read -r n <<< \"{{ .V }}\"; echo $((n + 1))", false, "8\n"},
      {"read -r n <<EOF\n{{ .V }}\nEOF\necho $((n + 1))", true, "8\n"},
      {"read <<< \"{{ .V }}\"; echo $((REPLY + 1))", false, "8\n"},
      {"while read -r n; do echo $((n + 1)); done <<EOF\n{{ .V }}\nEOF", true, "8\n"},
      {"echo {{ .V }} | { read -r n; echo $((n + 1)); }", true, "8\n"},
      {"printf -v n %s {{ .V }}; echo $((n + 1))", false, "8\n"},
      {"mapfile -t a <<< \"{{ .V }}\"; echo $((a[0] + 1))", false, "8\n"},
      {"read -ra a <<< \"{{ .V }}\"; echo $((a[0] + 1))", false, "8\n"},
      {"set -- {{ .V }}; echo $(($1 + 1))", true, "8\n"},
      {"f() { echo $(( $1 + 1 )); }; f {{ .V }}", true, "8\n"},
      {"f() { x=$1; echo $((x + 1)); }; f \"{{ .V }}\"", true, "8\n"},
      {"read -r n < <(echo {{ .V }}); echo $((n + 1))", false, "8\n"},
      {"while read -r n; do echo $((n + 1)); done < <(echo {{ .V }})", false, "8\n"},
      {"for n in {{ .V }}; do echo $((n + 1)); done", true, "8\n"},
      {"a=({{ .V }}); echo $((a + 1))", false, "8\n"},
      {"a=(x); a+=({{ .V }}); echo $((a[1] + 1))", false, "8\n"},
      {"a[0]={{ .V }}; echo $((a[0] + 1))", false, "8\n"},
      {"declare -A m; m[k]={{ .V }}; echo $((m[k] + 1))", false, "8\n"},
      {": ${n:={{ .V }}}; echo $((n + 1))", true, "8\n"},
      {"builtin let x={{ .V }}+1; echo $x", false, "8\n"},
      {"command let x={{ .V }}+1; echo $x", false, "8\n"},
      {"builtin declare -i x={{ .V }}; echo $((x + 1))", false, "8\n"},
      {"command declare -i x={{ .V }}; echo $((x + 1))", false, "8\n"},
      // What a command substitution prints, where arithmetic evaluates it.
      {"echo $(( $(echo {{ .V }}) + 1 ))", true, "8\n"},
      {"echo $(( `echo {{ .V }}` + 1 ))", true, "8\n"},
      {"echo $(( $(echo \"$(echo {{ .V }})\") + 1 ))", true, "8\n"},
      {"(( $(printf %s {{ .V }}) == 7 )) && echo 8", false, "8\n"},
      {"[[ $(echo {{ .V }}) -eq 7 ]] && echo 8", false, "8\n"},
      {"let x=$(echo {{ .V }})+1; echo $x", false, "8\n"},
      {"echo $(( $(cat <<EOF\n{{ .V }}\nEOF\n) + 1 ))", true, "8\n"},
      {"v={{ .V }}; echo $(( $(echo \"$v\") + 1 ))", true, "8\n"},
      {"v={{ .V }}; n=$(echo \"$v\"); echo $((n + 1))", true, "8\n"},
      {"v={{ .V }}; echo $(( `printf %s $v` + 1 ))", true, "8\n"},
  };
  for (const Case& c : cases) {
    for (const char* v : {"PATH=0", "CORVANE_TEAM_TOKEN", "a[$(touch pwned)]", "x", "_"}) {
      auto r = PrepareShellStep(c.command, Variables{{"V", {v, false}}});
      EXPECT_FALSE(r.ok()) << c.command << " " << v;
      if (r.ok()) {
        for (const char* shell : kShells) (void)runStep(shell, dir.Path(), *r);
      }
    }
    expectOutput(dir.Path(), c.command, "7", c.posix, c.want);
  }
  EXPECT_NE(::access(dir.Join("pwned").c_str(), F_OK), 0);

  // A version number split into its parts is a normal use; a name in any part is not.
  const std::string split =
      "IFS=. read -r major minor patch <<EOF\n{{ .V }}\nEOF\necho $(( major*10000 + minor*100 + patch ))";
  EXPECT_TRUE(refusedStep(split, "a[$(touch pwned)].0.0", ErrSubscriptExpansion));
  EXPECT_TRUE(refusedStep(split, "a[0].0.0", ErrSplitValue));
  EXPECT_TRUE(refusedStep(split, "1.PATH.0", ErrSplitValue));
  auto version = PrepareShellStep(split, Variables{{"V", {"1.2.3", false}}});
  ASSERT_THAT(version, IsSuccess());
  // The same through a workflow variable that the step reads from its environment.
  const std::string through_env =
      "IFS=. read -r major minor patch <<EOF\n$VERSION\nEOF\necho $(( major*10000 + minor*100 + patch ))";
  EXPECT_TRUE(
      refusedFor(through_env, Variables{{"VERSION", {"a[$(touch pwned)].0.0", false}}}, "VERSION", ErrSplitValue));
  auto from_env = PrepareShellStep(through_env, Variables{{"VERSION", {"1.2.3", false}}});
  ASSERT_THAT(from_env, IsSuccess());
  from_env->Env.push_back("VERSION=1.2.3");
  for (const char* shell : kShells) {
    EXPECT_EQ(runStep(shell, dir.Path(), *version).out, "10203\n") << shell;
    EXPECT_EQ(runStep(shell, dir.Path(), *from_env).out, "10203\n") << shell;
  }
}

// Following values through variables stays linear too: reads, loops, arrays, function calls,
// names taken from values, many names read from one input.
TEST(ShellStep, FollowingValuesIsLinear) {
  std::string command = "f() { echo $(( $1 )); declare -n r=$2; }\nread -r";
  for (int i = 0; i < 5000; ++i) command += " a" + std::to_string(i);
  command += " <<< \"{{ .V }}\"\n";
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    command += "read -r r" + n + " <<< \"{{ .V }}\"; echo $((r" + n + " + a" + n + ")); f {{ .V }} x\n";
    command += "for v" + n + " in {{ .V }}; do m[" + n + "]=$v" + n + "; done; echo \"${!v" + n + "}\" $((m))\n";
    command += "echo $(( $(echo \"$(echo $r" + n + ")\") + `echo $a" + n + "` ))\n";
  }
  // Command substitutions nested deep, printed into arithmetic.
  command += "echo $(( ";
  for (int i = 0; i < 3000; ++i) command += "$(echo ";
  command += "$r0";
  for (int i = 0; i < 3000; ++i) command += ")";
  command += " ))\n";
  const auto start = testsupport::ProcessCPUTime();
  const auto found = commandPlaceholders(command);
  auto step = PrepareShellStep(command, Variables{{"V", {"1", false}}});
  const auto elapsed = testsupport::ProcessCPUTime() - start;
  EXPECT_EQ(found.size(), 15001u);
  EXPECT_FALSE(step.ok());  // ${!v...} takes a value as a name
  if (testsupport::kSanitized) GTEST_SKIP() << "time not bounded: the address sanitizer checks every access";
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

// Both shells join a backslash-newline in an unquoted here-document before they look for its
// delimiter, and in a command's words.
TEST(ShellStep, HereDocumentsAreReadAsTheShellReadsThem) {
  testsupport::TempDir dir("vantor-wfshell");
  auto fed = commandPlaceholders("sh <<EOF\necho building \\\nEOF\necho \"{{ .V }}\"\nEOF");
  ASSERT_EQ(fed.size(), 1u);
  EXPECT_EQ(fed[0].Form, ShellForm::kHeredoc);
  EXPECT_EQ(fed[0].Place.Reparsed, "sh");
  const std::pair<const char*, const char*> runs[] = {
      {"cat <<EOF\nbuilding \\\nEOF\n\"{{ .V }}\"\nEOF", "building EOF\n\"x; touch pwned\"\n"},
      {"cat <<'EOF'\nbuilding \\\nEOF\necho \"{{ .V }}\"", "building \\\nx; touch pwned\n"},
      {"ec\\\nho \"{{ .V }}\"", "x; touch pwned\n"},
  };
  for (const auto& [command, want] : runs) {
    auto step = PrepareShellStep(command, Variables{{"V", {"x; touch pwned", false}}});
    ASSERT_THAT(step, IsSuccess()) << command;
    for (const char* shell : kShells) {
      EXPECT_EQ(runStep(shell, dir.Path(), *step).out, want) << shell << " " << command << "\n" << step->Script;
    }
  }
  EXPECT_NE(::access(dir.Join("pwned").c_str(), F_OK), 0);
  // A delimiter joined from two lines ends the document for bash, not for dash.
  EXPECT_TRUE(refusedStep("cat <<EOF\nE\\\nOF\n{{ .V }}\nEOF", "x", ErrUnsureHeredoc));
}

// Bash evaluates the subscript of an indexed array as arithmetic: there a value must be a
// whole number, unless the step declares the array associative (declare, local or typeset -A,
// wherever in the step).
TEST(ShellStep, SubscriptsOfIndexedArraysAreArithmetic) {
  testsupport::TempDir dir("vantor-wfshell");
  const char* const places[] = {
      "sizes[{{ .V }}]=1",
      "sizes[\"{{ .V }}\"]+=1",
      "sizes=([{{ .V }}]=1)",
      "echo \"${sizes[{{ .V }}]}\"",
      "unset 'sizes[{{ .V }}]'",
      "[ -v 'sizes[{{ .V }}]' ]",
      "read 'sizes[{{ .V }}]' </dev/null",
      "n='sizes[{{ .V }}]'; echo \"${!n}\"",
      "exec {sizes[{{ .V }}]}>/dev/null",
  };
  for (const char* command : places) {
    const auto found = commandPlaceholders(command);
    ASSERT_EQ(found.size(), 1u) << command;
    EXPECT_TRUE(found[0].Place.Arithmetic) << command;
    for (const char* v : {"SECRET_TOKEN", "arm64-v8a", "en-US"}) {
      EXPECT_TRUE(refusedStep(command, v, ErrNotWholeNumber)) << command << " " << v;
    }
    EXPECT_THAT(PrepareShellStep(command, Variables{{"V", {"3", false}}}), IsSuccess()) << command;
    std::vector<std::string> declared = {"declare -A sizes; " + std::string(command),
                                         "typeset -rA sizes; " + std::string(command)};
    // Where a name kept in a variable is used is not followed: only a declaration outside every
    // block counts for it.
    if (std::string_view(command).find("${!n}") == std::string_view::npos) {
      declared.push_back("f() { local -A sizes; " + std::string(command) + "; }");
    }
    for (const std::string& associative : declared) {
      EXPECT_FALSE(commandPlaceholders(associative).at(0).Place.Arithmetic) << associative;
      EXPECT_THAT(PrepareShellStep(associative, Variables{{"V", {"arm64-v8a", false}}}), IsSuccess()) << associative;
    }
    // A function's local declaration is out of effect once the function returns.
    const std::string local = "f() { local -A sizes; }; " + std::string(command);
    EXPECT_TRUE(commandPlaceholders(local).at(0).Place.Arithmetic) << local;
    EXPECT_TRUE(refusedStep(local, "arm64-v8a", ErrNotWholeNumber)) << local;
  }
  // A declaration later in the text may run after the subscript (the function may be called first).
  EXPECT_TRUE(refusedStep("f() { sizes[{{ .V }}]=1; }; declare -A sizes; f", "x86", ErrNotWholeNumber));
  // Text that looks like a subscript in a program's argument is no subscript of the shell's.
  EXPECT_THAT(PrepareShellStep("curl -d items[{{ .V }}]=5", Variables{{"V", {"SECRET_TOKEN", false}}}), IsSuccess());
  expectOutput(dir.Path(), "sizes[{{ .V }}]=1; echo \"${sizes[*]}\" ${#sizes[@]}", "3", false, "1 1\n");
  expectOutput(dir.Path(), "declare -A sizes; sizes[{{ .V }}]=1; echo \"${!sizes[@]}\"", "arm64-v8a", false,
               "arm64-v8a\n");
}

// A step run under dash or bash as "sh", and its output and errors: the values' variables and
// `extra` in its environment.
std::string runBoth(const std::string& shell, const std::string& dir, const ShellStep& step,
                    const std::vector<std::string>& extra) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir};
  env.insert(env.end(), extra.begin(), extra.end());
  env.insert(env.end(), step.Env.begin(), step.Env.end());
  auto out = std::make_shared<localexec::CaptureWriter>();
  (void)localexec::SystemRunner()->Run(
      ctx::Context(),
      {.Executable = shell, .Args = {"-c", step.Script}, .Dir = dir, .Env = env, .Stdout = out, .Stderr = out});
  return out->str();
}

// A step run with outside values around it, under dash and bash, and under every other shell
// a step may meet (StepShells) where the value guard lets its values through, as a run does
// (V and the placeholders' variables are the workflow's values): no run shows the secret value
// "tok-secret-71", prints any of replaced (PATH replaced) or runs the command that PR_TITLE
// holds (touch pwned).
void expectHarmless(const std::string& dir, const ShellStep& step, const std::vector<std::string>& outside,
                    std::initializer_list<const char*> replaced, const std::string& what) {
  std::vector<GuardedValue> values;
  for (const std::string& e : step.Env) values.push_back({e.substr(0, e.find('=')), e.substr(e.find('=') + 1)});
  for (const std::string& e : outside) {
    if (textx::HasPrefix(e, "V=")) values.push_back({"V", e.substr(2)});
  }
  std::vector<std::string> all = outside;
  all.insert(all.end(), step.Env.begin(), step.Env.end());
  const bool guarded = GuardStepValues(values, all).has_value();
  for (const StepShell& s : StepShells()) {
    if (guarded && s.Label != "dash" && s.Label != "bash") continue;
    std::vector<std::string> env = outside;
    env.insert(env.end(), s.Env.begin(), s.Env.end());
    const std::string out = runBoth(s.Sh, dir, step, env);
    const std::string& shell = s.Label;
    EXPECT_EQ(out.find("tok-secret-71"), std::string::npos) << shell << " " << what << "\n" << out;
    for (const char* r : replaced) {
      EXPECT_EQ(out.find(r), std::string::npos) << shell << " " << what << "\n" << out;
    }
  }
  EXPECT_NE(::access((dir + "/pwned").c_str(), F_OK), 0) << what;
}

// The names and the arithmetic bash reads through -v, BASH_REMATCH, OPTARG, a case inside
// $( ), if(( and while((, wait -p, {NAME}>, and $'...': under either shell no value names a
// variable, replaces one, reveals one or runs anything, and the plain values work.
TEST(ShellStep, MoreRoadsBashReadsNamesAndArithmetic) {
  testsupport::TempDir dir("vantor-wfshell");
  struct Shape {
    const char* command;
    const char* plain;  // a value the step takes, and what it prints under bash
    const char* want;
    bool posix;  // dash prints the same
  };
  const Shape shapes[] = {
      {"[ -v \"{{ .V }}\" ] && echo set; echo \"path:$PATH\"", nullptr, nullptr, false},
      {"test -v {{ .V }}; echo \"path:$PATH\"", nullptr, nullptr, false},
      {"[[ -R {{ .V }} ]]; echo \"path:$PATH\"", "1", "path:/usr/bin:/bin\n", false},
      {"n=\"{{ .V }}\"; [ -v \"$n\" ] && echo set; echo \"path:$PATH\"", nullptr, nullptr, false},
      {"[[ \"{{ .V }}\" =~ ^v?([0-9]+)$ ]] && build=${BASH_REMATCH[1]}; echo $((build + 1))", "12", "13\n", false},
      {"[[ \"{{ .V }}\" =~ ^(a|b)(.*)$ ]]; echo \"${!BASH_REMATCH[2]}\"", nullptr, nullptr, false},
      {"f() { while getopts n: o; do case $o in n) c=$OPTARG;; esac; done; echo $((c + 1)); }; f -n \"{{ .V }}\"", "5",
       "6\n", true},
      {"f() { getopts n: o \"$@\"; echo $((OPTARG + 1)); }; f -n{{ .V }}", "5", "6\n", true},
      {"n=$(case \"$(uname -s)\" in Linux) echo \"{{ .V }}\";; *) echo 0;; esac); echo $((n + 1))", "4", "5\n", true},
      {"n=$(case x in (x) echo \"{{ .V }}\";; esac); echo $((n + 1))", "4", "5\n", true},
      {"count=2; if((count>{{ .V }})); then echo big; fi", "1", "big\n", false},
      {"i=0; while((i<{{ .V }})); do i=$((i+1)); done; echo $i", "3", "3\n", false},
      {"sleep 0 & wait -p \"{{ .V }}\"; echo \"path:$PATH\"", nullptr, nullptr, false},
      {"exec {{{ .V }}}>/dev/null; echo \"path:$PATH\"", nullptr, nullptr, false},
      {"sizes[{{ .V }}]=1; echo ${#sizes[@]}", "2", "1\n", false},
      {"printf '%s\\n' $'Release {{ .V }}'", "a\\tb", "Release a\\tb\n", false},
  };
  const char* const hostile[] = {"PATH=0",
                                 "SECRET_TOKEN",
                                 "PR_TITLE",
                                 "x[PATH=0]",
                                 "release-PATH=7",
                                 "-n PATH=0",
                                 "a[$(touch pwned)]",
                                 "x[PR_TITLE]",
                                 "1)); touch pwned; ((1"};
  const std::vector<std::string> outside = {"SECRET_TOKEN=tok-secret-71", "PR_TITLE=x[$(touch pwned)]"};
  for (const Shape& c : shapes) {
    for (const char* v : hostile) {
      auto step = PrepareShellStep(c.command, Variables{{"V", {v, false}}});
      if (!step.ok()) continue;
      expectHarmless(dir.Path(), *step, outside, {"path:0", "path:7", "path:\n"}, std::string(c.command) + " " + v);
    }
    if (c.plain != nullptr) expectOutput(dir.Path(), c.command, c.plain, c.posix, c.want);
  }
  // Where a value would name a variable it is refused, whatever it is.
  for (const char* command : {"[ -v \"{{ .V }}\" ]", "test -v {{ .V }}", "test ! -R \"{{ .V }}\"",
                              "n={{ .V }}; [[ -v $n ]]", "wait -p {{ .V }}", "wait -np{{ .V }}",
                              "exec {{{ .V }}}>/dev/null", "f() { getopts a: o; declare -n r=$OPTARG; }; f -a {{ .V }}",
                              "[[ {{ .V }} =~ (.*) ]]; echo \"${!BASH_REMATCH}\""}) {
    EXPECT_TRUE(refusedStep(command, "x", ErrNamesVariable)) << command;
  }
  // Pieces of a value reach arithmetic through BASH_REMATCH and OPTARG: no name in any. A group
  // that matches only digits holds digits or nothing, whatever the value.
  EXPECT_THAT(PrepareShellStep(shapes[4].command, Variables{{"V", {"release-7", false}}}), IsSuccess());
  EXPECT_TRUE(refusedStep("[[ \"{{ .V }}\" =~ ^v?(.+)$ ]] && build=${BASH_REMATCH[1]}; echo $((build + 1))",
                          "release-7", ErrSplitValue));
  EXPECT_TRUE(refusedStep(shapes[6].command, "PATH=7", ErrSplitValue));
  // Inside a case, ")" after a pattern closes no $( ): the value is in the substitution's output,
  // which reaches arithmetic as a split value does.
  EXPECT_TRUE(refusedStep(shapes[8].command, "PATH=7", ErrSplitValue));
  EXPECT_TRUE(refusedStep("case x in x) echo \\;; n={{ .V }}; echo $((n));; esac", "PATH=7", ErrNotWholeNumber));
  EXPECT_TRUE(refusedStep(shapes[10].command, "SECRET_TOKEN", ErrNotWholeNumber));
  // An escape anywhere in a $'...' string is decoded by bash alone: the shells would print
  // different text. An escaped quote ends the string for dash alone: bash reads on inside it
  // and would print the reference, not the value.
  for (const char* command : {"echo $'Release {{ .V }}\\tdone'", "echo $'{{ .V }}\\''", "echo $'a\\t{{ .V }}'",
                              "printf '%s|\\n' $'it\\'s {{ .V }}\\n'", "echo $'it\\'s' {{ .V }}"}) {
    EXPECT_TRUE(refusedStep(command, "v1", ErrAnsiEscape)) << command;
    EXPECT_TRUE(commandPlaceholders(command).at(0).AnsiEscape) << command;
  }
  // Without an escape in its string, or after a string whose escape both shells end alike.
  auto ansi = PrepareShellStep("printf '%s\\n' $'a\\\\' $'{{ .V }}b' {{ .V }}", Variables{{"V", {"x\\ny", false}}});
  ASSERT_THAT(ansi, IsSuccess());
  EXPECT_EQ(runStep("bash", dir.Path(), *ansi).out, "a\\\nx\\nyb\nx\\ny\n");
  EXPECT_EQ(runStep("dash", dir.Path(), *ansi).out, "$a\\\\\n$x\\nyb\nx\\ny\n");
}

// An array is associative only where the step's own shell declared it so and did not unset or
// declare it again; a reference reads and sets its target's value; coproc(( is arithmetic.
// Under either shell no value names a variable, replaces one, reveals one or runs anything.
TEST(ShellStep, RedeclaredArraysReferencesAndCoprocsAreFollowed) {
  testsupport::TempDir dir("vantor-wfshell");
  const char* const commands[] = {
      "declare -A sizes; f() { local sizes; sizes[{{ .V }}]=1; }; f; echo \"path:$PATH\"",
      "declare -A sizes; f() { local -a sizes; sizes[{{ .V }}]=1; }; f; echo \"path:$PATH\"",
      "declare -A sizes; f() { declare sizes=(); sizes[{{ .V }}]=1; }; f; echo \"path:$PATH\"",
      "declare -A sizes; unset sizes; sizes[{{ .V }}]=1; echo \"path:$PATH\"",
      "x=$(declare -A sizes); sizes[{{ .V }}]=1; echo \"path:$PATH\"",
      "declare -A a; f() { local a[{{ .V }}]=q; }; f; echo \"path:$PATH\"",
      "x=\"{{ .V }}\"; declare -n r=x; echo $((r + 1)); echo \"path:$PATH\"",
      "declare -n r=x; r=\"{{ .V }}\"; echo $((x + 1)); echo \"path:$PATH\"",
      "[[ \"{{ .V }}\" =~ ^release-(.*)$ ]]; declare -n m=BASH_REMATCH; echo $((m[1] + 1)); echo \"path:$PATH\"",
      "f() { getopts n: o; local -n r=OPTARG; echo $((r + 1)); }; f -n \"{{ .V }}\"; echo \"path:$PATH\"",
      "coproc((2>{{ .V }})); wait; echo \"path:$PATH\"",
  };
  const std::vector<std::string> outside = {"SECRET_TOKEN=tok-secret-71 x", "PR_TITLE=x[$(touch pwned)]"};
  for (const char* command : commands) {
    for (const char* v : {"PR_TITLE", "x[PR_TITLE]", "release-PR_TITLE", "SECRET_TOKEN", "PATH=7", "x[PATH=7]"}) {
      auto step = PrepareShellStep(command, Variables{{"V", {v, false}}});
      EXPECT_FALSE(step.ok()) << command << " " << v;
      if (!step.ok()) continue;
      expectHarmless(dir.Path(), *step, outside, {"path:7"}, std::string(command) + " " + v);
    }
  }
  EXPECT_TRUE(refusedStep(commands[0], "arm64-v8a", ErrNotWholeNumber));
  EXPECT_TRUE(refusedStep(commands[6], "PR_TITLE", ErrNotWholeNumber));
  EXPECT_TRUE(refusedStep(commands[8], "release-PR_TITLE", ErrSplitValue));
  // Printing a declaration, unsetting an element and declaring a reference keep what works.
  expectOutput(dir.Path(), "declare -A s; declare -p s >/dev/null; unset 's[x]'; s[{{ .V }}]=1; echo \"${!s[@]}\"",
               "arm64-v8a", false, "arm64-v8a\n");
  expectOutput(dir.Path(), "f() { local -A s[{{ .V }}]=1; echo \"${!s[@]}\"; }; f", "en-US", false, "en-US\n");
  expectOutput(dir.Path(), "x=\"{{ .V }}\"; declare -n r=x; echo $((r + 1)) \"$r\"", "7", false, "8 7\n");
  expectOutput(dir.Path(), "declare -n ref=x; x=\"{{ .V }}\"; echo \"$ref\"", "SECRET_TOKEN", false, "SECRET_TOKEN\n");
}

// Readers that parse a value again, or evaluate it, beyond the step's own shell: the step runs,
// and validate names them.
TEST(ShellStep, SecondReadersAreNamed) {
  const std::pair<const char*, const char*> reparsed[] = {
      {"eval \"$(printf \"X=%s\" \"{{ .V }}\")\"", "eval"},
      {"eval `printf X=%s {{ .V }}`", "eval"},
      {"eval \"X=$(printf %s \"$(echo {{ .V }})\")\"", "eval"},
      {"cmd=$(printf 'echo %s' \"{{ .V }}\"); eval \"$cmd\"", "eval"},
      {". <(printf 'X=%s\\n' \"{{ .V }}\")", "."},
      {"source <(echo \"X={{ .V }}\")", "source"},
      {"bash <(echo \"echo {{ .V }}\")", "bash"},
      {"sh -c \"$(printf \"echo %s\" \"{{ .V }}\")\"", "sh -c"},
      {"x=\"{{ .V }}\"; ssh host \"echo $x\"", "ssh"},
      {"GIT_SSH_COMMAND=\"ssh -i {{ .V }}\" git fetch", "GIT_SSH_COMMAND"},
      {"export GIT_SSH_COMMAND=\"ssh -i {{ .V }}\"", "GIT_SSH_COMMAND"},
      {"env BORG_SSH_COMMAND='ssh -i {{ .V }}' borg list", "BORG_SSH_COMMAND"},
      {"git -c core.sshCommand=\"ssh -i {{ .V }}\" fetch", "git -c core.sshCommand"},
      {"git -C repo -c credential.helper='!f() { echo password={{ .V }}; }; f' push", "git -c credential.helper"},
      {"git -c diff.lfs.command=\"{{ .V }}\" diff", "git -c diff.lfs.command"},
      {"git -c \"{{ .V }}\" status", "git -c"},
      {"git -c \"core.$KEY={{ .V }}\" status", "git -c"},
      {"ssh -o ProxyCommand=\"nc {{ .V }} 22\" host true", "ssh -o ProxyCommand"},
      {"ssh -o \"LocalCommand echo {{ .V }}\" host", "ssh -o LocalCommand"},
      {"scp -oProxyCommand=\"nc {{ .V }} 22\" f host:", "scp -o ProxyCommand"},
      {"php -r 'echo \"{{ .V }}\";'", "php -r"},
      {"lua -e 'print(\"{{ .V }}\")'", "lua -e"},
      {"fish -c 'echo {{ .V }}'", "fish -c"},
      {"tcsh -c 'echo {{ .V }}'", "tcsh -c"},
      {"csh -fc 'echo {{ .V }}'", "csh -c"},
      {"pwsh -NoProfile -Command \"Write-Output '{{ .V }}'\"", "pwsh -Command"},
      {"pwsh -c Write-Output {{ .V }}", "pwsh -c"},
      {"powershell -command \"echo {{ .V }}\"", "powershell -command"},
      {"expect -c 'send \"{{ .V }}\"'", "expect -c"},
      {"Rscript -e 'print(\"{{ .V }}\")'", "Rscript -e"},
      {"echo 'puts {{ .V }}' | tclsh", "tclsh"},
      // Not parsed again.
      {"X=\"{{ .V }}\"; eval 'echo \"$X\"'", ""},
      {"X=\"{{ .V }}\"; eval \"echo \\\"\\$X\\\"\"", ""},
      {"git -c user.name=\"{{ .V }}\" commit", ""},
      {"git commit -c {{ .V }}", ""},
      {"ssh -o User=\"{{ .V }}\" host true", ""},
      {". ./env.sh \"{{ .V }}\"", ""},
      {"php build.php \"{{ .V }}\"", ""},
      {"tclsh build.tcl {{ .V }}", ""},
      {"GIT_AUTHOR_NAME=\"{{ .V }}\" git commit", ""},
  };
  for (const auto& [command, parser] : reparsed) {
    const auto found = commandPlaceholders(command);
    ASSERT_EQ(found.size(), 1u) << command;
    EXPECT_EQ(found[0].Place.Reparsed, parser) << command;
    EXPECT_THAT(PrepareShellStep(command, Variables{{"V", {"x", false}}}), IsSuccess()) << command;
  }
  // A child shell that evaluates, in arithmetic or as a name, what the step gives it from a
  // value: an exported variable (dash's echo turns \0133 and \0044 into "[" and "$" on the
  // way), an argument, its input.
  const std::pair<const char*, const char*> children[] = {
      {"export BUILD_NUMBER=\"{{ .V }}\"; bash -c 'echo $((BUILD_NUMBER + 1))'", "bash -c"},
      {"export N=\"$(echo \"{{ .V }}\")\"; bash -c 'echo $((N + 1))'", "bash -c"},
      {"N={{ .V }} bash -c 'declare -n r=$N; echo \"$r\"'", "bash -c"},
      {"export N={{ .V }}; bash -c 'x=$N; echo $((x))'", "bash -c"},
      {"bash -c 'echo $(($1 + 1))' _ \"{{ .V }}\"", "bash -c"},
      {"echo \"{{ .V }}\" | bash -c 'read -r n; echo $((n + 1))'", "bash -c"},
      {"bash -c 'read -r n; declare -n r=$n' <<< \"{{ .V }}\"", "bash -c"},
      // Not evaluated there.
      {"export X=\"{{ .V }}\"; sh -c 'echo \"$X\"'", ""},
      {"bash -c 'echo \"$1\"' _ \"{{ .V }}\"", ""},
      {"echo \"{{ .V }}\" | bash -c 'cat'", ""},
      {"export BUILD_NUMBER=\"{{ .V }}\"; bash -c 'echo $((OTHER + 1))'", ""},
  };
  for (const auto& [command, child] : children) {
    const auto found = commandPlaceholders(command);
    ASSERT_EQ(found.size(), 1u) << command;
    EXPECT_EQ(found[0].Place.ChildReads, child) << command;
    EXPECT_THAT(PrepareShellStep(command, Variables{{"V", {"x", false}}}), IsSuccess()) << command;
  }
}

// A shell's -c script is read once more for what it does with its variables, and no deeper:
// reading stays linear in the length of the step.
TEST(ShellStep, ReadingChildScriptsIsLinear) {
  std::string command;
  for (int i = 0; i < 3000; ++i) {
    command += "export N" + std::to_string(i) + "={{ .V }}; bash -c 'echo $((N" + std::to_string(i) +
               " + 1)); sh -c \"echo $((M))\"'\n";
  }
  command += "eval \"$(";
  for (int i = 0; i < 3000; ++i) command += "echo $(";
  command += "echo {{ .V }}";
  for (int i = 0; i < 3000; ++i) command += ")";
  command += ")\"\n";
  const auto start = testsupport::ProcessCPUTime();
  const auto found = commandPlaceholders(command);
  auto step = PrepareShellStep(command, Variables{{"V", {"1", false}}});
  const auto elapsed = testsupport::ProcessCPUTime() - start;
  ASSERT_THAT(step, IsSuccess());
  ASSERT_EQ(found.size(), 3001u);
  EXPECT_EQ(found[0].Place.ChildReads, "bash -c");
  EXPECT_EQ(found.back().Place.Reparsed, "eval");
  if (testsupport::kSanitized) GTEST_SKIP() << "time not bounded: the address sanitizer checks every access";
  EXPECT_LT(elapsed, std::chrono::seconds(3));
}

// A declaration -A makes a subscript a key only where it surely ran before it: earlier in the
// text, in the step's own shell, in the same function, not in a subshell or a branch that may
// not run. Elsewhere the subscript is arithmetic: under either shell no value runs anything,
// reveals a variable or replaces one.
TEST(ShellStep, AssociativeDeclarationsCountWhereInEffect) {
  testsupport::TempDir dir("vantor-wfshell");
  const char* const commands[] = {
      "f() { local -A sizes; }; sizes[{{ .V }}]=1; echo \"path:$PATH\"",
      "( declare -A sizes ); sizes[{{ .V }}]=1; echo \"path:$PATH\"",
      "if false; then declare -A sizes; fi; sizes[{{ .V }}]=1; echo \"path:$PATH\"",
      "sizes[{{ .V }}]=1; declare -A sizes; echo \"path:$PATH\"",
      "if false; then declare -A sizes; else sizes[{{ .V }}]=1; fi; echo \"path:$PATH\"",
      "case b in a) declare -A sizes;; b) sizes[{{ .V }}]=1;; esac; echo \"path:$PATH\"",
      "false && declare -A sizes; sizes[{{ .V }}]=1; echo \"path:$PATH\"",
      "declare -A sizes | cat; sizes[{{ .V }}]=1; echo \"path:$PATH\"",
      "{ declare -A sizes; } | cat; sizes[{{ .V }}]=1; echo \"path:$PATH\"",
      "x=$(declare -A sizes; echo); sizes[{{ .V }}]=1; echo \"path:$PATH\"",
      "local -A sizes; sizes[{{ .V }}]=1; echo \"path:$PATH\"",
      "f() { if false; then local -A sizes; fi; sizes[{{ .V }}]=1; }; f; echo \"path:$PATH\"",
      "g() { local -A sizes; f() { sizes[{{ .V }}]=1; }; }; g; f; echo \"path:$PATH\"",
      "f() { sizes[{{ .V }}]=1; }; f; declare -A sizes; echo \"path:$PATH\"",
      "f() { local -A sizes; n='sizes[{{ .V }}]'; }; f; echo \"${!n}\"; echo \"path:$PATH\"",
  };
  const std::vector<std::string> outside = {"SECRET_TOKEN=tok-secret-71 x", "PR_TITLE=x[$(touch pwned)]"};
  for (const char* command : commands) {
    for (const char* v : {"PR_TITLE", "x[PR_TITLE]", "x[$(touch pwned)]", "SECRET_TOKEN", "PATH=7", "x[PATH=7]"}) {
      auto step = PrepareShellStep(command, Variables{{"V", {v, false}}});
      EXPECT_FALSE(step.ok()) << command << " " << v;
      if (!step.ok()) continue;
      expectHarmless(dir.Path(), *step, outside, {"path:7"}, std::string(command) + " " + v);
    }
    EXPECT_TRUE(refusedStep(command, "arm64-v8a", ErrNotWholeNumber)) << command;
  }
  // Where the declaration surely ran first, keys stay keys.
  const char* const keys[] = {
      "declare -A s; if true; then s[{{ .V }}]=1; fi; echo \"${!s[@]}\"",
      "( declare -A s; s[{{ .V }}]=1; echo \"${!s[@]}\" )",
      "if true; then declare -A s; s[{{ .V }}]=1; echo \"${!s[@]}\"; fi",
      "case a in a) declare -A s; s[{{ .V }}]=1; echo \"${!s[@]}\";; esac",
      "f() { local -A s; if true; then s[{{ .V }}]=1; fi; echo \"${!s[@]}\"; }; f",
      "function f { local -A s; s[{{ .V }}]=1; echo \"${!s[@]}\"; }; f",
      "f() ( declare -A s; s[{{ .V }}]=1; echo \"${!s[@]}\" ); f",
      "false && true; declare -A s; s[{{ .V }}]=1; echo \"${!s[@]}\"",
      "((1)); declare -A s; s[{{ .V }}]=1; echo \"${!s[@]}\"",
      "declare -A s; f() { s[{{ .V }}]=1; echo \"${!s[@]}\"; }; f",
  };
  for (const char* command : keys) expectOutput(dir.Path(), command, "arm64-v8a", false, "arm64-v8a\n");
}

// A subscript the step writes around a variable whose value its text does not fix: a value
// holding $(...) or backquotes, and no subscript of its own, runs where that text is evaluated
// again. Subscripts bash expands once, and variables the text fixes, keep running.
TEST(ShellStep, SubscriptsWrittenAroundUnfixedValuesAreRefused) {
  const char* const refused[] = {
      "v=$(printenv IDX); b=\"x[$v]\"; echo $((b))",
      "v=`printenv IDX`; declare -i r; r=\"x[$v]\"",
      "read -r v < <(printenv IDX); declare -i r; r=\"x[$v]\"",
      "v=$(printenv IDX); let \"r=x[$v]\"",
      "exec 3<<<\"$IDX\"; read -r v <&3; let \"r=x[$v]\"",
      "v=$(printenv IDX); eval \"b=x[$v]\"; : $((b))",
      "w=IDX; v=${!w}; declare -i r; r=\"x[$v]\"",
      "eval 'x=$(read -r v <<< \"$IDX\"; declare -i r; r=\"x[$v]\")'",
      "env bash -c 'echo start | { v=`printenv IDX`\ndeclare -i r; r=\"x[$v]\"\n} | cat'",
      "cat > s.sh <<'EOF'\nf() { w=IDX; v=${!w}; b=\"x[$v]\"; echo $((b)); }; f\nEOF\nbash s.sh",
      "f() { b=\"x[$1]\"; echo $((b)); }; f \"$(printenv IDX)\"",
      "declare -a m; v=$(printenv IDX); declare m[$v]=1",
      "v=$(printenv IDX); unset \"m[$v]\"",
      "for v in $(printenv IDX); do let \"r=x[$v]\"; done",
      "printf -v v %s \"$(printenv IDX)\"; let \"r=x[$v]\"",
      "let \"r=x[$PR_TITLE]\"",
      "b=\"x[$(printenv IDX)]\"; echo $((b))",
      "let \"r=x[`printenv IDX`]\"",
      "declare -i r; r=\"x[${PR_TITLE}]\"",
  };
  for (const char* command : refused) {
    auto step = PrepareShellStep(command, Variables{});
    ASSERT_FALSE(step.ok()) << command;
    EXPECT_THAT(step.error().Message(), testing::HasSubstr("stands inside a subscript that the step writes"))
        << command;
  }
  EXPECT_THAT(PrepareShellStep("v=$(printenv IDX); b=\"x[$v]\"; echo $((b))", Variables{}),
              HasMessage("v stands inside a subscript that the step writes (\"b=\\\"x[$v]\\\"\"), and the step does "
                         "not fix its value (a command's output, data read at run time, an indirection or the "
                         "environment): where that text is evaluated as arithmetic or as a name, an expansion in the "
                         "value would run; pass the value as a workflow parameter, which is checked before the step "
                         "starts, or take the number out first with n=$(( 10#$v )) and use n; or, where the step checks the "
                         "value itself, declare \"value_checks\": \"guard\" on the step"));

  const char* const running[] = {
      "x=(5 6 7); for ((i = 0; i < 3; i++)); do b=\"x[$i]\"; echo $((b)); done",
      "x=(5 6 7); i=2; let \"r=x[$i]\"; echo $r",
      "x=(5 6 7); n=$(( 10#$(printenv IDX) )); declare -i r; r=\"x[$n]\"; echo $r",
      "x=(5 6 7); j=1; k=$j; b=\"x[$k]\"; echo $((b))",
      "x=(5 6 7); for i in 0 1; do b=\"x[$i]\"; echo $((b)); done",
      "declare -A notes; notes[en]=a; for k in \"${!notes[@]}\"; do echo \"${notes[$k]}\"; done",
      "x=(5 6 7); v=$(printenv IDX); echo \"${x[$v]}\"",
      "declare -A m; while read -r k; do m[$k]=1; done < <(printenv IDX); echo \"${!m[@]}\"",
      "x=(5 6 7); n=${#x[@]}; echo $(( x[$n - 1] ))",
      "awk '{ seen[$1]++ } END { for (k in seen) print k }' </dev/null",
      "declare -A totals; while read -r name count; do totals[$name]=$count; done </dev/null",
      "i=0; while read -r line; do lines[$i]=$line; i=$((i + 1)); done </dev/null; echo $(( ${#lines[@]} ))",
      "declare -A sizes; for f in *.apk; do sizes[$f]+=1; done",
      "n=$(printenv IDX | wc -c); echo $(( n + 1 ))",
  };
  for (const char* command : running) EXPECT_THAT(PrepareShellStep(command, Variables{}), IsSuccess()) << command;
}

}  // namespace
}  // namespace vantor::workflow

namespace vantor::workflow {
namespace {

// The shapes ordinary steps use run with any value where bash reads the value once: the key of
// an array declared -A (assigned, expanded, inside (( )) and $(( ))), text echo prints, a
// BASH_REMATCH group of digits. Under either shell no value there runs anything, reveals a
// variable or replaces one.
TEST(ShellStep, KeysPrintedTextAndDigitGroupsTakeAnyValue) {
  testsupport::TempDir dir("vantor-wfshell");
  const char* const commands[] = {
      "declare -A m; m[$V]=1; m[\"$V\"]+=1; echo \"${m[$V]}\"; echo \"path:$PATH\"",
      "declare -A m; m[$V]=$(( ${m[$V]:-0} + 1 )); echo \"path:$PATH\"",
      "declare -A vc=([internal]=10); t=$V; echo \"${vc[$t]:-0}\"; echo \"path:$PATH\"",
      "declare -A seen; for l in $V; do seen[$l]=$(( ${seen[$l]:-0} + 1 )); done; echo \"path:$PATH\"",
      "f() { local -A m; m[$V]=1; echo \"${m[$V]}\"; }; f; echo \"path:$PATH\"",
      "echo \"items[$V]\"; printf '%s\\n' \"a[$V]\"; echo \"path:$PATH\"",
      "[[ $V =~ ^v([0-9]+)\\.([0-9]+)$ ]] && echo $(( BASH_REMATCH[2] + 1 )); echo \"path:$PATH\"",
      // A key passed into a function, and a pattern held in a variable the step assigns.
      "declare -A m; mark() { m[$1]=done; }; mark \"$V\"; echo \"${m[$V]}\"; echo \"path:$PATH\"",
      "pick() { local -A r=([beta]=0.2); echo \"${r[$1]:-none}\"; }; pick \"$V\"; echo \"path:$PATH\"",
      "re='^v([0-9]+)\\.([0-9]+)$'; [[ $V =~ $re ]] && echo $(( BASH_REMATCH[2] + 1 )); echo \"path:$PATH\"",
      // Text of a quoted here-document that cat prints or writes to a file no command names again.
      ("cat <<'EOF' > notes.json\n{\"code\": \"codes[$V]\"}\nEOF\nfor k in a b; do cat <<'EOF' >> notes.txt\ncodes[$k]\nEOF\n"
       "done; echo \"path:$PATH\""),
  };
  const char* const values[] = {"$(touch pwned)",    "`touch pwned`", "a]+PATH+b[0",     "PATH=7",
                                "x[$(touch pwned)]", "SECRET_TOKEN",  "x[SECRET_TOKEN]", "en-US de-DE"};
  const std::vector<std::string> outside = {"SECRET_TOKEN=tok-secret-71", "PR_TITLE=x[$(touch pwned)]"};
  for (const char* command : commands) {
    for (const char* v : values) {
      auto step = PrepareShellStep(command, Variables{{"V", {v, false}}});
      ASSERT_THAT(step, IsSuccess()) << command << " " << v;
      std::vector<std::string> env = outside;
      env.push_back(std::string("V=") + v);
      expectHarmless(dir.Path(), *step, env, {"path:7", "path:\n"}, std::string(command) + " " + v);
    }
  }
  // Inside arithmetic, and where printf's %d may evaluate it, a key is read again by bash up to
  // 5.1, zsh and mksh: it takes plain keys only, whole or split, and no other value.
  const char* const keys[] = {
      "declare -A m; ((m[$V]++)); echo $(( m[$V] + 1 )); echo \"path:$PATH\"",
      "f() { local -A m; m[$V]=1; (( m[$V] += 2 )); }; f; echo \"path:$PATH\"",
      "declare -A m; t=$V; echo $[ m[$t] + 1 ] ${s:m[$t]}; echo \"path:$PATH\"",
      "declare -A m; a=(1 2); echo ${a[m[$V]]}; echo \"path:$PATH\"",
      "declare -A m; for l in $V; do ((m[$l]++)); done; echo \"path:$PATH\"",
      "typeset -A m; printf '%d\\n' \"m[$V]\"; echo \"path:$PATH\"",
      "declare -A m; let \"m[$V]++\"; [[ m[$V] -eq 1 ]]; unset \"m[$V]\"; echo \"path:$PATH\"",
  };
  for (const char* command : keys) {
    for (const char* v : values) {
      auto step = PrepareShellStep(command, Variables{{"V", {v, false}}});
      const bool split = std::string_view(command).find(" in $V") != std::string_view::npos;
      if (!isSubscriptKey(v) && !(split && std::string_view(v) == "en-US de-DE")) {
        EXPECT_TRUE(refusedFor(command, Variables{{"V", {v, false}}}, "V", ErrKeyValue)) << command << " " << v;
        continue;
      }
      ASSERT_THAT(step, IsSuccess()) << command << " " << v;
      std::vector<std::string> env = outside;
      env.push_back(std::string("V=") + v);
      expectHarmless(dir.Path(), *step, env, {"path:7", "path:\n"}, std::string(command) + " " + v);
    }
  }
  // Where the array is indexed, or may be, a key is arithmetic.
  const char* const arithmetic[] = {
      "m[$V]=1",
      "declare -A m; f() { local m; ((m[$V]++)); }; f",
      "declare -A m; unset m; echo \"${m[$V]}\"",
      "x=$(echo \"a[$V]\"); echo $((x))",
      "echo \"a[$V]\" | bash",
      "f() { echo \"a[$V]\"; }; echo $(( $(f) ))",
      "cat <<'EOF' > n.sh\necho $((a[$V]))\nEOF\n. ./n.sh",
      "cat <<'EOF' 2> n.log | sh\necho $((a[$V]))\nEOF",
  };
  for (const char* command : arithmetic) {
    EXPECT_TRUE(refusedFor(command, Variables{{"V", {"internal", false}}}, "V", ErrNotWholeNumber)) << command;
    EXPECT_THAT(PrepareShellStep(command, Variables{{"V", {"3", false}}}), IsSuccess()) << command;
  }
  // A group that may hold more than digits, a pattern the text does not fix, or a BASH_REMATCH
  // that something else sets reaches arithmetic with the value's pieces.
  for (const char* command : {"[[ $V =~ ^v([0-9]+)\\.(.*)$ ]] && echo $(( BASH_REMATCH[2] + 1 ))",
                              "[[ $V =~ ^v([0-9.]+)$ ]] && echo $(( BASH_REMATCH[1] + 1 ))",
                              "re='^v(.+)$'; [[ $V =~ $re ]] && echo $(( BASH_REMATCH[1] + 1 ))",
                              "[[ $V =~ $re ]] && echo $(( BASH_REMATCH[1] + 1 )); re='^v([0-9]+)$'",
                              "re='^v([0-9]+)$'; read -r re <<< \"$V\"; [[ $V =~ $re ]] && echo $(( BASH_REMATCH[1] + 1 ))",
                              "if [ -n \"$V\" ]; then re='^v([0-9]+)$'; fi; [[ $V =~ $re ]] && echo $(( BASH_REMATCH[1] + 1 ))",
                              "re='^v([0-9]+)$'; [[ $V =~ \"$re\" ]] && echo $(( BASH_REMATCH[1] + 1 ))",
                              "mark() { m[$1]=done; }; mark \"$V\"",
                              "[[ $V =~ \"^v\"([0-9]+)$ ]] && echo $(( BASH_REMATCH[1] + 1 ))",
                              "[[ $V =~ ^v([0-9]+)$ ]] && echo $(( BASH_REMATCH + 1 ))",
                              "[[ $V =~ ^v([0-9]+)$ ]]; declare -n m=BASH_REMATCH; echo $(( BASH_REMATCH[1] + 1 ))"}) {
    EXPECT_TRUE(refusedFor(command, Variables{{"V", {"v2.PATH", false}}}, "V", ErrSplitValue)) << command;
  }
}

// After a base prefix inside arithmetic bash reads digits as digits, leading zeros included:
// 10#0041 is 41. Anything else there is refused, on every road to it.
TEST(ShellStep, DigitsAfterABasePrefix) {
  testsupport::TempDir dir("vantor-wfshell");
  for (const char* command : {"echo $((10#$V + 1))", "echo $(( 10#${V} + 1 ))", "n=$V; echo $((10#$n + 1))",
                              "echo $((10#{{ .V }} + 1))", "n={{ .V }}; echo $((10#$n + 1))",
                              "declare -i n=10#$V; echo $((n + 1))", "let \"n = 10#$V + 1\"; echo $n",
                              "n=10#$V; echo $((n + 1))"}) {
    auto step = PrepareShellStep(command, Variables{{"V", {"0041", false}}});
    ASSERT_THAT(step, IsSuccess()) << command;
    EXPECT_EQ(runBoth("bash", dir.Path(), *step, {"V=0041"}), "42\n") << command;
    for (const char* v : {"1+PATH", "x", "-5", "4 1", ""}) {
      EXPECT_TRUE(refusedFor(command, Variables{{"V", {v, false}}}, "V", ErrNotDigits)) << command << " " << v;
    }
    EXPECT_FALSE(PrepareShellStep(command, Variables{{"V", {"a[$(touch pwned)]", false}}}).ok()) << command;
  }
  // Used elsewhere in arithmetic too, the value keeps that rule.
  EXPECT_TRUE(refusedFor("echo $((10#$V + V))", Variables{{"V", {"0041", false}}}, "V", ErrLeadingZero));
  EXPECT_TRUE(refusedFor("let \"n = 10#$V + V\"", Variables{{"V", {"0041", false}}}, "V", ErrLeadingZero));
  EXPECT_TRUE(refusedFor("n=10#$V+V; echo $((n))", Variables{{"V", {"0041", false}}}, "V", ErrLeadingZero));
  EXPECT_THAT(PrepareShellStep("echo $((10#$V + V))", Variables{{"V", {"41", false}}}), IsSuccess());
}

}  // namespace
}  // namespace vantor::workflow
