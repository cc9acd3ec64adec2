#include "internal/cli/auth/config_edit.h"

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>

#include "internal/jsonx/value.h"
#include "internal/output/output.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::auth {

void upsertProfile(config::Config& cfg, const config::Profile& profile) {
  bool found = false;
  for (auto& p : cfg.Profiles) {
    if (p.Name == profile.Name) {
      p = profile;
      found = true;
    }
  }
  if (!found) cfg.Profiles.push_back(profile);
}

bool removeProfile(config::Config& cfg, std::string_view name) {
  auto it = std::remove_if(cfg.Profiles.begin(), cfg.Profiles.end(),
                           [&](const config::Profile& p) { return p.Name == name; });
  bool removed = it != cfg.Profiles.end();
  cfg.Profiles.erase(it, cfg.Profiles.end());
  return removed;
}

errs::Error seedNewTarget(config::Edit& e) {
  if (e.exists) return {};
  auto loaded = config::Load();
  if (loaded.ok()) {
    e.cfg = std::move(loaded).value();
  } else if (!errs::Is(loaded.error(), config::ErrNotFound)) {
    return loaded.error();
  }
  return {};
}

errs::Result<std::string> resolveConfigPath(bool local) { return local ? config::LocalPath() : config::Path(); }

errs::Error previewConfigChange(const ctx::Context& c, const std::string& path) {
  if (auto err = runctx::Stderr(c)->Write(
          textx::Sprintf("[DRY RUN] Would update configuration at %s; no changes made.\n", path))) {
    return err;
  }
  jsonx::Value record = jsonx::Value::EmptyObject();
  record.AppendMember("config_path", path);
  record.AppendMember("dry_run", true);
  return output::PrintJSONTo(*runctx::Stdout(c), record);
}

errs::Error statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return {};
  return errs::NewPathError("stat", path, errno);
}

}  // namespace vantor::cli::auth
