#include "internal/cli/shared/group.h"

#include "internal/cli/shared/usage.h"

namespace vantor::cli::shared {

command::CommandPtr NewGroup(const std::string& name, const std::string& short_usage, const std::string& short_help,
                             const std::string& long_help, std::vector<command::CommandPtr> subcommands) {
  auto c = std::make_shared<command::Command>();
  c->Name = name;
  c->ShortUsage = short_usage;
  c->ShortHelp = short_help;
  c->LongHelp = long_help;
  c->FlagSet = std::make_shared<flag::FlagSet>(name);
  c->Subcommands = std::move(subcommands);
  c->Usage = DefaultUsageFunc;
  c->Exec = [](const ctx::Context&, const std::vector<std::string>&) { return flag::ErrHelp(); };
  return c;
}

}  // namespace vantor::cli::shared
