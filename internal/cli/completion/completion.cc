#include "internal/cli/completion/completion.h"

#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/flag/flag.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::completion {
namespace {

std::vector<std::string> commandNames(const std::vector<command::CommandPtr>& commands) {
  std::vector<std::string> names;
  names.reserve(commands.size());
  for (const auto& c : commands) names.push_back(c->Name);
  return names;
}

// The visible top-level commands, each with its visible direct subcommands.
struct entry {
  command::CommandPtr command;
  std::vector<command::CommandPtr> subcommands;
};

std::vector<entry> visibleTree(const std::vector<command::CommandPtr>& commands) {
  std::vector<entry> out;
  for (const auto& c : visibleCommands(commands)) out.push_back({c, visibleCommands(c->Subcommands)});
  return out;
}

const char* const kLongHelp =
    "Generate shell completion scripts for vantor.\n"
    "\n"
    "To install completions:\n"
    "\n"
    "Bash:\n"
    "  vantor completion bash > /etc/bash_completion.d/vantor\n"
    "  # or for user-local installation:\n"
    "  vantor completion bash > ~/.bash_completion.d/vantor\n"
    "\n"
    "Zsh:\n"
    "  vantor completion zsh > \"${fpath[1]}/_vantor\"\n"
    "  # or:\n"
    "  vantor completion zsh > ~/.zfunc/_vantor\n"
    "  # Make sure ~/.zfunc is in your fpath before compinit\n"
    "\n"
    "Fish:\n"
    "  vantor completion fish > ~/.config/fish/completions/vantor.fish\n"
    "\n"
    "PowerShell:\n"
    "  vantor completion powershell > vantor.ps1\n"
    "  # Then source the script in your PowerShell profile";

const char* const kSetupText =
    "\n"
    "Generate shell completions:\n"
    "  vantor completion bash   # Bash completions\n"
    "  vantor completion zsh    # Zsh completions\n"
    "  vantor completion fish   # Fish completions\n"
    "\n"
    "Setup:\n"
    "  # Bash\n"
    "  source <(vantor completion bash)\n"
    "\n"
    "  # Zsh\n"
    "  vantor completion zsh > \"${fpath[1]}/_vantor\"\n"
    "\n"
    "  # Fish\n"
    "  vantor completion fish | source\n"
    "\n";

using renderFunc = std::string (*)(const std::vector<command::CommandPtr>&);

command::CommandPtr shellCommand(const std::string& shell, const std::string& short_help, renderFunc render,
                                 AllFunc all) {
  auto c = shared::NewLeafCommand(shell, "completion " + shell, "vantor completion " + shell, short_help);
  c->Exec = [render, all](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    const std::string script = render(all ? all() : std::vector<command::CommandPtr>());
    // The script is the whole result: one that could not be written (a full disk) fails the run.
    return runctx::Stdout(cx)->Write(script);
  };
  return c;
}

}  // namespace

std::vector<command::CommandPtr> visibleCommands(const std::vector<command::CommandPtr>& commands) {
  std::vector<command::CommandPtr> out;
  for (const auto& c : commands) {
    if (c && !command::IsHidden(*c)) out.push_back(c);
  }
  return out;
}

std::string zshQuote(const std::string& s) { return textx::ReplaceAll(textx::ReplaceAll(s, "'", "'\\''"), ":", "\\:"); }
std::string fishQuote(const std::string& s) { return textx::ReplaceAll(s, "'", "\\'"); }
std::string powerShellQuote(const std::string& s) { return textx::ReplaceAll(s, "'", "''"); }

std::string renderBash(const std::vector<command::CommandPtr>& commands) {
  const std::vector<entry> tree = visibleTree(commands);
  std::vector<command::CommandPtr> top;
  for (const auto& e : tree) top.push_back(e.command);
  std::string out =
      "# vantor bash completion script\n"
      "# Generated from the vantor command catalog\n"
      "_vantor_completions() {\n"
      "    local cur prev words cword\n"
      "    _init_completion || return\n";
  out += "    local commands=" + textx::Quote(textx::Join(commandNames(top), " ")) + "\n";
  out +=
      "    if [[ ${cword} -eq 1 ]]; then\n"
      "        COMPREPLY=($(compgen -W \"${commands}\" -- \"${cur}\"))\n"
      "        return\n"
      "    fi\n"
      "    if [[ ${cword} -eq 2 ]]; then\n"
      "        case \"${words[1]}\" in\n";
  for (const auto& e : tree) {
    if (e.subcommands.empty()) continue;
    out += "            " + e.command->Name + ") COMPREPLY=($(compgen -W " +
           textx::Quote(textx::Join(commandNames(e.subcommands), " ")) + " -- \"${cur}\")) ;;\n";
  }
  out +=
      "        esac\n"
      "    fi\n"
      "}\n"
      "complete -F _vantor_completions vantor\n";
  return out;
}

std::string renderZsh(const std::vector<command::CommandPtr>& commands) {
  const std::vector<entry> tree = visibleTree(commands);
  std::string out =
      "#compdef vantor\n"
      "# Generated from the vantor command catalog\n"
      "_vantor() {\n"
      "  local -a commands\n"
      "  commands=(\n";
  for (const auto& e : tree) out += "    '" + zshQuote(e.command->Name) + ":" + zshQuote(e.command->ShortHelp) + "'\n";
  out +=
      "  )\n"
      "  if (( CURRENT == 2 )); then\n"
      "    _describe 'command' commands\n"
      "    return\n"
      "  fi\n"
      "  case $words[2] in\n";
  for (const auto& e : tree) {
    if (e.subcommands.empty()) continue;
    out += "    " + e.command->Name + ")\n";
    out += "      local -a subcommands\n";
    out += "      subcommands=(\n";
    for (const auto& s : e.subcommands) out += "        '" + zshQuote(s->Name) + ":" + zshQuote(s->ShortHelp) + "'\n";
    out += "      )\n";
    out += "      _describe 'subcommand' subcommands\n";
    out += "      ;;\n";
  }
  // Autoloaded from fpath, this file is the body of the function _vantor, run at the first
  // Tab: it defines the real function and completes with it at once. Sourced, it registers
  // the function.
  out +=
      "  esac\n"
      "}\n"
      "if [ \"$funcstack[1]\" = \"_vantor\" ]; then\n"
      "  _vantor \"$@\"\n"
      "else\n"
      "  compdef _vantor vantor\n"
      "fi\n";
  return out;
}

std::string renderFish(const std::vector<command::CommandPtr>& commands) {
  std::string out =
      "# vantor fish completion script\n"
      "# Generated from the vantor command catalog\n";
  for (const auto& e : visibleTree(commands)) {
    const std::string name = fishQuote(e.command->Name);
    out += "complete -c vantor -n '__fish_use_subcommand' -a '" + name + "' -d '" + fishQuote(e.command->ShortHelp) +
           "'\n";
    for (const auto& s : e.subcommands)
      out += "complete -c vantor -n '__fish_seen_subcommand_from " + name + "' -a '" + fishQuote(s->Name) + "' -d '" +
             fishQuote(s->ShortHelp) + "'\n";
  }
  return out;
}

std::string renderPowerShell(const std::vector<command::CommandPtr>& commands) {
  const std::vector<entry> tree = visibleTree(commands);
  std::string out =
      "# vantor PowerShell completion script\n"
      "# Generated from the vantor command catalog\n"
      "$vantorCommands = @(\n";
  for (const auto& e : tree) out += "  '" + powerShellQuote(e.command->Name) + "'\n";
  out +=
      ")\n"
      "$vantorSubcommands = @{\n";
  for (const auto& e : tree) {
    if (e.subcommands.empty()) continue;
    std::vector<std::string> items;
    for (const auto& s : e.subcommands) items.push_back("'" + powerShellQuote(s->Name) + "'");
    out += "  '" + powerShellQuote(e.command->Name) + "' = @(" + textx::Join(items, ", ") + ")\n";
  }
  out +=
      "}\n"
      "Register-ArgumentCompleter -Native -CommandName vantor -ScriptBlock {\n"
      "  param($wordToComplete, $commandAst, $cursorPosition)\n"
      "  $tokens = @($commandAst.CommandElements | ForEach-Object { $_.Extent.Text })\n"
      "  $candidates = if ($tokens.Count -le 2) { $vantorCommands } else { $vantorSubcommands[$tokens[1]] }\n"
      "  $candidates | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object {\n"
      "    [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)\n"
      "  }\n"
      "}\n";
  return out;
}

command::CommandPtr CompletionCommandWithCatalog(AllFunc all) {
  command::CommandPtr c = shared::NewGroup({
      .Name = "completion",
      .ShortUsage = "vantor completion <shell>",
      .LongHelp = kLongHelp,
      .Subcommands = {shellCommand("bash", "Generate bash completion script.", renderBash, all),
                      shellCommand("zsh", "Generate zsh completion script.", renderZsh, all),
                      shellCommand("fish", "Generate fish completion script.", renderFish, all),
                      shellCommand("powershell", "Generate PowerShell completion script.", renderPowerShell, all)},
  });
  // Bare, the group first shows how to set completion up; with a word that names no shell,
  // only the usage.
  c->Exec = [](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    // The help request is the group's only outcome; the setup text is a courtesy before it.
    if (args.empty()) (void)runctx::Stderr(cx)->Write(kSetupText);
    return flag::ErrHelp();
  };
  return c;
}

}  // namespace vantor::cli::completion
