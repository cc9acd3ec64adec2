// `vantor web open`: opens a Play Console page of one app in the default browser. The page
// address is built from the package name and a section name only; no API is called and no
// configuration is read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::cli::web {

// The console address of an app; a page is this, "/", the package name and the page path.
inline constexpr const char* kConsoleAppURL = "https://play.google.com/console/developers/app";

// The program that hands an address to the default browser.
inline constexpr const char* kOpener = "xdg-open";

// The top-level command "web" with its one subcommand "open".
command::CommandPtr WebCommand();
// `vantor web open`.
command::CommandPtr OpenCommand();

// The page address: the section trimmed; an empty or unknown section gives the dashboard.
// The package name is used as given (not escaped).
std::string buildPlayConsoleURL(const std::string& package_name, const std::string& section);

// The section names in byte order.
std::vector<std::string> validSections();

// Starts the opener with the address as its only argument, through the context's runner,
// and does not wait for it to finish; the result is the failure to start it.
errs::Error openBrowser(const ctx::Context& c, const std::string& address);

}  // namespace vantor::cli::web
