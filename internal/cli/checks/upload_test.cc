// The wait for the analysis in-process, on a clock the test controls: the whole schedule of
// waits runs at once while the clock sees the time pass.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/checksclient/service.h"
#include "internal/cli/checks/checks.h"
#include "internal/corvane/relay_error.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/timex/time.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_google.h"

namespace vantor::cli::checks {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeGoogle;

constexpr const char* kOperationPath = "/v1alpha/accounts/1/apps/2/operations/op1";
constexpr const char* kRunning = R"({"name":"accounts/1/apps/2/operations/op1","done":false})";
constexpr const char* kAnalyzing = "Analyzing... (operation: accounts/1/apps/2/operations/op1)\n";

class ChecksPolling : public ::testing::Test {
 protected:
  void SetUp() override {
    env.UseServiceAccount(fake);
    env.env.Set(std::string(checksclient::kTestBaseURLVariable), fake.BaseURL());
    env.WriteFile("a.apk", "apk bytes");
    runner.clock = clock;
    fake.On("POST", "/upload/v1alpha/accounts/1/apps/2/reports:analyzeUpload").Reply(FakeGoogle::JSON(kRunning));
  }

  testsupport::RunResult Upload(const std::string& wait_timeout) const {
    return runner.Run({"checks", "upload", "--account", "1", "--app", "2", "--binary", env.Path("a.apk"),
                       "--wait-timeout", wait_timeout});
  }

  // How far the clock has moved since the start.
  std::chrono::seconds Elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock->Now().Sub(kStart));
  }

  static std::string Lines(int n, const std::string& line) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
  }

  const timex::Time kStart = timex::Time::FromUnix(1'700'000'000);
  std::shared_ptr<timex::FixedClock> clock = std::make_shared<timex::FixedClock>(kStart);
  playclient::clienttest::ClientEnv env;
  FakeGoogle fake;
  testsupport::CommandRunner runner;
};

TEST_F(ChecksPolling, WaitsGrowFromFiveToThirtySeconds) {
  FakeGoogle::Route& poll = fake.On("GET", kOperationPath);
  poll.Reply(FakeGoogle::JSON(kRunning));
  for (int i = 0; i < 4; ++i) poll.Then(FakeGoogle::JSON(kRunning));
  poll.Then(FakeGoogle::JSON(R"({"name":"o","done":true,"response":{"name":"r1"}})"));

  testsupport::RunResult r = Upload("10m");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"name\":\"r1\"}\n");
  EXPECT_EQ(r.err, Lines(6, kAnalyzing));
  EXPECT_EQ(poll.Hits(), 6);
  EXPECT_EQ(Elapsed(), 5s + 10s + 20s + 30s + 30s + 30s);
}

TEST_F(ChecksPolling, TheLastWaitEndsAtTheDeadlineAndADoneAnswerThenStillCounts) {
  FakeGoogle::Route& poll = fake.On("GET", kOperationPath);
  poll.Reply(FakeGoogle::JSON(kRunning));
  testsupport::RunResult r = Upload("12s");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Lines(2, kAnalyzing) + "Error: timed out waiting for Checks analysis after 12s\n");
  EXPECT_EQ(poll.Hits(), 2);
  EXPECT_EQ(Elapsed(), 12s);

  // The poll made at the deadline finds the operation done: its report is used.
  clock->Set(kStart);
  poll.Reply(FakeGoogle::JSON(kRunning)).Then(FakeGoogle::JSON(R"({"done":true,"response":{"name":"late"}})"));
  testsupport::RunResult late = Upload("12s");
  EXPECT_EQ(late.code, 0) << late.err;
  EXPECT_EQ(late.out, "{\"name\":\"late\"}\n");

  // A done operation without a report, and a poll that fails.
  poll.Reply(FakeGoogle::JSON(R"({"done":true})"));
  testsupport::RunResult empty = Upload("1m");
  EXPECT_EQ(empty.code, 1);
  EXPECT_TRUE(empty.err.ends_with("Error: operation completed without a report response\n")) << empty.err;
  poll.Reply(FakeGoogle::GoogleError(400, "Bad operation"));
  testsupport::RunResult broken = Upload("1m");
  EXPECT_NE(broken.err.find("Error: poll Checks analysis operation: googleapi: Error 400: Bad operation"),
            std::string::npos)
      << broken.err;
}

TEST_F(ChecksPolling, AnOperationWithoutANameCannotBeAwaited) {
  fake.On("POST", "/upload/v1alpha/accounts/1/apps/2/reports:analyzeUpload")
      .Reply(FakeGoogle::JSON(R"({"name":"  ","done":false})"));
  testsupport::RunResult r = Upload("1m");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: upload did not return an operation name\n");
}

TEST_F(ChecksPolling, TheUploadHasTheUploadTimeLimitAndEachPollTheRequestLimit) {
  fake.On("POST", "/upload/v1alpha/accounts/1/apps/2/reports:analyzeUpload")
      .Reply(FakeGoogle::JSON(kRunning).WithDelay(600ms));
  FakeGoogle::Route& poll = fake.On("GET", kOperationPath);
  poll.Reply(FakeGoogle::JSON(R"({"done":true,"response":{"name":"r1"}})").WithDelay(600ms));

  // A request limit shorter than the upload does not cut the upload short; it ends the poll.
  runner.SetEnv("VANTOR_TIMEOUT", "300ms");
  testsupport::RunResult poll_cut = Upload("1m");
  EXPECT_EQ(poll_cut.code, 1);
  EXPECT_EQ(poll_cut.err.find("upload app binary"), std::string::npos) << poll_cut.err;
  EXPECT_NE(poll_cut.err.find("Error: poll Checks analysis operation: "), std::string::npos) << poll_cut.err;
  EXPECT_NE(poll_cut.err.find("context deadline exceeded"), std::string::npos) << poll_cut.err;

  runner.SetEnv("VANTOR_TIMEOUT", "5s").SetEnv("VANTOR_UPLOAD_TIMEOUT", "300ms");
  testsupport::RunResult upload_cut = Upload("1m");
  EXPECT_EQ(upload_cut.code, 1);
  EXPECT_EQ(upload_cut.err.rfind("Error: upload app binary to Checks: ", 0), 0u) << upload_cut.err;
  EXPECT_NE(upload_cut.err.find("context deadline exceeded"), std::string::npos) << upload_cut.err;
}

TEST(ChecksRelay, TheClientRefusesRelayMode) {
  playclient::clienttest::ClientEnv env;
  testsupport::ScopedMode relay(testsupport::kRelay);
  env.WriteFile("a.apk", "apk bytes");
  // The relay catalog has no checks command; the tree itself still meets the client's refusal.
  command::CommandPtr checks = ChecksCommand();
  errs::Error err = checks->ParseAndRun(ctx::Context::Background(),
                                        {"upload", "--account", "1", "--app", "2", "--binary", env.Path("a.apk")});
  const corvane::RelayError* relay_err = corvane::AsRelayError(err);
  ASSERT_NE(relay_err, nullptr) << err.Message();
  EXPECT_EQ(relay_err->Reason, "The Checks API is not reachable through Corvane.");
}

}  // namespace
}  // namespace vantor::cli::checks
