// The build settings of self-update, compiled into this file only (see CMakeLists.txt).
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "buildmode/mode.h"
#include "internal/pathx/path.h"
#include "internal/update/update.h"

#include "internal/buildinfo/buildinfo.h"

#ifndef VANTOR_UPDATE_API_URL
#define VANTOR_UPDATE_API_URL "https://api.github.com"
#endif
#ifndef VANTOR_UPDATE_REPOSITORY
#define VANTOR_UPDATE_REPOSITORY "corvane/vantor"
#endif
#ifndef VANTOR_UPDATE_RELEASE_HOST
#define VANTOR_UPDATE_RELEASE_HOST "github.com"
#endif
#ifndef VANTOR_UPDATE_ASSET
#define VANTOR_UPDATE_ASSET "vantor-linux-amd64"
#endif
#ifndef VANTOR_UPDATE_TAP
#define VANTOR_UPDATE_TAP "corvane/tap"
#endif
#ifndef VANTOR_UPDATE_FORMULA
#define VANTOR_UPDATE_FORMULA "vantor"
#endif
#ifndef VANTOR_UPDATE_SOURCE_DIR
#define VANTOR_UPDATE_SOURCE_DIR ""
#endif
#ifndef VANTOR_UPDATE_BUILD_DIR
#define VANTOR_UPDATE_BUILD_DIR ""
#endif

namespace vantor::update {
namespace {

std::mutex g_mu;
std::optional<Settings> g_settings_override;
std::optional<std::string> g_executable_override;

}  // namespace

Settings CurrentSettings() {
  if (buildmode::kTestBuild) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_settings_override) return *g_settings_override;
  }
  Settings s;
  s.Version = buildinfo::kVersion;
  s.APIURL = VANTOR_UPDATE_API_URL;
  s.Repository = VANTOR_UPDATE_REPOSITORY;
  s.ReleaseHost = VANTOR_UPDATE_RELEASE_HOST;
  s.AssetName = VANTOR_UPDATE_ASSET;
  s.Tap = VANTOR_UPDATE_TAP;
  s.Formula = VANTOR_UPDATE_FORMULA;
  s.SourceDir = VANTOR_UPDATE_SOURCE_DIR;
  s.BuildDir = VANTOR_UPDATE_BUILD_DIR;
  return s;
}

void SetSettingsOverrideForTest(std::optional<Settings> settings) {
  if (!buildmode::kTestBuild) return;
  std::lock_guard<std::mutex> lock(g_mu);
  g_settings_override = std::move(settings);
}

errs::Result<std::string> Executable() {
  if (buildmode::kTestBuild) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_executable_override) return *g_executable_override;
  }
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return errs::NewPathError("readlink", "/proc/self/exe", errno);
  if (static_cast<size_t>(n) >= buf.size()) return errs::NewPathError("readlink", "/proc/self/exe", ENAMETOOLONG);
  buf.resize(static_cast<size_t>(n));
  if (!pathx::IsAbs(buf)) {
    auto abs = pathx::Abs(buf);
    if (!abs.ok()) return abs.error();
    return *abs;
  }
  return buf;
}

void SetExecutableOverrideForTest(std::optional<std::string> path) {
  if (!buildmode::kTestBuild) return;
  std::lock_guard<std::mutex> lock(g_mu);
  g_executable_override = std::move(path);
}

}  // namespace vantor::update
