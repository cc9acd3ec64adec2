#include "internal/cli/experiments/experiments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/apischema/index.h"
#include "internal/cli/sync/sync_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"

namespace vantor::cli::experiments {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RunResult;

std::string indexRevision() {
  auto index = apischema::Load();
  EXPECT_TRUE(index.ok());
  for (const auto& api : (*index)->APIs) {
    if (api.Name == "androidpublisher") return api.Revision;
  }
  return "";
}

class ExperimentsTest : public sync::synctest::SyncCommandTest {};

TEST_F(ExperimentsTest, SupportReportsTheIndexWithoutCredentials) {
  env.env.Unset("VANTOR_OAUTH_TOKEN_PATH");
  const std::string revision = indexRevision();
  ASSERT_EQ(revision.size(), 8u);
  RunResult r = Run({"experiments", "support"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"officialLifecycleApi":false,"officialResultsApi":false,"officialApplyWinnerApi":true,)"
                   R"("applyWinnerResources":["edits.listings","edits.images"],"discoveryMethodsFound":[],)"
                   R"("discoveryRevision":")" +
                       revision +
                       R"(","manualConsoleRequired":true,"privateInterfacesUsed":false,"recommendedApplyCommand":)"
                       R"("vantor experiments apply-winner --package \u003cname\u003e --edit \u003cid\u003e )"
                       R"(--winner \u003cname\u003e --confirm-winner \u003cname\u003e --dir \u003cmetadata\u003e"})"
                       "\n");

  RunResult table = Run({"experiments", "support", "--output", "table"});
  ASSERT_EQ(table.code, 0) << table.err;
  const std::vector<std::string> rows = {
      "Official lifecycle API  │ false",       "Official results API    │ false",
      "Apply selected winner   │ true",        "Apply resources         │ edits.listings, edits.images",
      "Discovery revision      │ " + revision, "Manual Console required │ true",
      "Private interfaces used │ false",       "Apply command           │ vantor experiments apply-winner"};
  size_t at = 0;
  for (const std::string& row : rows) {
    at = table.out.find(row, at);
    EXPECT_NE(at, std::string::npos) << row << " in\n" << table.out;
  }
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 12) << table.out;  // borders, header, 8 rows
  EXPECT_TRUE(APIRequests().empty());

  RunResult extra = Run({"experiments", "support", "extra"});
  EXPECT_EQ(extra.code, 2);
  EXPECT_THAT(extra.err, StartsWith("USAGE\n  vantor experiments support\n"));
  EXPECT_THAT(extra.err, EndsWith("Error: unexpected arguments: extra\n"));
  RunResult pretty = Run({"experiments", "support", "--output", "table", "--pretty"});
  EXPECT_EQ(pretty.code, 1);
  EXPECT_EQ(pretty.err, "Error: --pretty is only valid with JSON output\n");
}

TEST_F(ExperimentsTest, ApplyWinnerNeedsTheWinnerTwice) {
  Seed();
  const std::vector<std::string> all = {"--package", "com.example.app",  "--edit", "E1",    "--winner",
                                        "B",         "--confirm-winner", "B",      "--dir", "metadata"};
  // Each missing flag, the earlier ones given: a usage error naming it.
  for (size_t missing = 0; missing < all.size(); missing += 2) {
    std::vector<std::string> args = {"experiments", "apply-winner"};
    for (size_t i = 0; i < missing; ++i) args.push_back(all[i]);
    args.push_back(all[missing]);
    args.push_back(" ");
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2) << all[missing];
    EXPECT_THAT(r.err, StartsWith("USAGE\n  vantor experiments apply-winner "));
    EXPECT_THAT(r.err, EndsWith("Error: " + all[missing] + " is required\n"));
  }
  RunResult stray = Run({"experiments", "apply-winner", "word"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_THAT(stray.err, EndsWith("Error: unexpected arguments: word\n"));

  RunResult mismatch = Run({"experiments", "apply-winner", "--package", "p", "--edit", "E1", "--winner", "B",
                            "--confirm-winner", "b", "--dir", "metadata"});
  EXPECT_EQ(mismatch.code, 1);
  EXPECT_EQ(mismatch.err, "Error: --confirm-winner must exactly match --winner \"B\"\n");
  EXPECT_FALSE(std::filesystem::exists(work.Join(".vantor")));
  EXPECT_TRUE(APIRequests().empty());

  RunResult r = Run({"experiments", "apply-winner", "--package", " com.example.app ", "--edit", "E1", "--winner", " B ",
                     "--confirm-winner", "B", "--dir", "metadata"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto out = jsonx::Parse(r.out);
  ASSERT_TRUE(out.ok()) << r.out;
  EXPECT_THAT(r.out, StartsWith(R"({"provider":"official-api","selectionSource":"manual","winner":"B",)"
                                R"("lifecycle":"manual-play-console","sync":{"planFile":".vantor/experiments/plans/)"));
  const jsonx::Value& run = out->Get("sync");
  EXPECT_EQ(run.Get("receipt").Get("status").string_value(), "complete");
  EXPECT_EQ(run.Get("receipt").Get("package").string_value(), "com.example.app");
  EXPECT_TRUE(std::filesystem::exists(work.Join(run.Get("planFile").string_value())));
  EXPECT_THAT(run.Get("receiptFile").string_value(), StartsWith(".vantor/experiments/receipts/"));
  EXPECT_TRUE(std::filesystem::exists(work.Join(run.Get("receiptFile").string_value())));
  EXPECT_EQ(sync::synctest::permOf(work.Join(".vantor/experiments")), 0700u);
}

}  // namespace
}  // namespace vantor::cli::experiments
