#include "internal/pathx/path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace vantor::pathx {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  // One pass over p: out is the result so far, r the next byte to
  // read, and dotdot the length of out that ".." may not back up past.
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;  // an empty element
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;  // a "." element
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;  // a ".." element: back up to the previous slash, or keep it when nothing is left
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A real element: a separator when needed, then the element.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && p[r] != '/'; ++r) out.push_back(p[r]);
    }
  }
  return out.empty() ? "." : out;
}

std::string Join(const std::vector<std::string_view>& elems) {
  std::string p;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) p += '/';
    p += e;
    any = true;
  }
  return any ? Clean(p) : std::string();
}

std::string Dir(std::string_view p) {
  size_t i = p.rfind('/');
  return Clean(i == std::string_view::npos ? std::string_view() : p.substr(0, i + 1));
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 0 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  size_t i = p.rfind('/');
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

std::string_view Ext(std::string_view p) {
  for (size_t i = p.size(); i-- > 0 && p[i] != '/';) {
    if (p[i] == '.') return p.substr(i);
  }
  return {};
}

errs::Result<std::string> Getwd() {
  struct stat dot {};
  if (::stat(".", &dot) != 0) return errs::NewPathError("stat", ".", errno);
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat st {};
    if (::stat(pwd, &st) == 0 && st.st_dev == dot.st_dev && st.st_ino == dot.st_ino) return std::string(pwd);
  }
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return errs::NewSyscallError("getwd", errno);
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

errs::Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  auto wd = Getwd();
  if (!wd.ok()) return wd.error();
  return Join(*wd, p);
}

const errs::Error ErrNoHomeDir = errs::New("$HOME is not defined");

namespace {

// The home directory of the process's real user in the password database; "" when the user
// has no entry there (a container run under a bare uid), or an empty home.
std::string passwordHomeDir() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(hint > 0 ? static_cast<size_t>(hint) : 1024, '\0');
  for (;;) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return "";
    return found->pw_dir;
  }
}

std::function<std::string()>& passwordHomeLookup() {
  static std::function<std::string()> lookup = passwordHomeDir;
  return lookup;
}

}  // namespace

errs::Result<std::string> UserHomeDir() {
  // Services and some CI runners start programs without HOME; the password database then
  // knows the user's home.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  if (std::string home = passwordHomeLookup()(); !home.empty()) return home;
  return ErrNoHomeDir;
}

errs::Result<std::string> ExistingUserHomeDir() {
  auto home = UserHomeDir();
  if (!home.ok()) return home.error();
  if (!IsAbs(*home)) return errs::Errorf("home directory %q is not an absolute path", *home);
  struct stat st {};
  if (::stat(home->c_str(), &st) != 0) return errs::NewPathError("stat", *home, errno);
  if (!S_ISDIR(st.st_mode)) return errs::Errorf("home directory %s is not a directory", *home);
  return home;
}

std::function<void()> replacePasswordHomeForTesting(std::function<std::string()> lookup) {
  std::function<std::string()> saved = std::exchange(passwordHomeLookup(), std::move(lookup));
  return [saved = std::move(saved)]() mutable { passwordHomeLookup() = std::move(saved); };
}

}  // namespace vantor::pathx
