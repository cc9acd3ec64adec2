// Applying a sync plan: its effects carried out against the plan's edit one by one, in plan
// order, with a receipt file that records after every effect what happened, so that an apply
// stopped at any point (a failure, an interrupt, a crash) is resumed by applying the same
// plan with the same receipt. Each effect first checks the remote state its plan recorded,
// so nothing that changed on the store after planning is overwritten; an effect whose change
// already reached the store is found "reconciled". The edit is never committed.
//
// Refused before any receipt is touched and before any request: a plan altered after it was
// sealed (its hashes), a local tree changed since planning (its fingerprint), an image
// effect naming a file that is not an image of the tree, and a plan whose edit has expired.
// While it applies, an apply holds the lock "<receipt>.lock" beside its receipt, so a second
// apply of the same receipt stops at once instead of racing the first.
//
// A call through the plan's edit that answers 404 is followed by a read of the edit itself:
// an edit committed, deleted or expired since planning stops the apply as a missing resource,
// with the receipt's "error" saying so and no effect marked a conflict; an edit that exists
// leaves the 404 its meaning (a listing not on the store yet is the empty listing).
#pragma once

#include <functional>
#include <string>

#include "internal/cli/command/command.h"
#include "internal/cli/sync/records.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::playclient {
class Service;
}
namespace vantor::runctx {
class Filesystem;
}

namespace vantor::cli::sync {

// Effect kinds and the statuses of receipts and their entries.
inline constexpr std::string_view kListingUpdate = "listing.update";
inline constexpr std::string_view kImageUpload = "image.upload";
inline constexpr std::string_view kReceiptIncomplete = "incomplete";
inline constexpr std::string_view kReceiptComplete = "complete";
inline constexpr std::string_view kReceiptDryRun = "dry-run";
inline constexpr std::string_view kEffectPending = "pending";
inline constexpr std::string_view kEffectApplied = "applied";
inline constexpr std::string_view kEffectReconciled = "reconciled";
inline constexpr std::string_view kEffectConflict = "conflict";
inline constexpr std::string_view kEffectPlanned = "planned";

// Reads the plan file and checks, in this order, its version, provider and API, that it
// names a package, an edit and a source directory, its plan hash and every effect id.
errs::Result<syncPlan> readAndValidateSyncPlan(runctx::Filesystem& fs, const std::string& path);

// The receipt at path when it belongs to the plan (a new all-"pending" one when the file or
// its directory is missing); one of another plan, or whose entries do not line up with the
// plan's effects, is refused and left as it is. The refusal of another plan's receipt names a
// way on: for the receipt beside the plan file (beside_plan), making the plan again, which
// keeps that receipt aside; for one given elsewhere, moving it aside.
errs::Result<syncReceipt> loadOrCreateReceipt(runctx::Filesystem& fs, const std::string& path, const syncPlan& plan,
                                              bool beside_plan = true);

// Replaces the plan beside the receipt at receipt_path (write_plan writes it) and keeps that
// plan's receipt: a receipt of another plan is renamed beside it, after the new plan is
// written, to "<receipt name without .json>.<its plan hash>.json" (".2", ".3"... before
// ".json" when that name is taken), so that an apply of the new plan starts afresh while the
// earlier plan's record stays. Returns the receipt's new path, or "" when nothing was moved
// (no receipt, a receipt of the same plan, which an apply resumes, or one that names no plan,
// which an apply refuses). The receipt's lock is held throughout: while an apply holds it,
// nothing is written.
errs::Result<std::string> replacePlanKeepingReceipt(const std::string& receipt_path, const syncPlan& plan,
                                                    const std::function<errs::Error()>& write_plan);

// Replaces the receipt file atomically: mode 0600, missing directories 0700.
errs::Error writeReceipt(runctx::Filesystem& fs, const std::string& path, const syncReceipt& receipt);

// One effect against the plan's edit, under a time bound of its own; "applied" or
// "reconciled" (the store already held the target), or the failure.
errs::Result<std::string> applyListingEffect(const ctx::Context& c, const playclient::Service& svc,
                                             const syncPlan& plan, const syncEffect& effect);
errs::Result<std::string> applyImageEffect(const ctx::Context& c, const playclient::Service& svc, const syncPlan& plan,
                                           const syncEffect& effect);

// Applies the plan file with the receipt at receipt_path, or resumes it; returns the receipt.
// Under the dry-run mark it stops after the checks with a "dry-run" receipt whose entries are
// "planned": no lock, no file, no request.
errs::Result<syncReceipt> applySyncPlan(const ctx::Context& c, const std::string& plan_path,
                                        const std::string& receipt_path);

// Plans the metadata directory against the edit, keeps the plan and its receipt under the
// state directory by plan hash (plans/<hash>.json, receipts/<hash>.json) and applies it.
// Running it again with an unchanged tree and store finds and resumes the same receipt.
errs::Result<syncRunResult> RunTransaction(const ctx::Context& c, const std::string& package_name,
                                           const std::string& edit_id, const std::string& metadata_dir,
                                           const std::string& state_dir);

// The "sync apply" and "sync run" commands.
command::CommandPtr ApplyCommand();
command::CommandPtr RunCommand();

}  // namespace vantor::cli::sync
