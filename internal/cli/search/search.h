// The command "vantor search": ranks every command of the live command tree against a few
// words, with the capability table merged in, locally and deterministically.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::search {

// Every top-level command, built in full with its subcommands (the catalog's All).
using AllFunc = std::function<std::vector<command::CommandPtr>()>;

// One match.
struct Result {
  std::string Command;  // "vantor tracks list"
  std::string Summary;
  std::string Usage;  // omitted when empty
  int64_t Score = 0;
  std::vector<std::string> Matched;   // labels of what matched, sorted, each once
  std::vector<std::string> Examples;  // omitted when empty
};

// What the command prints.
struct Response {
  std::string Query;  // the normalised query
  int64_t Count = 0;
  std::vector<Result> Results;  // [] when nothing matches
};

jsonx::Value ToJSON(const Result& r);
jsonx::Value ToJSON(const Response& r);

// The leaf command "search" over the tree that all returns. Registers the table renderer of
// Response.
command::CommandPtr SearchCommand(AllFunc all);

// The whole search: the query normalised (lower-cased, runs of white space made one blank),
// every command below commands (hidden ones, command::IsHidden, dropped with their
// subcommands) scored, and the best limit results (10 when limit < 1), by score, then
// depth (deeper first), then command path.
Response Commands(const std::vector<command::CommandPtr>& commands, std::string_view query, int64_t limit);

// The runs of Unicode letters and decimal digits of the lower-cased text, in order,
// duplicates kept.
std::vector<std::string> tokens(std::string_view text);

// The lines of a long help that, trimmed, begin with "vantor ", trimmed, in order.
std::vector<std::string> examples(std::string_view long_help);

}  // namespace vantor::cli::search
