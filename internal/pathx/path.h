// Slash-separated file paths (lexical cleaning, joining, splitting), and the process's working
// and home directories.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"

namespace vantor::pathx {

// Repeated separators, "." and ".." elements resolved; "" is ".".
std::string Clean(std::string_view p);
// Non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string Join(const std::vector<std::string_view>& elems);
inline std::string Join(std::string_view a, std::string_view b) { return Join({a, b}); }
// Everything but the last element, cleaned.
std::string Dir(std::string_view p);
// The last element ("." for "", "/" for only slashes).
std::string Base(std::string_view p);
// The text from the last "." of the last element, or "".
std::string_view Ext(std::string_view p);
inline bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

// The working directory: $PWD when it names the working directory (keeping a path reached through a
// link as spelled), else the system's answer.
errs::Result<std::string> Getwd();
// The path joined to the working directory when relative, cleaned.
errs::Result<std::string> Abs(std::string_view p);
// The home directory: $HOME, or the failure "$HOME is not defined".
errs::Result<std::string> UserHomeDir();

}  // namespace vantor::pathx
