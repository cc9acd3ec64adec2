#include "internal/cli/bootstrap/bootstrap.h"

#include <memory>
#include <mutex>

#include "internal/bootstrap/plan.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/flag/flag.h"
#include "internal/output/output.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::bootstrap {
namespace {

constexpr const char* kPlanLongHelp =
    "Validate local inputs and build a deterministic initial-app setup plan.\n"
    "\n"
    "This command does not authenticate, contact Google, open a browser, accept any\n"
    "agreement, upload an artifact, or change a Play Console account. Unsupported\n"
    "initial setup actions are emitted as explicit steps for you to complete manually.\n"
    "\n"
    "Examples:\n"
    "  vantor bootstrap plan --package dev.example.app --name \"Example App\" --aab ./app.aab\n"
    "  vantor bootstrap plan --package dev.example.app --name \"Example App\" --aab ./app.aab --output table";

// The plan's table and Markdown form: one row per step. Registered once, when the command
// tree that can print a plan is built.
void registerPlanTable() {
  static std::once_flag once;
  std::call_once(once, [] {
    output::RegisterType<vantor::bootstrap::Plan>(
        {"STEP", "MODE", "STATUS", "TITLE", "COMMAND/URL"}, [](const vantor::bootstrap::Plan& plan) {
          output::Rows rows;
          rows.reserve(plan.Steps.size());
          for (const vantor::bootstrap::Step& s : plan.Steps) {
            rows.push_back({s.ID, s.Mode, s.Status, s.Title, s.Command.empty() ? s.URL : s.Command});
          }
          return rows;
        });
  });
}

}  // namespace

command::CommandPtr PlanCommand() {
  registerPlanTable();
  auto c = std::make_shared<command::Command>();
  c->Name = "plan";
  c->ShortUsage = "vantor bootstrap plan --package <name> --name <app-name> --aab <path> [flags]";
  c->ShortHelp = "Build an offline manual-handoff plan for initial app setup.";
  c->LongHelp = kPlanLongHelp;
  c->FlagSet = std::make_shared<flag::FlagSet>("bootstrap plan");
  const std::string* package_flag = c->FlagSet->String("package", "", "Package name (applicationId)");
  const std::string* name_flag = shared::UserTextFlag(*c->FlagSet, "name", "", "App name shown in Play Console");
  const std::string* aab_flag = c->FlagSet->String("aab", "", "Path to the first Android App Bundle");
  shared::OutputFlags out =
      shared::BindOutputFlags(*c->FlagSet, "json", "Output format: json (default), table, markdown");
  c->Usage = shared::DefaultUsageFunc;
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (!args.empty()) return errs::Errorf("unexpected arguments: %s", textx::FormatList(args));
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    auto plan = vantor::bootstrap::BuildPlan(cx, *package_flag, *name_flag, *aab_flag);
    if (!plan.ok()) return plan.error();
    return shared::PrintOutputContext(cx, *plan, *out.Output, *out.Pretty);
  };
  return c;
}

command::CommandPtr BootstrapCommand() {
  return shared::NewGroup({.Name = "bootstrap",
                           .ShortUsage = "vantor bootstrap <subcommand> [flags]",
                           .Subcommands = {PlanCommand()},
                           .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::bootstrap
