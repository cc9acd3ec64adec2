#include "internal/cli/datasafety/datasafety.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
#include "testsupport/fake_backend.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::datasafety {
namespace {

using leaf::kApps;
using testsupport::RunResult;

class DataSafetyTest : public leaf::PlayCommandTest {
 protected:
  testsupport::FakePlay play{fake};
};

TEST_F(DataSafetyTest, PostsTheDeclarationToTheApplication) {
  env.WriteFile("labels.json", R"({"safetyLabels":"y"})");
  for (const std::string& json : {std::string(R"({"SafetyLabels":"x"})"), "@" + env.Path("labels.json")}) {
    fake.ClearRequests();
    RunResult r = Run({"data-safety", "update", "--package", "p", "--json", json});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{}\n");
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method + " " + reqs[0].Path, "POST " + kApps + "p/dataSafety");
  }
  EXPECT_EQ(jsonx::Marshal(play.State().Get("dataSafety")), R"({"p":{"safetyLabels":"y"}})");
  EXPECT_EQ(textx::TrimSpace(fake.Requests().back().Body), R"({"safetyLabels":"y"})");
}

TEST_F(DataSafetyTest, RefusalsComeBeforeAnyRequest) {
  RunResult r = Run({"data-safety", "update", "--package", "p", "--json", R"({"labels":"x"})"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: invalid JSON: json: unknown field \"labels\"\n");
  r = Run({"data-safety", "update", "--package", "p", "--json", " "});
  EXPECT_EQ(r.err, "Error: --json is required\n");
  r = Run({"data-safety", "update", "--json", "{}"});
  EXPECT_EQ(r.err, "Error: --package is required\n");
  EXPECT_TRUE(APIRequests().empty());
}

TEST(DataSafetyRelay, UpdateThroughTheRelay) {
  playclient::clienttest::ClientEnv env;
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  backend.OnRelay([](const testsupport::FakeBackend::Request&) { return testsupport::FakeBackend::Answer{200, "{}"}; });
  testsupport::CommandRunner runner;
  runner.mode = testsupport::kRelay;
  RunResult r = runner.Run({"data-safety", "update", "--package", "p", "--json", R"({"safetyLabels":"x"})"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].google_path, "POST /androidpublisher/v3/applications/p/dataSafety");
  EXPECT_EQ(textx::TrimSpace(reqs[0].body), R"({"safetyLabels":"x"})");
}

}  // namespace
}  // namespace vantor::cli::datasafety
