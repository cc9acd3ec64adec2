// Table-driven checks of the catalogue families (include from *_test.cc only). Each case runs
// one command line in-process against the fake Play model and names the one request it must
// send, or the refusal it must end with before anything is sent:
//
//   class BasePlansTest : public leaf::CatalogueTest {};
//   TEST_F(BasePlansTest, Leaves) {
//     ExpectSent({{{"baseplans", "activate", "--package", "p", "--product-id", "gold", "--base-plan-id", "m"},
//                  "POST p/subscriptions/gold/basePlans/m:activate", "", "{}"}});
//     ExpectRefused({{{"baseplans", "activate", "--product-id", "gold"}, "--base-plan-id is required"}});
//   }
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::leaf {

// A command line and the one request it sends.
struct SentCase {
  std::vector<std::string> args;
  // The method and the path below kApps: "POST p/subscriptions/gold/basePlans/m:activate".
  std::string request;
  // The query as encoded, without alt and prettyPrint ("" when there is none).
  std::string query = "";
  // The body, compact ("" when there is none).
  std::string body = "";
  // What the command prints, without the final newline ("" when not checked).
  std::string out = "";
};

// A command line refused with stderr starting with "Error: " and err; nothing is sent. When
// early, the refusal comes before the service is built, so it also holds without credentials.
struct RefusedCase {
  std::vector<std::string> args;
  std::string err;
  bool early = true;
};

class CatalogueTest : public PlayCommandTest {
 protected:
  // The query of a request without the parameters every call carries.
  static std::string ownQuery(const std::string& raw) {
    std::string out;
    for (size_t start = 0; start <= raw.size();) {
      size_t amp = raw.find('&', start);
      if (amp == std::string::npos) amp = raw.size();
      const std::string pair = raw.substr(start, amp - start);
      if (!pair.empty() && pair != "alt=json" && pair != "prettyPrint=false") out += (out.empty() ? "" : "&") + pair;
      start = amp + 1;
    }
    return out;
  }

  void ExpectSent(const std::vector<SentCase>& cases) {
    for (const SentCase& tc : cases) {
      SCOPED_TRACE(tc.request);
      fake.ClearRequests();
      testsupport::RunResult r = Run(tc.args);
      EXPECT_EQ(r.code, 0) << r.err;
      auto reqs = APIRequests();
      ASSERT_EQ(reqs.size(), 1u);
      const size_t blank = tc.request.find(' ');
      EXPECT_EQ(reqs[0].Method + " " + reqs[0].Path,
                tc.request.substr(0, blank + 1) + kApps + tc.request.substr(blank + 1));
      EXPECT_EQ(ownQuery(reqs[0].RawQuery), tc.query);
      EXPECT_EQ(textx::TrimSpace(reqs[0].Body), tc.body);
      if (!tc.out.empty()) {
        EXPECT_EQ(r.out, tc.out + "\n");
      }
    }
  }

  void ExpectRefused(const std::vector<RefusedCase>& cases) {
    fake.ClearRequests();
    for (const RefusedCase& tc : cases) {
      SCOPED_TRACE(tc.err);
      if (tc.early) runner.UnsetEnv("VANTOR_OAUTH_TOKEN_PATH");
      testsupport::RunResult r = Run(tc.args);
      runner.SetEnv("VANTOR_OAUTH_TOKEN_PATH", env.Path("token.json"));
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_TRUE(textx::HasPrefix(r.err, "Error: " + tc.err)) << r.err;
      EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fake.Requests().empty());
  }

  // Each command line under the global dry-run switch: exit 0, the given output, the dry-run
  // notice, and nothing sent.
  void ExpectDryRun(const std::vector<std::pair<std::vector<std::string>, std::string>>& cases) {
    fake.ClearRequests();
    for (const auto& [args, out] : cases) {
      std::vector<std::string> dry = {"--dry-run"};
      dry.insert(dry.end(), args.begin(), args.end());
      testsupport::RunResult r = Run(dry);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, out + "\n");
      EXPECT_NE(r.err.find("[DRY RUN] No changes were made."), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fake.Requests().empty());
  }

  testsupport::FakePlay play{fake};
};

}  // namespace vantor::cli::leaf
