// vantor-fake-play run in the background for a test, and the shipped program run against it
// as a shell runs it: standalone (a stored token, VANTOR_API_BASE_URL on the fake) or through
// the relay (the backend URL on the fake and its Team token).
//
//   TempDir dir;
//   FakePlayProgram fake(VANTOR_FAKE_PLAY_BIN, dir, {"--seed", dir.Write("seed.json", seed)});
//   RunResult r = fake.RunStandalone(VANTOR_STANDALONE_BIN, {"edits", "create", "--package", "p"});
//   std::vector<jsonx::Value> requests = fake.TakeLog();
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "internal/jsonx/value.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::testsupport {

class FakePlayProgram {
 public:
  // Starts the program with --port-file in dir and the further arguments, and waits up to ten
  // seconds for its port (port() stays 0 when it did not come up).
  FakePlayProgram(const std::string& program, const TempDir& dir, std::vector<std::string> args);
  ~FakePlayProgram();
  FakePlayProgram(const FakePlayProgram&) = delete;
  FakePlayProgram& operator=(const FakePlayProgram&) = delete;

  int port() const { return port_; }
  const std::string& port_file() const { return port_file_; }
  // "http://127.0.0.1:<port>", without a final slash.
  std::string BaseURL() const;

  // The body of a GET of path on the fake ("" when it failed).
  std::string Get(const std::string& path) const;
  // POSTs body (JSON) to path on the fake, as a test scripts it (/_fake/answer): the answer's
  // status, 0 when no answer came.
  int Post(const std::string& path, const std::string& body) const;
  // The requests received since the last call (GET, then DELETE /_fake/log), one object each.
  std::vector<jsonx::Value> TakeLog() const;

  // Runs program (the standalone build) in dir with a stored access token, the API base on
  // the fake and no configuration; extra_env adds or overrides variables ("NAME=value"), or
  // removes one (a bare "NAME").
  RunResult RunStandalone(const std::string& program, std::vector<std::string> args,
                          std::vector<std::string> extra_env = {}) const;
  // Runs program (the relay build) in dir with the backend on the fake and the Team token;
  // extra_env as above.
  RunResult RunRelayed(const std::string& program, std::vector<std::string> args, const std::string& team_token,
                       std::vector<std::string> extra_env = {}) const;

  // SIGTERM, then the exit status (-1 when it did not exit normally).
  int Stop();

 private:
  const TempDir& dir_;
  std::string port_file_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The environment of the standalone build run in home with the stored access token at
// token_path, the API base at base_url and no configuration, audit, prompt or update check.
std::vector<std::string> StandaloneEnv(const TempDir& home, const std::string& token_path,
                                       const std::string& base_url);

}  // namespace vantor::testsupport
