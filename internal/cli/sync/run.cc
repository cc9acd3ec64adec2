// The run transaction and the commands that apply plans: "sync apply" and "sync run".
#include <string>
#include <utility>
#include <vector>

#include "internal/cli/leaf/leaf.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/sync/apply.h"
#include "internal/cli/sync/plan.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"

namespace vantor::cli::sync {

namespace {

constexpr const char* kApplyLongHelp =
    "Apply or safely resume a synchronization plan.\n"
    "\n"
    "Carries out the plan's changes against its edit one by one and records after each one\n"
    "what happened in a receipt file. Every change first checks that the store still holds\n"
    "the state it was planned against, so nothing changed after planning is overwritten. An\n"
    "interrupted or failed apply is resumed by running the same command again: changes\n"
    "already made are skipped. A plan that was edited, whose local files changed or whose\n"
    "edit has expired is refused before anything is sent; create a new plan. The edit is not\n"
    "committed.\n"
    "\n"
    "Example:\n"
    "  vantor sync apply --plan-file sync-plan.json";

constexpr const char* kRunLongHelp =
    "Plan, apply, and persist a resumable receipt in one command.\n"
    "\n"
    "Plans the metadata directory against the edit and applies the plan at once. Plan and\n"
    "receipt are kept under the state directory, named by the plan's hash, so that running\n"
    "the command again after an interruption resumes the same receipt as long as the local\n"
    "files and the store are unchanged. The edit is not committed.\n"
    "\n"
    "Example:\n"
    "  vantor sync run --package com.example --edit EDIT_ID --dir ./metadata";

// Writes the plan into the state directory as plans/<hash>.json. A file of that name can
// only hold the same plan, so it is replaced.
errs::Error keepPlan(const std::string& state_dir, const syncPlan& plan) {
  auto root = rootfs::OpenOrCreate(state_dir, 0700);
  if (!root.ok()) return errs::Errorf("open sync state directory: %w", root.error());
  if (auto err = root->AtomicWrite("plans/" + plan.PlanHash + ".json", encodePlanFile(plan), 0600)) {
    (void)root->Close();  // the write's failure is the one to report
    return errs::Errorf("write sync plan: %w", err);
  }
  if (auto err = root->Close()) return errs::Errorf("close sync state directory: %w", err);
  return {};
}

}  // namespace

errs::Result<syncRunResult> RunTransaction(const ctx::Context& c, const std::string& package_name,
                                           const std::string& edit_id, const std::string& metadata_dir,
                                           const std::string& state_dir) {
  for (const std::string* value : {&package_name, &edit_id, &metadata_dir, &state_dir}) {
    if (textx::TrimSpace(*value).empty()) {
      return errs::New("package, edit, metadata directory, and state directory are required");
    }
  }
  auto plan = createSyncPlan(c, package_name, edit_id, metadata_dir);
  if (!plan.ok()) return plan.error();
  // Kept under --dry-run too: planning only reads the store.
  if (auto err = keepPlan(state_dir, *plan)) return err;
  syncRunResult result;
  result.PlanFile = pathx::Join({state_dir, "plans", plan->PlanHash + ".json"});
  result.ReceiptFile = pathx::Join({state_dir, "receipts", plan->PlanHash + ".json"});
  auto receipt = applySyncPlan(c, result.PlanFile, result.ReceiptFile);
  if (!receipt.ok()) return receipt.error();
  result.Receipt = std::move(receipt).value();
  return result;
}

command::CommandPtr ApplyCommand() {
  auto cmd =
      shared::NewLeafCommand("apply", "sync apply", "vantor sync apply --plan-file <path> [--receipt-file <path>]",
                             "Apply or safely resume a synchronization plan.", kApplyLongHelp);
  std::string* plan_file = cmd->FlagSet->String("plan-file", "", "Path to a synchronization plan JSON");
  std::string* receipt_file =
      cmd->FlagSet->String("receipt-file", "", "Path for the execution receipt (defaults beside the plan)");
  shared::OutputFlags out = shared::BindOutputFlags(*cmd->FlagSet, "json", kOutputUsage);
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>&) -> errs::Error {
    if (auto err = leaf::CheckOutput(out)) return err;
    if (auto err = leaf::CheckRequired({leaf::Text("plan-file", plan_file)})) return err;
    std::string receipt_path = textx::TrimSpace(*receipt_file);
    if (receipt_path.empty()) receipt_path = *plan_file + ".receipt.json";
    auto receipt = applySyncPlan(c, *plan_file, receipt_path);
    if (!receipt.ok()) return receipt.error();
    return shared::PrintOutputContext(c, *receipt, out.Format(), out.IsPretty());
  };
  return cmd;
}

command::CommandPtr RunCommand() {
  auto [cmd, l] =
      leaf::NewLeaf({.Path = "sync run",
                     .ShortUsage = "vantor sync run --package <name> --edit <id> --dir <path> [--state-dir <path>]",
                     .ShortHelp = "Plan, apply, and persist a resumable receipt in one command.",
                     .LongHelp = kRunLongHelp,
                     .OutputUsage = kOutputUsage});
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  std::string* dir = l.Flags->String("dir", "./metadata", "Fastlane-compatible metadata directory");
  std::string* state_dir = l.Flags->String("state-dir", ".vantor/sync", "Directory for plans and receipts");
  return leaf::Handle(cmd, l, [l = l, edit, dir, state_dir](const ctx::Context& c) -> errs::Error {
    // The package comes from the flag alone, as for "sync plan".
    if (auto err = leaf::CheckRequired({leaf::Text("package", l.Package), leaf::Text("edit", edit),
                                        leaf::Text("dir", dir), leaf::Text("state-dir", state_dir)})) {
      return err;
    }
    auto result = RunTransaction(c, *l.Package, *edit, *dir, *state_dir);
    if (!result.ok()) return result.error();
    return shared::PrintOutputContext(c, *result, l.Output.Format(), l.Output.IsPretty());
  });
}

}  // namespace vantor::cli::sync
