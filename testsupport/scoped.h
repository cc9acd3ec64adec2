// Scoped test state: a temporary directory removed with its content, and guards that put back
// what a test changes in the process (environment variables, the working directory, the
// build-mode override).
//
//   testsupport::TempDir dir("vantor-config");        // <TEST_TMPDIR or /tmp>/vantor-config-XXXXXX
//   std::string key = dir.Write("keys/key.json", "{}");
//   testsupport::ScopedEnv env;
//   env.Set("HOME", dir.Mkdir("home"));
//   env.Unset("VANTOR_CONFIG_PATH");
//   testsupport::ScopedCwd cwd(dir.Path());
//   testsupport::ScopedMode standalone(testsupport::kStandalone);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::testsupport {

// Values of the build-mode override: relay mode, or standalone mode.
inline constexpr int kRelay = 1;
inline constexpr int kStandalone = 2;

// A fresh directory <base>/<prefix>-XXXXXX, where base is $TEST_TMPDIR when set and /tmp
// otherwise. Path() has links resolved, so it compares equal to what the code under test
// derives from the working directory. The tree is removed when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vantor-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Join(std::string_view rel) const { return path_ + "/" + std::string(rel); }

  // Writes rel (its parent directories created) with exactly the given permission bits and
  // returns its full path.
  std::string Write(std::string_view rel, std::string_view content, mode_t mode = 0644) const;
  // Creates rel and its parents; returns its full path.
  std::string Mkdir(std::string_view rel) const;
  std::string Read(std::string_view rel) const;

 private:
  std::string path_;
};

// The content of the file at path, or "" when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);

// Waits up to two seconds for the process to be gone, or a zombie nobody has reaped yet (an
// orphan in a container whose first process does not reap); false when it still runs.
bool WaitProcessGone(pid_t pid);

// The CPU time the process has used so far. Tests that bound the cost of work time it with this
// rather than the wall clock, which a machine busy with other jobs stretches many times over.
std::chrono::nanoseconds ProcessCPUTime();

// Changes environment variables for a scope: every variable it touched gets its old value (or
// absence) back when the guard goes, in reverse order.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  // Remembers the variable's value without changing it (for code under test that sets it).
  // Only the first call for a name counts.
  void Save(const std::string& name);

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Remembers the working directory (and, given one, changes to dir); changes back when it goes.
class ScopedCwd {
 public:
  ScopedCwd();
  explicit ScopedCwd(const std::string& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::string saved_;
};

// Puts a pipe holding `input` (then its end) on this process's standard input; the previous
// standard input comes back when the guard goes. ok() tells whether the swap happened.
class ScopedStdin {
 public:
  explicit ScopedStdin(std::string_view input);
  ~ScopedStdin();
  ScopedStdin(const ScopedStdin&) = delete;
  ScopedStdin& operator=(const ScopedStdin&) = delete;

  bool ok() const { return saved_ >= 0; }

 private:
  int saved_ = -1;
};

// Sets the build-mode override (kRelay, kStandalone, or 0 for the build's default) and
// restores the previous one.
class ScopedMode {
 public:
  explicit ScopedMode(int mode);
  ~ScopedMode();
  ScopedMode(const ScopedMode&) = delete;
  ScopedMode& operator=(const ScopedMode&) = delete;

 private:
  int saved_;
};

// Makes the password database hold `home` for the process's user while it lives ("" by
// default: no home there), so that with HOME unset the code sees a user without a home.
class ScopedPasswordHome {
 public:
  explicit ScopedPasswordHome(std::string home = "");
  ~ScopedPasswordHome();
  ScopedPasswordHome(const ScopedPasswordHome&) = delete;
  ScopedPasswordHome& operator=(const ScopedPasswordHome&) = delete;

 private:
  std::function<void()> restore_;
};

}  // namespace vantor::testsupport
