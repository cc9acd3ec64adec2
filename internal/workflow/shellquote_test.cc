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

TEST(ShellText, AfterABackslashAndADollar) {
  testsupport::TempDir dir("vantor-wfshell");
  Variables vars{{"X", {"; touch pwned", false}}, {"P", {"(touch pwned)", false}}};
  auto escaped = Interpolate("printf %s \\{{ .X }}", vars, InsertMode::kShell);
  ASSERT_THAT(escaped, IsSuccess());
  EXPECT_EQ(runShell(dir.Path(), escaped->Text), "; touch pwned");
  auto dollar = Interpolate("printf %s \"${{ .P }}\"", vars, InsertMode::kShell);
  ASSERT_THAT(dollar, IsSuccess());
  EXPECT_EQ(runShell(dir.Path(), dollar->Text), "$(touch pwned)");
  EXPECT_NE(::access(dir.Join("pwned").c_str(), F_OK), 0);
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
