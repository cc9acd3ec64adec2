// Self-update: whether a newer release has been published (remembered in a small cache
// file), the download of this platform's release file checked against the release's SHA-256
// list, the atomic replacement of the executable, and how the tool was installed, so that
// package-manager and source installs get a hint instead of a replacement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/value.h"
#include "internal/timex/time.h"

namespace vantor::update {

// ---- Build settings ----

struct Settings {
  std::string Version;     // the build version, "1.0.2+corvane.1"
  std::string APIURL;      // the code-hosting service's API address
  std::string Repository;  // owner/name of the release feed
  // The host (with ":port" when not the default) that must serve both the release file and
  // the checksum list.
  std::string ReleaseHost;
  std::string AssetName;  // the release file of this platform: program-os-processor
  std::string Tap;        // package-manager tap and formula of the upgrade hint
  std::string Formula;
  // The source checkout and build directory this program was built in: an executable run
  // from there is a source install.
  std::string SourceDir;
  std::string BuildDir;
  // Lets release addresses use plain http on a loopback host. Honoured in test builds only.
  bool AllowLoopbackHTTP = false;
};

// The settings compiled into the program, or in a test build the test override when set.
Settings CurrentSettings();
// Test builds only (no effect elsewhere): replaces the settings; nullopt restores them.
void SetSettingsOverrideForTest(std::optional<Settings> settings);

// The running executable's path as the operating system reports it (absolute). In a test
// build the test override, when set, stands in for it.
errs::Result<std::string> Executable();
// Test builds only: the path Executable reports; nullopt restores the real one.
void SetExecutableOverrideForTest(std::optional<std::string> path);

// ---- Release records ----

struct Asset {
  std::string Name;
  std::string BrowserDownloadURL;
  int64_t Size = 0;
};

struct Release {
  std::string TagName;
  std::string Name;
  bool Draft = false;
  bool Prerelease = false;
  timex::Time PublishedAt;
  std::vector<Asset> Assets;
  std::string HTMLURL;
};

jsonx::Value ToJSON(const Asset& a);
jsonx::Value ToJSON(const Release& r);
// Reads a release record leniently (unknown keys ignored, keys matched without regard to case).
errs::Result<Release> DecodeRelease(std::string_view json);

// The result of a check.
struct UpdateInfo {
  std::string CurrentVersion;  // without a leading "v"
  std::string LatestVersion;   // the release tag without a leading "v"
  std::string ReleaseURL;      // the release page
  std::string DownloadURL;     // of the platform asset; empty when the release has none
  std::string AssetName;
  std::string ChecksumURL;  // of "checksums.txt"; empty when absent
  bool IsNewer = false;
};

// ---- Versions ----

// True when VANTOR_NO_UPDATE, trimmed and lower-cased, is "1", "yes" or "true".
bool Disabled();
// A semantic version (with or without a leading "v") that does not end in a
// version-control description suffix ("-5-gabc1234", "-dirty").
bool IsReleaseVersion(std::string_view version);
// Semantic-version precedence of a and b (each with or without one leading "v"): -1, 0, 1.
// Build metadata is ignored; a pre-release orders before its release; an invalid version
// orders before every valid one.
int compareVersions(std::string_view a, std::string_view b);
// The tag is a valid semantic version without a pre-release part, and the release is
// neither a draft nor marked as a prerelease.
bool validStableRelease(const Release& release);

// ---- Checking ----

// The release file name of this platform.
std::string getBinaryName();
// <home>/.cache/vantor/update-release.json.
errs::Result<std::string> cachePath();
// The latest release from the feed.
errs::Result<Release> getLatestRelease(const ctx::Context& c);

// Asks (or remembers) whether a newer release exists. Empty current means the build version.
// Without force, nothing is checked (nullopt, no failure) for a development version or when
// Disabled, and the cache answers: a success for 24 hours, a failure (nullopt) for one hour.
// A forced check never reads the cache and records only successes. skip: nullopt at once.
// The clock is the context's.
errs::Result<std::optional<UpdateInfo>> CheckForUpdate(const ctx::Context& c, const std::string& current, bool skip,
                                                       bool force);

// ---- Installing ----

// Refuses a release-file address that is not https (plain http on a loopback host only in
// test builds that allow it) or not on the configured release host.
errs::Error checkReleaseAddress(std::string_view address);

// The expected digest of asset from the checksum list at address (64 lower-case hex digits).
errs::Result<std::string> releaseChecksum(const ctx::Context& c, std::string_view address, std::string_view asset);

// Downloads the platform asset into a new hidden file in dir, verifying it against the
// release's checksum list while it streams; returns the file's path. Both addresses are
// checked before anything is fetched. On any failure nothing is left in dir.
errs::Result<std::string> DownloadUpdate(const ctx::Context& c, const std::optional<UpdateInfo>& info,
                                         const std::string& dir);

// Replaces the executable with the downloaded file (mode 0755) atomically: moved over it when
// both are in one directory, copied through a temporary sibling otherwise. The downloaded
// file is gone afterwards on success; on failure the executable is untouched.
errs::Error ApplyUpdate(const std::string& downloaded, const std::string& executable);

// ---- Install methods and the hint ----

enum class InstallMethod { kHomebrew, kSource, kBinary };

// "homebrew", "source" or "binary".
std::string InstallMethodText(InstallMethod m);
// Package-manager paths ("homebrew", "Cellar", "linuxbrew"), then the build directory of the
// source checkout, else a plain binary.
InstallMethod DetectInstallMethod(const std::string& path);
// How to upgrade an install of this kind.
std::string InstallHint(InstallMethod m);

// Writes the update hint when info says a newer release exists; nothing otherwise. Returns
// the writer's failure.
errs::Error PrintUpdateMessageTo(iox::Writer& w, const std::optional<UpdateInfo>& info);

}  // namespace vantor::update
