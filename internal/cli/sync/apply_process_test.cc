// `sync apply` run as a user runs it, in a process of its own against a slow fake Play
// server: killed outright at random points and run again, and run twice at the same time.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internal/cli/sync/records.h"
#include "internal/jsonx/value.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_google.h"
#include "testsupport/fake_play.h"
#include "testsupport/fake_play_program.h"
#include "testsupport/scoped.h"

namespace vantor::cli::sync {
namespace {

using ::testing::HasSubstr;
using testsupport::FakeGoogle;
using testsupport::RunResult;

constexpr const char* kSeed = R"({"edits":[{"id":"E1","package":"com.example.app","expiryTimeSeconds":"1893456000",)"
                              R"("app":{"listings":[{"language":"en-US","title":"Old"}]}}]})";

class SyncApplyProcessTest : public ::testing::Test {
 protected:
  SyncApplyProcessTest() {
    // Five effects: the listing, then the icon and three screenshots, one of each format.
    work.Write("metadata/en-US/title.txt", "My App\n");
    for (const char* name : {"01.png", "02.jpg", "03.webp"}) {
      work.Write(std::string("metadata/en-US/images/phoneScreenshots/") + name,
                 testsupport::PNGTagged(std::string("shot-") + name));
    }
    work.Write("metadata/de-DE/images/icon.png", testsupport::PNGTagged("icon"));
    work.Write("token.json", R"({"access_token":"fake-token"})");
    EXPECT_FALSE(play.Seed(kSeed));
    // Every request waits a little on its way in; the fake then acts on it even when the
    // client is gone, as a server does with a request that reached it.
    fake.Intercept([this](FakeGoogle::Request&) -> std::optional<FakeGoogle::Answer> {
      ++in_flight;
      std::this_thread::sleep_for(delay.load());
      --in_flight;
      return std::nullopt;
    });
  }

  std::vector<std::string> Env() const {
    return testsupport::StandaloneEnv(work, work.Join("token.json"), fake.BaseURL());
  }

  // Runs vantor-standalone in the working directory to its end.
  RunResult Vantor(const std::vector<std::string>& args) const {
    return testsupport::RunProcess(
        {.Executable = VANTOR_STANDALONE_BIN, .Args = args, .Dir = work.Path(), .Env = Env()});
  }

  // Starts vantor-standalone in the working directory, its output discarded; the caller
  // waits for it. Started with posix_spawn, not localexec: the test needs its pid.
  pid_t Start(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {VANTOR_STANDALONE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = Env();
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    for (auto& e : env) cenv.push_back(e.data());
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, work.Path().c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Waits until no request is being held up by the fake, then a moment for it to finish.
  void Quiesce() const {
    for (int i = 0; i < 5000 && in_flight > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  FakeGoogle fake;
  testsupport::FakePlay play{fake};
  testsupport::TempDir work{"sync-process"};
  std::atomic<std::chrono::microseconds> delay{std::chrono::microseconds(2000)};
  std::atomic<int> in_flight{0};
};

const std::vector<std::string> kPlanArgs = {"sync", "plan",  "--package", "com.example.app", "--edit",
                                            "E1",   "--dir", "metadata",  "--plan-file",     "out/plan.json"};
const std::vector<std::string> kApplyArgs = {"sync", "apply", "--plan-file", "out/plan.json"};
const std::string kReceiptFile = "out/plan.json.receipt.json";

TEST_F(SyncApplyProcessTest, KilledAtAnyPointTheRerunCompletesWithoutSendingAnImageTwice) {
  uint64_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("VANTOR_SYNC_CRASH_SEED")) seed = std::strtoull(fixed, nullptr, 10);
  std::cout << "kill points seeded with " << seed << " (VANTOR_SYNC_CRASH_SEED replays them)\n";
  SCOPED_TRACE("VANTOR_SYNC_CRASH_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);

  RunResult planned = Vantor(kPlanArgs);
  ASSERT_EQ(planned.code, 0) << planned.err;
  auto plan = decodePlanFile(work.Read("out/plan.json"));
  ASSERT_TRUE(plan.ok() && plan->Effects);
  ASSERT_EQ(plan->Effects->size(), 5u);

  // A whole apply: how many requests it makes.
  fake.ClearRequests();
  ASSERT_EQ(Vantor(kApplyArgs).code, 0);
  const size_t requests = fake.Requests().size();
  // A kill point: once the apply has made k requests, and a moment more (up to three times
  // the fake's delay): while a request is held up, while its answer is handled, while the
  // receipt is written.
  std::uniform_int_distribution<size_t> after_request(0, requests);
  std::uniform_int_distribution<int64_t> then_us(0, 3 * delay.load().count());

  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_FALSE(play.Seed(kSeed));
    std::filesystem::remove(work.Join(kReceiptFile));
    fake.ClearRequests();
    const size_t uploads_before = fake.Uploads().size();

    const size_t k = after_request(random);
    const auto moment = std::chrono::microseconds(then_us(random));
    SCOPED_TRACE("killed after request " + std::to_string(k) + " and " + std::to_string(moment.count()) + " us");
    pid_t pid = Start(kApplyArgs);
    ASSERT_GT(pid, 0);
    bool ended = false;
    for (int i = 0; i < 50000 && fake.Requests().size() < k && !ended; ++i) {
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!ended) {
      std::this_thread::sleep_for(moment);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    Quiesce();
    const std::string left = testsupport::ReadFileOrEmpty(work.Join(kReceiptFile));
    if (!left.empty()) {
      auto receipt = decodeReceiptFile(left);
      ASSERT_TRUE(receipt.ok()) << "a torn receipt: " << left;
      EXPECT_EQ(receipt->PlanHash, plan->PlanHash);
    }

    RunResult rerun = Vantor(kApplyArgs);
    ASSERT_EQ(rerun.code, 0) << rerun.err;
    EXPECT_THAT(rerun.out, HasSubstr(R"("status":"complete")"));
    std::map<std::string, int> sent;
    const auto uploads = fake.Uploads();
    for (size_t i = uploads_before; i < uploads.size(); ++i) {
      if (uploads[i].Complete) ++sent[uploads[i].Data];
    }
    EXPECT_EQ(sent.size(), 4u);
    for (const auto& [data, times] : sent) EXPECT_EQ(times, 1) << data << " was sent " << times << " times";
  }
}

TEST_F(SyncApplyProcessTest, TwoAppliesOfOnePlanAtTheSameTime) {
  ASSERT_EQ(Vantor(kPlanArgs).code, 0);
  fake.ClearRequests();
  delay = std::chrono::milliseconds(100);
  RunResult first;
  std::thread runner([&] { first = Vantor(kApplyArgs); });
  // The first apply holds the lock from before it reads the receipt until it ends; its first
  // request comes after that.
  for (int i = 0; i < 5000 && fake.Requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string receipt_then = testsupport::ReadFileOrEmpty(work.Join(kReceiptFile));
  RunResult second = Vantor(kApplyArgs);
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, "Error: sync receipt out/plan.json.receipt.json is in use by another apply\n");
  EXPECT_EQ(second.out, "");
  delay = std::chrono::milliseconds(1);
  runner.join();
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_THAT(first.out, HasSubstr(R"("status":"complete")"));
  EXPECT_FALSE(receipt_then.empty());
}

}  // namespace
}  // namespace vantor::cli::sync
