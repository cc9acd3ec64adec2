// The command catalog: the one list of every top-level command, its summary, intents,
// stability, provider and constructor. Start-up lists every entry as a light stub and
// constructs in full only the selected command.
//
// How to add a command family
// ===========================
//
// 1. One directory, internal/cli/<family>/, in namespace vantor::cli::<family>. Sources are
//    globbed: no build file changes.
//
// 2. One constructor, taking no arguments and unable to fail, that returns the command
//    named after the family's word:
//
//      command::CommandPtr FooCommand() {
//        return shared::NewGroup({.Name = "foo",
//                                 .ShortUsage = "vantor foo <subcommand> [flags]",
//                                 .Subcommands = {ListCommand(), GetCommand()}});
//      }
//
//    Leave ShortHelp empty: the catalog gives the command its entry's summary, so the
//    summary is written once. Set it only where the command's own short help differs
//    from the summary on purpose. NewGroup handles the bare group word and a stray word
//    (set .OnStrayWord when the family reports "Unknown subcommand: ..."); no family writes
//    its own handler for them. A subgroup ("tracks releases") is a NewGroup among the
//    subcommands. Leaves bind --output and --pretty with shared::BindOutputFlags; a leaf that
//    takes no arguments refuses stray ones with shared::RejectArguments (usage.h), and
//    progress lines go to the error stream through shared::Progress (progress.h). A command
//    whose short help begins "DEPRECATED:" still runs but is left out of every list of
//    commands (command::IsHidden).
//
//    Leaves of the Play families are built with the leaf kit, internal/cli/leaf (a package
//    of its own beside cli/shared, because it depends on the Play client, which most of the
//    frame does not): leaf::NewLeaf binds --package, --output and --pretty and runs the
//    output check before the handler; the handler checks its required flags
//    (leaf::CheckRequired), gets the service and package (leaf::OpenPlay) and makes its one
//    call under the time bound and prints the answer (leaf::CallAndPrint). A leaf of the
//    developer account rather than of an app (users) sets .PackageFlag = false and gets the
//    service alone (leaf::OpenPlayService); --json bodies are read with leaf/catalogue.h
//    (ReadBody, ReadObjectBody: "invalid JSON: %w"). Commands that
//    open an edit themselves use leaf/edit.h: RunOwnEdit (insert, steps, validate, commit),
//    WithTemporaryEdit (a read edit deleted on every way out) and WithEdit (the --edit edit,
//    else a temporary one). Resource names built from flag values go into the request with
//    googleapi::Call::PathSegments, which escapes each segment. internal/cli/edits and
//    internal/cli/tracks are the examples to copy.
//
// 3. One catalog line in NewCatalog (registry.cc), at the family's place in the list:
//
//      commandDef("foo", "Manage foos.", foo::FooCommand),
//
//    commandDefWith(...) when the family has intents or a provider other than "mixed";
//    wrapped in standaloneOnly(...) when the relay build leaves it out. A value the
//    constructor needs (the Runtime, the version line, the whole tree) is captured in a
//    lambda there.
//
// The root help lists the new word under ADDITIONAL COMMANDS unless a group of the root
// help (cmd/root_usage.cc) names it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/cli/runtime/runtime.h"

namespace vantor::cli::registry {

// One catalog entry. Path, Summary, Intents, Stability and Provider are its serialised form
// ("path", "summary", "intents", "stability", "provider"); the rest is not serialised.
struct CommandDef {
  std::string Path;
  std::string Summary;
  std::vector<std::string> Intents;
  std::string Stability;
  std::string Provider;
  std::function<command::CommandPtr()> newCommand;
  // Left out of the catalog in relay mode.
  bool standaloneOnly = false;
};

class Catalog {
 public:
  // One stub per entry, in order.
  std::vector<command::CommandPtr> MetadataCommands() const;
  // The stub list with the entry named name (trimmed, any letter case) constructed in full.
  std::vector<command::CommandPtr> CommandsFor(const std::string& name) const;
  // Every entry constructed in full, in order.
  std::vector<command::CommandPtr> All() const;
  const std::vector<CommandDef>& Entries() const { return entries; }

  // Whether path ("vantor" and command words, as "vantor tracks list") names a command of
  // this program: its first word an entry, every later word a subcommand of the one before.
  bool Has(std::string_view path) const;
  // Whether the text names a command that this program lacks: "vantor " followed by the
  // word of an entry that this build left out.
  bool NamesLeftOutCommand(std::string_view text) const;

  std::vector<CommandDef> entries;
  // The entries of the full catalog that this build leaves out (relay mode: the
  // standalone-only ones).
  std::vector<CommandDef> leftOut;
};

using CatalogPtr = std::shared_ptr<Catalog>;

CatalogPtr NewCatalog(const std::string& version_line, runtime::RuntimePtr rt);

// In relay mode: accounts and app first, then the entries that are not standalone-only.
std::vector<CommandDef> corvaneSpecs(std::vector<CommandDef> list);

// The entry's command constructed in full, given the entry's summary as short help when the
// constructor left it empty; a stub for an entry without a constructor.
command::CommandPtr materialize(const CommandDef& entry);

// The version command: prints the version line, ignoring any arguments.
command::CommandPtr VersionCommand(const std::string& version_line);

}  // namespace vantor::cli::registry
