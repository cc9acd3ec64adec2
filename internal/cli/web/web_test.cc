#include "internal/cli/web/web.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::web {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBase = "https://play.google.com/console/developers/app/com.example.app/";

using testsupport::RunResult;

// Runs vantor with a fake xdg-open first on PATH that records its arguments, one per line,
// after their count.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.Write("bin/xdg-open",
               "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + (dir_ / "args.tmp").string() + "\"\nmv \"" +
                   (dir_ / "args.tmp").string() + "\" \"" + ArgsPath() + "\"\n",
               0755);
    const char* path = std::getenv("PATH");
    env.Set("PATH", (dir_ / "bin").string() + ":" + (path ? path : ""));
  }

  std::string ArgsPath() const { return (dir_ / "args").string(); }

  // What the fake opener recorded, waiting for it a little: it is not waited for.
  std::string OpenerArgs() const {
    for (int i = 0; i < 500 && !fs::exists(ArgsPath()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(ArgsPath());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  RunResult Run(const std::vector<std::string>& args, int mode = testsupport::kStandalone) {
    fs::remove(ArgsPath());
    runner_.mode = mode;
    return runner_.Run(args);
  }

  testsupport::ScopedEnv env;
  testsupport::CommandRunner runner_;
  testsupport::TempDir tmp_{"vantor-web"};
  const fs::path dir_{tmp_.Path()};
};

TEST_F(WebTest, OpensTheSectionPageWithOneArgument) {
  struct Case {
    std::vector<std::string> extra;
    std::string page;
  } cases[] = {
      {{}, "app-dashboard"},
      {{"--section", "releases"}, "tracks"},
      {{"--section", "  vitals "}, "vitals/overview"},
      {{"--section", "reviews"}, "user-feedback/reviews"},
  };
  for (int mode : {1, 2}) {
    for (const Case& tc : cases) {
      std::vector<std::string> args = {"web", "open", "--package", " com.example.app "};
      args.insert(args.end(), tc.extra.begin(), tc.extra.end());
      RunResult r = Run(args, mode);
      const std::string address = kBase + tc.page;
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Opening " + address + "\n");
      EXPECT_EQ(OpenerArgs(), "1\n" + address + "\n");
    }
  }
}

TEST_F(WebTest, DoesNotWaitForTheOpener) {
  const fs::path script = dir_ / "bin" / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nsleep 1\necho \"$1\" > \"" << ArgsPath() << ".tmp\"\nmv \"" << ArgsPath()
                        << ".tmp\" \"" << ArgsPath() << "\"\n";
  const auto start = std::chrono::steady_clock::now();
  RunResult r = Run({"web", "open", "--package", "com.example.app"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
  EXPECT_EQ(OpenerArgs(), std::string(kBase) + "app-dashboard\n");
}

TEST_F(WebTest, Failures) {
  RunResult no_package = Run({"web", "open", "--section", "vitals"});
  EXPECT_EQ(no_package.code, 1);
  EXPECT_NE(no_package.err.find("--package is required"), std::string::npos) << no_package.err;

  RunResult capital = Run({"web", "open", "--package", "com.example.app", "--section", "Vitals"});
  EXPECT_EQ(capital.code, 1);
  EXPECT_NE(capital.err.find("invalid section \"Vitals\"; valid sections: dashboard, pricing, releases, reviews, "
                             "statistics, store-listing, testers, vitals"),
            std::string::npos)
      << capital.err;
  EXPECT_FALSE(fs::exists(ArgsPath()));

  RunResult stray = Run({"web", "bogus"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_EQ(stray.err.rfind("Unknown subcommand: bogus\nUSAGE\n  vantor web <subcommand> [flags]\n", 0), 0u)
      << stray.err;

  // Without an opener the address is announced first, then the failure to start it.
  env.Set("PATH", (dir_ / "empty").string());
  RunResult no_opener = Run({"web", "open", "--package", "com.example.app"});
  EXPECT_EQ(no_opener.code, 1);
  EXPECT_EQ(no_opener.err.rfind(std::string("Opening ") + kBase + "app-dashboard\n", 0), 0u) << no_opener.err;
  EXPECT_NE(no_opener.err.find("exec: \"xdg-open\": executable file not found in $PATH"), std::string::npos)
      << no_opener.err;
}

TEST_F(WebTest, OpenHelpListsTheSections) {
  RunResult r = Run({"web", "open", "--help"});
  EXPECT_EQ(r.code, 0);
  for (const char* want : {
           "Open a Google Play Console page in the default browser.\n\nSections:\n"
           "  dashboard      App dashboard (default)\n"
           "  store-listing  Store listing editor\n",
           "  statistics     Statistics and metrics\n\nExamples:\n  vantor web open --package com.example.app\n",
           "Console section: dashboard, pricing, releases, reviews, statistics, store-listing, testers, vitals",
       }) {
    EXPECT_NE(r.err.find(want), std::string::npos) << want << "\n---\n" << r.err;
  }
}

}  // namespace
}  // namespace vantor::cli::web
