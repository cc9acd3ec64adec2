// The relay settings read from the environment, the Team token read anew for every request,
// and the Corvane project the tool works in: its id from the working directory and the app's
// package from the project file.
#pragma once

#include <string>
#include <string_view>

#include "internal/errs/errors.h"

namespace vantor::httpx {
class Header;
}

namespace vantor::corvane {

// The relay settings, as read; none of them is checked when read.
struct Config {
  std::string BackendURL;  // CORVANE_BACKEND_URL, trimmed, trailing "/" removed
  std::string TokenFile;   // CORVANE_TEAM_TOKEN_FILE, trimmed
  std::string Token;       // CORVANE_TEAM_TOKEN, trimmed
  std::string AgentID;     // CORVANE_AGENT_ID, trimmed
  std::string Account;     // VANTOR_ACCOUNT, trimmed
  std::string ProjectID;   // ProjectID()

  // The Team token to send now: the first line of the token file (read again on every
  // call, so a rotated token takes effect at once), else Token.
  std::string CurrentToken() const;

  // Why TokenFile gives no token ("does not exist", "is empty", "has a blank first line"...),
  // or "" with the token in *token.
  std::string tokenFileProblem(std::string* token) const;

  // Sets what every call to the backend carries of the Team: Authorization "Bearer " and the
  // token read now (CurrentToken), noted as a sent credential so that whatever the backend or
  // Google answers, no error text echoes it; X-Corvane-Agent-ID when an agent id is set.
  void SetTeamHeaders(httpx::Header& header) const;

  // Whether the settings suffice for a call to the backend: a backend URL without query or
  // fragment, https unless the backend is on a loopback host (the token is a bearer secret),
  // and a token. Without a token, a token file that was set is named with what is wrong with it.
  errs::Error validate() const;
};

// A backend URL with a query or a fragment is refused ("corvane_unconfigured"): the relay
// paths are appended to it.
errs::Error checkBackendURLForm(std::string_view backend_url);

// The settings as the environment holds them now.
Config ConfigFromEnv();

// VANTOR_PROJECT trimmed when not empty (not checked), else projectFromDirectory().
std::string ProjectID();

// The directory whose subdirectories are Corvane projects: CORVANE_PROJECTS_DIR, else
// CORVANE_PROJECTS_DIRECTORY (the first not blank, cleaned), else "/projects".
std::string projectsRoot();

// The id (lower case) of the project below the projects root that the working directory
// lies in, or "". PWD, the working directory and its resolved form are tried in turn.
std::string projectFromDirectory();

// The package named in the nearest project file (.corvane/corvane.android_beta.yaml) from
// the working directory upwards, or "". The search stops at the first file found, at the
// file-system root and at a directory named like a project id. Only a missing file sends it
// to the parent: a file that is there but cannot be read (over 1 MiB, not a regular file,
// not readable) fails with "cannot read the Corvane project file: " and the failure, which
// names the file.
errs::Result<std::string> DefaultPackage();

// The value of `package` inside the top-level `signing` block of a project file, read line
// by line (not as a YAML document), or "".
std::string signingPackage(std::string_view content);

// True for "localhost" (any letter case) and for loopback IPv4 and IPv6 addresses,
// IPv4-mapped forms included.
bool isLoopback(std::string_view host);

}  // namespace vantor::corvane
