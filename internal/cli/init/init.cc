#include "internal/cli/init/init.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "internal/cli/shared/usage.h"
#include "internal/config/config.h"
#include "internal/flag/flag.h"
#include "internal/jsonx/value.h"
#include "internal/output/output.h"
#include "internal/pathx/path.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::init {

namespace {

constexpr const char* kTarget = ".vantor/config.json";
constexpr const char* kLegacyTarget = ".vantor/config.yaml";

struct initFlags {
  std::string* package_name = nullptr;
  std::string* service_account = nullptr;
  bool* force = nullptr;
  std::string* timeout = nullptr;
};

// Fails when a configuration, new or legacy, is already there.
errs::Error checkExisting() {
  for (const char* path : {kTarget, kLegacyTarget}) {
    struct stat st {};
    if (::stat(path, &st) == 0) return errs::Errorf("config already exists at %s (use --force to overwrite)", path);
    if (errno != ENOENT) return errs::Errorf("inspect existing config: %w", errs::NewPathError("stat", path, errno));
  }
  return {};
}

errs::Error runInit(const ctx::Context& c, const initFlags& f) {
  config::Config cfg;
  if (std::string timeout = textx::TrimSpace(*f.timeout); !timeout.empty()) {
    auto value = config::ParseDurationValue(timeout);
    if (!value.ok() || !value->Value().second) return errs::New("--timeout must be a positive duration");
    cfg.Timeout = *value;
  }
  // The check is repeated under the file's lock, right before the write: another run may
  // have written the file since.
  if (!*f.force) {
    if (auto err = checkExisting()) return err;
  }
  std::string key_path;
  if (std::string given = textx::TrimSpace(*f.service_account); !given.empty()) {
    auto abs = pathx::Abs(given);
    if (!abs.ok()) return errs::Errorf("resolve --service-account: %w", abs.error());
    key_path = *abs;
    struct stat st {};
    if (::stat(key_path.c_str(), &st) != 0 && errno == ENOENT) {
      // Only a warning: the configuration is written all the same, so a failed write of it is dropped.
      (void)runctx::Stderr(c)->Write(textx::Sprintf("Warning: service account file not found at %s\n", key_path));
    }
  }

  cfg.PackageName = textx::TrimSpace(*f.package_name);
  if (!key_path.empty()) {
    cfg.DefaultProfile = "default";
    config::Profile profile;
    profile.Name = "default";
    profile.Type = "service_account";
    profile.KeyPath = key_path;
    cfg.Profiles.push_back(std::move(profile));
  }

  jsonx::Value rec = jsonx::Value::EmptyObject();
  rec.AppendMember("config_path", kTarget);
  if (runctx::IsDryRun(c)) {
    if (auto err =
            runctx::Stderr(c)->Write(textx::Sprintf("[DRY RUN] Would write %s. No changes were made.\n", kTarget))) {
      return err;
    }
    rec.AppendMember("created", false);
    rec.AppendMember("dry_run", true);
    return output::PrintJSONTo(*runctx::Stdout(c), rec);
  }
  errs::Error refused;
  auto replace = [&](config::Edit& e) -> errs::Error {
    if (!*f.force) refused = checkExisting();
    if (refused) return refused;
    e.cfg = cfg;
    return {};
  };
  if (auto err = config::Update(c, kTarget, replace, {.read = false})) {
    return refused ? refused : errs::Errorf("writing config: %w", err);
  }
  rec.AppendMember("created", true);
  if (!cfg.PackageName.empty()) rec.AppendMember("package", cfg.PackageName);
  if (auto err = output::PrintJSONTo(*runctx::Stdout(c), rec)) return err;

  std::string next = "\nNext steps:\n";
  if (key_path.empty()) next += "  vantor auth login --service-account /path/to/key.json --local\n";
  next += "  vantor auth doctor\n";
  return runctx::Stderr(c)->Write(next);
}

}  // namespace

command::CommandPtr InitCommand() {
  auto c = std::make_shared<command::Command>();
  c->Name = "init";
  c->ShortUsage = "vantor init [--package <name>] [--service-account <path>] [flags]";
  c->ShortHelp = "Initialize a .vantor/config.json in the current directory.";
  c->FlagSet = std::make_shared<flag::FlagSet>("init");
  c->Usage = shared::DefaultUsageFunc;
  initFlags f;
  f.package_name = c->FlagSet->String("package", "", "Default package name (applicationId)");
  f.service_account = c->FlagSet->String("service-account", "", "Path to service account JSON file");
  f.force = c->FlagSet->Bool("force", false, "Overwrite existing config");
  f.timeout = c->FlagSet->String(
      "timeout", "",
      "Default request timeout, for example 90s (default: not written, so the built-in default applies)");
  c->Exec = [f](const ctx::Context& cx, const std::vector<std::string>&) { return runInit(cx, f); };
  return c;
}

}  // namespace vantor::cli::init
