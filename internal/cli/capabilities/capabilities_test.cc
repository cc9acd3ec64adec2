#include "internal/cli/capabilities/capabilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/jsonx/parse.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::capabilities {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::RunResult;

class CapabilitiesCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.Unset("VANTOR_DEFAULT_OUTPUT"); }

  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "capabilities");
    return runner_.Run(args);
  }

  static std::vector<std::string> ids(const RunResult& r) {
    auto v = jsonx::Parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out;
    std::vector<std::string> out;
    if (v.ok())
      for (const auto& row : v->items()) out.push_back(row.Get("id").string_value());
    return out;
  }

  testsupport::ScopedEnv env_;
  testsupport::CommandRunner runner_;
};

TEST_F(CapabilitiesCommandTest, FiltersPrintJSON) {
  RunResult manual = Run({"--status", "manual"});
  ASSERT_EQ(manual.code, 0) << manual.err;
  EXPECT_THAT(ids(manual), ElementsAre("app.create", "app.first_artifact_upload", "app.legal_consents",
                                       "app.standard_signing_enrollment", "app.store_listing_experiments"));

  RunResult none = Run({"--provider", "android"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");

  RunResult unsupported = Run({"--status", "unsupported"});
  ASSERT_EQ(unsupported.code, 0) << unsupported.err;
  EXPECT_THAT(ids(unsupported), ElementsAre("console.private_automation"));
  EXPECT_EQ(unsupported.out.find("\"command\""), std::string::npos) << unsupported.out;

  RunResult query = Run({"--query", "Play Console"});
  EXPECT_THAT(ids(query), ElementsAre("app.legal_consents", "console.private_automation"));
}

// The relay program lacks the checks command: the repository-scan row keeps its status and
// words without a command, and is searched as shown; the standalone program keeps it.
TEST_F(CapabilitiesCommandTest, ARowWhoseCommandIsAbsentLeavesItOut) {
  runner_.mode = testsupport::kRelay;
  RunResult relay = Run({"--query", "repository"});
  ASSERT_EQ(relay.code, 0) << relay.err;
  EXPECT_EQ(relay.out,
            R"([{"id":"app.checks_repo_scans","intent":"Generate and inspect Checks repository scans",)"
            R"("status":"official","provider":"checks-api","api_resource":"accounts.repos.scans, )"
            R"(accounts.repos.operations","stability":"stable","notes":"Generation requires @file input, local )"
            R"(source/secret checks, and an exact redacted upload-manifest hash."}])"
            "\n");
  EXPECT_EQ(Run({"--query", "vantor checks"}).out, "[]\n");
  // Every other row keeps its command.
  auto all = jsonx::Parse(Run({}).out);
  ASSERT_TRUE(all.ok());
  int with_command = 0;
  for (const auto& row : all->items()) with_command += row.Find("command") != nullptr;
  EXPECT_EQ(with_command, 14);

  runner_.mode = testsupport::kStandalone;
  EXPECT_THAT(Run({"--query", "vantor checks"}).out, HasSubstr(R"("command":"vantor checks repo-scans")"));
}

TEST_F(CapabilitiesCommandTest, PlainErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--status", "Manual"}, "Error: invalid status \"Manual\": expected official, manual, or unsupported\n"},
      {{"extra"}, "Error: unexpected arguments: [extra]\n"},
      {{"--status", "manual", "a", "b"}, "Error: unexpected arguments: [a b]\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CapabilitiesCommandTest, TableAndOutputCheck) {
  RunResult table = Run({"--status", "unsupported", "--output", "table"});
  ASSERT_EQ(table.code, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("│ ID                         │ STATUS      │ PROVIDER │ COMMAND │ INTENT"));
  // The row without a command has an empty cell.
  EXPECT_THAT(table.out, HasSubstr("│ console.private_automation │ unsupported │ none     │         │ Drive"));

  runner_.SetEnv("VANTOR_DEFAULT_OUTPUT", "markdown");
  RunResult markdown = Run({"--query", "reviews"});
  ASSERT_EQ(markdown.code, 0) << markdown.err;
  EXPECT_EQ(markdown.out,
            "| ID | STATUS | PROVIDER | COMMAND | INTENT |\n| --- | --- | --- | --- | --- |\n"
            "| app.reviews | official | android-publisher-api | vantor reviews | Read and reply to reviews |\n");

  // The output check runs before the stray-argument check.
  RunResult pretty = Run({"--pretty", "--output", "table", "extra"});
  EXPECT_EQ(pretty.code, 1);
  EXPECT_EQ(pretty.err, "Error: --pretty is only valid with JSON output\n");
}

}  // namespace
}  // namespace vantor::cli::capabilities
