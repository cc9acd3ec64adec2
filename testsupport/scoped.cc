#include "testsupport/scoped.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "internal/corvane/mode.h"
#include "internal/iox/file.h"
#include "internal/pathx/path.h"

namespace vantor::testsupport {

TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TEST_TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
  }
  path_ = std::filesystem::canonical(tmpl).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view rel, std::string_view content, mode_t mode) const {
  const std::string p = Join(rel);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("write " + p + " failed");
  std::filesystem::permissions(p, static_cast<std::filesystem::perms>(mode));
  return p;
}

std::string TempDir::Mkdir(std::string_view rel) const {
  const std::string p = Join(rel);
  std::filesystem::create_directories(p);
  return p;
}

std::string TempDir::Read(std::string_view rel) const {
  auto data = iox::ReadFile(Join(rel));
  if (!data) throw std::runtime_error(data.error().Message());
  return std::move(*data);
}

std::string ReadFileOrEmpty(const std::string& path) {
  auto data = iox::ReadFile(path);
  return data ? std::move(*data) : std::string();
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
  Save(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
  Save(name);
  ::unsetenv(name.c_str());
}

void ScopedEnv::Save(const std::string& name) {
  for (const auto& s : saved_) {
    if (s.first == name) return;
  }
  const char* v = std::getenv(name.c_str());
  saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
}

ScopedCwd::ScopedCwd() : saved_(std::filesystem::current_path().string()) {}

ScopedCwd::ScopedCwd(const std::string& dir) : ScopedCwd() { std::filesystem::current_path(dir); }

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  std::filesystem::current_path(saved_, ec);
}

ScopedStdin::ScopedStdin(std::string_view input) {
  // The input must fit in the pipe's buffer: nobody reads it before the test runs.
  int p[2];
  if (input.size() > 4096 || ::pipe(p) != 0) return;
  const bool written = ::write(p[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  ::close(p[1]);
  const int saved = written ? ::dup(0) : -1;
  if (saved >= 0 && ::dup2(p[0], 0) == 0) {
    saved_ = saved;
  } else if (saved >= 0) {
    ::close(saved);
  }
  ::close(p[0]);
}

ScopedStdin::~ScopedStdin() {
  if (saved_ < 0) return;
  ::dup2(saved_, 0);
  ::close(saved_);
}

ScopedMode::ScopedMode(int mode) : saved_(corvane::ModeOverride()) { corvane::SetModeOverride(mode); }

ScopedMode::~ScopedMode() { corvane::SetModeOverride(saved_); }

ScopedPasswordHome::ScopedPasswordHome(std::string home)
    : restore_(pathx::replacePasswordHomeForTesting([home = std::move(home)] { return home; })) {}

ScopedPasswordHome::~ScopedPasswordHome() { restore_(); }

bool WaitProcessGone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::chrono::nanoseconds ProcessCPUTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace vantor::testsupport
