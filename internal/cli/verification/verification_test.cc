#include "internal/cli/verification/verification.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/cli/runtime/runtime.h"
#include "internal/developeridclient/service.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_google.h"
#include "testsupport/scoped.h"

namespace vantor::cli::verification {
namespace {

using testsupport::FakeGoogle;
using testsupport::RunResult;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kCheck = "/v1/packages/com-example-app/packageRegistrationStatus:check";
const std::string kFingerprint(64, 'a');

class VerificationTest : public ::testing::Test {
 protected:
  VerificationTest() {
    env.Set("HOME", home.Path());
    env.Set("VANTOR_CONFIG_PATH", home.Join("none.json"));
    env.Set("VANTOR_PACKAGE", "com.example.app");
    env.Unset("VANTOR_ANDROID_DEVELOPER_ID_API_KEY");
    env.Unset("VANTOR_DEFAULT_OUTPUT");
    // The client has no base-URL setting: the fake is put behind the service slot.
    runner.hook = [this](runtime::Runtime& rt) {
      rt.serviceFactories.Set<developeridclient::Service>([this](const ctx::Context& c, const std::string& key) {
        httpx::Client http;
        http.Transport = std::make_shared<developeridclient::APIKeyTransport>(key, nullptr);
        return developeridclient::NewServiceWithClient(c, http, fake.BaseURL());
      });
    };
  }

  RunResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"verification", "status"});
    return runner.Run(args);
  }

  testsupport::FakeGoogle fake;
  testsupport::TempDir home{"vantor-verify"};
  testsupport::ScopedEnv env;
  testsupport::CommandRunner runner;
};

TEST_F(VerificationTest, ChecksThePackageWithTheKey) {
  fake.On("GET", kCheck).Reply(FakeGoogle::JSON(R"({"state":"REGISTERED","name":"n"})"));
  RunResult r = Run({"--package", " com.example.app ", "--api-key", "k"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"name\":\"n\",\"state\":\"REGISTERED\"}\n");
  RunResult with = Run({"--package", "com.example.app", "--api-key", "k", "--certificate-fingerprint", kFingerprint});
  ASSERT_EQ(with.code, 0) << with.err;
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Query.Get("key"), "k");
  EXPECT_FALSE(reqs[0].Query.Has("certificateFingerprint"));
  EXPECT_EQ(reqs[1].Query.Get("certificateFingerprint"), kFingerprint);

  fake.On("GET", kCheck).Reply(FakeGoogle::GoogleError(403, "denied", "forbidden"));
  env.Set("VANTOR_ANDROID_DEVELOPER_ID_API_KEY", "from-env");
  RunResult denied = Run({"--package", "com.example.app"});
  EXPECT_EQ(denied.code, 13) << denied.err;
  EXPECT_TRUE(contains(denied.err, "check Android developer package registration")) << denied.err;
  EXPECT_EQ(fake.Requests().back().Query.Get("key"), "from-env");
}

TEST_F(VerificationTest, LocalChecksInOrder) {
  env.Set("VANTOR_ANDROID_DEVELOPER_ID_API_KEY", " ");
  const std::string pkg = "--package must be a fully qualified Android package name";
  const std::string fp =
      "--certificate-fingerprint must be a 64-character lowercase SHA-256 hex value without separators";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--package", "com", "--api-key", "k"}, pkg},
      {{"--api-key", "k"}, pkg},
      {{"--package", "com.1example", "--api-key", "k"}, pkg},
      {{"--package", "com.ex-ample", "--api-key", "k"}, pkg},
      {{"--package", "com.example.app"}, "--api-key is required (or set VANTOR_ANDROID_DEVELOPER_ID_API_KEY)"},
      {{"--package", "com.example.app", "--api-key", "k", "--certificate-fingerprint", std::string(64, 'A')}, fp},
      {{"--package", "com.example.app", "--api-key", "k", "--certificate-fingerprint", std::string(63, 'a')}, fp},
      {{"--package", "com.example.app", "--api-key", "k", "--certificate-fingerprint", "aa:bb"}, fp},
  };
  for (const Case& tc : cases) {
    RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_TRUE(contains(r.err, tc.err)) << r.err;
  }
  EXPECT_TRUE(fake.Requests().empty());
}

}  // namespace
}  // namespace vantor::cli::verification
