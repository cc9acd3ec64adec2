// Help text of commands, the refusal of stray arguments, suggestions for mistyped command
// names, and the one-time invitation to star the project's repository.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/errs/errors.h"

namespace vantor::cli::shared {

// The usage function of every command but the root.
std::string DefaultUsageFunc(const command::Command& c);

// Edit distance of the lower-cased texts, byte by byte.
int LevenshteinDistance(std::string_view a, std::string_view b);
// The first candidate at the smallest distance when that distance is at most largest.
std::string SuggestCommand(std::string_view input, const std::vector<std::string>& candidates, int largest);
// No failure without arguments; otherwise the usage failure "unexpected arguments: " and the
// arguments joined by blanks, for commands that take none.
errs::Error RejectArguments(const std::vector<std::string>& args);

// "Unknown command %q. Did you mean %q?\n\nRun 'vantor --help' for a list of commands."
std::string FormatUnknownCommand(std::string_view input, const std::vector<std::string>& candidates);

// After a successful publishing command: prints, once per user, an invitation to star the
// project's repository on the error stream. Silent in a dry run, with VANTOR_NO_STAR_PROMPT
// set, without `gh` on PATH (never run), without a home directory, and whenever the marker
// file <home>/.vantor/star-prompted cannot be created exclusively through the context's
// filesystem (so also after the first time). Never fails.
void SuggestGitHubStar(const ctx::Context& c);

}  // namespace vantor::cli::shared
