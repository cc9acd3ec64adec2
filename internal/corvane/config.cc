#include "internal/corvane/config.h"

#include <algorithm>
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

// Reads up to limit bytes from the start of a regular file; false when it cannot be opened or
// read. A device or a named pipe is refused at once, without waiting for a writer.
bool readPrefix(const std::string& path, size_t limit, std::string* out) {
  auto file = rootfs::OpenReadFollowingLinks(path);
  if (!file.ok()) return false;
  out->clear();
  char buf[16 * 1024];
  while (out->size() < limit) {
    auto n = file->Read(buf, std::min(sizeof buf, limit - out->size()));
    if (!n.ok()) return false;
    if (*n == 0) break;
    out->append(buf, *n);
  }
  return true;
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

// The whole file; false when it cannot be opened or read (a directory, a device or a file over
// the bound included).
bool readWholeFile(const std::string& path, std::string* out) {
  auto data = rootfs::ReadFileFollowingLinks(path, kMaxProjectFileBytes);
  if (!data.ok()) return false;
  *out = std::move(data).value();
  return true;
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

std::string Config::CurrentToken() const {
  if (TokenFile.empty()) return Token;
  std::string data;
  if (!readPrefix(TokenFile, kMaxTokenLine, &data)) return Token;
  std::string line;
  if (!firstLine(data, &line)) return Token;
  line = textx::TrimSpace(line);
  return line.empty() ? Token : line;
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
  // The Team token is a bearer secret: it travels over https only, except to a backend on
  // this machine (a local development or test backend).
  if (auto u = urlx::Parse(BackendURL); u.ok() && !u->Scheme.empty() && !u->Host.empty()) {
    if (u->Scheme != "https" && !isLoopback(u->Hostname())) {
      return localError("corvane_unconfigured",
                        "CORVANE_BACKEND_URL must use https: vantor sends the Team token over https only.");
    }
  }
  if (CurrentToken().empty()) {
    return localError("corvane_unconfigured", "no Corvane Team credential is available in this environment.");
  }
  return {};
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

std::string DefaultPackage() {
  auto wd = pathx::Getwd();
  if (!wd.ok()) return "";
  std::string dir = *wd;
  for (;;) {
    std::string content;
    if (readWholeFile(pathx::Join(dir, kProjectFile), &content)) return signingPackage(content);
    std::string parent = pathx::Dir(dir);
    if (parent == dir || IsProjectID(pathx::Base(dir))) return "";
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
