#include "internal/cli/shared/group.h"

#include <gtest/gtest.h>

#include "internal/iox/writer.h"
#include "internal/runctx/context.h"

namespace vantor::cli::shared {
namespace {

class FailingWriter : public iox::Writer {
 public:
  errs::Error Write(std::string_view) override { return errs::New("write /dev/full: no space left on device"); }
};

struct Ran {
  errs::Error err;
  std::string stderr_text;
  bool leaf_ran = false;
};

Ran runGroup(StrayWord stray, const std::vector<std::string>& args, iox::WriterPtr err_writer = nullptr) {
  Ran r;
  auto leaf = std::make_shared<command::Command>();
  leaf->Name = "list";
  leaf->ShortHelp = "List widgets.";
  leaf->Exec = [&r](const ctx::Context&, const std::vector<std::string>&) {
    r.leaf_ran = true;
    return errs::Error();
  };
  auto group = NewGroup({.Name = "widgets",
                         .ShortUsage = "vantor widgets <subcommand> [flags]",
                         .ShortHelp = "Manage widgets.",
                         .Subcommands = {leaf},
                         .OnStrayWord = stray});
  auto captured = std::make_shared<iox::StringWriter>();
  if (!err_writer) err_writer = captured;
  group->FlagSet->SetOutput(err_writer);
  r.err = group->ParseAndRun(runctx::ContextWithIO(ctx::Context(), nullptr, err_writer), args);
  r.stderr_text = captured->str();
  return r;
}

TEST(Group, BareAndStrayWords) {
  const std::string usage =
      "USAGE\n  vantor widgets <subcommand> [flags]\n\nManage widgets.\n\nSUBCOMMANDS\n  list  List widgets.\n\n\n";
  struct Case {
    StrayWord stray;
    std::vector<std::string> args;
    std::string want_before_usage;
  } cases[] = {
      {StrayWord::kSilent, {}, ""},
      {StrayWord::kReport, {}, ""},
      {StrayWord::kReportAndBlankLine, {}, ""},
      {StrayWord::kSilent, {"bogus"}, ""},
      {StrayWord::kReport, {"bogus", "more"}, "Unknown subcommand: bogus\n"},
      {StrayWord::kReportAndBlankLine, {"bogus"}, "Unknown subcommand: bogus\n\n"},
      // After "--" a flag-like word is a stray word too.
      {StrayWord::kReport, {"--", "-x"}, "Unknown subcommand: -x\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.args));
    Ran r = runGroup(tc.stray, tc.args);
    EXPECT_TRUE(errs::Is(r.err, flag::ErrHelp()));
    EXPECT_EQ(r.stderr_text, tc.want_before_usage + usage);
    EXPECT_FALSE(r.leaf_ran);
  }
}

TEST(Group, SubcommandsMatchWithoutRegardToCase) {
  for (const char* word : {"list", "LIST", "List"}) {
    Ran r = runGroup(StrayWord::kReport, {word});
    EXPECT_FALSE(r.err) << word;
    EXPECT_TRUE(r.leaf_ran) << word;
    EXPECT_EQ(r.stderr_text, "") << word;
  }
}

TEST(Group, FailedWriteOfTheStrayLineIsReturned) {
  Ran r = runGroup(StrayWord::kReport, {"bogus"}, std::make_shared<FailingWriter>());
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "write /dev/full: no space left on device");
  // Without a line to write, the failing writer is never asked.
  EXPECT_TRUE(
      errs::Is(runGroup(StrayWord::kSilent, {"bogus"}, std::make_shared<FailingWriter>()).err, flag::ErrHelp()));
}

}  // namespace
}  // namespace vantor::cli::shared
