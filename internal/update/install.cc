// How the running program was installed, and the hint that says how to upgrade it.
#include <cerrno>
#include <cstdlib>

#include "internal/pathx/path.h"
#include "internal/textx/format.h"
#include "internal/update/update.h"

namespace vantor::update {
namespace {

// A path as one shell word: kept as it is when it holds only characters no shell treats
// specially, else in single quotes.
std::string shellWord(const std::string& s) {
  bool plain = !s.empty();
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
              c == '_' || c == '-' || c == '+' || c == ':' || c == '@' || c == ',';
    plain = plain && ok;
  }
  if (plain) return s;
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The running executable with links resolved; the unresolved path when that fails.
std::string runningExecutable() {
  auto exe = Executable();
  if (!exe.ok()) return "";
  if (char* resolved = ::realpath(exe->c_str(), nullptr)) {
    std::string out = resolved;
    std::free(resolved);
    return out;
  }
  return *exe;
}

}  // namespace

std::string InstallMethodText(InstallMethod m) {
  switch (m) {
    case InstallMethod::kHomebrew: return "homebrew";
    case InstallMethod::kSource: return "source";
    case InstallMethod::kBinary: break;
  }
  return "binary";
}

InstallMethod DetectInstallMethod(const std::string& path) {
  for (std::string_view mark : {"homebrew", "Cellar", "linuxbrew"}) {
    if (path.find(mark) != std::string::npos) return InstallMethod::kHomebrew;
  }
  const std::string build_dir = CurrentSettings().BuildDir;
  if (!build_dir.empty() && pathx::Clean(build_dir) == pathx::Dir(path)) return InstallMethod::kSource;
  return InstallMethod::kBinary;
}

std::string InstallHint(InstallMethod m) {
  Settings s = CurrentSettings();
  switch (m) {
    case InstallMethod::kHomebrew: return "brew upgrade " + s.Tap + "/" + s.Formula;
    case InstallMethod::kSource:
      return textx::Sprintf("git -C %s pull && cmake --build %s", shellWord(s.SourceDir), shellWord(s.BuildDir));
    case InstallMethod::kBinary: break;
  }
  return "vantor update";
}

errs::Error PrintUpdateMessageTo(iox::Writer& w, const std::optional<UpdateInfo>& info) {
  if (!info || !info->IsNewer) return {};
  const std::string hint = InstallHint(DetectInstallMethod(runningExecutable()));
  return w.Write(
      textx::Sprintf("\nA new version of vantor is available: %s → %s\n", info->CurrentVersion, info->LatestVersion) +
      textx::Sprintf("Update with: %s\n", hint) + textx::Sprintf("Release notes: %s\n\n", info->ReleaseURL));
}

}  // namespace vantor::update
