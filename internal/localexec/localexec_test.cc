#include "internal/localexec/localexec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport/scoped.h"

namespace vantor::localexec {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// Calls a function with every chunk written, on the runner's thread.
class CallbackWriter : public iox::Writer {
 public:
  explicit CallbackWriter(std::function<errs::Error(std::string_view)> fn) : fn_(std::move(fn)) {}
  errs::Error Write(std::string_view data) override { return fn_(data); }

 private:
  std::function<errs::Error(std::string_view)> fn_;
};

// True once the process is gone or a zombie nobody has reaped yet (an orphan in a container
// whose first process does not reap).
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A temporary directory placed first on PATH, holding fake programs written as tiny scripts.
class LocalExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* p = std::getenv("PATH");
    env_.Set("PATH", dir_ + ":" + (p ? p : ""));
  }

  std::string Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
    return tmp_.Write(name, "#!/bin/sh\n" + body + "\n", mode);
  }

  errs::Error Run(Request req, const ctx::Context& c = ctx::Context()) { return SystemRunner()->Run(c, req); }

  // Runs and returns the standard output; the failure goes to *err.
  std::string Output(Request req, errs::Error* err = nullptr) {
    auto out = std::make_shared<CaptureWriter>();
    req.Stdout = out;
    auto e = Run(std::move(req));
    if (err)
      *err = e;
    else
      EXPECT_TRUE(e.ok()) << e.Message();
    return out->str();
  }

  testsupport::TempDir tmp_{"localexec-test"};
  testsupport::ScopedEnv env_;
  const std::string dir_ = tmp_.Path();
};

TEST_F(LocalExecTest, BlankExecutableIsRefused) {
  for (const char* exe : {"", "  \t\n"}) {
    auto err = Run({.Executable = exe});
    EXPECT_EQ(err.Message(), "local executable is required") << '"' << exe << '"';
  }
}

TEST_F(LocalExecTest, ExitStatusAndSignal) {
  Script("tool", "case \"$1\" in exit) exit \"$2\";; signal) kill -\"$2\" $$;; esac");
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int code;
    int signal;
  };
  for (const auto& tc : std::vector<Case>{{{"exit", "0"}, "", 0, 0},
                                          {{"exit", "3"}, "exit status 3", 3, 0},
                                          {{"exit", "255"}, "exit status 255", 255, 0},
                                          {{"signal", "TERM"}, "signal: terminated", -1, SIGTERM},
                                          {{"signal", "KILL"}, "signal: killed", -1, SIGKILL}}) {
    auto err = Run({.Executable = "tool", .Args = tc.args});
    EXPECT_EQ(err.Message(), tc.message) << tc.args[1];
    if (tc.message.empty()) continue;
    auto* exit = errs::As<ExitError>(err);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->ExitCode(), tc.code);
    EXPECT_EQ(exit->Signal(), tc.signal);
  }
}

TEST_F(LocalExecTest, NotFoundOnPath) {
  // Not executable, or a directory: the search goes on and finds nothing.
  Script("vantor-fake-tool", "exit 0", 0644);
  std::filesystem::create_directory(dir_ + "/vantor-fake-dir");
  for (std::string name : {"vantor-fake-missing", "vantor-fake-tool", "vantor-fake-dir"}) {
    auto err = Run({.Executable = name});
    EXPECT_EQ(err.Message(), "exec: \"" + name + "\": executable file not found in $PATH");
    EXPECT_TRUE(errs::Is(err, ErrNotFound()));
    auto* ee = errs::As<ExecError>(err);
    ASSERT_NE(ee, nullptr);
    EXPECT_EQ(ee->Name, name);
  }
}

TEST_F(LocalExecTest, PathSearchOrderAndRelativeEntries) {
  // The first directory holding an executable wins; a later one is not reached.
  std::string second = dir_ + "/second";
  std::filesystem::create_directory(second);
  std::ofstream(second + "/who") << "#!/bin/sh\necho second\n";
  ::chmod((second + "/who").c_str(), 0755);
  Script("who", "echo first");
  env_.Set("PATH", dir_ + ":" + second);
  EXPECT_EQ(Output({.Executable = "who"}), "first\n");
  auto found = LookPath("who");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, dir_ + "/who");

  // A program found through a relative PATH entry is refused.
  std::string cwd = std::filesystem::current_path().string();
  std::string rel = ".";
  for (char ch : cwd)
    if (ch == '/') rel += "/..";
  env_.Set("PATH", rel + dir_);
  auto err = Run({.Executable = "who"});
  EXPECT_EQ(err.Message(), "exec: \"who\": cannot run executable found relative to current directory");
  EXPECT_TRUE(errs::Is(err, ErrDot()));
}

TEST_F(LocalExecTest, StartFailuresOfPaths) {
  std::string plain = dir_ + "/plain";
  std::ofstream(plain) << "echo no interpreter line\n";
  ::chmod(plain.c_str(), 0755);
  std::string noexec = Script("noexec", "exit 0", 0644);
  struct Case {
    Request req;
    std::string message;
  };
  for (const auto& tc : std::vector<Case>{
           {{.Executable = "/no/such"}, "fork/exec /no/such: no such file or directory"},
           {{.Executable = noexec}, "fork/exec " + noexec + ": permission denied"},
           {{.Executable = plain}, "fork/exec " + plain + ": exec format error"},
           {{.Executable = "/bin/echo", .Args = {std::string("a\0b", 3)}}, "fork/exec /bin/echo: invalid argument"},
           {{.Executable = "/bin/true", .Dir = "/no/such/dir"}, "chdir /no/such/dir: no such file or directory"},
       }) {
    EXPECT_EQ(Run(tc.req).Message(), tc.message);
  }
  EXPECT_TRUE(errs::IsNotExist(Run({.Executable = "/no/such"})));
}

TEST_F(LocalExecTest, Environment) {
  env_.Set("VANTOR_LOCALEXEC_PROBE", "inherited");
  // Absent: this process's environment.
  EXPECT_THAT(Output({.Executable = "env"}), HasSubstr("VANTOR_LOCALEXEC_PROBE=inherited\n"));
  // Present: exactly the entries given, the last of a repeated name winning.
  EXPECT_EQ(Output({.Executable = "env", .Env = std::vector<std::string>{"A=1", "B=2", "A=3"}}), "B=2\nA=3\n");
  // Present but empty: no variables at all.
  EXPECT_EQ(Output({.Executable = "env", .Env = std::vector<std::string>{}}), "");
  env_.Unset("VANTOR_LOCALEXEC_PROBE");

  auto err = Run({.Executable = "env", .Env = std::vector<std::string>{std::string("A=\0x", 4)}});
  EXPECT_EQ(err.Message(), "exec: environment variable contains NUL");
}

TEST_F(LocalExecTest, ToolSecretsStayOutOfTheChildUnlessKept) {
  for (const std::string& name : ToolSecretNames()) env_.Set(name, "secret-" + name);
  env_.Set("VANTOR_LOCALEXEC_PROBE", "kept");
  const std::string inherited = Output({.Executable = "env"});
  const std::vector<std::string> given = {"CORVANE_TEAM_TOKEN=t", "VANTOR_OAUTH_CLIENT_SECRET", "A=1",
                                          "VANTOR_SERVICE_ACCOUNT_JSON=/k.json"};
  EXPECT_EQ(Output({.Executable = "env", .Env = given}), "A=1\n");
  EXPECT_THAT(inherited, HasSubstr("VANTOR_LOCALEXEC_PROBE=kept\n"));
  EXPECT_THAT(inherited, Not(HasSubstr("secret-")));

  // A child that runs this tool again keeps them.
  const std::string kept = Output({.Executable = "env", .KeepCredentials = true});
  for (const std::string& name : ToolSecretNames()) EXPECT_THAT(kept, HasSubstr(name + "=secret-" + name + "\n"));
  EXPECT_EQ(
      Output({.Executable = "env", .Env = std::vector<std::string>{"CORVANE_TEAM_TOKEN=t"}, .KeepCredentials = true}),
      "CORVANE_TEAM_TOKEN=t\n");
  for (const std::string& name : ToolSecretNames()) env_.Unset(name);
  env_.Unset("VANTOR_LOCALEXEC_PROBE");
}

// The paths of a key file, a live token file and the Team token file let a child read the
// credential itself: they go the way of the values.
TEST_F(LocalExecTest, CredentialFilePathsStayOutOfTheChildUnlessKept) {
  const std::vector<std::string> paths = {"VANTOR_SERVICE_ACCOUNT=/keys/sa.json",
                                          "VANTOR_OAUTH_TOKEN_PATH=/keys/token.json",
                                          "CORVANE_TEAM_TOKEN_FILE=/keys/team-token"};
  for (const std::string& kv : paths) env_.Set(kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1));
  EXPECT_THAT(Output({.Executable = "env"}), Not(HasSubstr("/keys/")));
  std::vector<std::string> given = paths;
  given.push_back("A=1");
  EXPECT_EQ(Output({.Executable = "env", .Env = given}), "A=1\n");

  const std::string kept = Output({.Executable = "env", .KeepCredentials = true});
  for (const std::string& kv : paths) EXPECT_THAT(kept, HasSubstr(kv + "\n"));
}

TEST_F(LocalExecTest, WorkingDirectory) {
  std::string sub = dir_ + "/sub";
  std::filesystem::create_directory(sub);
  std::ofstream(sub + "/here") << "#!/bin/sh\npwd -P\necho \"$PWD\"\n";
  ::chmod((sub + "/here").c_str(), 0755);
  std::string real = std::filesystem::canonical(sub).string();
  // A relative path with a "/" is taken from the working directory; with the inherited
  // environment PWD names that directory.
  EXPECT_EQ(Output({.Executable = "./here", .Dir = sub}), real + "\n" + sub + "\n");
}

TEST_F(LocalExecTest, StandardInput) {
  EXPECT_EQ(Output({.Executable = "cat", .Stdin = std::string("hello\n")}), "hello\n");
  EXPECT_EQ(Output({.Executable = "cat", .Stdin = std::string()}), "");
  // No input: the child reads end of file at once.
  EXPECT_EQ(Output({.Executable = "cat"}), "");
  // Large input and output at the same time: neither side may block the other.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(Output({.Executable = "cat", .Stdin = big}), big);
  // A child that reads nothing and ends: the unread input is no failure (and no SIGPIPE).
  EXPECT_TRUE(Run({.Executable = "true", .Stdin = big}).ok());
}

TEST_F(LocalExecTest, SeparateAndCombinedOutput) {
  Script("both", "echo out1\necho err1 >&2\necho out2\necho err2 >&2");
  auto out = std::make_shared<CaptureWriter>();
  auto errw = std::make_shared<CaptureWriter>();
  ASSERT_TRUE(Run({.Executable = "both", .Stdout = out, .Stderr = errw}).ok());
  EXPECT_EQ(out->str(), "out1\nout2\n");
  EXPECT_EQ(errw->str(), "err1\nerr2\n");

  // The same writer for both streams: one stream in the order the child wrote.
  auto all = std::make_shared<CaptureWriter>();
  ASSERT_TRUE(Run({.Executable = "both", .Stdout = all, .Stderr = all}).ok());
  EXPECT_EQ(all->str(), "out1\nerr1\nout2\nerr2\n");

  // Unset writers discard.
  EXPECT_TRUE(Run({.Executable = "both"}).ok());
}

TEST_F(LocalExecTest, FileWritersAreHandedToTheChild) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto w = std::make_shared<iox::FdWriter>(p[1]);
  ASSERT_TRUE(Run({.Executable = "sh", .Args = {"-c", "echo to-out; echo to-err >&2"}, .Stdout = w, .Stderr = w}).ok());
  ::close(p[1]);
  std::string got;
  char b[256];
  for (ssize_t n; (n = ::read(p[0], b, sizeof b)) > 0;) got.append(b, static_cast<size_t>(n));
  ::close(p[0]);
  EXPECT_EQ(got, "to-out\nto-err\n");
}

// An argument or environment entry the system refuses as too long is named, as is a total
// over the system's limit.
TEST_F(LocalExecTest, TooLongArgumentsAreNamed) {
  const std::string big(140000, 'x');
  errs::Error err = Run({.Executable = "/bin/true", .Env = std::vector<std::string>{"A=1", "BIG=" + big}});
  EXPECT_EQ(err.Message(), "exec: environment variable BIG holds 140005 bytes, more than one entry may hold (131072)");
  auto* too_long = errs::As<ArgumentsTooLongError>(err);
  ASSERT_NE(too_long, nullptr);
  EXPECT_EQ(too_long->Variable, "BIG");
  auto* code = errs::As<errs::ErrnoError>(err);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->code(), E2BIG);

  err = Run({.Executable = "/bin/echo", .Args = {"a", big}});
  EXPECT_EQ(err.Message(), "exec: argument 2 holds 140001 bytes, more than one argument may hold (131072)");

  // Each entry fits; together they are past any stack's share for them.
  std::vector<std::string> env(100, "V=" + std::string(100000, 'y'));
  for (size_t i = 0; i < env.size(); ++i) env[i].insert(0, "V" + std::to_string(i));
  err = Run({.Executable = "/bin/true", .Env = env});
  EXPECT_THAT(err.Message(), ::testing::MatchesRegex("exec: arguments and environment hold [0-9]+ bytes together, "
                                                     "more than the system accepts \\(argument list too long\\)"));
}

// OnStart sees the child (in a session of its own, the leader of its group) before it is waited
// for; its failure stops the whole group and is the result.
TEST_F(LocalExecTest, OnStartSeesTheChildAndItsFailureStopsIt) {
  int seen = 0;
  pid_t group = 0;
  auto out = std::make_shared<CaptureWriter>();
  errs::Error err = Run({.Executable = "sh",
                         .Args = {"-c", "cut -d' ' -f5 /proc/$$/stat"},
                         .Stdout = out,
                         .NewSession = true,
                         .OnStart = [&](int pid) {
                           seen = pid;
                           group = ::getpgid(pid);
                           EXPECT_TRUE(ProcessStartTime(pid).ok());
                           return errs::Error();
                         }});
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(group, seen);
  EXPECT_EQ(out->str(), std::to_string(seen) + "\n");

  // The id is renamed into place, so the file appears only once it holds the whole id.
  Script("family", "sleep 30 &\necho $! > " + dir_ + "/grandchild.new\nmv " + dir_ + "/grandchild.new " + dir_ +
                       "/grandchild\nwait");
  auto start = Clock::now();
  err = Run({.Executable = "family", .NewSession = true, .OnStart = [&](int) {
               // The child has begun; the failure must stop what it starts, too.
               for (int i = 0; i < 200 && !std::filesystem::exists(dir_ + "/grandchild"); ++i) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
               }
               return errs::New("cannot record");
             }});
  EXPECT_EQ(err.Message(), "cannot record");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  std::ifstream in(dir_ + "/grandchild");
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  EXPECT_TRUE(testsupport::WaitProcessGone(grandchild));
}

// A group lives while one of its processes does, its leader gone or not; a leader's id taken
// by a later process (another start time) stands for no group.
TEST_F(LocalExecTest, ProcessGroupLives) {
  Script("family", "sleep 30 >/dev/null 2>&1 &\necho $!");
  auto out = std::make_shared<CaptureWriter>();
  int leader = 0;
  ASSERT_FALSE(Run({.Executable = "family", .Stdout = out, .NewSession = true, .OnStart = [&](int pid) {
                      leader = pid;
                      return errs::Error();
                    }}));
  const pid_t member = std::stoi(out->str());
  // The leader has ended; its group lives on in the background sleep.
  EXPECT_TRUE(ProcessGroupLives(leader, 0));
  EXPECT_TRUE(ProcessGroupLives(leader, 12345));
  ::kill(member, SIGKILL);
  ASSERT_TRUE(testsupport::WaitProcessGone(member));
  EXPECT_FALSE(ProcessGroupLives(leader, 0));

  // A living leader counts with its own start time only; as a zombie nobody has reaped yet it
  // counts no more.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200 && ::getpgid(pid) != pid; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto started = ProcessStartTime(pid);
  ASSERT_TRUE(started.ok());
  EXPECT_TRUE(ProcessGroupLives(pid, *started));
  EXPECT_FALSE(ProcessGroupLives(pid, *started + 1));
  ::kill(pid, SIGKILL);
  for (int i = 0; i < 200 && !processGone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(ProcessGroupLives(pid, *started));
  ::waitpid(pid, nullptr, 0);
  EXPECT_FALSE(ProcessGroupLives(pid, *started));
}

TEST_F(LocalExecTest, CaptureWriterCapsAndNotesTruncation) {
  auto capped = std::make_shared<CaptureWriter>(10);
  ASSERT_TRUE(Run({.Executable = "head", .Args = {"-c", "100000", "/dev/zero"}, .Stdout = capped}).ok());
  EXPECT_EQ(capped->str(), std::string(10, '\0'));
  EXPECT_TRUE(capped->Truncated());
  EXPECT_EQ(capped->TotalBytes(), 100000u);

  CaptureWriter exact(3);
  ASSERT_TRUE(exact.Write("abc").ok());
  EXPECT_FALSE(exact.Truncated());
  ASSERT_TRUE(exact.Write("").ok());
  EXPECT_FALSE(exact.Truncated());
  ASSERT_TRUE(exact.Write("d").ok());
  EXPECT_TRUE(exact.Truncated());
  EXPECT_EQ(exact.str(), "abc");
}

TEST_F(LocalExecTest, CaptureIsHeldToTheLimit) {
  // However large the asked limit, no more than kMaxCapturedOutput is held.
  CaptureWriter huge(std::numeric_limits<size_t>::max());
  ASSERT_TRUE(huge.Write(std::string(kMaxCapturedOutput + 5, 'x')).ok());
  EXPECT_EQ(huge.str().size(), kMaxCapturedOutput);
  EXPECT_TRUE(huge.Truncated());

  // In Stop mode an endless printer is killed once its capture is full, and the failure
  // names it: separate streams, one combined stream, and a child whose own children print.
  Script("flood", "exec cat /dev/zero");
  Script("flood-kids", "cat /dev/zero >&2 &\ncat /dev/zero\nwait");
  for (const bool combined : {false, true}) {
    for (const char* program : {"flood", "flood-kids"}) {
      auto out = std::make_shared<CaptureWriter>(kMaxCapturedOutput, CaptureWriter::Overflow::Stop);
      auto errw = combined ? out : std::make_shared<CaptureWriter>(1024, CaptureWriter::Overflow::Stop);
      const auto start = Clock::now();
      errs::Error err = Run({.Executable = program, .Stdout = out, .Stderr = errw});
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << program;
      const auto* limit = errs::As<OutputLimitError>(err);
      ASSERT_NE(limit, nullptr) << program << ": " << err.Message();
      EXPECT_TRUE(errs::Is(err, ErrOutputLimit()));
      EXPECT_EQ(limit->Program, program);
      EXPECT_LE(out->str().size(), kMaxCapturedOutput);
      EXPECT_LE(errw->str().size(), combined ? kMaxCapturedOutput : 1024);
    }
  }
  EXPECT_EQ(OutputLimitError("gcloud", 8).Message(), "gcloud printed more than 8 bytes of output and was stopped");
  // Output that fits exactly is no failure.
  auto exact = std::make_shared<CaptureWriter>(6, CaptureWriter::Overflow::Stop);
  EXPECT_TRUE(Run({.Executable = "printf", .Args = {"abcdef"}, .Stdout = exact}).ok());
  EXPECT_EQ(exact->str(), "abcdef");
}

TEST_F(LocalExecTest, WriterFailure) {
  const errs::Error full = errs::New("disk full");
  auto failing = std::make_shared<CallbackWriter>([&](std::string_view) { return full; });
  // The child ended well: the writer's failure is the result.
  auto err = Run({.Executable = "echo", .Args = {"x"}, .Stdout = failing});
  EXPECT_TRUE(errs::Is(err, full)) << err.Message();
  // A child still writing loses its reader and ends with a broken pipe, which comes first.
  err = Run({.Executable = "head", .Args = {"-c", "10000000", "/dev/zero"}, .Stdout = failing});
  EXPECT_EQ(err.Message(), "signal: broken pipe");
}

TEST_F(LocalExecTest, CancellationKillsTheChildPromptly) {
  // The writer sees "ready" while the child still runs, and cancels.
  Script("slow", "echo ready\nexec sleep 30");
  auto [c, cancel] = ctx::WithCancel(ctx::Context());
  auto w = std::make_shared<CallbackWriter>([&, cancel = cancel](std::string_view d) {
    if (d.find("ready") != std::string_view::npos) cancel();
    return errs::Error();
  });
  auto start = Clock::now();
  auto err = Run({.Executable = "slow", .Stdout = w}, c);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // A child killed for its context reports the kill itself; the context says why.
  EXPECT_EQ(err.Message(), "signal: killed");
  EXPECT_EQ(c.Err().Message(), "context canceled");
}

TEST_F(LocalExecTest, DeadlineKillsTheChild) {
  auto [c, cancel] = ctx::WithTimeout(ctx::Context(), std::chrono::milliseconds(200));
  auto start = Clock::now();
  auto err = Run({.Executable = "sleep", .Args = {"30"}}, c);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(err.Message(), "signal: killed");
  EXPECT_EQ(c.Err().Message(), "context deadline exceeded");
  cancel();
}

TEST_F(LocalExecTest, EndedContextStartsNothing) {
  std::string marker = dir_ + "/started";
  Script("mark", "touch " + marker);
  auto [c, cancel] = ctx::WithCancel(ctx::Context());
  cancel();
  EXPECT_EQ(Run({.Executable = "mark"}, c).Message(), "context canceled");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// Runs "family", a script that leaves a grandchild holding the output pipe and prints its
// pid; the context is cancelled once the pid is seen. Returns the grandchild's pid.
pid_t runFamily(const std::function<errs::Error(Request, const ctx::Context&)>& run, bool group, errs::Error* err,
                Clock::duration* took) {
  auto [c, cancel] = ctx::WithCancel(ctx::Context());
  pid_t grandchild = 0;
  std::string seen;
  auto w = std::make_shared<CallbackWriter>([&, cancel = cancel](std::string_view d) {
    seen.append(d);
    if (!grandchild && seen.find('\n') != std::string::npos) {
      grandchild = static_cast<pid_t>(std::stoi(seen));
      cancel();
    }
    return errs::Error();
  });
  auto start = Clock::now();
  *err = run({.Executable = "family", .Stdout = w, .NewProcessGroup = group}, c);
  *took = Clock::now() - start;
  return grandchild;
}

TEST_F(LocalExecTest, ProcessGroupIsKilledAsAWhole) {
  Script("family", "sleep 30 &\necho $!\nwait");
  auto run = [this](Request r, const ctx::Context& c) { return Run(std::move(r), c); };
  errs::Error err;
  Clock::duration took;

  pid_t grandchild = runFamily(run, true, &err, &took);
  ASSERT_GT(grandchild, 0);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(err.Message(), "signal: killed");
  EXPECT_TRUE(testsupport::WaitProcessGone(grandchild));

  // Without a group only the child dies; the run still returns promptly although the
  // grandchild keeps the output pipe open.
  grandchild = runFamily(run, false, &err, &took);
  ASSERT_GT(grandchild, 0);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(err.Message(), "signal: killed");
  EXPECT_FALSE(processGone(grandchild));
  ::kill(grandchild, SIGKILL);
}

TEST_F(LocalExecTest, NewSessionIsKilledAsAWhole) {
  Script("family", "sleep 30 &\necho $!\nwait");
  auto run = [this](Request r, const ctx::Context& c) {
    r.NewProcessGroup = false;
    r.NewSession = true;
    return Run(std::move(r), c);
  };
  errs::Error err;
  Clock::duration took;
  pid_t grandchild = runFamily(run, false, &err, &took);
  ASSERT_GT(grandchild, 0);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(testsupport::WaitProcessGone(grandchild));
}

TEST_F(LocalExecTest, RunnerFromContext) {
  EXPECT_EQ(RunnerFrom(ctx::Context()), SystemRunner());
  Request seen;
  auto fake = std::make_shared<FuncRunner>([&](const ctx::Context&, const Request& r) {
    seen = r;
    return errs::New("fake");
  });
  auto c = ContextWithRunner(ctx::Context(), fake);
  auto runner = RunnerFrom(c);
  EXPECT_EQ(runner, fake);
  EXPECT_EQ(runner->Run(c, {.Executable = "adb", .Args = {"devices"}}).Message(), "fake");
  EXPECT_EQ(seen.Executable, "adb");
  EXPECT_EQ(seen.Args, std::vector<std::string>{"devices"});
}

}  // namespace
}  // namespace vantor::localexec

namespace vantor::localexec {
namespace {

TEST(LocalExecStdin, InheritedStandardInputReachesTheChild) {
  testsupport::ScopedStdin stdin_pipe("code-123\n");
  ASSERT_TRUE(stdin_pipe.ok());
  auto out = std::make_shared<iox::StringWriter>();
  Request req{.Executable = "/bin/sh",
              .Args = {"-c", "read x; echo got $x"},
              .Stdin = std::string("ignored\n"),
              .InheritStdin = true,
              .Stdout = out};
  errs::Error err = SystemRunner()->Run(ctx::Context::Background(), req);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(out->str(), "got code-123\n");
}

}  // namespace
}  // namespace vantor::localexec
