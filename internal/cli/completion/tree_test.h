// Small command trees for the tests of the commands that read the whole tree (search,
// completion, docs).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::testtree {

// A command with a name, a short help and subcommands; no flag set, no handler.
inline command::CommandPtr Node(std::string name, std::string short_help, std::vector<command::CommandPtr> subs = {}) {
  auto c = std::make_shared<command::Command>();
  c->Name = std::move(name);
  c->ShortHelp = std::move(short_help);
  c->Subcommands = std::move(subs);
  return c;
}

// The same with a flag set of its own (named after the command), for flags added by the test.
inline command::CommandPtr NodeWithFlags(std::string name, std::string short_help,
                                         std::vector<command::CommandPtr> subs = {}) {
  command::CommandPtr c = Node(std::move(name), std::move(short_help), std::move(subs));
  c->FlagSet = std::make_shared<flag::FlagSet>(c->Name);
  return c;
}

}  // namespace vantor::cli::testtree
