// The end-to-end fixture of the checks tests (include from *_test.cc only): the standalone
// test executable run as a child process, pointed at the fake Google server (which also
// grants the test key's tokens), in a scratch working directory without any configuration.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/playclient/client_fixtures_test.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_google.h"
#include "testsupport/scoped.h"

namespace vantor::cli::checks::checkstest {

class ChecksEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Mkdir("work/.git");  // the search for a project configuration stops here
    key = keys.WriteServiceAccountKey(fake.TokenURL());
  }

  // The environment of a run: no configuration, the test key and the fake server, then
  // extra_env.
  std::vector<std::string> Env(const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + dir.Mkdir("home"),
                                    "VANTOR_AUDIT=off",
                                    "VANTOR_CONFIG_PATH=" + dir.Join("none/config.json"),
                                    "VANTOR_SERVICE_ACCOUNT_JSON=" + key,
                                    "VANTOR_TEST_CHECKS_BASE_URL=" + fake.BaseURL()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return env;
  }

  testsupport::RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
                             const char* executable = VANTOR_STANDALONE_BIN) const {
    return RunWithEnv(args, Env(extra_env), executable);
  }

  // A run with exactly this environment.
  testsupport::RunResult RunWithEnv(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                    const char* executable = VANTOR_STANDALONE_BIN) const {
    return testsupport::RunProcess({.Executable = executable, .Args = args, .Dir = dir.Join("work"), .Env = env});
  }

  // The API requests the fake received, token grants left out, as "METHOD path".
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& r : fake.Requests()) {
      if (r.Path != "/token") out.push_back(r.Method + " " + r.Path);
    }
    return out;
  }

  testsupport::TempDir dir{"vantor-checks"};
  playclient::clienttest::ClientEnv keys;
  testsupport::FakeGoogle fake;
  std::string key;
};

}  // namespace vantor::cli::checks::checkstest
