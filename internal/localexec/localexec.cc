#include "internal/localexec/localexec.h"

#include "internal/pathx/path.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "internal/iox/file.h"
#include "internal/textx/format.h"

extern char** environ;

namespace vantor::localexec {

namespace {

struct runnerContextKey {
  using type = std::shared_ptr<Runner>;
};

// Whether SIGPIPE was ignored when the process started, taken before main runs (and before
// any library of this process can have changed it): the choice of whoever started the
// process, which the programs it starts keep.
const bool g_pipe_ignored_at_start = [] {
  struct sigaction now {};
  return ::sigaction(SIGPIPE, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN;
}();

// ---- paths and environment ----

bool absPath(const std::string& p, std::string* out) {
  auto abs = pathx::Abs(p);
  if (!abs.ok()) return false;
  *out = *abs;
  return true;
}

// Empty when `file` is an executable regular file.
errs::Error findExecutable(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return errs::NewPathError("stat", file, errno);
  if (S_ISDIR(st.st_mode)) return errs::Errno(EISDIR);
  if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) == 0) return {};
  // Containers with seccomp may refuse the check itself: fall back to the mode bits.
  if (errno != ENOSYS && errno != EPERM) return errs::Errno(errno);
  if (st.st_mode & 0111) return {};
  return errs::Errno(EACCES);
}

// Keeps the last entry of each name in the order of those last entries; entries without "="
// stay as they are; entries with a NUL are dropped with a failure.
std::vector<std::string> dedupEnv(const std::vector<std::string>& env, errs::Error* err) {
  std::vector<std::string> out;
  out.reserve(env.size());
  std::set<std::string_view> seen;
  for (size_t n = env.size(); n > 0; --n) {
    const std::string& kv = env[n - 1];
    if (kv.find('\0') != std::string::npos) {
      *err = errs::New("exec: environment variable contains NUL");
      continue;
    }
    size_t eq = kv.find('=');
    if (eq == 0) {
      size_t next = kv.find('=', 1);
      eq = next;
    }
    if (eq == std::string::npos) {
      if (!kv.empty()) out.push_back(kv);
      continue;
    }
    std::string_view key(kv.data(), eq);
    if (!seen.insert(key).second) continue;
    out.push_back(kv);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Drops the entries of the tool's own secrets.
std::vector<std::string> withoutSecrets(std::vector<std::string> env) {
  const std::vector<std::string>& names = ToolSecretNames();
  std::erase_if(env, [&](const std::string& kv) {
    const std::string_view key = std::string_view(kv).substr(0, kv.find('='));
    return std::find(names.begin(), names.end(), key) != names.end();
  });
  return env;
}

// ---- descriptors ----

// A close-on-exec duplicate of fd numbered 3 or above, so that placing the child's streams on
// 0, 1 and 2 cannot overwrite another source.
errs::Error dupHigh(int fd, iox::UniqueFd* out) {
  int d = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (d < 0) return errs::NewSyscallError("fcntl", errno);
  *out = iox::UniqueFd(d);
  return {};
}

// Keeps an own descriptor when it is already numbered 3 or above.
errs::Error keepHigh(iox::UniqueFd fd, iox::UniqueFd* out) {
  if (fd.get() >= 3) {
    *out = std::move(fd);
    return {};
  }
  return dupHigh(fd.get(), out);
}

errs::Error makePipe(iox::UniqueFd* r, iox::UniqueFd* w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errs::NewSyscallError("pipe2", errno);
  *r = iox::UniqueFd(p[0]);
  *w = iox::UniqueFd(p[1]);
  return {};
}

errs::Error openNull(int flags, iox::UniqueFd* out) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return errs::NewPathError("open", "/dev/null", errno);
  *out = iox::UniqueFd(fd);
  return {};
}

void setNonBlocking(int fd) {
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Writes to the child's input without the process receiving SIGPIPE when the child has gone:
// the signal is blocked on this thread for the write and a pending one is consumed.
ssize_t writeNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t r = ::write(fd, data, n);
  int saved = errno;
  if (r < 0 && saved == EPIPE && !was_pending) {
    struct timespec zero {};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {}
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return r;
}

// ---- start failures ----

// Why the system found the arguments and environment too large: the first entry longer than
// one may be, else their total.
errs::Error argumentsTooLong(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env) {
  auto e = std::make_shared<ArgumentsTooLongError>();
  e->Limit = MaxEntryBytes();
  e->Total = program.size() + 1 + 3 * sizeof(char*);
  for (const std::string& a : args) e->Total += a.size() + 1 + sizeof(char*);
  for (const std::string& kv : env) e->Total += kv.size() + 1 + sizeof(char*);
  for (size_t i = 0; i < args.size() && e->Size == 0; ++i) {
    if (args[i].size() + 1 > e->Limit) {
      e->Argument = i + 1;
      e->Size = args[i].size() + 1;
    }
  }
  for (size_t i = 0; i < env.size() && e->Size == 0; ++i) {
    if (env[i].size() + 1 > e->Limit) {
      e->Variable = env[i].substr(0, env[i].find('='));
      e->Size = env[i].size() + 1;
    }
  }
  return errs::Error(std::move(e));
}

// ---- the running child ----

// Shared between Run, the waiter thread and the context's completion callback, which may
// outlive Run.
struct ProcState {
  std::mutex mu;
  pid_t pid = -1;
  bool group = false;
  bool exited = false;    // the child has ended (it may not be reaped yet)
  bool finished = false;  // Run is returning: nothing may be signalled any more
  bool reaped = false;    // the waiter has collected the status
  int status = 0;         // the wait status, once reaped
  bool killed = false;    // the context ended while the child ran and it was killed
  bool ctx_done = false;
  iox::UniqueFd wake_r, wake_w;

  void Wake() const {
    char b = 1;
    ssize_t r = ::write(wake_w.get(), &b, 1);
    (void)r;
  }

  void OnContextDone() {
    std::lock_guard<std::mutex> lock(mu);
    if (finished) return;
    ctx_done = true;
    if (killLocked()) killed = true;
    Wake();
  }

  void OnOverflow() {
    std::lock_guard<std::mutex> lock(mu);
    if (finished) return;
    killLocked();
    Wake();
  }

  // True when a running child was signalled.
  bool killLocked() {
    if (group) {
      // The group is killed even after its leader ended: members still holding the output
      // pipes end with it.
      return ::kill(-pid, SIGKILL) == 0 && !exited;
    }
    return !exited && ::kill(pid, SIGKILL) == 0;
  }
};

constexpr size_t kChunk = 64 * 1024;
// After the context has ended and the child is gone, output still buffered is passed on up
// to this much per stream; processes that outlived the child are not waited for.
constexpr size_t kDrainLimit = 1 << 20;

struct OutStream {
  iox::UniqueFd fd;
  iox::Writer* writer = nullptr;
};

class SystemRunnerImpl : public Runner {
 public:
  errs::Error Run(const ctx::Context& c, const Request& req) override;
};

}  // namespace

// ---- failures ----

std::string SignalText(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
#ifdef SIGSTKFLT
    case SIGSTKFLT: return "stack fault";
#endif
    case SIGCHLD: return "child exited";
    case SIGCONT: return "continued";
    case SIGSTOP: return "stopped (signal)";
    case SIGTSTP: return "stopped";
    case SIGTTIN: return "stopped (tty input)";
    case SIGTTOU: return "stopped (tty output)";
    case SIGURG: return "urgent I/O condition";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGPROF: return "profiling timer expired";
    case SIGWINCH: return "window changed";
    case SIGIO: return "I/O possible";
#ifdef SIGPWR
    case SIGPWR: return "power failure";
#endif
    case SIGSYS: return "bad system call";
    default: return "signal " + std::to_string(sig);
  }
}

std::string ExitError::Message() const {
  std::string s;
  if (WIFEXITED(status_)) {
    s = "exit status " + std::to_string(WEXITSTATUS(status_));
  } else if (WIFSIGNALED(status_)) {
    s = "signal: " + SignalText(WTERMSIG(status_));
    if (WCOREDUMP(status_)) s += " (core dumped)";
  } else {
    s = "unknown wait status " + std::to_string(status_);
  }
  return s;
}

int ExitError::ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
int ExitError::Signal() const { return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
bool ExitError::Exited() const { return WIFEXITED(status_); }

size_t MaxEntryBytes() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return 32 * static_cast<size_t>(page > 0 ? page : 4096);
}

const std::vector<std::string>& ToolSecretNames() {
  // Values, and paths of files that hold one.
  static const std::vector<std::string>* names = new std::vector<std::string>{
      "CORVANE_TEAM_TOKEN",
      "CORVANE_TEAM_TOKEN_FILE",
      "VANTOR_SERVICE_ACCOUNT_JSON",
      "VANTOR_SERVICE_ACCOUNT",
      "VANTOR_OAUTH_TOKEN_PATH",
      "VANTOR_OAUTH_CLIENT_SECRET",
      "VANTOR_ANDROID_DEVELOPER_ID_API_KEY",
  };
  return *names;
}

const errs::Error& ErrOutputLimit() {
  static const errs::Error e = errs::New("output limit exceeded");
  return e;
}

std::string OutputLimitError::Message() const {
  if (Program.empty()) return textx::Sprintf("output exceeds %d bytes", Limit);
  return textx::Sprintf("%s printed more than %d bytes of output and was stopped", Program, Limit);
}

std::string ArgumentsTooLongError::Message() const {
  if (!Variable.empty()) {
    return textx::Sprintf("exec: environment variable %s holds %d bytes, more than one entry may hold (%d)", Variable,
                          Size, Limit);
  }
  if (Argument > 0) {
    return textx::Sprintf("exec: argument %d holds %d bytes, more than one argument may hold (%d)", Argument, Size,
                          Limit);
  }
  return textx::Sprintf("exec: arguments and environment hold %d bytes together, more than the system accepts (%s)",
                        Total, cause_.Message());
}

ArgumentsTooLongError::ArgumentsTooLongError() : cause_(errs::Errno(E2BIG)) {}

std::string ExecError::Message() const { return "exec: " + textx::Quote(Name) + ": " + Err.Message(); }

const errs::Error& ErrNotFound() {
  static const errs::Error e = errs::New("executable file not found in $PATH");
  return e;
}

const errs::Error& ErrDot() {
  static const errs::Error e = errs::New("cannot run executable found relative to current directory");
  return e;
}

errs::Result<std::string> LookPath(const std::string& file) {
  if (file.find('/') != std::string::npos) {
    if (auto err = findExecutable(file)) return errs::Make<ExecError>(file, err);
    return file;
  }
  const char* path_env = std::getenv("PATH");
  std::string_view path = path_env ? path_env : "";
  if (path.empty()) return errs::Make<ExecError>(file, ErrNotFound());
  size_t i = 0;
  for (;;) {
    size_t j = path.find(':', i);
    std::string dir(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (dir.empty()) dir = ".";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string candidate = dir == "." ? file : (dir == "/" ? "/" : dir + "/") + file;
    if (!findExecutable(candidate)) {
      if (candidate[0] != '/') return errs::Make<ExecError>(file, ErrDot());
      return candidate;
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return errs::Make<ExecError>(file, ErrNotFound());
}

// ---- capture ----

errs::Error CaptureWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  total_ += data.size();
  const size_t room = max_ - buf_.size();
  buf_.append(data.substr(0, room));
  if (data.size() > room && overflow_ == Overflow::Stop) return errs::Make<OutputLimitError>("", max_);
  return {};
}

std::string CaptureWriter::str() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buf_;
}

bool CaptureWriter::Truncated() const {
  std::lock_guard<std::mutex> lock(mu_);
  return total_ > buf_.size();
}

uint64_t CaptureWriter::TotalBytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return total_;
}

// ---- runners ----

std::shared_ptr<Runner> SystemRunner() {
  static const std::shared_ptr<Runner>* r = new std::shared_ptr<Runner>(std::make_shared<SystemRunnerImpl>());
  return *r;
}

std::shared_ptr<Runner> RunnerFrom(const ctx::Context& c) {
  if (auto* r = c.Value<runnerContextKey>(); r && *r) return *r;
  return SystemRunner();
}

ctx::Context ContextWithRunner(const ctx::Context& parent, std::shared_ptr<Runner> runner) {
  return ctx::WithValue<runnerContextKey>(parent, std::move(runner));
}

namespace {

errs::Error SystemRunnerImpl::Run(const ctx::Context& c, const Request& req) {
  if (textx::TrimSpace(req.Executable).empty()) return errs::New("local executable is required");

  std::string path = req.Executable;
  if (path.find('/') == std::string::npos) {
    auto found = LookPath(path);
    if (!found.ok()) return found.error();
    path = *found;
  }

  errs::Error env_err;
  std::vector<std::string> env;
  if (req.Env) {
    env = dedupEnv(*req.Env, &env_err);
  } else {
    std::vector<std::string> inherited;
    for (char** e = environ; e && *e; ++e) inherited.emplace_back(*e);
    if (!req.Dir.empty()) {
      // The child's PWD names its working directory, as a shell would leave it.
      std::string abs;
      if (absPath(req.Dir, &abs)) inherited.push_back("PWD=" + abs);
    }
    env = dedupEnv(inherited, &env_err);
  }
  if (env_err) return env_err;
  if (!req.KeepCredentials) env = withoutSecrets(std::move(env));

  if (auto err = c.Err()) return err;

  auto hasNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (!req.Dir.empty()) {
    // Checked here for a clearer failure than the child's.
    struct stat st {};
    if (hasNul(req.Dir)) return errs::NewPathError("chdir", req.Dir, EINVAL);
    if (::stat(req.Dir.c_str(), &st) != 0) return errs::NewPathError("chdir", req.Dir, errno);
  }
  if (hasNul(path) || hasNul(req.Executable) || std::any_of(req.Args.begin(), req.Args.end(), hasNul))
    return errs::NewPathError("fork/exec", path, EINVAL);

  // The child's three streams: sources numbered 3 or above, placed on 0, 1 and 2.
  iox::UniqueFd child_in, child_out, child_err;
  iox::UniqueFd stdin_w;
  OutStream outs[2];
  size_t nouts = 0;
  if (req.InheritStdin) {
    if (auto err = dupHigh(0, &child_in)) return err;
  } else if (req.Stdin) {
    iox::UniqueFd r;
    if (auto err = makePipe(&r, &stdin_w)) return err;
    if (auto err = keepHigh(std::move(r), &child_in)) return err;
    if (req.Stdin->empty())
      stdin_w.Close();
    else
      setNonBlocking(stdin_w.get());
  } else {
    iox::UniqueFd null;
    if (auto err = openNull(O_RDONLY, &null)) return err;
    if (auto err = keepHigh(std::move(null), &child_in)) return err;
  }
  auto setupOut = [&](const iox::WriterPtr& w, iox::UniqueFd* child_fd) -> errs::Error {
    if (!w) {
      iox::UniqueFd null;
      if (auto err = openNull(O_WRONLY, &null)) return err;
      return keepHigh(std::move(null), child_fd);
    }
    // An open file of the caller goes to the child as it is (a terminal stays a terminal).
    if (w->Fd() >= 0) return dupHigh(w->Fd(), child_fd);
    iox::UniqueFd r, wr;
    if (auto err = makePipe(&r, &wr)) return err;
    if (auto err = keepHigh(std::move(wr), child_fd)) return err;
    setNonBlocking(r.get());
    outs[nouts].fd = std::move(r);
    outs[nouts].writer = w.get();
    ++nouts;
    return {};
  };
  if (auto err = setupOut(req.Stdout, &child_out)) return err;
  bool combined = req.Stderr && req.Stderr == req.Stdout;
  if (!combined)
    if (auto err = setupOut(req.Stderr, &child_err)) return err;

  auto state = std::make_shared<ProcState>();
  {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return errs::NewSyscallError("pipe2", errno);
    state->wake_r = iox::UniqueFd(p[0]);
    state->wake_w = iox::UniqueFd(p[1]);
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&fa, child_in.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, child_out.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, combined ? child_out.get() : child_err.get(), 2);
  // Nothing else of this process reaches the child: a lock or a pipe held open by a process
  // that outlives the child would outlive it too.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!req.Dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, req.Dir.c_str());

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty_mask, defaults;
  sigemptyset(&empty_mask);
  sigemptyset(&defaults);
  // A child must not inherit a SIGPIPE ignored by this process: it would not end when its
  // reader goes. One ignored by whoever started this process stays ignored, as every signal
  // ignored then does.
  if (!g_pipe_ignored_at_start) sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty_mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  if (req.NewSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (req.NewProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.reserve(req.Args.size() + 2);
  argv.push_back(const_cast<char*>(req.Executable.c_str()));
  for (const auto& a : req.Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  child_in.Close();
  child_out.Close();
  child_err.Close();
  if (rc == E2BIG) return argumentsTooLong(req.Executable, req.Args, env);
  if (rc != 0) return errs::NewPathError("fork/exec", path, rc);

  state->pid = pid;
  state->group = req.NewProcessGroup || req.NewSession;
  // A child given up before it is waited for: killed (its whole group) and reaped here.
  auto abandon = [&] {
    ::kill(state->group ? -pid : pid, SIGKILL);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
  };
  if (req.OnStart) {
    if (errs::Error err = req.OnStart(pid)) {
      abandon();
      return err;
    }
  }

  std::thread waiter;
  try {
    waiter = std::thread([state] {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
      {
        // From here on the pid must not be signalled alone: it is about to be reaped.
        std::lock_guard<std::mutex> lock(state->mu);
        state->exited = true;
      }
      int st = 0;
      while (::waitpid(state->pid, &st, 0) < 0 && errno == EINTR) {}
      {
        std::lock_guard<std::mutex> lock(state->mu);
        state->status = st;
        state->reaped = true;
      }
      state->Wake();
    });
  } catch (const std::system_error& e) {
    abandon();
    return errs::New(std::string("exec: wait for child: ") + e.what());
  }

  // Registered after the start, so a context that ended meanwhile kills the child at once.
  ctx::Registration reg = c.OnDone([state] { state->OnContextDone(); });

  errs::Error write_err;
  size_t overflow_limit = 0;
  bool overflow = false;
  auto deliver = [&](OutStream& o, std::string_view data) {
    if (auto err = o.writer->Write(data)) {
      if (const auto* limit = errs::As<OutputLimitError>(err); limit && !overflow) {
        // The capture is full: the child is stopped rather than left printing into a pipe
        // nobody reads.
        overflow = true;
        overflow_limit = limit->Limit;
        state->OnOverflow();
      }
      // Nobody reads the stream any more: the child sees a broken pipe, as with any reader
      // that went away.
      if (!write_err) write_err = err;
      o.fd.Close();
    }
  };
  std::string buf(kChunk, '\0');
  size_t stdin_off = 0;
  bool reaped = false;
  bool ctx_done = false;

  for (;;) {
    if (reaped) stdin_w.Close();
    bool outputs_open = false;
    for (size_t k = 0; k < nouts; ++k) outputs_open = outputs_open || outs[k].fd.valid();
    if (reaped && !outputs_open) break;
    if (reaped && (ctx_done || overflow)) {
      for (size_t k = 0; k < nouts; ++k) {
        size_t drained = 0;
        while (outs[k].fd.valid() && drained < kDrainLimit) {
          ssize_t n = ::read(outs[k].fd.get(), buf.data(), buf.size());
          if (n <= 0) break;
          drained += static_cast<size_t>(n);
          deliver(outs[k], std::string_view(buf.data(), static_cast<size_t>(n)));
        }
        outs[k].fd.Close();
      }
      break;
    }

    pollfd pfds[4];
    nfds_t np = 0;
    pfds[np++] = {state->wake_r.get(), POLLIN, 0};
    int out_idx[2] = {-1, -1};
    for (size_t k = 0; k < nouts; ++k) {
      if (!outs[k].fd.valid()) continue;
      out_idx[k] = static_cast<int>(np);
      pfds[np++] = {outs[k].fd.get(), POLLIN, 0};
    }
    int in_idx = -1;
    if (stdin_w.valid()) {
      in_idx = static_cast<int>(np);
      pfds[np++] = {stdin_w.get(), POLLOUT, 0};
    }
    if (::poll(pfds, np, -1) < 0 && errno != EINTR) {
      // Not expected with valid descriptors; avoid spinning while the child runs.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pfds[0].revents) {
      char tmp[64];
      while (::read(state->wake_r.get(), tmp, sizeof tmp) > 0) {}
    }
    for (size_t k = 0; k < nouts; ++k) {
      if (out_idx[k] < 0 || !pfds[out_idx[k]].revents) continue;
      ssize_t n = ::read(outs[k].fd.get(), buf.data(), buf.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        outs[k].fd.Close();
        continue;
      }
      deliver(outs[k], std::string_view(buf.data(), static_cast<size_t>(n)));
    }
    if (in_idx >= 0 && pfds[in_idx].revents) {
      const std::string& data = *req.Stdin;
      ssize_t n = writeNoSigpipe(stdin_w.get(), data.data() + stdin_off, std::min(kChunk, data.size() - stdin_off));
      if (n > 0) stdin_off += static_cast<size_t>(n);
      // A child that stopped reading gets no more input; that is not a failure of the run.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || stdin_off >= data.size()) stdin_w.Close();
    }
    std::lock_guard<std::mutex> lock(state->mu);
    reaped = state->reaped;
    ctx_done = state->ctx_done;
  }

  waiter.join();
  bool killed;
  int wait_status;
  {
    std::lock_guard<std::mutex> lock(state->mu);
    state->finished = true;
    killed = state->killed;
    wait_status = state->status;
  }
  reg.Release();

  if (overflow) return errs::Make<OutputLimitError>(pathx::Base(req.Executable), overflow_limit);
  if (!(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0)) return errs::Make<ExitError>(wait_status);
  if (killed) return c.Err();
  return write_err;
}

}  // namespace

}  // namespace vantor::localexec
