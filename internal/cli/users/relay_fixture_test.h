// The users and grants commands as a user runs them: the shipped executable as a child
// process, in relay mode against the fake Corvane backend (which records every request), in a
// scratch working directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testsupport/command_runner.h"
#include "testsupport/fake_backend.h"
#include "testsupport/scoped.h"

namespace vantor::cli::users {

class RelayEndToEnd : public ::testing::Test {
 protected:
  using Answer = testsupport::FakeBackend::Answer;
  using Request = testsupport::FakeBackend::Request;

  void SetUp() override {
    // A repository root, so the search for a project configuration stops here.
    dir.Mkdir("work/.git");
    backend.OnRelay([this](const Request& r) { return answer ? answer(r) : Answer{200, "{}"}; });
  }

  // Runs vantor with the relay configured; extra_env adds variables.
  testsupport::RunResult Run(const std::vector<std::string>& args,
                             const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> env = {"CORVANE_BACKEND_URL=" + backend.URL(), "CORVANE_TEAM_TOKEN=team-token"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return RunBare(args, env);
  }

  // Runs the program (by default the shipped one, in relay mode) with no relay and no
  // credentials configured.
  testsupport::RunResult RunBare(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
                                 const std::string& program = VANTOR_BIN) const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.Mkdir("home"), "VANTOR_AUDIT=off"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return testsupport::RunProcess({.Executable = program, .Args = args, .Dir = dir.Join("work"), .Env = env});
  }

  // The relayed Google requests, as "METHOD host path" (path as sent, escapes kept).
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : backend.Requests()) {
      if (!r.google_host.empty()) out.push_back(r.method + " " + r.google_host + r.google_path);
    }
    return out;
  }

  // A command line of the family that fails with a plain error.
  struct Failure {
    std::vector<std::string> args;
    std::string message;
  };
  // Runs each case below the family word: exit code 1, nothing printed, "Error: " and exactly
  // the message on the error stream.
  void ExpectPlainFailures(const std::string& family, const std::vector<Failure>& cases) const {
    for (const Failure& tc : cases) {
      std::vector<std::string> args = {family};
      args.insert(args.end(), tc.args.begin(), tc.args.end());
      testsupport::RunResult r = Run(args);
      EXPECT_EQ(r.code, 1) << tc.message;
      EXPECT_EQ(r.out, "") << tc.message;
      EXPECT_EQ(r.err, "Error: " + tc.message + "\n");
    }
  }

  testsupport::TempDir dir{"vantor-users"};
  testsupport::FakeBackend backend;
  std::function<Answer(const Request&)> answer;
};

// The Play Developer API host and path prefix of the relayed requests.
inline const std::string kAPI = "androidpublisher.googleapis.com/androidpublisher/v3/";

}  // namespace vantor::cli::users
