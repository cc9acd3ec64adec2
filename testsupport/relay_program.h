// The shipped program as a user runs it in relay mode: a child process in a scratch working
// directory that is a repository root of its own (so no project configuration is found above
// it), with no credentials, against a fake Corvane backend that records every request.
//
//   testsupport::RelayProgram relay(VANTOR_BIN);
//   relay.answer = [](const FakeBackend::Request& r) { return FakeBackend::Answer{200, "{}"}; };
//   RunResult r = relay.Run({"vitals", "crashes", "query", "--package", "com.x"});
//   auto sent = relay.Relayed("playdeveloperreporting.googleapis.com");
//
// Without an answer function every relayed request gets 200 "{}".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/command_runner.h"
#include "testsupport/fake_backend.h"
#include "testsupport/scoped.h"

namespace vantor::testsupport {

class RelayProgram {
 public:
  // program: the executable to run (VANTOR_BIN in the tests: the shipped build); prefix: the
  // scratch directory's name prefix.
  explicit RelayProgram(std::string program, std::string_view prefix = "vantor-relay");

  // Runs the program in <dir>/work with PATH, HOME (<dir>/home), the audit log off,
  // CORVANE_BACKEND_URL, CORVANE_TEAM_TOKEN=team_token, and extra_env ("NAME=value"); stdin
  // is fed to its standard input (absent: none).
  RunResult Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {},
                std::optional<std::string> stdin = std::nullopt) const;

  // The relayed Google requests in arrival order; only those to google_host when given.
  std::vector<FakeBackend::Request> Relayed(std::string_view google_host = "") const;

  std::string program;
  std::string team_token = "t";
  std::function<FakeBackend::Answer(const FakeBackend::Request&)> answer;
  TempDir dir;
  FakeBackend backend;
};

}  // namespace vantor::testsupport
