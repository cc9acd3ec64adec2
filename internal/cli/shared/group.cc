#include "internal/cli/shared/group.h"

#include "internal/cli/shared/usage.h"
#include "internal/runctx/context.h"

namespace vantor::cli::shared {

command::CommandPtr NewGroup(Group group) {
  auto c = std::make_shared<command::Command>();
  c->Name = std::move(group.Name);
  c->ShortUsage = std::move(group.ShortUsage);
  c->ShortHelp = std::move(group.ShortHelp);
  c->LongHelp = std::move(group.LongHelp);
  c->FlagSet = std::make_shared<flag::FlagSet>(c->Name);
  c->Subcommands = std::move(group.Subcommands);
  c->Usage = DefaultUsageFunc;
  // The handler runs only when no subcommand matched, so any word left is a stray one.
  c->Exec = [stray = group.OnStrayWord](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (!args.empty() && stray != StrayWord::kSilent) {
      std::string line = "Unknown subcommand: " + args[0] + (stray == StrayWord::kReport ? "\n" : "\n\n");
      if (auto err = runctx::Stderr(cx)->Write(line)) return err;
    }
    return flag::ErrHelp();
  };
  return c;
}

command::CommandPtr NewLeaf(const std::string& path, const std::string& usage_tail, const std::string& short_help) {
  auto c = std::make_shared<command::Command>();
  const size_t last = path.rfind(' ');
  c->Name = last == std::string::npos ? path : path.substr(last + 1);
  c->ShortUsage = "vantor " + path + usage_tail;
  c->ShortHelp = short_help;
  c->FlagSet = std::make_shared<flag::FlagSet>(path);
  c->Usage = DefaultUsageFunc;
  return c;
}

}  // namespace vantor::cli::shared
