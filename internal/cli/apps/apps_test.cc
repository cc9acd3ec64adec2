#include "internal/cli/apps/apps.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/playclient/client_fixtures_test.h"
#include "internal/urlx/url.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_backend.h"

namespace vantor::cli::apps {
namespace {

using playclient::clienttest::ClientEnv;
using testsupport::FakeBackend;
using testsupport::RunResult;

std::string app(const std::string& id) {
  return R"({"packageName":"com.example.)" + id + R"(","name":"apps/com.example.)" + id + R"(","displayName":")" + id +
         R"("})";
}

// Relay mode against the fake Corvane backend, which answers apps.search from a table of
// pages keyed by the page token.
class AppsListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.UseBackend(backend);
    backend.OnRelay([this](const FakeBackend::Request& r) {
      auto it = pages.find(urlx::ParseQuery(r.query).Get("pageToken"));
      if (it == pages.end()) return FakeBackend::GoogleError(404, "Requested entity was not found.", "NOT_FOUND");
      return FakeBackend::Answer{200, it->second};
    });
    runner_.mode = testsupport::kRelay;
  }

  RunResult Run(const std::vector<std::string>& args) { return runner_.Run(args); }

  ClientEnv env;
  FakeBackend backend;
  std::map<std::string, std::string> pages;
  testsupport::CommandRunner runner_;
};

TEST_F(AppsListTest, PaginateMergesThePages) {
  pages[""] = R"({"apps":[)" + app("one") + "," + app("two") + R"(],"nextPageToken":"t2"})";
  pages["t2"] = R"({"apps":[)" + app("three") + "]}";
  RunResult r = Run({"apps", "list", "--paginate", "--page-size", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"([{"displayName":"one","name":"apps/com.example.one","packageName":"com.example.one"},)"
                   R"({"displayName":"two","name":"apps/com.example.two","packageName":"com.example.two"},)"
                   R"({"displayName":"three","name":"apps/com.example.three","packageName":"com.example.three"}])"
                   "\n");
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_EQ(reqs[i].google_host, "playdeveloperreporting.googleapis.com");
    EXPECT_EQ(reqs[i].google_path, "/v1beta1/apps:search");
    const urlx::Values q = urlx::ParseQuery(reqs[i].query);
    EXPECT_EQ(q.Get("pageSize"), "2");
    EXPECT_EQ(q.Get("pageToken"), i == 0 ? "" : "t2");
    EXPECT_EQ(q.Has("pageToken"), i == 1);
  }
}

TEST_F(AppsListTest, OnePagePrintsTheAnswerWithItsToken) {
  pages[""] = R"({"apps":[)" + app("one") + R"(],"nextPageToken":"t2"})";
  RunResult r = Run({"apps", "list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"apps":[{"displayName":"one","name":"apps/com.example.one","packageName":"com.example.one"}],)"
                   R"("nextPageToken":"t2"})"
                   "\n");
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(urlx::ParseQuery(reqs[0].query).Get("pageSize"), "50");
}

TEST_F(AppsListTest, RefusedBeforeAnyRequest) {
  pages[""] = R"({"apps":[]})";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--page-size", "0"}, "--page-size must be between 1 and 1000"},
      {{"--page-size", "1001", "--paginate"}, "--page-size must be between 1 and 1000"},
      {{"--output", "table", "--pretty"}, "--pretty is only valid with JSON output"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"apps", "list"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1) << tc.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(tc.message), std::string::npos) << r.err;
  }
  EXPECT_TRUE(backend.Requests().empty());

  // The bounds themselves are accepted.
  for (const char* size : {"1", "1000"}) EXPECT_EQ(Run({"apps", "list", "--page-size", size}).code, 0);
}

TEST_F(AppsListTest, PagingFailuresPrintNothing) {
  pages[""] = R"({"apps":[)" + app("one") + R"(],"nextPageToken":"t2"})";
  pages["t2"] = R"({"apps":[)" + app("two") + R"(],"nextPageToken":"t2"})";
  RunResult looping = Run({"apps", "list", "--paginate"});
  EXPECT_EQ(looping.code, 1);
  EXPECT_EQ(looping.out, "");
  EXPECT_NE(looping.err.find("pagination stopped: repeated page token after 2 pages"), std::string::npos)
      << looping.err;

  pages["t2"] = R"({"apps":[)" + app("two") + R"(],"nextPageToken":"gone"})";
  RunResult missing = Run({"apps", "list", "--paginate"});
  EXPECT_EQ(missing.code, 4);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("list accessible apps: "), std::string::npos) << missing.err;
}

TEST_F(AppsListTest, StrayWordAsksForHelp) {
  RunResult r = Run({"apps", "bogus"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err.rfind("Unknown subcommand: bogus\nUSAGE\n  vantor apps <subcommand> [flags]\n", 0), 0u) << r.err;
}

}  // namespace
}  // namespace vantor::cli::apps
