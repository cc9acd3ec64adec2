// The production environment of the doctor checks.
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "internal/audit/audit.h"
#include "internal/cli/doctor/doctor.h"
#include "internal/localexec/localexec.h"
#include "internal/pathx/path.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::doctor {

namespace {

// The offset east of UTC of the local zone at that instant.
int localOffset(const timex::Time& t) {
  std::time_t secs = static_cast<std::time_t>(t.Unix());
  struct tm local {};
  if (::localtime_r(&secs, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

// One name lookup shared between the waiting command and the worker thread, which may
// outlive the wait.
struct lookupState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int code = 0;
  int sys_errno = 0;
};

std::string gaiText(int code, int sys_errno) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return "no such host";
    case EAI_SYSTEM: return errs::ErrnoText(sys_errno);
    default: return ::gai_strerror(code);
  }
}

// The failure of a lookup given up because the context ended.
errs::Error abandoned(const ctx::Context& c, const std::string& host) {
  if (errs::Is(c.Err(), ctx::DeadlineExceeded())) return errs::Errorf("lookup %s: i/o timeout", host);
  return errs::Errorf("lookup %s: operation was canceled", host);
}

}  // namespace

errs::Error lookupHost(const ctx::Context& c, const std::string& host) {
  if (c.Done()) return abandoned(c, host);
  auto state = std::make_shared<lookupState>();
  try {
    std::thread([state, host] {
      struct addrinfo hints {};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      struct addrinfo* res = nullptr;
      int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
      int sys_errno = errno;
      if (res) ::freeaddrinfo(res);
      std::lock_guard<std::mutex> lock(state->mu);
      state->done = true;
      state->code = code;
      state->sys_errno = sys_errno;
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return errs::Errorf("lookup %s: %s", host, e.what());
  }

  // The context's end wakes the wait as well.
  ctx::Registration reg = c.OnDone([state] {
    std::lock_guard<std::mutex> lock(state->mu);
    state->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(state->mu);
  state->cv.wait(lock, [&] { return state->done || c.Done(); });
  if (!state->done) return abandoned(c, host);
  if (state->code != 0) return errs::Errorf("lookup %s: %s", host, gaiText(state->code, state->sys_errno));
  return {};
}

errs::Result<uint64_t> diskFree(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return errs::NewPathError("statfs", path, errno);
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

Env DefaultEnv(const ctx::Context& c) {
  Env env;
  env.Now = [c] {
    timex::Time now = runctx::Now(c);
    return now.In(localOffset(now));
  };
  env.LookPath = [](const std::string& file) { return localexec::LookPath(file); };
  env.Stat = [](const std::string& path) -> errs::Result<FileInfo> {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errs::NewPathError("stat", path, errno);
    return FileInfo{S_ISDIR(st.st_mode)};
  };
  env.HomeDir = [] { return pathx::UserHomeDir(); };
  env.LookupHost = lookupHost;
  env.DiskFree = diskFree;
  env.LoadConfig = []() -> errs::Result<std::optional<config::Config>> {
    auto cfg = config::Load();
    if (cfg.ok()) return std::optional<config::Config>(std::move(cfg).value());
    if (errs::Is(cfg.error(), config::ErrNotFound)) return std::optional<config::Config>();
    return cfg.error();
  };
  env.AuditPath = [] { return vantor::audit::Path(); };
  env.AuditEnabled = [] { return vantor::audit::Enabled(); };
  return env;
}

}  // namespace vantor::cli::doctor
