#include "internal/cli/command/command.h"

#include <gtest/gtest.h>

#include "internal/iox/writer.h"

namespace vantor::cli::command {
namespace {

CommandPtr newCommand(const std::string& name, std::vector<CommandPtr> subs = {}) {
  auto c = std::make_shared<Command>();
  c->Name = name;
  c->FlagSet = std::make_shared<flag::FlagSet>(name);
  c->Subcommands = std::move(subs);
  c->Usage = [](const Command& self) { return "usage of " + self.Name; };
  return c;
}

TEST(Command, HiddenByTheDeprecatedMark) {
  const std::pair<const char*, bool> cases[] = {
      {"DEPRECATED: use list", true},
      {"DEPRECATED:", true},
      {"Deprecated: still shown", false},
      {" DEPRECATED: a leading blank shows", false},
      {"DEPRECATED use list", false},
      {"List things. DEPRECATED: no", false},
      {"", false},
  };
  for (const auto& [help, hidden] : cases) {
    Command c;
    c.ShortHelp = help;
    EXPECT_EQ(IsHidden(c), hidden) << help;
  }
}

TEST(Command, ParseWalksLevelsWithoutRegardToCase) {
  auto leaf = newCommand("list");
  std::string* package = leaf->FlagSet->String("package", "", "Package");
  std::vector<std::string> seen;
  leaf->Exec = [&seen](const ctx::Context&, const std::vector<std::string>& args) {
    seen = args;
    return errs::Error();
  };
  auto root = newCommand("vantor", {newCommand("tracks", {newCommand("get"), leaf})});
  bool* verbose = root->FlagSet->Bool("verbose", false, "Verbose");

  ASSERT_FALSE(root->Parse({"--verbose", "TRACKS", "List", "--package", "p", "extra", "--x"}));
  EXPECT_EQ(root->Selected()->Name, "tracks");
  EXPECT_TRUE(*verbose);
  EXPECT_EQ(*package, "p");
  ASSERT_FALSE(root->Run(ctx::Context()));
  EXPECT_EQ(seen, (std::vector<std::string>{"extra", "--x"}));
}

TEST(Command, HelpRequestPrintsTheSelectedCommandsUsage) {
  auto out = std::make_shared<iox::StringWriter>();
  auto leaf = newCommand("list");
  leaf->Exec = [](const ctx::Context&, const std::vector<std::string>&) {
    return errs::Errorf("bad input: %w", flag::ErrHelp());
  };
  auto root = newCommand("vantor", {leaf});
  root->FlagSet->SetOutput(out);
  leaf->FlagSet->SetOutput(out);

  errs::Error err = root->ParseAndRun(ctx::Context(), {"list"});
  EXPECT_TRUE(errs::Is(err, flag::ErrHelp()));
  EXPECT_EQ(out->str(), "usage of list\n");

  // A command without a handler asks for help as well.
  out->clear();
  auto bare = newCommand("bare");
  bare->FlagSet->SetOutput(out);
  EXPECT_TRUE(errs::Is(bare->ParseAndRun(ctx::Context(), {}), flag::ErrHelp()));
  EXPECT_EQ(out->str(), "usage of bare\n");
}

TEST(Command, RunBeforeParseFails) {
  EXPECT_EQ(newCommand("x")->Run(ctx::Context()).Message(), "command tree is unparsed, can't run");
}

}  // namespace
}  // namespace vantor::cli::command
