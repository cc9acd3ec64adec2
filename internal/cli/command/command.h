// The command tree: commands with a flag set, subcommands and a handler. Parsing walks the
// tree (flags of each level, then the subcommand named by the next word, compared without
// regard to case); running calls the selected command's handler and prints its usage when
// the handler asks for help.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/flag/flag.h"

namespace vantor::cli::command {

struct Command;
using CommandPtr = std::shared_ptr<Command>;
using ExecFunc = std::function<errs::Error(const ctx::Context&, const std::vector<std::string>&)>;
using UsageFunc = std::function<std::string(const Command&)>;

struct Command {
  std::string Name;
  std::string ShortUsage;
  std::string ShortHelp;
  std::string LongHelp;
  std::shared_ptr<flag::FlagSet> FlagSet;
  std::vector<CommandPtr> Subcommands;
  UsageFunc Usage;
  ExecFunc Exec;
  // The handler checks its --output value itself, when and with the message it chooses: the
  // output check in front of every handler leaves the command to it.
  bool ChecksOwnOutput = false;

  // Parses the arguments through the tree; the flag set prints its own messages and the
  // usage. Returns flag::ErrHelp() for a help request.
  errs::Error Parse(const std::vector<std::string>& args);
  // Runs the selected command's handler. When the failure is (or wraps) the help request,
  // the selected command's usage and a line break go to its flag set's output.
  errs::Error Run(const ctx::Context& c);
  errs::Error ParseAndRun(const ctx::Context& c, const std::vector<std::string>& args);

  // The usage text (empty without a usage function).
  std::string UsageText() const { return Usage ? Usage(*this) : std::string(); }
  // The command chosen by the last Parse, and the words left for its handler.
  Command* Selected() const { return selected_; }
  const std::vector<std::string>& Args() const { return args_; }

 private:
  void PrintUsage();
  Command* selected_ = nullptr;
  std::vector<std::string> args_;
};

// Whether the command is hidden from the lists of commands (usage, root help, search,
// completion): its short help begins exactly with "DEPRECATED:". It still runs when named.
bool IsHidden(const Command& c);

// Calls fn for the command and every command below it, subcommands first.
void WalkPostOrder(const CommandPtr& root, const std::function<void(Command&)>& fn);

}  // namespace vantor::cli::command
