#include "internal/cli/update/update.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "internal/cli/shared/usage.h"
#include "internal/flag/flag.h"
#include "internal/iox/scope.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::update {
namespace {

errs::Result<std::string> resolveLinks(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return errs::NewPathError("lstat", path, errno);
  std::string out = resolved;
  std::free(resolved);
  return out;
}

}  // namespace

errs::Error selfUpdate(const ctx::Context& c, const std::string& executable, const vantor::update::UpdateInfo& info) {
  auto err_w = runctx::Stderr(c);
  const std::string version = vantor::update::CurrentSettings().Version;
  if (auto err = err_w->Write(textx::Sprintf("Updating %s -> %s...\n", version, info.LatestVersion))) return err;
  auto downloaded = vantor::update::DownloadUpdate(c, info, pathx::Dir(executable));
  if (!downloaded.ok()) return errs::Errorf("downloading update: %w", downloaded.error());
  // The downloaded file goes when selfUpdate returns, whatever the outcome (after a successful
  // install it is already gone, so its removal fails and that is as intended).
  iox::ScopeExit cleanup([path = *downloaded] {
    if (auto root = rootfs::Open(pathx::Dir(path)); root.ok()) (void)root->Remove(pathx::Base(path));
  });
  if (auto err = vantor::update::ApplyUpdate(*downloaded, executable)) return errs::Errorf("applying update: %w", err);
  return err_w->Write(textx::Sprintf("Successfully updated to %s!\n", info.LatestVersion));
}

errs::Error runUpdate(const ctx::Context& c, bool check, bool force) {
  auto err_w = runctx::Stderr(c);
  if (runctx::IsDryRun(c)) {
    return err_w->Write(
        "[DRY RUN] Would check for an update and, unless --check is set, install the verified release; no changes "
        "made.\n");
  }
  auto exe = vantor::update::Executable();
  if (!exe.ok()) return errs::Errorf("cannot determine executable path: %w", exe.error());
  auto resolved = resolveLinks(*exe);
  if (!resolved.ok()) return errs::Errorf("resolve executable: %w", resolved.error());
  const vantor::update::InstallMethod method = vantor::update::DetectInstallMethod(*resolved);

  auto checked = vantor::update::CheckForUpdate(c, "", false, true);
  if (!checked.ok()) return errs::Errorf("checking for updates: %w", checked.error());
  // A forced check always answers.
  const vantor::update::UpdateInfo& info = **checked;
  const std::string shown = vantor::update::CurrentSettings().Version;
  const std::string hint = vantor::update::InstallHint(method);

  if (!check && !force && !vantor::update::IsReleaseVersion(shown)) {
    return errs::Errorf(
        "cannot compare development version %q with release %s; use --check for details or --force to install", shown,
        info.LatestVersion);
  }
  if (check) {
    if (auto err = err_w->Write(textx::Sprintf("Current: %s\nLatest:  %s\n", shown, info.LatestVersion))) return err;
    if (info.IsNewer) return err_w->Write(textx::Sprintf("Update available! Run: %s\n", hint));
    return {};
  }
  if (info.IsNewer || force) {
    if (method == vantor::update::InstallMethod::kBinary) return selfUpdate(c, *resolved, info);
    return err_w->Write(textx::Sprintf("Update with: %s\n", hint));
  }
  return err_w->Write(textx::Sprintf("Already on latest version: %s\n", shown));
}

command::CommandPtr UpdateCommand() {
  auto c = std::make_shared<command::Command>();
  c->Name = "update";
  c->ShortUsage = "vantor update [--check] [--force]";
  c->ShortHelp = "Update vantor to the latest version.";
  c->FlagSet = std::make_shared<flag::FlagSet>("update");
  const bool* check = c->FlagSet->Bool("check", false, "Only check for updates, don't install");
  const bool* force = c->FlagSet->Bool("force", false, "Force update even if already on latest");
  c->Usage = shared::DefaultUsageFunc;
  c->Exec = [check, force](const ctx::Context& cx, const std::vector<std::string>&) {
    return runUpdate(cx, *check, *force);
  };
  return c;
}

}  // namespace vantor::cli::update
