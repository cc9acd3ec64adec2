// The fixture of the confined file layer's tests: every test runs twice, with the kernel's
// confined lookup and with the per-element walk, in a fresh temporary root.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/iox/file.h"
#include "internal/rootfs/files.h"
#include "internal/rootfs/resolve.h"
#include "testsupport/scoped.h"

namespace vantor::rootfs {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

enum class Strategy { kOpenat2, kWalk };

inline void spit(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

inline mode_t permOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Names in dir, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class umaskGuard {
 public:
  explicit umaskGuard(mode_t m) : old_(::umask(m)) {}
  ~umaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

// Runs fn in a forked child and returns its exit status (-1 when a signal ended it).
inline int runForked(const std::function<int()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs fn in a forked child; when the test runs as root the child first becomes the
// unprivileged user 65534, so permission checks apply. Returns fn's exit status.
inline int runUnprivileged(const std::function<int()>& fn) {
  return runForked([&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return 98;
    }
    return fn();
  });
}

// A reader that yields its text, then fails.
class failingReader : public Reader {
 public:
  explicit failingReader(std::string first) : first_(std::move(first)) {}
  errs::Result<size_t> Read(char* buf, size_t n) override {
    if (first_.empty()) return errs::New("connection reset");
    size_t k = std::min(n, first_.size());
    std::copy_n(first_.data(), k, buf);
    first_.erase(0, k);
    return k;
  }

 private:
  std::string first_;
};

// Every test runs twice: with the kernel's confined lookup and with the per-element walk.
class RootfsTest : public ::testing::TestWithParam<Strategy> {
 protected:
  void SetUp() override {
    if (GetParam() == Strategy::kOpenat2 && !Openat2Supported()) GTEST_SKIP() << "kernel offers no openat2";
    ForceComponentWalkForTesting(GetParam() == Strategy::kWalk);
    std::string tmpl = (fs::temp_directory_path() / "rootfs-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    ::chmod(base_.c_str(), 0755);  // reachable by the unprivileged child
    dir_ = base_ / "root";
    fs::create_directories(dir_);
    auto r = Open(dir_.string());
    ASSERT_TRUE(r.ok()) << r.error().Message();
    root_ = std::move(r).value();
  }
  void TearDown() override {
    ForceComponentWalkForTesting(false);
    EXPECT_FALSE(root_.Close());
    if (!base_.empty()) {
      std::error_code ec;
      // Read-only directories made by a test must not stop the clean-up.
      for (const auto& e : fs::recursive_directory_iterator(base_, ec)) {
        if (e.is_directory(ec) && !e.is_symlink(ec)) {
          fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
      }
      fs::remove_all(base_, ec);
    }
  }

  fs::path base_, dir_;
  Root root_;
};

// How many descriptors the process holds.
inline size_t openDescriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The content the batch tests give the file name: distinct per name, larger than one copy
// buffer, so a half-written file shows.
inline std::string contentOf(const std::string& name) {
  std::string out;
  while (out.size() < 100 * 1024) out += name + ";";
  return out;
}

}  // namespace vantor::rootfs
