#include "internal/cli/bootstrap/bootstrap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/jsonx/parse.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::bootstrap {
namespace {

using testsupport::RunResult;

class BootstrapCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    aab = tmp_.Write("app.aab", "bundle-content");
    env_.Unset("VANTOR_DEFAULT_OUTPUT");
    runner_.version = "1.0.2 (commit: x, date: y)";
  }

  RunResult Run(const std::vector<std::string>& args, int mode = testsupport::kStandalone) {
    runner_.mode = mode;
    return runner_.Run(args);
  }

  std::string PlanID(const std::string& app = "Example App") {
    RunResult r = Run({"bootstrap", "plan", "--package", "dev.example.app", "--name", app, "--aab", aab});
    EXPECT_EQ(r.code, 0) << r.err;
    auto v = jsonx::Parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out;
    return v.ok() ? v->Get("id").string_value() : "";
  }

  testsupport::TempDir tmp_{"vantor-bootstrap-cmd"};
  testsupport::ScopedEnv env_;
  testsupport::CommandRunner runner_;
  std::string aab;
};

TEST_F(BootstrapCommandTest, SameBundleSameIDAndOneByteChangesIt) {
  std::string first = PlanID();
  EXPECT_EQ(first.rfind("sha256:", 0), 0u);
  EXPECT_EQ(first.size(), 7u + 64u);
  EXPECT_EQ(PlanID(), first);
  std::ofstream(aab, std::ios::binary) << "bundle-contenT";
  EXPECT_NE(PlanID(), first);
}

TEST_F(BootstrapCommandTest, TableHasSixStepRows) {
  RunResult r = Run({"bootstrap", "plan", "--package", "dev.example.app", "--name", "Example App", "--aab", aab,
                     "--output", "table"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> rows;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t nl = r.out.find('\n', pos);
    std::string line = r.out.substr(pos, nl - pos);
    pos = nl == std::string::npos ? r.out.size() : nl + 1;
    for (const char* id : {"preflight-app-bundle", "create-app-record", "upload-first-app-bundle",
                           "configure-play-app-signing", "review-legal-declarations", "continue-with-documented-api"}) {
      if (line.find(id) != std::string::npos) rows.push_back(line);
    }
  }
  ASSERT_EQ(rows.size(), 6u) << r.out;
  EXPECT_NE(r.out.find("COMMAND/URL"), std::string::npos);
  EXPECT_NE(rows[0].find("vantor preflight --file \"" + aab + "\""), std::string::npos) << rows[0];
  for (int i = 1; i <= 4; ++i) EXPECT_NE(rows[i].find("https://play.google.com/console/developers"), std::string::npos);
  EXPECT_NE(rows[5].find("vantor publish track --package dev.example.app"), std::string::npos) << rows[5];

  RunResult md = Run({"bootstrap", "plan", "--package", "dev.example.app", "--name", "Example App", "--aab", aab,
                      "--output", "markdown"});
  ASSERT_EQ(md.code, 0) << md.err;
  EXPECT_EQ(md.out.rfind("| STEP | MODE | STATUS | TITLE | COMMAND/URL |\n", 0), 0u) << md.out;
}

TEST_F(BootstrapCommandTest, FailuresAndGroupUsage) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err_part;
  } cases[] = {
      {{"bootstrap", "plan", "--package", "dev.example.app", "--name", "A", "--aab", "x.aab", "extra", "words"},
       1,
       "unexpected arguments: [extra words]"},
      {{"bootstrap", "plan", "--package", "com.example.app", "--name", "A", "--aab", "x.aab"},
       1,
       "--package uses a reserved placeholder prefix"},
      {{"bootstrap", "plan", "--package", "dev.example.app", "--name", "A", "--aab", "x.aab", "--output", "table",
        "--pretty"},
       1,
       "--pretty is only valid with JSON output"},
      {{"bootstrap"}, 2, "USAGE\n  vantor bootstrap <subcommand> [flags]"},
  };
  for (const auto& tc : cases) {
    RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, tc.code) << tc.args.back() << r.err;
    EXPECT_NE(r.err.find(tc.err_part), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  RunResult stray = Run({"bootstrap", "planz"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_EQ(stray.err.rfind("Unknown subcommand: planz\n", 0), 0u) << stray.err;
  // Offline and mode-independent: it works in relay mode too.
  RunResult relay =
      Run({"bootstrap", "plan", "--package", "dev.example.app", "--name", "A", "--aab", aab}, testsupport::kRelay);
  EXPECT_EQ(relay.code, 0) << relay.err;
}

}  // namespace
}  // namespace vantor::cli::bootstrap
