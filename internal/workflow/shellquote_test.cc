#include "internal/workflow/shellquote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iterator>
#include <memory>

#include "internal/localexec/localexec.h"
#include "internal/workflow/vars.h"
#include "testsupport/error_matchers.h"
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

TEST(ShellText, ValuesStayLiteralInEveryContext) {
  testsupport::TempDir dir("vantor-wfshell");
  constexpr std::string_view kSep = "@@sep@@";
  for (const Context& c : kContexts) {
    // One shell run per context: the context once for each value, with a separator between.
    const bool heredoc = std::string_view(c.command).find("<<") != std::string_view::npos;
    const bool comment = std::string_view(c.name) == "after a comment";
    Variables vars;
    std::string script, want;
    for (size_t i = 0; i < std::size(kValues); ++i) {
      const std::string value = kValues[i];
      const std::string name = "V" + std::to_string(i);
      std::string one = c.command;
      one.replace(one.find(".X"), 2, "." + name);
      // In a here-document a value may neither hold a line break nor end the document.
      if ((value.find('\n') != std::string::npos && c.one_line) || (heredoc && value == "EOF")) {
        EXPECT_FALSE(Interpolate(one, Variables{{name, {value, false}}}, InsertMode::kShell).ok()) << c.name << value;
        continue;
      }
      vars[name] = Variable{value, false};
      script += one + "\nprintf %s " + std::string(kSep) + "\n";
      want += (comment ? "" : value) + (heredoc ? "\n" : "") + std::string(kSep);
    }
    auto cmd = Interpolate(script, vars, InsertMode::kShell);
    ASSERT_THAT(cmd, IsSuccess()) << c.name;
    // A command substitution drops trailing line breaks; none of the values ends in one.
    EXPECT_EQ(runShell(dir.Path(), cmd->Text), want) << c.name << ":\n" << cmd->Text;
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

}  // namespace
}  // namespace vantor::workflow
