// Test support only (include it from *_test.cc files and test headers): a temporary directory
// removed with its content, and guards that put back what a test changes in the process:
// environment variables, the working directory and the build-mode override.
//
//   testutil::TempDir dir("vantor-config");        // <TEST_TMPDIR or /tmp>/vantor-config-XXXXXX
//   std::string key = dir.Write("keys/key.json", "{}");
//   testutil::ScopedEnv env;
//   env.Set("HOME", dir.Mkdir("home"));
//   env.Unset("VANTOR_CONFIG_PATH");
//   testutil::ScopedCwd cwd(dir.Path());
//   testutil::ScopedMode standalone(2);
//
// Header-only on purpose: every non-test .cc file below internal/ is compiled into the program.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/corvane/mode.h"

namespace vantor::testutil {

// A fresh directory <base>/<prefix>-XXXXXX, where base is $TEST_TMPDIR when set and /tmp
// otherwise. Path() has links resolved, so it compares equal to what the code under test
// derives from the working directory. The tree is removed when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vantor-test") {
    const char* base = std::getenv("TEST_TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
    }
    path_ = std::filesystem::canonical(tmpl).string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Join(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Writes rel (its parent directories created) with exactly the given permission bits and
  // returns its full path.
  std::string Write(std::string_view rel, std::string_view content, mode_t mode = 0644) const {
    const std::string p = Join(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw std::runtime_error("write " + p + " failed");
    std::filesystem::permissions(p, static_cast<std::filesystem::perms>(mode));
    return p;
  }
  // Creates rel and its parents; returns its full path.
  std::string Mkdir(std::string_view rel) const {
    const std::string p = Join(rel);
    std::filesystem::create_directories(p);
    return p;
  }
  std::string Read(std::string_view rel) const {
    const std::string p = Join(rel);
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("read " + p + " failed");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

// Changes environment variables for a scope: every variable it touched gets its old value (or
// absence) back when the guard goes, in reverse order.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
  }
  // Remembers the variable's value without changing it (for code under test that sets it).
  // Only the first call for a name counts.
  void Save(const std::string& name) {
    for (const auto& s : saved_) {
      if (s.first == name) return;
    }
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Remembers the working directory (and, given one, changes to dir); changes back when it goes.
class ScopedCwd {
 public:
  ScopedCwd() : saved_(std::filesystem::current_path().string()) {}
  explicit ScopedCwd(const std::string& dir) : ScopedCwd() { std::filesystem::current_path(dir); }
  ~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string saved_;
};

// Sets the build-mode override (1 relay, 2 standalone) and restores the previous one.
class ScopedMode {
 public:
  explicit ScopedMode(int mode) : saved_(corvane::ModeOverride()) { corvane::SetModeOverride(mode); }
  ~ScopedMode() { corvane::SetModeOverride(saved_); }
  ScopedMode(const ScopedMode&) = delete;
  ScopedMode& operator=(const ScopedMode&) = delete;

 private:
  int saved_;
};

}  // namespace vantor::testutil
