#include "internal/cli/completion/completion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/run.h"
#include "internal/cli/completion/tree_test.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::completion {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::RunResult;
using testtree::Node;

// Visible and hidden commands at both levels, a third level, and help texts to quote.
std::vector<command::CommandPtr> sampleTree() {
  return {
      Node("tracks", "Manage tracks.",
           {Node("list", "List tracks."), Node("releases", "It's: here", {Node("deep", "Third level.")}),
            Node("old", "DEPRECATED: gone")}),
      Node("legacy", "DEPRECATED: old", {Node("inside", "Hidden with its parent.")}),
      Node("lower", "Deprecated: still shown"),
      Node("blank", " DEPRECATED: leading blank shows"),
      Node("all-hidden", "Group's: all hidden", {Node("h", "DEPRECATED: h")}),
      nullptr,
  };
}

const char* const kPowerShellTail =
    "Register-ArgumentCompleter -Native -CommandName vantor -ScriptBlock {\n"
    "  param($wordToComplete, $commandAst, $cursorPosition)\n"
    "  $tokens = @($commandAst.CommandElements | ForEach-Object { $_.Extent.Text })\n"
    "  $candidates = if ($tokens.Count -le 2) { $vantorCommands } else { $vantorSubcommands[$tokens[1]] }\n"
    "  $candidates | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
    "    [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
    "  }\n"
    "}\n";

TEST(Render, Bash) {
  EXPECT_EQ(renderBash(sampleTree()),
            "# vantor bash completion script\n"
            "# Generated from the vantor command catalog\n"
            "_vantor_completions() {\n"
            "    local cur prev words cword\n"
            "    _init_completion || return\n"
            "    local commands=\"tracks lower blank all-hidden\"\n"
            "    if [[ ${cword} -eq 1 ]]; then\n"
            "        COMPREPLY=($(compgen -W \"${commands}\" -- \"${cur}\"))\n"
            "        return\n"
            "    fi\n"
            "    if [[ ${cword} -eq 2 ]]; then\n"
            "        case \"${words[1]}\" in\n"
            "            tracks) COMPREPLY=($(compgen -W \"list releases\" -- \"${cur}\")) ;;\n"
            "        esac\n"
            "    fi\n"
            "}\n"
            "complete -F _vantor_completions vantor\n");
}

TEST(Render, Zsh) {
  EXPECT_EQ(renderZsh(sampleTree()),
            "#compdef vantor\n"
            "# Generated from the vantor command catalog\n"
            "_vantor() {\n"
            "  local -a commands\n"
            "  commands=(\n"
            "    'tracks:Manage tracks.'\n"
            "    'lower:Deprecated\\: still shown'\n"
            "    'blank: DEPRECATED\\: leading blank shows'\n"
            "    'all-hidden:Group'\\''s\\: all hidden'\n"
            "  )\n"
            "  if (( CURRENT == 2 )); then\n"
            "    _describe 'command' commands\n"
            "    return\n"
            "  fi\n"
            "  case $words[2] in\n"
            "    tracks)\n"
            "      local -a subcommands\n"
            "      subcommands=(\n"
            "        'list:List tracks.'\n"
            "        'releases:It'\\''s\\: here'\n"
            "      )\n"
            "      _describe 'subcommand' subcommands\n"
            "      ;;\n"
            "  esac\n"
            "}\n"
            "if [ \"$funcstack[1]\" = \"_vantor\" ]; then\n"
            "  _vantor \"$@\"\n"
            "else\n"
            "  compdef _vantor vantor\n"
            "fi\n");
}

TEST(Render, Fish) {
  EXPECT_EQ(renderFish(sampleTree()),
            "# vantor fish completion script\n"
            "# Generated from the vantor command catalog\n"
            "complete -c vantor -n '__fish_use_subcommand' -a 'tracks' -d 'Manage tracks.'\n"
            "complete -c vantor -n '__fish_seen_subcommand_from tracks' -a 'list' -d 'List tracks.'\n"
            "complete -c vantor -n '__fish_seen_subcommand_from tracks' -a 'releases' -d 'It\\'s: here'\n"
            "complete -c vantor -n '__fish_use_subcommand' -a 'lower' -d 'Deprecated: still shown'\n"
            "complete -c vantor -n '__fish_use_subcommand' -a 'blank' -d ' DEPRECATED: leading blank shows'\n"
            "complete -c vantor -n '__fish_use_subcommand' -a 'all-hidden' -d 'Group\\'s: all hidden'\n");
}

TEST(Render, PowerShell) {
  EXPECT_EQ(renderPowerShell(sampleTree()), std::string("# vantor PowerShell completion script\n"
                                                        "# Generated from the vantor command catalog\n"
                                                        "$vantorCommands = @(\n"
                                                        "  'tracks'\n"
                                                        "  'lower'\n"
                                                        "  'blank'\n"
                                                        "  'all-hidden'\n"
                                                        ")\n"
                                                        "$vantorSubcommands = @{\n"
                                                        "  'tracks' = @('list', 'releases')\n"
                                                        "}\n") +
                                                kPowerShellTail);
}

TEST(Render, EmptyList) {
  EXPECT_THAT(renderBash({}), HasSubstr("\n    local commands=\"\"\n"));
  EXPECT_THAT(renderBash({}), HasSubstr("in\n        esac\n"));
  EXPECT_THAT(renderZsh({}), HasSubstr("\n  commands=(\n  )\n"));
  EXPECT_THAT(renderZsh({}), HasSubstr("\n  case $words[2] in\n  esac\n"));
  EXPECT_EQ(renderFish({}), "# vantor fish completion script\n# Generated from the vantor command catalog\n");
  EXPECT_EQ(renderPowerShell({}), std::string("# vantor PowerShell completion script\n"
                                              "# Generated from the vantor command catalog\n"
                                              "$vantorCommands = @(\n)\n$vantorSubcommands = @{\n}\n") +
                                      kPowerShellTail);
}

TEST(Render, Quoting) {
  EXPECT_EQ(zshQuote("a'b:c"), "a'\\''b\\:c");
  EXPECT_EQ(fishQuote("a'b:c"), "a\\'b:c");
  EXPECT_EQ(powerShellQuote("a'b:c"), "a''b:c");
  EXPECT_THAT(renderPowerShell({Node("o'k", "x", {Node("i'n", "y")})}),
              StartsWith("# vantor PowerShell completion script\n# Generated from the vantor command catalog\n"
                         "$vantorCommands = @(\n  'o''k'\n)\n$vantorSubcommands = @{\n  'o''k' = @('i''n')\n}\n"));
}

// Whether the script offers name as a top-level command word.
bool offersCommand(const std::string& shell, const std::string& script, const std::string& name) {
  if (shell == "bash") {
    const size_t at = script.find("    local commands=\"");
    const std::string line = script.substr(at, script.find('\n', at) - at);
    return (" " + line.substr(20, line.size() - 21) + " ").find(" " + name + " ") != std::string::npos;
  }
  if (shell == "zsh") return script.find("\n    '" + name + ":") != std::string::npos;
  if (shell == "fish") return script.find("'__fish_use_subcommand' -a '" + name + "'") != std::string::npos;
  return script.find("\n  '" + name + "'\n") != std::string::npos;
}

class CompletionCommandTest : public ::testing::Test {
 protected:
  RunResult Run(std::vector<std::string> args, int mode = testsupport::kStandalone) {
    args.insert(args.begin(), "completion");
    runner_.mode = mode;
    return runner_.Run(args);
  }
  testsupport::CommandRunner runner_;
};

TEST_F(CompletionCommandTest, GroupAloneShowsTheSetupThenTheUsage) {
  RunResult bare = Run({});
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_THAT(bare.err, StartsWith("\nGenerate shell completions:\n  vantor completion bash   # Bash completions\n"));
  EXPECT_THAT(bare.err,
              HasSubstr("  # Fish\n  vantor completion fish | source\n\nUSAGE\n  vantor completion <shell>\n"));
  EXPECT_THAT(bare.err, HasSubstr("\nPowerShell:\n  vantor completion powershell > vantor.ps1\n"));

  RunResult stray = Run({"tcsh"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_THAT(stray.err, StartsWith("USAGE\n  vantor completion <shell>\n"));
}

TEST_F(CompletionCommandTest, ScriptsFollowTheCatalogOfTheMode) {
  // Test commands join the catalog: a visible one shows, a deprecated one hides with its
  // subcommands.
  auto undo_visible = cmd::RegisterTestCommand("zz-visible", [] {
    return Node("zz-visible", "Visible test command.", {Node("zz-visible-sub", "Its subcommand.")});
  });
  auto undo_hidden = cmd::RegisterTestCommand("zz-hidden", [] {
    return Node("zz-hidden", "DEPRECATED: test command.", {Node("zz-hidden-sub", "Its subcommand.")});
  });
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    RunResult standalone = Run({shell});
    ASSERT_EQ(standalone.code, 0) << shell << standalone.err;
    EXPECT_EQ(standalone.err, "");
    EXPECT_TRUE(offersCommand(shell, standalone.out, "checks")) << shell;
    EXPECT_FALSE(offersCommand(shell, standalone.out, "accounts")) << shell;
    EXPECT_TRUE(offersCommand(shell, standalone.out, "zz-visible")) << shell;
    EXPECT_THAT(standalone.out, HasSubstr("zz-visible-sub")) << shell;
    EXPECT_THAT(standalone.out, Not(HasSubstr("zz-hidden"))) << shell;

    RunResult relay = Run({shell}, testsupport::kRelay);
    ASSERT_EQ(relay.code, 0) << shell << relay.err;
    EXPECT_TRUE(offersCommand(shell, relay.out, "accounts")) << shell;
    EXPECT_FALSE(offersCommand(shell, relay.out, "checks")) << shell;
    EXPECT_FALSE(offersCommand(shell, relay.out, "auth")) << shell;
    EXPECT_THAT(relay.out, Not(HasSubstr("zz-hidden"))) << shell;
  }
  undo_hidden();
  undo_visible();
}

// The shells themselves read the scripts of both programs without a syntax error.
TEST(CompletionScripts, ParseInTheirShells) {
  testsupport::TempDir dir("vantor-completion");
  struct Shell {
    const char* name;
    const char* program;
  };
  for (const Shell shell : {Shell{"bash", "/bin/bash"}, Shell{"zsh", "/usr/bin/zsh"}, Shell{"fish", "/usr/bin/fish"}}) {
    for (const char* bin : {VANTOR_BIN, VANTOR_STANDALONE_BIN}) {
      RunResult script = testsupport::RunProcess(
          {.Executable = bin, .Args = {"completion", shell.name}, .Env = std::vector<std::string>{"VANTOR_AUDIT=off"}});
      ASSERT_EQ(script.code, 0) << bin << " " << shell.name << script.err;
      const std::string path = dir.Write(std::string("script.") + shell.name, script.out);
      RunResult check =
          testsupport::RunProcess({.Executable = shell.program,
                                   .Args = {"-n", path},
                                   .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir.Path()}});
      EXPECT_EQ(check.code, 0) << bin << " " << shell.name << ": " << check.out << check.err;
    }
  }
}

// Drives a fresh interactive zsh on a terminal (zpty): runs the setup line, types the line and
// one Tab, then Enter, and prints the words a stand-in vantor function received; a completion
// shows as the completed words. Completion flushes keys typed ahead of it, so Enter is pressed
// again after every second without an answer; a minute without one fails.
constexpr const char* kZshDriver = R"(zmodload zsh/zpty zsh/zselect || exit 3
setup=$1 line=$2
integer deadline=SECONDS+60
await() {
  local chunk key=$2
  integer last=SECONDS
  while (( SECONDS < deadline )); do
    if zpty -rt z chunk; then
      out+=${chunk//$'\0'/}
      [[ $out == $~1 ]] && return 0
    else
      if [[ -n $key ]] && (( SECONDS > last )); then zpty -w -n z $key; last=SECONDS; fi
      zselect -t 5
    fi
  done
  return 1
}
zpty z zsh -f -i || exit 4
zpty -w z "$setup"
zpty -w z 'vantor() { print -r -- "GOT""=[$*]" }; print -r -- "READY""=1"'
out=
await '*READY=1*' || { print -r -- "no prompt: $out"; exit 1; }
out=
zpty -w -n z "$line"$'\t'
await '*GOT=\[*\]*' $'\r' || { print -r -- "no answer: $out"; exit 1; }
zpty -d z
out=${out#*GOT=\[}
print -r -- "${out%%\]*}"
)";

// Installed in fpath as the setup text says, the script completes at the first Tab of a
// session, at both levels; sourced, it registers itself.
TEST(CompletionScripts, ZshCompletesAtTheFirstTabFromFpathAndWhenSourced) {
  testsupport::TempDir dir("vantor-zsh");
  dir.Write("sample/_vantor", renderZsh(sampleTree()));
  RunResult own = testsupport::RunProcess({.Executable = VANTOR_STANDALONE_BIN,
                                           .Args = {"completion", "zsh"},
                                           .Env = std::vector<std::string>{"VANTOR_AUDIT=off"}});
  ASSERT_EQ(own.code, 0) << own.err;
  dir.Write("own/_vantor", own.out);
  const std::string driver = dir.Write("drive.zsh", kZshDriver);
  const std::string compinit = "autoload -Uz compinit; compinit -u -D";
  auto in_fpath = [&](const char* sub) { return "fpath=(" + dir.Join(sub) + " $fpath); " + compinit; };
  struct Case {
    std::string setup;
    std::string line;
    std::string want;
  } cases[] = {
      {in_fpath("sample"), "vantor tr", "tracks\n"},
      {in_fpath("sample"), "vantor tracks l", "tracks list\n"},
      {compinit + "; source " + dir.Join("sample/_vantor"), "vantor tr", "tracks\n"},
      {in_fpath("own"), "vantor ro", "rollout\n"},
  };
  for (const Case& tc : cases) {
    RunResult r = testsupport::RunProcess(
        {.Executable = "/usr/bin/zsh",
         .Args = {"-f", driver, tc.setup, tc.line},
         .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "TERM=vt100"}});
    EXPECT_EQ(r.code, 0) << tc.setup << " | " << tc.line << ": " << r.out << r.err;
    EXPECT_EQ(r.out, tc.want) << tc.setup << " | " << tc.line;
  }
}

}  // namespace
}  // namespace vantor::cli::completion
