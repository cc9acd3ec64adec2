#include "internal/capability/capability.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/jsonx/encode.h"

namespace vantor::capability {
namespace {

using ::testing::ElementsAreArray;

std::vector<std::string> ids(const std::vector<Capability>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.ID);
  return out;
}

TEST(List, WholeTableInIdOrder) {
  auto all = List("", "", "");
  ASSERT_TRUE(all.ok()) << all.error().Message();
  ASSERT_EQ(all->size(), 16u);
  EXPECT_EQ(all->front().ID, "app.checks_repo_scans");
  EXPECT_EQ(all->back().ID, "console.private_automation");
  for (size_t i = 0; i < all->size(); ++i) {
    EXPECT_EQ((*all)[i].Stability, "stable") << (*all)[i].ID;
    EXPECT_TRUE(validStatus((*all)[i].Status)) << (*all)[i].ID;
    if (i > 0) {
      EXPECT_LT((*all)[i - 1].ID, (*all)[i].ID);
    }
  }
  // Copies: changing one leaves the table alone.
  (*all)[0].ID = "changed";
  EXPECT_EQ(List("", "", "")->front().ID, "app.checks_repo_scans");
}

TEST(List, Filters) {
  struct Case {
    std::string status, provider, query;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"manual",
       "",
       "",
       {"app.create", "app.first_artifact_upload", "app.legal_consents", "app.standard_signing_enrollment",
        "app.store_listing_experiments"}},
      {"unsupported", "", "", {"console.private_automation"}},
      {"",
       " Android-Publisher-API ",
       "",
       {"app.enterprise_kms_signing", "app.release", "app.reviews", "app.store_listing", "app.third_party_store"}},
      // Whole-text equality, not a substring.
      {"", "android", "", {}},
      // Through its notes, for the second row.
      {"", "", "kms", {"app.enterprise_kms_signing", "app.standard_signing_enrollment"}},
      // Next actions are not searched; the provider "play-console" has a hyphen.
      {"", "", "  Play CONSOLE ", {"app.legal_consents", "console.private_automation"}},
      // The API resource is searched.
      {"", "", "deviceRecall.write", {"app.play_integrity"}},
      {"official", "play-developer-reporting-api", "metric", {"app.reporting_metric_sets", "app.vitals"}},
  };
  for (const auto& c : cases) {
    auto got = List(c.status, c.provider, c.query);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_THAT(ids(*got), ElementsAreArray(c.want)) << c.status << "|" << c.provider << "|" << c.query;
  }
}

TEST(List, StatusIsExact) {
  for (const std::string bad : {"Manual", " manual", "manual ", "MANUAL", "other"}) {
    auto got = List(bad, "", "");
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().Message(),
              "invalid status " + jsonx::Quote(bad) + ": expected official, manual, or unsupported");
  }
}

TEST(ToJSON, KeysInOrderOptionalOnesLeftOut) {
  auto unsupported = List("unsupported", "", "");
  ASSERT_TRUE(unsupported.ok());
  EXPECT_EQ(
      jsonx::Marshal(ToJSON(unsupported->at(0))),
      R"({"id":"console.private_automation","intent":"Drive private Play Console endpoints or authenticated UI flows",)"
      R"("status":"unsupported","provider":"none","stability":"stable","notes":"Intentionally excluded: vantor does not )"
      R"(use private RPCs, browser cookies, or automated legal acceptance.","next_action":"Use a documented API or )"
      R"(complete the task manually in Play Console."})");
  auto repo = List("", "checks-api", "");
  ASSERT_TRUE(repo.ok());
  EXPECT_EQ(jsonx::Marshal(ToJSON(repo->at(0))),
            R"({"id":"app.checks_repo_scans","intent":"Generate and inspect Checks repository scans",)"
            R"("command":"vantor checks repo-scans","status":"official","provider":"checks-api",)"
            R"("api_resource":"accounts.repos.scans, accounts.repos.operations","stability":"stable",)"
            R"("notes":"Generation requires @file input, local source/secret checks, and an exact redacted )"
            R"(upload-manifest hash."})");
}

}  // namespace
}  // namespace vantor::capability
