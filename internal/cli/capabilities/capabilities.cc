#include "internal/cli/capabilities/capabilities.h"

#include <mutex>
#include <vector>

#include "internal/capability/capability.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/output/output.h"
#include "internal/textx/format.h"

namespace vantor::cli::capabilities {
namespace {

void registerTable() {
  static std::once_flag once;
  std::call_once(once, [] {
    output::RegisterType<std::vector<capability::Capability>>(
        {"ID", "STATUS", "PROVIDER", "COMMAND", "INTENT"}, [](const std::vector<capability::Capability>& list) {
          output::Rows rows;
          rows.reserve(list.size());
          for (const auto& c : list) rows.push_back({c.ID, c.Status, c.Provider, c.Command, c.Intent});
          return rows;
        });
  });
}

}  // namespace

command::CommandPtr CapabilitiesCommand(std::function<bool(std::string_view command)> has_command) {
  registerTable();
  auto c = shared::NewLeafCommand("capabilities", "capabilities", "vantor capabilities [flags]",
                                  "",  // short help: the catalog entry's summary
                                  "Show which workflows use documented Google APIs and which require a\n"
                                  "manual Play Console handoff. This command is a static, offline inventory: it\n"
                                  "does not authenticate, contact Google, or change any account.\n"
                                  "\n"
                                  "Examples:\n"
                                  "  vantor capabilities\n"
                                  "  vantor capabilities --status manual\n"
                                  "  vantor capabilities --provider android-publisher-api --output table");
  std::string* status = c->FlagSet->String("status", "", "Filter by status: official, manual, unsupported");
  std::string* provider = c->FlagSet->String("provider", "", "Filter by provider");
  std::string* query = c->FlagSet->String("query", "", "Filter by ID, intent, command, provider, or notes");
  shared::OutputFlags out =
      shared::BindOutputFlags(*c->FlagSet, "json", "Output format: json (default), table, markdown");
  c->Exec = [=, has_command = std::move(has_command)](const ctx::Context& cx,
                                                      const std::vector<std::string>& args) -> errs::Error {
    if (!args.empty()) return errs::Errorf("unexpected arguments: %s", textx::FormatList(args));
    if (auto err = shared::ValidateOutputFlags(out.Format(), out.IsPretty(), {})) return err;
    auto list = capability::List(*status, *provider, *query, has_command);
    if (!list.ok()) return list.error();
    return shared::PrintOutputContext(cx, *list, out.Format(), out.IsPretty());
  };
  return c;
}

}  // namespace vantor::cli::capabilities
