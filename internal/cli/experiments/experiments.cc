#include "internal/cli/experiments/experiments.h"

#include <mutex>
#include <utility>

#include "internal/apischema/index.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/cli/sync/apply.h"
#include "internal/errkind/errors.h"
#include "internal/output/output.h"
#include "internal/textx/format.h"

namespace vantor::cli::experiments {

namespace {

constexpr const char* kOutputUsage = "Output format: json, table, markdown";

constexpr const char* kGroupLongHelp =
    "Inspect experiment API support and apply a manually selected winner.\n"
    "\n"
    "Store-listing experiments are run and evaluated in the Play Console: no official API\n"
    "creates them, reads their results or ends them, so their lifecycle and results stay\n"
    "manual. Applying a winner that a person selected uses only the Android Publisher\n"
    "edits.listings and edits.images resources.";

constexpr const char* kSupportLongHelp =
    "Report official API support for store-listing experiments.\n"
    "\n"
    "Reads only the reviewed Google discovery index embedded in vantor: it never\n"
    "authenticates and never contacts Google.";

constexpr const char* kApplyWinnerLongHelp =
    "Apply a manually selected winner through official listing/image APIs.\n"
    "\n"
    "A person must first review the experiment's results and select the winner in the Play\n"
    "Console: this command cannot read or infer experiment results. Put the winner's texts\n"
    "and images into a metadata directory and name the winner twice, with --winner and\n"
    "--confirm-winner. The command then runs the resumable sync transaction: a\n"
    "content-addressed plan, remote preconditions checked before every change, and an\n"
    "atomic receipt from which an interrupted run resumes. The edit is not committed.\n"
    "\n"
    "Example:\n"
    "  vantor experiments apply-winner --package com.example --edit EDIT_ID \\\n"
    "    --winner B --confirm-winner B --dir ./winner-metadata";

std::string yesNo(bool b) { return b ? "true" : "false"; }

void registerTable() {
  static std::once_flag once;
  std::call_once(once, [] {
    output::RegisterType<supportResult>({"Capability", "Support"}, [](const supportResult& r) {
      return output::Rows{
          {"Official lifecycle API", yesNo(r.OfficialLifecycleAPI)},
          {"Official results API", yesNo(r.OfficialResultsAPI)},
          {"Apply selected winner", yesNo(r.OfficialApplyWinnerAPI)},
          {"Apply resources", textx::Join(r.ApplyWinnerResources, ", ")},
          {"Discovery revision", r.DiscoveryRevision},
          {"Manual Console required", yesNo(r.ManualConsoleRequired)},
          {"Private interfaces used", yesNo(r.PrivateInterfacesUsed)},
          {"Apply command", r.RecommendedApplyCommand},
      };
    });
  });
}

}  // namespace

jsonx::Value ToJSON(const supportResult& r) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("officialLifecycleApi", r.OfficialLifecycleAPI)
      .AppendMember("officialResultsApi", r.OfficialResultsAPI)
      .AppendMember("officialApplyWinnerApi", r.OfficialApplyWinnerAPI)
      .AppendMember("applyWinnerResources", jsonx::ArrayOf(r.ApplyWinnerResources))
      .AppendMember("discoveryMethodsFound", jsonx::ArrayOf(r.DiscoveryMethodsFound));
  if (!r.DiscoveryRevision.empty()) v.AppendMember("discoveryRevision", r.DiscoveryRevision);
  return v.AppendMember("manualConsoleRequired", r.ManualConsoleRequired)
      .AppendMember("privateInterfacesUsed", r.PrivateInterfacesUsed)
      .AppendMember("recommendedApplyCommand", r.RecommendedApplyCommand);
}

jsonx::Value ToJSON(const applyWinnerResult& r) {
  return jsonx::Value::EmptyObject()
      .AppendMember("provider", r.Provider)
      .AppendMember("selectionSource", r.SelectionSource)
      .AppendMember("winner", r.Winner)
      .AppendMember("lifecycle", r.Lifecycle)
      .AppendMember("sync", ToJSON(r.Sync));
}

errs::Result<supportResult> currentSupport() {
  auto index = apischema::Load();
  if (!index.ok()) return index.error();
  auto found = (*index)->FindEndpoints({.API = "androidpublisher", .Method = "", .Query = "experiment"});
  if (!found.ok()) return found.error();
  supportResult r;
  for (const apischema::Endpoint& e : *found) r.DiscoveryMethodsFound.push_back(e.ID);
  for (const apischema::API& api : (*index)->APIs) {
    if (api.Name == "androidpublisher") {
      r.DiscoveryRevision = api.Revision;
      break;
    }
  }
  r.OfficialApplyWinnerAPI = true;
  r.ApplyWinnerResources = {"edits.listings", "edits.images"};
  r.ManualConsoleRequired = true;
  r.RecommendedApplyCommand =
      "vantor experiments apply-winner --package <name> --edit <id> --winner <name> --confirm-winner <name> --dir "
      "<metadata>";
  return r;
}

command::CommandPtr SupportCommand() {
  registerTable();
  auto cmd = shared::NewLeafCommand("support", "experiments support", "vantor experiments support",
                                    "Report official API support for store-listing experiments.", kSupportLongHelp);
  shared::OutputFlags out = shared::BindOutputFlags(*cmd->FlagSet, "json", kOutputUsage);
  cmd->Exec = [out](const ctx::Context& c, const std::vector<std::string>& args) -> errs::Error {
    if (auto err = shared::RejectArguments(args)) return err;
    if (auto err = shared::ValidateOutputFlags(out.Format(), out.IsPretty(), {})) return err;
    auto support = currentSupport();
    if (!support.ok()) return support.error();
    return shared::PrintOutputContext(c, *support, out.Format(), out.IsPretty());
  };
  return cmd;
}

command::CommandPtr ApplyWinnerCommand() {
  auto cmd = shared::NewLeafCommand(
      "apply-winner", "experiments apply-winner",
      "vantor experiments apply-winner --package <name> --edit <id> --winner <name> --confirm-winner <name> --dir "
      "<path>",
      "Apply a manually selected winner through official listing/image APIs.", kApplyWinnerLongHelp);
  flag::FlagSet& fs = *cmd->FlagSet;
  std::string* package_name = fs.String("package", "", "Package name (applicationId)");
  std::string* edit = fs.String("edit", "", "Existing Android Publisher edit ID");
  std::string* winner = fs.String("winner", "", "Human-selected experiment winner name");
  std::string* confirm = fs.String("confirm-winner", "", "Repeat the exact winner name to authorize application");
  std::string* dir = fs.String("dir", "", "Winner metadata/images directory");
  std::string* state_dir =
      fs.String("state-dir", ".vantor/experiments", "Directory for official sync plans and receipts");
  shared::OutputFlags out = shared::BindOutputFlags(fs, "json", kOutputUsage);
  cmd->Exec = [=](const ctx::Context& c, const std::vector<std::string>& args) -> errs::Error {
    if (auto err = shared::RejectArguments(args)) return err;
    if (auto err = shared::ValidateOutputFlags(out.Format(), out.IsPretty(), {})) return err;
    const std::pair<const char*, const std::string*> required[] = {
        {"package", package_name}, {"edit", edit}, {"winner", winner}, {"confirm-winner", confirm}, {"dir", dir}};
    for (const auto& [name, value] : required) {
      if (textx::TrimSpace(*value).empty()) return errkind::UsageErrorf("--%s is required", name);
    }
    const std::string chosen = textx::TrimSpace(*winner);
    if (textx::TrimSpace(*confirm) != chosen) {
      return errs::Errorf("--confirm-winner must exactly match --winner %q", chosen);
    }
    auto run = sync::RunTransaction(c, textx::TrimSpace(*package_name), textx::TrimSpace(*edit), textx::TrimSpace(*dir),
                                    textx::TrimSpace(*state_dir));
    if (!run.ok()) return run.error();
    applyWinnerResult result{.Provider = "official-api",
                             .SelectionSource = "manual",
                             .Winner = chosen,
                             .Lifecycle = "manual-play-console",
                             .Sync = std::move(run).value()};
    return shared::PrintOutputContext(c, result, out.Format(), out.IsPretty());
  };
  return cmd;
}

command::CommandPtr ExperimentsCommand() {
  return shared::NewGroup({.Name = "experiments",
                           .ShortUsage = "vantor experiments <support|apply-winner> [flags]",
                           .LongHelp = kGroupLongHelp,
                           .Subcommands = {SupportCommand(), ApplyWinnerCommand()}});
}

}  // namespace vantor::cli::experiments
