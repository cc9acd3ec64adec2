#include <cstdlib>

#include <gtest/gtest.h>

#include "internal/cli/runtime/runtime.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/root_flags.h"
#include "internal/cli/shared/usage.h"
#include "internal/corvane/mode.h"
#include "internal/errkind/errors.h"
#include "internal/runctx/context.h"
#include "internal/textx/tabwriter.h"
#include "testsupport/scoped.h"

namespace vantor::cli::shared {
namespace {

TEST(RootFlags, ReportPair) {
  flag::FlagSet fs("vantor");
  RootFlags rf = BindRootFlags(fs);
  struct Case {
    std::string report, file, want;
  } cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"junit", "", "Error: --report-file is required when --report is set"},
      {"", "out.xml", "Error: --report is required when --report-file is set"},
      {" JUNIT ", "out.xml", ""},
      {"Xml", "out.xml", "Error: unsupported report format \"xml\" (supported: junit)"},
  };
  for (const auto& tc : cases) {
    *rf.Report = tc.report;
    *rf.ReportFile = tc.file;
    errs::Error err = rf.ValidateReportFlags();
    EXPECT_EQ(err.Message(), tc.want);
    if (err) {
      EXPECT_TRUE(errs::Is(err, flag::ErrHelp()));
    }
  }
}

TEST(RootFlags, ApplyExportsTrimmedProfile) {
  vantor::corvane::SetModeOverride(2);
  flag::FlagSet fs("vantor");
  RootFlags rf = BindRootFlags(fs);
  ASSERT_NE(rf.Profile, nullptr);
  testsupport::ScopedEnv env;  // Apply exports VANTOR_PROFILE
  env.Set("VANTOR_PROFILE", "keep");
  *rf.Profile = "";
  rf.Apply();
  EXPECT_STREQ(std::getenv("VANTOR_PROFILE"), "keep");
  *rf.Profile = "  work ";
  rf.Apply();
  EXPECT_STREQ(std::getenv("VANTOR_PROFILE"), "work");
  env.Unset("VANTOR_PROFILE");
  vantor::corvane::SetModeOverride(1);
  flag::FlagSet relay("vantor");
  RootFlags rr = BindRootFlags(relay);
  EXPECT_EQ(rr.Profile, nullptr);
  EXPECT_NE(relay.Lookup("account"), nullptr);
  EXPECT_NE(relay.Lookup("project"), nullptr);
  vantor::corvane::SetModeOverride(0);
}

TEST(ContextServices, DefaultsAndReplacements) {
  ctx::Context bare;
  EXPECT_EQ(runctx::Stdout(bare)->Fd(), 1);
  EXPECT_EQ(runctx::Stderr(bare)->Fd(), 2);
  EXPECT_EQ(runctx::FilesystemFrom(bare), runctx::SystemFilesystem());
  EXPECT_FALSE(runctx::IsDryRun(bare));
  EXPECT_FALSE(runctx::IsDryRun(ctx::WithValue<runctx::dryRunKey>(bare, false)));

  auto out = std::make_shared<iox::StringWriter>();
  auto c = runctx::ContextWithIO(bare, out, nullptr);
  EXPECT_FALSE(runctx::Stderr(c)->Write("dropped"));
  EXPECT_FALSE(runctx::Stdout(c)->Write("kept"));
  EXPECT_EQ(out->str(), "kept");

  auto clock = std::make_shared<timex::FixedClock>(timex::Time::FromUnix(1700000000));
  EXPECT_EQ(runctx::Now(runctx::ContextWithClock(bare, clock)).Unix(), 1700000000);
}

TEST(Runtime, ApplyRootContext) {
  vantor::corvane::SetModeOverride(2);
  flag::FlagSet fs("vantor");
  auto rt = runtime::NewRoot(&fs);
  EXPECT_NE(rt->GetAuditSink(), nullptr);
  auto err_writer = std::make_shared<iox::StringWriter>();
  rt->stderr_writer = err_writer;
  auto first = rt->ApplyRootContext(ctx::Context());
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(runctx::Stdout(first.value())->Write("nowhere"));
  EXPECT_FALSE(runctx::Stderr(first.value())->Write("here"));
  EXPECT_EQ(err_writer->str(), "here");
  EXPECT_FALSE(runctx::IsDryRun(first.value()));

  ASSERT_FALSE(fs.Parse({"--dry-run", "--report", "junit"}));
  auto second = rt->ApplyRootContext(first.value());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().Message(), "Error: --report-file is required when --report is set");
  ASSERT_FALSE(fs.Set("report-file", "x.xml"));
  auto third = rt->ApplyRootContext(first.value());
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(runctx::IsDryRun(third.value()));
  EXPECT_EQ(runtime::Ensure(nullptr)->GetAuditSink(), runtime::ProductionAuditSink());
  vantor::corvane::SetModeOverride(0);
}

TEST(Usage, DefaultUsageFunc) {
  command::Command empty;
  EXPECT_EQ(DefaultUsageFunc(empty), "");

  auto leaf = std::make_shared<command::Command>();
  leaf->Name = "list";
  leaf->ShortHelp = "List tracks.";
  auto old = std::make_shared<command::Command>();
  old->Name = "old";
  old->ShortHelp = "DEPRECATED: use list";
  auto group = NewGroup({.Name = "tracks",
                         .ShortUsage = "vantor tracks <subcommand> [flags]",
                         .ShortHelp = "Manage tracks.",
                         .Subcommands = {leaf, old}});
  group->FlagSet->String("output", "json", "Output format: json, table, markdown");
  group->FlagSet->Bool("pretty", false, "Pretty-print JSON output");
  group->FlagSet->Int("limit", 0, "Max results");
  EXPECT_EQ(DefaultUsageFunc(*group),
            "USAGE\n  vantor tracks <subcommand> [flags]\n\nManage tracks.\n\n"
            "SUBCOMMANDS\n  list  List tracks.\n\n"
            "FLAGS\n  --limit   Max results\n  --output  Output format: json, table, markdown (default: json)\n"
            "  --pretty  Pretty-print JSON output\n\n");

  auto only_old = NewGroup({.Name = "g", .LongHelp = "Long help.", .Subcommands = {old}});
  EXPECT_EQ(DefaultUsageFunc(*only_old), "Long help.\n\nSUBCOMMANDS\n\n");
}

TEST(Usage, Suggestions) {
  std::vector<std::string> names = {"tracks", "edits", "testers"};
  EXPECT_EQ(LevenshteinDistance("trakcs", "tracks"), 2);
  EXPECT_EQ(LevenshteinDistance("", "abc"), 3);
  EXPECT_EQ(SuggestCommand("TRACKZ", names, 3), "tracks");
  EXPECT_EQ(SuggestCommand("xxxxxxxxx", names, 3), "");
  EXPECT_EQ(SuggestCommand("ab", {"ax", "ay"}, 3), "ax");
  EXPECT_EQ(FormatUnknownCommand("trakcs", names),
            "Unknown command \"trakcs\". Did you mean \"tracks\"?\n\nRun 'vantor --help' for a list of commands.");
  EXPECT_EQ(FormatUnknownCommand("zzzzzzzzzz", names),
            "Unknown command \"zzzzzzzzzz\".\n\nRun 'vantor --help' for a list of commands.");
}

TEST(OutputValidation, Check) {
  EXPECT_FALSE(ValidateOutputFlags(" JSON ", true, {}));
  EXPECT_EQ(ValidateOutputFlags("Yaml", false, {}).Message(), "unsupported output format: Yaml");
  EXPECT_EQ(ValidateOutputFlags("table", true, {}).Message(), "--pretty is only valid with JSON output");
  EXPECT_FALSE(ValidateOutputFlags("text", false, {"text"}));

  // The wrapper applies VANTOR_DEFAULT_OUTPUT and normalises the value.
  std::string seen;
  auto leaf = std::make_shared<command::Command>();
  leaf->Name = "list";
  leaf->FlagSet = std::make_shared<flag::FlagSet>("list");
  std::string* output = leaf->FlagSet->String("output", "json", "Output format: json, table, markdown");
  leaf->Exec = [&](const ctx::Context&, const std::vector<std::string>&) {
    seen = *output;
    return errs::Error();
  };
  auto root = NewGroup({.Name = "g", .Subcommands = {leaf}});
  WrapCommandOutputValidation(root);
  testsupport::ScopedEnv env;
  env.Set("VANTOR_DEFAULT_OUTPUT", "Table");
  EXPECT_FALSE(root->ParseAndRun(ctx::Context(), {"list"}));
  EXPECT_EQ(seen, "table");
}

TEST(TabWriter, AlignsColumnBlocks) {
  textx::TabWriter tw(2, 4, 2, ' ');
  tw.Write("  a\tone\n  bbbb\ttwo\nplain\n  c\tthree\n");
  EXPECT_EQ(tw.Flush(), "  a     one\n  bbbb  two\nplain\n  c  three\n");
  textx::TabWriter utf(2, 4, 2, ' ');
  utf.Write("é\tx\nab\ty\n");
  EXPECT_EQ(utf.Flush(), "é   x\nab  y\n");
}

}  // namespace
}  // namespace vantor::cli::shared
