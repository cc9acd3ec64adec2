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

command::CommandPtr NewLeaf(const std::string& path, const std::string& usage_tail, const std::string& short_help) {
  const size_t last = path.rfind(' ');
  return NewLeafCommand(last == std::string::npos ? path : path.substr(last + 1), path, "vantor " + path + usage_tail,
                        short_help);
}

}  // namespace vantor::cli::shared
