#include "internal/cli/shared/leaf_command.h"

#include <memory>
#include <utility>

#include "internal/cli/shared/usage.h"

namespace vantor::cli::shared {

command::CommandPtr NewLeafCommand(std::string name, std::string flag_set_name, std::string short_usage,
                                   std::string short_help, std::string long_help) {
  auto c = std::make_shared<command::Command>();
  c->Name = std::move(name);
  c->ShortUsage = std::move(short_usage);
  c->ShortHelp = std::move(short_help);
  c->LongHelp = std::move(long_help);
  c->FlagSet = std::make_shared<flag::FlagSet>(flag_set_name);
  c->Usage = DefaultUsageFunc;
  return c;
}

}  // namespace vantor::cli::shared
