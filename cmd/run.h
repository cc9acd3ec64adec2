// The start-up and exit sequence: one argument list in, one parsed and executed command,
// one exit code out.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/cli/runtime/runtime.h"
#include "internal/flag/flag.h"

namespace vantor::cmd {

using Hook = std::function<void(cli::runtime::Runtime&)>;

// The version line "%s (commit: %s, date: %s)" of this build.
std::string versionInfo();

int Run(const std::vector<std::string>& args, const std::string& version_line);
int RunWithRuntime(const std::vector<std::string>& args, const std::string& version_line, const Hook& hook);

// Registers an extra top-level command for tests (appended after the catalog's entries and
// constructed only when selected). Returns a function that removes it again.
std::function<void()> RegisterTestCommand(const std::string& name, std::function<cli::command::CommandPtr()> ctor);

std::pair<cli::command::CommandPtr, cli::runtime::RuntimePtr> constructRootCommandForArgs(
    const std::string& version_line, const std::vector<std::string>& args);
std::pair<cli::command::CommandPtr, cli::runtime::RuntimePtr> newRootCommand(
    std::shared_ptr<flag::FlagSet> fs, cli::runtime::RuntimePtr rt, std::vector<cli::command::CommandPtr> subcommands);
std::string selectedRootCommand(const std::vector<std::string>& args);
void setCommandOutput(const cli::command::CommandPtr& c, const iox::WriterPtr& w);
std::string getCommandName(const std::vector<std::string>& args);
bool isVersionOnlyInvocation(const std::vector<std::string>& args);
void maybeSuggestUpdate(const ctx::Context& c, const std::vector<std::string>& args, const std::string& version_line);

}  // namespace vantor::cmd
