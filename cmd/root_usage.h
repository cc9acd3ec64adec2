// The grouped help of the root command.
#pragma once

#include <string>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::cmd {

struct commandGroup {
  std::string title;
  std::vector<std::string> commands;
};

const std::vector<commandGroup>& rootCommandGroups();
// The relay copy: "GETTING STARTED" gains accounts and app in front.
std::vector<commandGroup> corvaneRootCommandGroups();

std::string RootUsageFunc(const cli::command::Command& c);

}  // namespace vantor::cmd
