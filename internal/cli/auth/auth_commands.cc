// The auth group and its leaves that edit the credential profiles of config.json: init,
// login, switch, logout and status. None of them reads a key file or talks to Google.
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/auth/auth.h"
#include "internal/cli/auth/config_edit.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/config/config.h"
#include "internal/config/resolve.h"
#include "internal/errkind/errors.h"
#include "internal/flag/flag.h"
#include "internal/jsonx/parse.h"
#include "internal/jsonx/value.h"
#include "internal/output/output.h"
#include "internal/pathx/path.h"
#include "internal/playclient/credentials.h"
#include "internal/redact/redact.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::auth {

namespace {

constexpr const char* kServiceAccountType = "service_account";

constexpr const char* kLoginLongHelp =
    "Authenticate with Google Play Console using a service account.\n"
    "\n"
    "Service accounts are required for the Google Play Android Developer API.\n"
    "See README.md for setup instructions.\n"
    "\n"
    "Examples:\n"
    "  vantor auth login --service-account /path/to/key.json\n"
    "  vantor auth login --service-account key.json --profile work\n"
    "  vantor auth login --service-account key.json --local";

// A leaf of the auth group with its flag set "auth <name>".
command::CommandPtr newLeaf(const std::string& name, const std::string& usage, const std::string& short_help) {
  auto c = std::make_shared<command::Command>();
  c->Name = name;
  c->ShortUsage = usage;
  c->ShortHelp = short_help;
  c->Usage = shared::DefaultUsageFunc;
  c->FlagSet = std::make_shared<flag::FlagSet>("auth " + name);
  return c;
}

bool blank(const std::string& s) { return textx::TrimSpace(s).empty(); }

// A profile as printed: name and type always, the other keys when set; a client secret only
// as the redaction marker.
jsonx::Value profileRecord(const config::Profile& p) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("name", p.Name);
  o.AppendMember("type", p.Type);
  auto add = [&](const char* key, const std::string& value) {
    if (!value.empty()) o.AppendMember(key, value);
  };
  add("key_path", p.KeyPath);
  add("token_path", p.TokenPath);
  add("client_id", p.ClientID);
  add("client_secret", p.ClientSecret.empty() ? std::string() : std::string(redact::kRedactedMarker));
  return o;
}

// ---- init ----

errs::Error runInit(const ctx::Context& c, bool force, bool local) {
  auto target = local ? config::LocalPath() : config::GlobalPath();
  if (!target.ok()) return target.error();
  // The check and the write are made under the file's lock, so that a file another run
  // creates meanwhile is not overwritten without --force.
  auto fresh = [&](config::Edit&) -> errs::Error {
    if (force) return {};
    errs::Error err = statPath(*target);
    if (!err) return errs::Errorf("auth init: config already exists at %s (use --force to overwrite)", *target);
    if (!errs::Is(err, errs::ErrNotExist)) return err;
    return {};
  };
  const bool dry_run = runctx::IsDryRun(c);
  if (auto err = config::Update(c, *target, fresh, {.read = false, .dry_run = dry_run})) return err;
  if (dry_run) return previewConfigChange(c, *target);

  // The record shows the configuration exactly as the file now holds it.
  auto written = rootfs::ReadFile(*target);
  if (!written.ok()) return written.error();
  auto written_json = jsonx::Parse(*written);
  if (!written_json.ok()) return written_json.error();

  if (auto err = runctx::Stderr(c)->Write(textx::Sprintf(
          "Config created at %s\n\nNext steps:\n  vantor auth login --service-account /path/to/key.json\n  vantor auth "
          "doctor\n",
          *target))) {
    return err;
  }
  jsonx::Value record = jsonx::Value::EmptyObject();
  record.AppendMember("config_path", *target);
  record.AppendMember("created", true);
  record.AppendMember("config", std::move(written_json).value());
  return output::PrintJSONTo(*runctx::Stdout(c), record);
}

command::CommandPtr initCommand() {
  auto c = newLeaf("init", "vantor auth init [flags]", "Create a template config.json for authentication.");
  bool* force = c->FlagSet->Bool("force", false, "Overwrite existing config.json");
  bool* local = c->FlagSet->Bool("local", false, "Write config.json to ./.vantor in the current repo");
  c->Exec = [force, local](const ctx::Context& cx, const std::vector<std::string>&) {
    return runInit(cx, *force, *local);
  };
  return c;
}

// ---- login ----

// A repository-local file is likely to be committed, so a new one is not seeded with the
// profiles that carry an OAuth client secret: they are left out, with a note on the error
// stream, and a default that named one of them is cleared.
errs::Error dropSecretProfiles(const ctx::Context& c, config::Config& cfg, const std::string& target) {
  std::vector<config::Profile> kept;
  kept.reserve(cfg.Profiles.size());
  bool default_dropped = false;
  for (auto& p : cfg.Profiles) {
    if (blank(p.ClientSecret)) {
      kept.push_back(std::move(p));
      continue;
    }
    if (p.Name == textx::TrimSpace(cfg.DefaultProfile)) default_dropped = true;
    if (auto err = runctx::Stderr(c)->Write(textx::Sprintf(
            "Note: profile %q was not copied to %s: it holds an OAuth client secret, and a repository-local config "
            "is likely to be committed. Keep that profile in the global config.\n",
            p.Name, target))) {
      return err;
    }
  }
  cfg.Profiles = std::move(kept);
  if (default_dropped) cfg.DefaultProfile.clear();
  return {};
}

struct loginFlags {
  std::string* profile = nullptr;
  std::string* service_account = nullptr;
  bool* set_default = nullptr;
  bool* local = nullptr;
};

errs::Error runLogin(const ctx::Context& c, const loginFlags& f) {
  if (blank(*f.profile)) return errs::New("--profile is required");
  // Loading trims the default profile's name, so a stored name with blanks around it would
  // break every later command.
  if (textx::TrimSpace(*f.profile) != *f.profile) {
    return errkind::UsageErrorf("--profile %q must not begin or end with white space", *f.profile);
  }
  if (blank(*f.service_account)) return errs::New("--service-account is required");

  // The key path is stored absolute, so that the profile works from any directory.
  auto key_path = pathx::Abs(*f.service_account);
  if (!key_path.ok()) return key_path.error();
  config::Profile profile;
  profile.Name = *f.profile;
  profile.Type = kServiceAccountType;
  profile.KeyPath = *key_path;

  auto target = resolveConfigPath(*f.local);
  if (!target.ok()) return target.error();

  auto add = [&](config::Edit& e) -> errs::Error {
    if (auto err = seedNewTarget(e)) return err;
    if (!e.exists && *f.local) {
      if (auto err = dropSecretProfiles(c, e.cfg, *target)) return err;
    }
    upsertProfile(e.cfg, profile);
    if (*f.set_default) e.cfg.DefaultProfile = profile.Name;
    return {};
  };
  const bool dry_run = runctx::IsDryRun(c);
  if (auto err = config::Update(c, *target, add, {.dry_run = dry_run})) return err;
  if (dry_run) return previewConfigChange(c, *target);

  jsonx::Value record = jsonx::Value::EmptyObject();
  record.AppendMember("config_path", *target);
  record.AppendMember("profile", profileRecord(profile));
  return output::PrintJSONTo(*runctx::Stdout(c), record);
}

command::CommandPtr loginCommand() {
  auto c = newLeaf("login", "vantor auth login --service-account <path> [flags]",
                   "Authenticate with Google Play Console using a service account.");
  c->LongHelp = kLoginLongHelp;
  loginFlags f;
  f.profile = c->FlagSet->String("profile", "default", "Profile name");
  f.service_account = c->FlagSet->String("service-account", "", "Path to service account JSON (required)");
  f.set_default = c->FlagSet->Bool("set-default", true, "Set as default profile");
  f.local = c->FlagSet->Bool("local", false, "Write to local repo config");
  c->Exec = [f](const ctx::Context& cx, const std::vector<std::string>&) { return runLogin(cx, f); };
  return c;
}

// ---- switch ----

errs::Error runSwitch(const ctx::Context& c, const std::string& name) {
  if (blank(name)) return errs::New("--profile is required");
  auto target = config::Path();
  if (!target.ok()) return target.error();
  auto choose = [&](config::Edit& e) -> errs::Error {
    if (!playclient::findProfile(e.cfg, name)) return errs::Errorf("profile not found: %s", name);
    e.cfg.DefaultProfile = name;
    return {};
  };
  const bool dry_run = runctx::IsDryRun(c);
  if (auto err = config::Update(c, *target, choose, {.must_exist = true, .dry_run = dry_run})) return err;
  if (dry_run) return previewConfigChange(c, *target);
  jsonx::Value record = jsonx::Value::EmptyObject();
  record.AppendMember("config_path", *target);
  record.AppendMember("default_profile", name);
  return output::PrintJSONTo(*runctx::Stdout(c), record);
}

command::CommandPtr switchCommand() {
  auto c = newLeaf("switch", "vantor auth switch --profile <name>", "Switch the default auth profile.");
  std::string* profile = c->FlagSet->String("profile", "", "Profile name");
  c->Exec = [profile](const ctx::Context& cx, const std::vector<std::string>&) { return runSwitch(cx, *profile); };
  return c;
}

// ---- logout ----

errs::Error runLogout(const ctx::Context& c, const std::string& name, bool confirm) {
  if (blank(name)) return errs::New("--profile is required");
  if (!confirm) return errs::New("--confirm is required");
  auto target = config::Path();
  if (!target.ok()) return target.error();
  auto remove = [&](config::Edit& e) -> errs::Error {
    if (!removeProfile(e.cfg, name)) return errs::Errorf("profile not found: %s", name);
    if (e.cfg.DefaultProfile == name) e.cfg.DefaultProfile.clear();
    return {};
  };
  const bool dry_run = runctx::IsDryRun(c);
  if (auto err = config::Update(c, *target, remove, {.must_exist = true, .dry_run = dry_run})) return err;
  if (dry_run) return previewConfigChange(c, *target);
  jsonx::Value record = jsonx::Value::EmptyObject();
  record.AppendMember("config_path", *target);
  record.AppendMember("removed_profile", name);
  return output::PrintJSONTo(*runctx::Stdout(c), record);
}

command::CommandPtr logoutCommand() {
  auto c = newLeaf("logout", "vantor auth logout --profile <name> --confirm", "Remove a stored auth profile.");
  std::string* profile = c->FlagSet->String("profile", "", "Profile name");
  bool* confirm = c->FlagSet->Bool("confirm", false, "Confirm removal");
  c->Exec = [profile, confirm](const ctx::Context& cx, const std::vector<std::string>&) {
    return runLogout(cx, *profile, *confirm);
  };
  return c;
}

// ---- status ----

errs::Error runStatus(const ctx::Context& c, const std::string& format, bool pretty) {
  if (auto err = shared::ValidateOutputFlags(format, pretty, {})) return err;
  auto cfg = config::Load();
  // A file that is there but cannot be read is no empty configuration: showing none would
  // tell the user their profiles are gone. Its failure names the file.
  if (!cfg.ok() && !errs::Is(cfg.error(), config::ErrNotFound)) return cfg.error();
  const config::Config* loaded = cfg.ok() ? &*cfg : nullptr;
  auto path = config::Path();

  jsonx::Value record = jsonx::Value::EmptyObject();
  record.AppendMember("config_path", path.ok() ? *path : std::string());
  record.AppendMember("profile", config::ResolveProfileName(loaded));
  if (loaded && (loaded->ProfilesPresent || !loaded->Profiles.empty())) {
    record.AppendMember("profiles", jsonx::ArrayOf(loaded->Profiles, profileRecord));
  } else {
    record.AppendMember("profiles", jsonx::Value());
  }
  record.AppendMember("env_present", playclient::envAuthPresent());
  return shared::PrintOutputContext(c, record, format, pretty);
}

command::CommandPtr statusCommand() {
  auto c = newLeaf("status", "vantor auth status [flags]", "Show authentication status.");
  shared::OutputFlags out =
      shared::BindOutputFlags(*c->FlagSet, "json", "Output format: json (default), table, markdown");
  c->Exec = [out](const ctx::Context& cx, const std::vector<std::string>&) {
    return runStatus(cx, *out.Output, *out.Pretty);
  };
  return c;
}

}  // namespace

command::CommandPtr AuthCommand() {
  return shared::NewGroup({
      .Name = "auth",
      .ShortUsage = "vantor auth <subcommand> [flags]",
      .Subcommands = {initCommand(), newSetupCommand("auth setup", "vantor auth setup --auto [--project <id>] [flags]"),
                      loginCommand(), switchCommand(), logoutCommand(), statusCommand(), AuthDoctorCommand()},
      .OnStrayWord = shared::StrayWord::kReportAndBlankLine,
  });
}

}  // namespace vantor::cli::auth
