// Sync plans: the local tree compared with one edit's listings and images, every change that
// would bring the store in line written down with the remote state it depends on. Planning
// only reads, and never plans a deletion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/cli/sync/records.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::runctx {
class Filesystem;
}

namespace vantor::cli::sync {

// The plan for the metadata directory dir and the edit: the scan first (its failures before
// any network access), then under one request bound edits.get, edits.listings.list and one
// edits.images.list per locale and image type that has local images. Listing updates come
// first, by locale; image uploads follow by locale, type and path, each planned against the
// remote set as the uploads before it leave it. The package and edit go out as given.
errs::Result<syncPlan> createSyncPlan(const ctx::Context& c, const std::string& package_name,
                                      const std::string& edit_id, std::string_view dir);

// Writes the plan file atomically: mode 0600, missing parent directories 0700.
errs::Error writePlan(runctx::Filesystem& fs, const std::string& path, const syncPlan& plan);

// Whether the text is in the list, which is sorted in byte order.
bool containsString(const std::vector<std::string>& sorted, std::string_view text);

// The "sync plan" command.
command::CommandPtr PlanCommand();

}  // namespace vantor::cli::sync
