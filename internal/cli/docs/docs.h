// The command "vantor docs": the Markdown guides carried in the program (list, show) and a
// Markdown reference of every command, generated from the live command tree (generate).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cli::docs {

// A root command named "vantor" whose subcommands are every top-level command, built in full.
using RootFunc = std::function<command::CommandPtr()>;
// Whether a text names a command that the running program lacks; a guide that does is not
// part of the program's documentation. Unset: every guide is.
using NamesAbsentFunc = std::function<bool(std::string_view text)>;

// One guide: its file name without ".md", its title and its whole text.
struct topicEntry {
  std::string Slug;
  std::string Description;
  std::string Content;
};

// A file of the guides directory as the program carries it.
struct topicFile {
  std::string Name;
  std::string Content;
  bool IsDir = false;
};

// The group "docs" with generate (over root), list and show; list and show offer only the
// guides that name no command absent from the program (names_absent).
command::CommandPtr DocsCommandWithRoot(RootFunc root, NamesAbsentFunc names_absent = {});
command::CommandPtr GenerateCommandWithRoot(RootFunc root);
command::CommandPtr ListCommand(NamesAbsentFunc names_absent = {});
command::CommandPtr ShowCommand(NamesAbsentFunc names_absent = {});

// The guides of the program, in file-name order; filled once, then only read.
const std::vector<topicEntry>& topicRegistry();
// The registry made of a directory listing: files (not directories) whose name is longer
// than two characters and ends in ".md", in file-name order.
std::vector<topicEntry> buildRegistry(std::vector<topicFile> files);

// The first line that, trimmed, begins with "# ", trimmed and without the "# "; empty when
// there is none.
std::string extractDescription(std::string_view content);
// The guide whose slug equals the name trimmed and lower-cased; nullptr when none does.
const topicEntry* findTopic(std::string_view name);
std::vector<std::string> topicSlugs();

// The whole reference of the tree below root: title, table of contents, one section per
// command in depth-first order (the root itself has none).
std::string generateMarkdown(const command::Command& root);

}  // namespace vantor::cli::docs
