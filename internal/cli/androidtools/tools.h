// What the android commands share: finding a local tool, describing a local file by its
// digest and size, and turning a tool's output into text fit for a result or a message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/cli/command/command.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::androidtools {

// One local file.
struct localArtifact {
  std::string Path;       // absolute
  std::string SHA256;     // 64 lower-case hexadecimal digits
  int64_t SizeBytes = 0;  // from the file's own metadata
};

jsonx::Value ToJSON(const localArtifact& a);

// The absolute path of the program `name` found on PATH. Failures: "%s is required: %w" (the
// lookup's failure), "resolve %s: %w".
errs::Result<std::string> resolvedExecutable(const std::string& name);

// Describes the file at path (made absolute): it must be a regular file and not a symbolic
// link ("artifact must be a regular, non-symlink file: %s"); its contents are read through a
// root confined to its directory and hashed as they stream by. Other failures are returned
// as they come.
errs::Result<localArtifact> inspectLocalArtifact(std::string_view path);

// The text of a tool's output for a result or a message: trimmed, and cut after 8192 bytes
// with "... (truncated)" appended.
std::string diagnostic(std::string_view output);

inline bool isASCIILetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }
inline bool isASCIIAlnum(char ch) { return isASCIILetter(ch) || (ch >= '0' && ch <= '9'); }

// A leaf command of the family: its texts, the shared usage function and an empty flag set
// named after it.
command::CommandPtr leafCommand(std::string name, std::string short_usage, std::string short_help,
                                std::string long_help);

// The extension of a path (from the last "." of its last element), lower-cased.
std::string lowerExt(std::string_view path);

}  // namespace vantor::cli::androidtools
