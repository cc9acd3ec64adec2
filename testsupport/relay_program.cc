#include "testsupport/relay_program.h"

#include <utility>

namespace vantor::testsupport {

RelayProgram::RelayProgram(std::string program_path, std::string_view prefix)
    : program(std::move(program_path)), dir(prefix) {
  dir.Mkdir("work/.git");
  backend.OnRelay([this](const FakeBackend::Request& r) {
    return answer ? answer(r) : FakeBackend::Answer{200, "{}"};
  });
}

RunResult RelayProgram::Run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                            std::optional<std::string> stdin) const {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.Mkdir("home"), "VANTOR_AUDIT=off",
                                  "CORVANE_BACKEND_URL=" + backend.URL(), "CORVANE_TEAM_TOKEN=" + team_token};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  return RunProcess(
      {.Executable = program, .Args = args, .Dir = dir.Join("work"), .Env = env, .Stdin = std::move(stdin)});
}

std::vector<FakeBackend::Request> RelayProgram::Relayed(std::string_view google_host) const {
  std::vector<FakeBackend::Request> out;
  for (FakeBackend::Request& r : backend.Requests()) {
    if (r.google_host.empty() || (!google_host.empty() && r.google_host != google_host)) continue;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vantor::testsupport
