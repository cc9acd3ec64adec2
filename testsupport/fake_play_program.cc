#include "testsupport/fake_play_program.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/jsonx/parse.h"

extern char** environ;

namespace vantor::testsupport {

namespace {

// env with each entry of extra: "NAME=value" replaces NAME's entry or adds one, a bare "NAME"
// removes it.
std::vector<std::string> withEnv(std::vector<std::string> env, const std::vector<std::string>& extra) {
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('='));
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (entry.size() > name.size()) env.push_back(entry);
  }
  return env;
}

}  // namespace

// Started with posix_spawn, not localexec, because stopping it needs its pid for SIGTERM.
FakePlayProgram::FakePlayProgram(const std::string& program, const TempDir& dir, std::vector<std::string> args)
    : dir_(dir), port_file_(dir.Join("fake-play.port")) {
  std::vector<std::string> argv = {program, "--port-file", port_file_};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  if (posix_spawn(&pid_, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) pid_ = -1;
  for (int i = 0; i < 1000 && port_ == 0 && pid_ > 0; ++i) {
    const std::string text = ReadFileOrEmpty(port_file_);
    if (!text.empty()) port_ = std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FakePlayProgram::~FakePlayProgram() {
  if (pid_ > 0) Stop();
}

std::string FakePlayProgram::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string FakePlayProgram::Get(const std::string& path) const {
  httplib::Client cli("127.0.0.1", port_);
  auto r = cli.Get(path);
  return r ? r->body : "";
}

int FakePlayProgram::Post(const std::string& path, const std::string& body) const {
  httplib::Client cli("127.0.0.1", port_);
  auto r = cli.Post(path, body, "application/json");
  return r ? r->status : 0;
}

std::vector<jsonx::Value> FakePlayProgram::TakeLog() const {
  httplib::Client cli("127.0.0.1", port_);
  auto log = cli.Get("/_fake/log");
  cli.Delete("/_fake/log");
  std::vector<jsonx::Value> out;
  if (!log) return out;
  jsonx::Decoder dec(log->body);
  while (dec.More()) {
    auto v = dec.Decode();
    if (!v.ok()) break;
    out.push_back(std::move(*v));
  }
  return out;
}

std::vector<std::string> StandaloneEnv(const TempDir& home, const std::string& token_path,
                                       const std::string& base_url) {
  return {"PATH=/usr/bin:/bin",
          "HOME=" + home.Path(),
          "VANTOR_AUDIT=off",
          "VANTOR_CONFIG_PATH=" + home.Join("no-config.json"),
          "VANTOR_NO_STAR_PROMPT=1",
          "VANTOR_NO_UPDATE=1",
          "VANTOR_OAUTH_TOKEN_PATH=" + token_path,
          "VANTOR_OAUTH_CLIENT_ID=x",
          "VANTOR_OAUTH_CLIENT_SECRET=y",
          "VANTOR_API_BASE_URL=" + base_url};
}

RunResult FakePlayProgram::RunStandalone(const std::string& program, std::vector<std::string> args,
                                         std::vector<std::string> extra_env) const {
  const std::string token = dir_.Join("fake-play-token.json");
  if (ReadFileOrEmpty(token).empty()) dir_.Write("fake-play-token.json", R"({"access_token":"fake-token"})", 0600);
  return RunProcess({.Executable = program,
                     .Args = std::move(args),
                     .Dir = dir_.Path(),
                     .Env = withEnv(StandaloneEnv(dir_, token, BaseURL() + "/"), extra_env)});
}

RunResult FakePlayProgram::RunRelayed(const std::string& program, std::vector<std::string> args,
                                      const std::string& team_token, std::vector<std::string> extra_env) const {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                  "HOME=" + dir_.Path(),
                                  "VANTOR_AUDIT=off",
                                  "VANTOR_NO_UPDATE=1",
                                  "VANTOR_NO_STAR_PROMPT=1",
                                  "CORVANE_BACKEND_URL=" + BaseURL(),
                                  "CORVANE_TEAM_TOKEN=" + team_token};
  return RunProcess(
      {.Executable = program, .Args = std::move(args), .Dir = dir_.Path(), .Env = withEnv(std::move(env), extra_env)});
}

int FakePlayProgram::Stop() {
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace vantor::testsupport
