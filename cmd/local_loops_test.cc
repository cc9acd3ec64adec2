// One signal in the middle of a loop over local work (lines of a log or an export, locales,
// bytes hashed) ends the run there: a failure, and nothing on standard output.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/command_runner.h"
#include "testsupport/interrupt.h"
#include "testsupport/scoped.h"

namespace vantor::cmd {
namespace {

using testsupport::RunResult;

class LocalLoopsTest : public ::testing::Test {
 protected:
  LocalLoopsTest() {
    std::string log;
    for (int i = 0; i < 50; ++i) {
      log += R"({"timestamp":"2026-01-01T00:00:00Z","command":"vantor tracks list","status":"ok"})"
             "\n";
    }
    work.Write("audit.log", log);
    env.Set("VANTOR_AUDIT_LOG", work.Join("audit.log"));
    work.Write("installs.csv",
               "Date,Package Name,Daily Device Installs\n"
               "2026-08-10,com.example.app,4\n"
               "2026-08-17,com.example.app,5\n"
               "2026-08-16,com.example.app,6\n");
    for (const char* locale : {"de-DE", "en-US", "fr-FR"}) {
      const std::string dir = std::string("meta/") + locale + "/";
      work.Write(dir + "title.txt", "Title");
      work.Write(dir + "short_description.txt", "Short");
      work.Write(dir + "full_description.txt", "Full");
    }
    work.Write("app.aab", std::string(1 << 20, 'x'));
    work.Write("flow.json", R"({"workflows":{"ci":{"steps":[{"name":"a","run":"true"},{"name":"b","run":"true"}]}}})");
    work.Write("rtdn.json", R"({"message":{"data":"eyJ0ZXN0Tm90aWZpY2F0aW9uIjp7InZlcnNpb24iOiIxLjAifX0="}})");
    work.Write("request.json", R"({"enrollExistingApp":{"cloudKmsKey":{"cryptoKeyVersionResource":)"
                               R"("projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/1"}}})");
  }

  testsupport::TempDir work{"local-loops"};
  testsupport::ScopedCwd cwd{work.Path()};
  testsupport::ScopedEnv env;
  testsupport::CommandRunner runner;
};

TEST_F(LocalLoopsTest, OneSignalEndsEachLoopWithoutAResult) {
  const std::vector<std::vector<std::string>> commands = {
      {"audit", "list", "--limit", "0"},
      {"audit", "search", "--command", "tracks"},
      {"insights", "daily", "--package", "com.example.app", "--date", "2026-08-17", "--installs-file", "installs.csv"},
      {"insights", "weekly", "--package", "com.example.app", "--week", "2026-08-17", "--installs-file", "installs.csv"},
      {"validate", "listing", "--dir", "meta"},
      {"validate", "screenshots", "--dir", "meta"},
      {"metadata", "validate", "--dir", "meta"},
      {"validate", "--offline", "--listings-dir", "meta"},
      {"bootstrap", "plan", "--package", "com.acme.shop", "--name", "Example", "--aab", "app.aab"},
      {"workflow", "validate", "./flow.json"},
      {"rtdn", "decode", "--file", "rtdn.json"},
      {"app-signing", "plan-enroll", "--package", "com.example.app", "--json", "@request.json", "--plan-file",
       "plan.json", "--enterprise-self-hosted-kms"},
  };
  const int signals[] = {SIGTERM, SIGHUP, SIGINT};
  for (size_t i = 0; i < commands.size(); ++i) {
    std::string label;
    for (const std::string& word : commands[i]) label += word + " ";
    SCOPED_TRACE(label);
    // Without a signal the command succeeds: the loop is the only thing that ends it.
    RunResult plain = runner.Run(commands[i]);
    ASSERT_EQ(plain.code, 0) << plain.err;
    ASSERT_NE(plain.out, "");
    ::unlink(work.Join("plan.json").c_str());

    const int sig = signals[i % 3];
    testsupport::SignalAtFirstPiece interrupt(sig);
    RunResult r = runner.Run(commands[i]);
    EXPECT_TRUE(interrupt.Sent());
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("context canceled"), std::string::npos) << r.err;
    EXPECT_NE(::access(work.Join("plan.json").c_str(), F_OK), 0) << "a plan sealed after the signal was written";
  }
}

}  // namespace
}  // namespace vantor::cmd
