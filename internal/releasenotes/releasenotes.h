// Release notes from git history: the commit subjects of a revision range, read with the
// local git program, formatted as "- subject" lines within a byte limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::releasenotes {

struct GitCommit {
  std::string Hash;     // abbreviated, as git prints it
  std::string Subject;  // the subject line
};

// The non-merge commits of since..until (until alone when since is empty), newest first.
// git runs without a shell in the working directory, with the arguments "log",
// "--no-merges", "--format=%h%x00%s" and the range; it is ended when c ends. Failures: a range
// that begins with "-" (git would read it as an option) is refused before git runs with
// "invalid revision range %q"; a failure status gives "git log failed: %s" with git's
// trimmed error output; a failure to start git, "git log failed: %w".
errs::Result<std::vector<GitCommit>> GitLog(const ctx::Context& c, std::string_view since, std::string_view until);

// The commits as "- subject" lines joined by line feeds. A limit above 0 that the text
// exceeds (in bytes) cuts it: whole lines within the limit minus 4, then "\n..."; when not
// even the first line fits, the first line cut short, then "\n..."; a limit of 1 to 4 gives
// "...". A cut inside a line backs off to a character boundary, so the result stays valid
// UTF-8.
std::string Format(const std::vector<GitCommit>& commits, int64_t max_chars);

// Format's text and, from the same pass, whether it is shorter (in bytes) than the text
// Format gives without a limit.
struct Notes {
  std::string Text;
  bool Truncated = false;
};
Notes FormatNotes(const std::vector<GitCommit>& commits, int64_t max_chars);

}  // namespace vantor::releasenotes
