#include "internal/corvane/config.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "internal/corvane/mode.h"
#include "internal/corvane/relay_error.h"
#include "internal/httpx/http.h"
#include "internal/pathx/path.h"
#include "internal/redact/redact.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/urlx/url.h"

namespace vantor::corvane {

namespace {

// Longest first line of a token file, its line break included.
constexpr size_t kMaxTokenLine = 64 * 1024;

constexpr std::string_view kProjectFile = ".corvane/corvane.android_beta.yaml";

std::string getenvTrimmed(const char* name) {
  const char* v = std::getenv(name);
  return v ? textx::TrimSpace(v) : std::string();
}

// Longest project file read: the one key wanted sits in a settings file of a few KB.
constexpr int64_t kMaxProjectFileBytes = int64_t{1} << 20;

// Reads up to limit bytes from the start of a regular file. A device or a named pipe is
// refused at once, without waiting for a writer.
errs::Error readPrefix(const std::string& path, size_t limit, std::string* out) {
  auto file = rootfs::OpenReadFollowingLinks(path);
  if (!file.ok()) return file.error();
  out->clear();
  char buf[16 * 1024];
  while (out->size() < limit) {
    auto n = file->Read(buf, std::min(sizeof buf, limit - out->size()));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    out->append(buf, *n);
  }
  return {};
}

// What a failure to open or read a file says of it: "does not exist", else the cause.
std::string fileProblem(const errs::Error& err) {
  if (errs::Is(err, errs::ErrNotExist)) return "does not exist";
  const auto* path_err = errs::As<errs::PathError>(err);
  return "cannot be read (" + (path_err ? path_err->Unwrap().Message() : err.Message()) + ")";
}

// The first line of the content as a line scanner with a 64 KiB buffer reads it: without
// its line break and one carriage return before it. False when the line does not fit or
// there is no line at all.
bool firstLine(const std::string& data, std::string* line) {
  size_t nl = data.find('\n');
  if (nl != std::string::npos) {
    *line = data.substr(0, nl);
  } else if (!data.empty() && data.size() < kMaxTokenLine) {
    *line = data;
  } else {
    return false;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Whether a failure to read a project file means there is no such file: it, or a directory on
// its way, is missing, or a component of its path is not a directory (".corvane" a file).
bool noProjectFile(const errs::Error& err) {
  if (errs::Is(err, errs::ErrNotExist)) return true;
  const auto* errno_err = errs::As<errs::ErrnoError>(err);
  return errno_err != nullptr && errno_err->code() == ENOTDIR;
}

std::string trimRight(std::string_view s, std::string_view cutset) {
  size_t end = s.size();
  while (end > 0 && cutset.find(s[end - 1]) != std::string_view::npos) --end;
  return std::string(s.substr(0, end));
}

std::string trimBoth(std::string_view s, std::string_view cutset) {
  size_t begin = 0, end = s.size();
  while (begin < end && cutset.find(s[begin]) != std::string_view::npos) ++begin;
  while (end > begin && cutset.find(s[end - 1]) != std::string_view::npos) --end;
  return std::string(s.substr(begin, end - begin));
}

// The first path element below prefix, when it has the project-id shape, in lower case.
std::string projectBelow(std::string_view candidate, const std::string& prefix) {
  std::string clean = pathx::Clean(candidate);
  if (!textx::HasPrefix(clean, prefix)) return "";
  std::string_view rest = std::string_view(clean).substr(prefix.size());
  std::string_view first = rest.substr(0, rest.find('/'));
  if (!IsProjectID(first)) return "";
  return textx::ToLower(first);
}

}  // namespace

errs::Error checkBackendURLForm(std::string_view backend_url) {
  // Relay paths are appended to the backend URL as text: a query or a fragment would swallow
  // them.
  if (backend_url.find_first_of("?#") == std::string_view::npos) return {};
  return localError("corvane_unconfigured",
                    "CORVANE_BACKEND_URL is not a valid URL: a backend address has no query or fragment (\"?\" or "
                    "\"#\"); set it to the scheme, host and path alone.");
}

std::string Config::CurrentToken() const {
  std::string token;
  if (TokenFile.empty() || !tokenFileProblem(&token).empty()) return Token;
  return token;
}

std::string Config::tokenFileProblem(std::string* token) const {
  std::string data;
  if (auto err = readPrefix(TokenFile, kMaxTokenLine, &data)) return fileProblem(err);
  if (data.empty()) return "is empty";
  std::string line;
  if (!firstLine(data, &line)) return "has a first line longer than 64 KiB";
  line = textx::TrimSpace(line);
  if (line.empty()) return "has a blank first line";
  *token = std::move(line);
  return "";
}

void Config::SetTeamHeaders(httpx::Header& header) const {
  const std::string token = CurrentToken();
  redact::NoteSentCredential(token);
  header.Set("Authorization", "Bearer " + token);
  if (!AgentID.empty()) header.Set("X-Corvane-Agent-ID", AgentID);
}

errs::Error Config::validate() const {
  if (BackendURL.empty()) {
    return localError("corvane_unconfigured",
                      "CORVANE_BACKEND_URL is unavailable; vantor only works inside a Corvane environment.");
  }
  if (auto err = checkBackendURLForm(BackendURL)) return err;
  // The Team token is a bearer secret: it travels over https only, except to a backend on
  // this machine (a local development or test backend).
  if (auto u = urlx::Parse(BackendURL); u.ok() && !u->Scheme.empty() && !u->Host.empty()) {
    if (u->Scheme != "https" && !isLoopback(u->Hostname())) {
      return localError("corvane_unconfigured",
                        "CORVANE_BACKEND_URL must use https: vantor sends the Team token over https only.");
    }
  }
  if (TokenFile.empty()) {
    if (!Token.empty()) return {};
    return localError("corvane_unconfigured", "no Corvane Team credential is available in this environment.");
  }
  // The token file is read once: what it lacks is what the failure names.
  std::string unused;
  const std::string problem = tokenFileProblem(&unused);
  if (problem.empty() || !Token.empty()) return {};
  // The file was meant to hold the token: say which file and what is wrong with it.
  return localErrorf("corvane_unconfigured",
                     "no Corvane Team credential is available in this environment: the token file %s "
                     "(CORVANE_TEAM_TOKEN_FILE) %s, and CORVANE_TEAM_TOKEN is not set.",
                     TokenFile, problem);
}

Config ConfigFromEnv() {
  Config c;
  c.BackendURL = trimRight(getenvTrimmed("CORVANE_BACKEND_URL"), "/");
  c.TokenFile = getenvTrimmed("CORVANE_TEAM_TOKEN_FILE");
  c.Token = getenvTrimmed("CORVANE_TEAM_TOKEN");
  c.AgentID = getenvTrimmed("CORVANE_AGENT_ID");
  c.Account = getenvTrimmed("VANTOR_ACCOUNT");
  c.ProjectID = ProjectID();
  return c;
}

std::string ProjectID() {
  std::string env = getenvTrimmed("VANTOR_PROJECT");
  if (!env.empty()) return env;
  return projectFromDirectory();
}

std::string projectsRoot() {
  for (const char* name : {"CORVANE_PROJECTS_DIR", "CORVANE_PROJECTS_DIRECTORY"}) {
    std::string v = getenvTrimmed(name);
    if (!v.empty()) return pathx::Clean(v);
  }
  return "/projects";
}

std::string projectFromDirectory() {
  const std::string prefix = projectsRoot() + "/";
  if (const char* pwd = std::getenv("PWD"); pwd && *pwd) {
    if (std::string id = projectBelow(pwd, prefix); !id.empty()) return id;
  }
  auto wd = pathx::Getwd();
  if (!wd.ok()) return "";
  if (std::string id = projectBelow(*wd, prefix); !id.empty()) return id;
  if (char* resolved = ::realpath(wd->c_str(), nullptr)) {
    std::string real = resolved;
    std::free(resolved);
    if (std::string id = projectBelow(real, prefix); !id.empty()) return id;
  }
  return "";
}

errs::Result<std::string> DefaultPackage() {
  auto wd = pathx::Getwd();
  if (!wd.ok()) return std::string();
  std::string dir = *wd;
  for (;;) {
    const std::string path = pathx::Join(dir, kProjectFile);
    auto content = rootfs::ReadFileFollowingLinks(path, kMaxProjectFileBytes);
    if (content.ok()) return signingPackage(*content);
    // Only a missing file sends the search on: a file that is there names this directory's
    // app, and going on would work on the package of a project above it.
    if (!noProjectFile(content.error())) {
      return errs::Errorf("cannot read the Corvane project file: %w", content.error());
    }
    std::string parent = pathx::Dir(dir);
    if (parent == dir || IsProjectID(pathx::Base(dir))) return std::string();
    dir = parent;
  }
}

std::string signingPackage(std::string_view content) {
  bool in_signing = false;
  size_t start = 0;
  while (start <= content.size()) {
    size_t nl = content.find('\n', start);
    std::string_view raw = content.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? content.size() + 1 : nl + 1;

    std::string line = trimRight(raw, "\r");
    if (size_t comment = line.find(" #"); comment != std::string::npos) line.resize(comment);
    std::string trimmed = textx::TrimSpace(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    if (line[0] != ' ' && line[0] != '\t') {
      in_signing = trimmed == "signing:";
      continue;
    }
    if (!in_signing) continue;
    size_t colon = trimmed.find(':');
    if (colon == std::string::npos || textx::TrimSpace(trimmed.substr(0, colon)) != "package") continue;
    return trimBoth(textx::TrimSpace(trimmed.substr(colon + 1)), "\"'");
  }
  return "";
}

bool isLoopback(std::string_view host) { return httpx::IsLoopbackHost(host); }

}  // namespace vantor::corvane
