// vantor install-skills: fetches the reviewed agent-skill pack at its pinned commit into a
// private workspace (git confined by its settings), proves every skill's git tree hash, and
// installs the pack into the agents' skill directory as one unit, with rollback of forced
// replacements. Nothing from the pack is ever run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"
#include "internal/rootfs/files.h"

namespace vantor::cli::installskills {

struct SkillPin {
  std::string Name;
  std::string TreeHash;
};

// One reviewed state of the pack: where it lives, its commit, and its skills' tree hashes.
struct PackPin {
  std::string Repository;
  std::string Commit;
  std::vector<SkillPin> Skills;
};

// Reads a pin file ({"repository", "commit", "skills": [{"name", "treeHash"}]}).
errs::Result<PackPin> ParsePackPin(std::string_view text);
// The pin built into the program; executables built for the tests read the file named by
// VANTOR_TEST_SKILL_PACK_PIN instead when it is set.
errs::Result<PackPin> CurrentPackPin();

struct SkillInstallItem {
  std::string Name;
  std::string TreeHash;
  std::string Action;
};

struct SkillInstallResult {
  int64_t Version = 1;
  std::string Mode;
  std::string SourceRepository;
  std::string SourceCommit;
  std::string Destination;
  bool Force = false;
  int64_t InstalledCount = 0;
  std::vector<SkillInstallItem> Skills;
};

jsonx::Value ToJSON(const SkillInstallResult& r);

// The outside operations a test may replace, reached through the context
// (runctx::ContextWithServiceFactory<Seams>); an unset member keeps the real one.
struct Seams {
  std::function<errs::Result<std::string>()> HomeDir;
  std::function<errs::Result<std::string>(const ctx::Context&, const std::string& workspace, const PackPin&)> Checkout;
  std::function<errs::Error(const rootfs::Root&, std::string_view from, std::string_view to)> Rename;
};

// The git object name of content as a blob or tree: SHA-1 of "<kind> <len>\0" + content.
std::string gitObjectHash(std::string_view kind, std::string_view content);
// The git tree hash of the directory dir (40 lower-case hex digits); links and special files
// are refused.
errs::Result<std::string> gitTreeHash(const std::string& dir);
// The process environment without the settings that would let git read user or system
// configuration or prompt, with git pointed at git_home.
std::vector<std::string> isolatedGitEnvironment(const std::vector<std::string>& environ, const std::string& git_home);
// Fetches pin.Commit into <workspace>/source and returns that directory.
errs::Result<std::string> defaultCheckoutPinnedSkills(const ctx::Context& c, const std::string& workspace,
                                                      const PackPin& pin);
// No error when checkout's skills directory holds exactly the pinned skills.
errs::Error validatePinnedPack(const std::string& checkout, const std::vector<SkillPin>& skills);

// The whole installation (or its preview).
errs::Result<SkillInstallResult> install(const ctx::Context& c, const PackPin& pin, const std::string& dest,
                                         bool preview, bool force);

command::CommandPtr InstallSkillsCommand();

}  // namespace vantor::cli::installskills
