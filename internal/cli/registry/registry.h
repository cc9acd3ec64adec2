// The command catalog: the one list of every top-level command, its summary, intents,
// stability, provider and constructor. Start-up lists every entry as a light stub and
// constructs in full only the selected command.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/cli/runtime/runtime.h"

namespace vantor::cli::registry {

struct CommandSpec {
  std::string Path;
  std::string Summary;
  std::vector<std::string> Intents;
  std::string Stability;
  std::string Provider;
  std::function<command::CommandPtr()> newCommand;
};

class Catalog {
 public:
  // One stub per entry, in order.
  std::vector<command::CommandPtr> MetadataCommands() const;
  // The stub list with the entry named name (trimmed, any letter case) constructed in full.
  std::vector<command::CommandPtr> CommandsFor(const std::string& name) const;
  // Every entry constructed in full, in order.
  std::vector<command::CommandPtr> All() const;
  const std::vector<CommandSpec>& Entries() const { return entries; }

  std::vector<CommandSpec> entries;
};

using CatalogPtr = std::shared_ptr<Catalog>;

CatalogPtr NewCatalog(const std::string& version_line, runtime::RuntimePtr rt);

// In relay mode: accounts and app first, then the entries outside the relay drop set.
std::vector<CommandSpec> corvaneSpecs(const std::vector<CommandSpec>& list);

command::CommandPtr materialize(const CommandSpec& entry);

// The version command: prints the version line, ignoring any arguments.
command::CommandPtr VersionCommand(const std::string& version_line);

}  // namespace vantor::cli::registry
