// The command "vantor completion": completion scripts for bash, zsh, fish and PowerShell,
// rendered from the live command tree. They complete two levels: the top-level command words
// and the words of each one's direct subcommands.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::completion {

// Every top-level command, built in full with its subcommands (the catalog's All).
using AllFunc = std::function<std::vector<command::CommandPtr>()>;

// The group "completion" with the leaves bash, zsh, fish and powershell over the tree that
// all returns. A leaf built without all renders the empty command list.
command::CommandPtr CompletionCommandWithCatalog(AllFunc all);

// The present commands that are not hidden (command::IsHidden), in order.
std::vector<command::CommandPtr> visibleCommands(const std::vector<command::CommandPtr>& commands);

// The script of each shell for the top-level commands (hidden ones left out).
std::string renderBash(const std::vector<command::CommandPtr>& commands);
std::string renderZsh(const std::vector<command::CommandPtr>& commands);
std::string renderFish(const std::vector<command::CommandPtr>& commands);
std::string renderPowerShell(const std::vector<command::CommandPtr>& commands);

// Quoting of a text inside a single-quoted word of each shell.
std::string zshQuote(const std::string& s);
std::string fishQuote(const std::string& s);
std::string powerShellQuote(const std::string& s);

}  // namespace vantor::cli::completion
