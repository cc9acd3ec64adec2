// Slash-separated file paths (lexical cleaning, joining, splitting), and the process's working
// and home directories.
#pragma once

#include <functional>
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
// The home directory: $HOME when it is set and not empty, else the one the password database
// holds for the process's user; with neither, the failure ErrNoHomeDir.
errs::Result<std::string> UserHomeDir();
// "$HOME is not defined": no home directory from the environment or the password database.
// Callers tell it apart with errs::Is.
extern const errs::Error ErrNoHomeDir;
// The home directory for the files the program keeps for itself (a cache, a marker): only an
// absolute path that names an existing directory. Such a file never creates a home that does
// not exist (HOME=/nonexistent of a service), and a relative home would give every working
// directory one of its own.
errs::Result<std::string> ExistingUserHomeDir();
// Replaces the password-database lookup of UserHomeDir ("" for a user without an entry or
// home); returns what puts the real lookup back. For tests of a machine without a home.
std::function<void()> replacePasswordHomeForTesting(std::function<std::string()> lookup);

}  // namespace vantor::pathx
