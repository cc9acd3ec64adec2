// Help text of commands and suggestions for mistyped command names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"

namespace vantor::shared {

// The usage function of every command but the root.
std::string DefaultUsageFunc(const command::Command& c);

// Edit distance of the lower-cased texts, byte by byte.
int LevenshteinDistance(std::string_view a, std::string_view b);
// The first candidate at the smallest distance when that distance is at most largest.
std::string SuggestCommand(std::string_view input, const std::vector<std::string>& candidates, int largest);
// "Unknown command %q. Did you mean %q?\n\nRun 'vantor --help' for a list of commands."
std::string FormatUnknownCommand(std::string_view input, const std::vector<std::string>& candidates);

}  // namespace vantor::shared
