#include "internal/cli/command/command.h"

#include "internal/textx/format.h"

namespace vantor::cli::command {

void Command::PrintUsage() {
  // The usage goes with a help request or parse failure that is returned either way.
  (void)FlagSet->Output()->Write(UsageText() + "\n");
}

errs::Error Command::Parse(const std::vector<std::string>& args) {
  if (selected_) return {};
  if (!FlagSet) FlagSet = std::make_shared<flag::FlagSet>(Name, flag::ErrorHandling::kContinueOnError);
  FlagSet->Usage = [this] { PrintUsage(); };
  if (auto err = FlagSet->Parse(args)) return err;
  args_ = FlagSet->Args();
  if (!args_.empty()) {
    for (auto& sub : Subcommands) {
      if (textx::EqualFold(args_[0], sub->Name)) {
        selected_ = sub.get();
        return sub->Parse(std::vector<std::string>(args_.begin() + 1, args_.end()));
      }
    }
  }
  selected_ = this;
  return {};
}

errs::Error Command::Run(const ctx::Context& c) {
  if (!selected_) return errs::New("command tree is unparsed, can't run");
  if (selected_ != this) return selected_->Run(c);
  errs::Error err = Exec ? Exec(c, args_) : flag::ErrHelp();
  if (err && errs::Is(err, flag::ErrHelp())) PrintUsage();
  return err;
}

errs::Error Command::ParseAndRun(const ctx::Context& c, const std::vector<std::string>& args) {
  if (auto err = Parse(args)) return err;
  return Run(c);
}

bool IsHidden(const Command& c) { return textx::HasPrefix(c.ShortHelp, "DEPRECATED:"); }

void WalkPostOrder(const CommandPtr& root, const std::function<void(Command&)>& fn) {
  if (!root) return;
  for (auto& sub : root->Subcommands) WalkPostOrder(sub, fn);
  fn(*root);
}

}  // namespace vantor::cli::command
