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
#include "internal/jsonx/value.h"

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

// The remote images of one locale and type as an images.list answer gives them. hashes is the
// set the image-set hash covers, sorted: each image's SHA-256, or its SHA-1 when it reports no
// SHA-256 (images with neither left out). sha1_only holds, sorted, the SHA-1 of those images,
// with which local files are compared by SHA-1: a digest is only ever compared with a digest
// of the same kind.
struct remoteImages {
  std::vector<std::string> hashes;
  std::vector<std::string> sha1_only;
};
remoteImages readRemoteImages(const jsonx::Value& answer);

// Whether the text is in the list, which is sorted in byte order.
bool containsString(const std::vector<std::string>& sorted, std::string_view text);

// The help of the --output flag of the sync leaves.
inline constexpr const char* kOutputUsage = "Output format: json, table, markdown";

// The "sync plan" command.
command::CommandPtr PlanCommand();

}  // namespace vantor::cli::sync
