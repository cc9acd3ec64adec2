// The values of the tool's own credentials, which a workflow's steps receive with the tool's
// environment but which no record of the run may show.
#pragma once

#include <string>
#include <vector>

namespace vantor::cli::workflow {

// The credential values held in this environment now: the Team token (CORVANE_TEAM_TOKEN and
// the first line of the file CORVANE_TEAM_TOKEN_FILE names) and, where the credential chain of
// the Google API clients is in use (standalone mode), what it reads: the private key (line by
// line, so both its printed and its JSON-escaped forms are found) and key id of the
// service-account key file, the access and refresh tokens of the stored OAuth token file, of
// the environment and of the selected profile of config.json, the OAuth client secret and the
// Developer ID API key. Files that cannot be read give nothing; values shorter than a
// credential are left out.
std::vector<std::string> ToolCredentialValues();

}  // namespace vantor::cli::workflow
