#include "internal/pathx/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vantor::pathx {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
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

errs::Result<std::string> UserHomeDir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return errs::New("$HOME is not defined");
  return std::string(home);
}

}  // namespace vantor::pathx
