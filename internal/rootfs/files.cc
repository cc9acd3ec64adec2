#include "internal/rootfs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace vantor::rootfs {
namespace {

std::string DirOf(const std::string& path) {
  auto i = path.rfind('/');
  if (i == std::string::npos) return ".";
  if (i == 0) return "/";
  return path.substr(0, i);
}

errs::Error WriteAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errs::NewPathError("write", name, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string RandomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789";
  std::string s;
  uint64_t v = rng();
  for (int i = 0; i < 10; ++i) {
    s += digits[v % 10];
    v /= 10;
  }
  return s;
}

}  // namespace

errs::Error MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errs::NewPathError("mkdir", path, ENOTDIR);
  }
  std::string parent = DirOf(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto err = MkdirAll(parent, mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int e = errno;
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return errs::NewPathError("mkdir", path, e);
  }
  return {};
}

errs::Error AtomicWriteFile(const std::string& path, std::string_view data, mode_t file_mode, mode_t dir_mode) {
  std::string dir = DirOf(path);
  if (auto err = MkdirAll(dir, dir_mode)) return err;
  std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = (dir == "." && path.find('/') == std::string::npos ? std::string() : dir + "/") + ".vantor-tmp-" + base +
          "-" + RandomSuffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) return errs::NewPathError("open", tmp, errno);
  }
  if (fd < 0) return errs::NewPathError("open", tmp, EEXIST);
  auto fail = [&](errs::Error err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return err;
  };
  if (auto err = WriteAll(fd, data, tmp)) return fail(err);
  if (::fchmod(fd, file_mode) != 0) return fail(errs::NewPathError("chmod", tmp, errno));
  if (::fsync(fd) != 0) return fail(errs::NewPathError("sync", tmp, errno));
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return errs::NewPathError("close", tmp, e);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return errs::Make<errs::LinkError>("rename", tmp, path, errs::Errno(e));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

errs::Error CreateExclusiveFile(const std::string& path, std::string_view data, mode_t file_mode, mode_t dir_mode) {
  if (auto err = MkdirAll(DirOf(path), dir_mode)) return err;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, file_mode);
  if (fd < 0) return errs::NewPathError("open", path, errno);
  errs::Error err = WriteAll(fd, data, path);
  if (!err && ::fsync(fd) != 0) err = errs::NewPathError("sync", path, errno);
  if (::close(fd) != 0 && !err) err = errs::NewPathError("close", path, errno);
  if (err) ::unlink(path.c_str());
  return err;
}

errs::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errs::NewPathError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return errs::NewPathError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace vantor::rootfs
