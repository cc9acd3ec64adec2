// What the commands that edit config.json share: edits of the profile list (names compared
// exactly: byte for byte, case counts, no trimming), the file a leaf writes, and the answer
// to a dry run.
#pragma once

#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::cli::auth {

// The profile takes the place of every profile of its name, each at its own position;
// with none of that name it is appended. The order of the others is kept.
void upsertProfile(config::Config& cfg, const config::Profile& profile);

// Drops every profile of that name, keeping the order of the rest; true when any was dropped.
bool removeProfile(config::Config& cfg, std::string_view name);

// No failure when the path exists (links followed); otherwise stat's failure.
errs::Error statPath(const std::string& path);

// A target file that does not exist yet starts from the configuration in use (Load), a
// missing one counting as empty; a failure to load it is returned. Nothing for a file that
// exists.
errs::Error seedNewTarget(config::Edit& e);

// LocalPath with local set, else Path.
errs::Result<std::string> resolveConfigPath(bool local);

// The dry-run answer of a leaf that would write path: the line "[DRY RUN] Would update
// configuration at <path>; no changes made." on the error stream and the compact record
// {"config_path":path,"dry_run":true} on the output stream. Nothing is written to disk.
errs::Error previewConfigChange(const ctx::Context& c, const std::string& path);

}  // namespace vantor::cli::auth
