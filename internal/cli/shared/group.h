// Group commands: a name, help texts and subcommands, and no work of their own. The parser
// picks the subcommand named by the next word, without regard to case; when none is named
// (the group word alone, or a word that names no subcommand), the group asks for help, so
// its usage goes to the error stream and the run ends with exit code 2.
#pragma once

#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::shared {

// What a group writes to the error stream, before its usage, about a word that names none
// of its subcommands.
enum class StrayWord {
  kSilent,              // nothing: the usage alone
  kReport,              // "Unknown subcommand: <word>\n"
  kReportAndBlankLine,  // "Unknown subcommand: <word>\n\n"
};

// The description of a group, written with designated initializers:
//   shared::NewGroup({.Name = "quota", .ShortUsage = "vantor quota <subcommand> [flags]",
//                     .Subcommands = {statusCommand()}, .OnStrayWord = shared::StrayWord::kReport});
// (Every member has a default initializer so that leaving one out does not trip
// -Wmissing-field-initializers.)
struct Group {
  std::string Name{};
  std::string ShortUsage{};
  // A top-level family leaves this empty: the catalog gives the command its entry's summary.
  std::string ShortHelp{};
  std::string LongHelp{};
  std::vector<command::CommandPtr> Subcommands{};
  StrayWord OnStrayWord = StrayWord::kSilent;
};

// The group command: an empty flag set named after the group, the shared usage function,
// and a handler that writes what OnStrayWord asks for and returns the help request. A
// failure to write that line is returned instead.
command::CommandPtr NewGroup(Group group);

// A leaf of a family, without flags or handler yet (the caller adds them): path is the
// command path without the program name ("checks apps list"); its last word is the name, the
// whole path names the flag set, and the short usage is "vantor " + path + usage_tail.
command::CommandPtr NewLeaf(const std::string& path, const std::string& usage_tail, const std::string& short_help);

}  // namespace vantor::cli::shared
