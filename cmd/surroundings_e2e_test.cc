// The program started as services, CI runners, nohup and shells start it: with standard
// descriptors closed, with signals ignored, and ended by a termination or a hang-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/jsonx/value.h"
#include "testsupport/fake_play_program.h"
#include "testsupport/scoped.h"
#include "testsupport/test_server.h"

namespace vantor::cmd {
namespace {

using ::testing::HasSubstr;
using testsupport::FakePlayProgram;
using testsupport::RunResult;
using testsupport::TempDir;

// The arguments of /bin/sh that run program with args after the shell text before (traps, a
// pid file) and with the redirections after (descriptors closed).
std::vector<std::string> viaShell(const std::string& before, const std::string& program, std::vector<std::string> args,
                                  const std::string& redirections = "") {
  args.insert(args.begin(), {"-c", before + "exec \"$0\" \"$@\" " + redirections, program});
  return args;
}

// The POST requests of the log whose path ends with suffix.
size_t postsTo(const std::vector<jsonx::Value>& log, const std::string& suffix) {
  size_t n = 0;
  for (const jsonx::Value& r : log) {
    const std::string& path = r.Get("path").string_value();
    if (r.Get("method").string_value() == "POST" && path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      ++n;
    }
  }
  return n;
}

// Closed standard descriptors are never taken for the run's own files and pipes: a closed
// input reads as empty, output to a closed one goes nowhere, and the run ends as it would.
TEST(Surroundings, ClosedStandardDescriptors) {
  TempDir dir("surroundings-e2e");
  FakePlayProgram fake{VANTOR_FAKE_PLAY_BIN, dir, {"--seed", dir.Write("seed.json", R"({"apps":{"p":{}}})")}};
  ASSERT_GT(fake.port(), 0);

  RunResult created = fake.RunStandalone(
      "/bin/sh", viaShell("", VANTOR_STANDALONE_BIN, {"edits", "create", "--package", "p"}, "<&- >&-"));
  EXPECT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.err, "");
  EXPECT_EQ(postsTo(fake.TakeLog(), "/applications/p/edits"), 1u);

  dir.Write("app.aab", "PK");
  RunResult released = fake.RunStandalone(
      "/bin/sh", viaShell("", VANTOR_STANDALONE_BIN,
                          {"release", "--package", "p", "--track", "internal", "--bundle", "app.aab"}, ">&- 2>&-"));
  EXPECT_EQ(released.code, 0);
  const std::vector<jsonx::Value> log = fake.TakeLog();
  EXPECT_EQ(postsTo(log, "/applications/p/edits"), 1u);
  EXPECT_EQ(postsTo(log, ":commit"), 1u);

  // The payload is the empty input, not a pipe of the program's own (the time limit only
  // ends the test when the program waits on one).
  RunResult decoded = fake.RunStandalone(
      "/bin/sh",
      viaShell("", "/usr/bin/timeout", {"60", VANTOR_STANDALONE_BIN, "rtdn", "decode", "--file", "-"}, "<&-"));
  EXPECT_EQ(decoded.code, 1);
  EXPECT_EQ(decoded.err, "Error: empty payload\n");

  dir.Write("wf.json", R"({"steps": ["touch ran"]})");
  RunResult workflow = fake.RunStandalone(
      "/bin/sh", viaShell("", VANTOR_STANDALONE_BIN, {"workflow", "run", "wf.json"}, "<&- >&- 2>&-"));
  EXPECT_EQ(workflow.code, 0);
  EXPECT_EQ(dir.Read("ran"), "");
}

// The dispositions of a step's shell (the SigIgn mask of /proc/self/status), as a number.
uint64_t ignoredMask(const std::string& status_line) { return std::stoull(status_line, nullptr, 16); }
bool ignores(uint64_t mask, int sig) { return (mask >> (sig - 1)) & 1; }

// A signal ignored by whoever started the program (nohup the hang-up, a shell's background job
// the interrupt) stays ignored, in the program and in the programs it starts.
TEST(Surroundings, SignalsIgnoredAtStartStayIgnored) {
  TempDir dir("surroundings-e2e");
  auto run = [&](const std::string& before) {
    return testsupport::RunProcess(
        {.Executable = "/bin/sh",
         .Args = viaShell(before, VANTOR_STANDALONE_BIN, {"workflow", "run", "wf.json"}),
         .Dir = dir.Path(),
         .Env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "VANTOR_AUDIT=off"}});
  };
  // The step signals the program that runs it, then gives the signals time to act.
  dir.Write("wf.json", R"({"steps": [
      {"run": "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > mask; kill -INT $PPID; kill -HUP $PPID; sleep 1"},
      "touch after"]})");
  RunResult ignored = run("trap '' INT HUP PIPE; ");
  EXPECT_EQ(ignored.code, 0) << ignored.err;
  EXPECT_EQ(dir.Read("after"), "");
  const uint64_t mask = ignoredMask(dir.Read("mask"));
  for (int sig : {SIGINT, SIGHUP, SIGPIPE}) EXPECT_TRUE(ignores(mask, sig)) << sig;

  // Not ignored at start, none is ignored in a step.
  dir.Write("wf.json", R"({"steps": ["sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > mask"]})");
  RunResult plain = run("");
  EXPECT_EQ(plain.code, 0) << plain.err;
  const uint64_t plain_mask = ignoredMask(dir.Read("mask"));
  for (int sig : {SIGINT, SIGHUP, SIGPIPE}) EXPECT_FALSE(ignores(plain_mask, sig)) << sig;
}

// Whether a file in dir holds bytes (looked at while the program writes, renames or removes it).
bool holdsBytes(const std::string& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    if (!size_ec && size > 0) return true;
  }
  return false;
}

// A termination or a hang-up during a download ends the run as an interrupt does: the hidden
// temporary of the download is removed, and the exit code and message are the interrupt's.
TEST(Surroundings, TerminationAndHangUpEndARunAsAnInterruptDoes) {
  TempDir dir("surroundings-e2e");
  std::atomic<bool> finished{false};
  testsupport::TestServer server;
  // Destroyed before the server, which waits for the download it holds.
  struct release {
    std::atomic<bool>& finished;
    ~release() { finished = true; }
  } release_download{finished};
  // The download sends its first part, then holds the rest until the test is over.
  server.server.Get(".*", [&finished](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(size_t{1} << 24, "application/octet-stream",
                             [&finished](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) {
                                 // The head of an APK: a ZIP archive's first entry.
                                 std::string part(size_t{1} << 16, 'a');
                                 part.replace(0, 4, "PK\x03\x04");
                                 return sink.write(part.data(), part.size());
                               }
                               while (!finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               return false;
                             });
  });
  dir.Write("token.json", R"({"access_token":"fake-token"})", 0600);
  const std::vector<std::string> env = testsupport::StandaloneEnv(dir, dir.Join("token.json"), server.URL("/"));

  auto endedBy = [&](int sig, const std::string& name) {
    const std::string out = dir.Mkdir(name);
    const std::string pid_file = dir.Join(name + ".pid");
    std::thread signaller([&] {
      // Once the download's temporary holds its first part, the signal.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      pid_t pid = 0;
      while (std::chrono::steady_clock::now() < give_up) {
        const std::string text = testsupport::ReadFileOrEmpty(pid_file);
        if (pid == 0 && !text.empty() && text.back() == '\n') pid = std::stoi(text);
        if (pid > 0 && holdsBytes(out)) {
          ::kill(pid, sig);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ADD_FAILURE() << name << ": the download never started";
      if (pid > 0) ::kill(pid, SIGKILL);
    });
    RunResult r =
        testsupport::RunProcess({.Executable = "/bin/sh",
                                 .Args = viaShell("echo $$ > " + name + ".pid; ", VANTOR_STANDALONE_BIN,
                                                  {"generated-apks", "download", "--package", "p", "--version-code",
                                                   "5", "--download-id", "abc", "--output", name}),
                                 .Dir = dir.Path(),
                                 .Env = env});
    signaller.join();
    EXPECT_TRUE(std::filesystem::is_empty(out)) << name;
    return r;
  };
  const RunResult interrupted = endedBy(SIGINT, "int");
  EXPECT_EQ(interrupted.code, 1);
  EXPECT_THAT(interrupted.err, HasSubstr("context canceled"));
  for (const auto& [sig, name] : {std::pair{SIGTERM, "term"}, std::pair{SIGHUP, "hup"}}) {
    const RunResult r = endedBy(sig, name);
    EXPECT_EQ(r.code, interrupted.code) << name;
    EXPECT_EQ(r.err, interrupted.err) << name;
  }
}

// Runs the shell script in dir (the program as its $0, 30 s at the most), which starts the
// program in the background and renames its id into the file "pid" whole. Once the program
// handles terminations itself (SigCgt of its status), and pause later, it gets one SIGTERM.
// *sent_at receives when it went.
RunResult runTerminatedOnce(const TempDir& dir, const std::string& script, std::chrono::milliseconds pause,
                            std::chrono::steady_clock::time_point* sent_at) {
  std::thread signaller([&] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pid_t pid = 0;
    while (std::chrono::steady_clock::now() < give_up) {
      if (pid == 0) {
        const std::string text = testsupport::ReadFileOrEmpty(dir.Join("pid"));
        if (!text.empty()) pid = std::stoi(text);
      }
      std::string caught;
      if (pid > 0) {
        std::istringstream status(testsupport::ReadFileOrEmpty("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);) {
          if (line.rfind("SigCgt:", 0) == 0) caught = line.substr(7);
        }
      }
      if (!caught.empty() && ignores(ignoredMask(caught), SIGTERM)) {
        std::this_thread::sleep_for(pause);
        *sent_at = std::chrono::steady_clock::now();
        ::kill(pid, SIGTERM);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the program never started";
  });
  const std::vector<std::string> args = {"30", "/bin/sh", "-c", script, VANTOR_STANDALONE_BIN};
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.Path(), "VANTOR_AUDIT=off"};
  RunResult r =
      testsupport::RunProcess({.Executable = "/usr/bin/timeout", .Args = args, .Dir = dir.Path(), .Env = env});
  signaller.join();
  return r;
}

// A run blocked reading an input that stays open is ended by a termination as an interrupt
// ends it: the read waits for the run's end too.
TEST(Surroundings, ATerminationEndsARunBlockedOnItsInput) {
  TempDir dir("surroundings-e2e");
  // The program reads a fifo that a sleep holds open.
  std::chrono::steady_clock::time_point sent;
  RunResult r = runTerminatedOnce(dir,
                                  "mkfifo in; sleep 30 > in & s=$!; \"$0\" rtdn decode --file - < in & pid=$!; "
                                  "echo $pid > pid.tmp; mv pid.tmp pid; wait $pid; echo \"code=$?\"; kill $s",
                                  std::chrono::milliseconds(0), &sent);
  EXPECT_THAT(r.out, HasSubstr("code=1"));
  EXPECT_THAT(r.err, HasSubstr("context canceled"));
}

// A run blocked writing its result into a pipe nobody reads is ended by one termination: the
// write gives up, and the run fails at once.
TEST(Surroundings, ATerminationEndsARunBlockedOnItsOutput) {
  TempDir dir("surroundings-e2e");
  // The reference goes into a fifo that a sleep holds open without reading it.
  std::chrono::steady_clock::time_point sent;
  RunResult r = runTerminatedOnce(dir,
                                  "mkfifo out; sleep 30 < out & s=$!; \"$0\" docs generate --output-file - > out & "
                                  "pid=$!; echo $pid > pid.tmp; mv pid.tmp pid; wait $pid; echo \"code=$?\"; kill $s",
                                  std::chrono::milliseconds(300), &sent);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
  EXPECT_THAT(r.out, HasSubstr("code=1"));
  EXPECT_THAT(r.err, HasSubstr("context canceled"));
}

// One termination in the middle of a long local loop ends the run at once, with no result
// printed: hashing a large bundle, and a long audit log read from its end.
TEST(Surroundings, ATerminationEndsALongLocalLoopWithoutAResult) {
  TempDir dir("surroundings-e2e");
  struct Case {
    std::string prepare, command;
  } cases[] = {
      {"truncate -s 3G big.aab", "bootstrap plan --package com.acme.shop --name Example --aab big.aab"},
      {"yes '{\"timestamp\":\"2026-01-01T00:00:00Z\",\"command\":\"vantor tracks list\",\"status\":\"ok\"}' | "
       "head -n 400000 > audit.log",
       "audit list --limit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ::unlink(dir.Join("pid").c_str());
    std::chrono::steady_clock::time_point sent;
    RunResult r = runTerminatedOnce(dir,
                                    c.prepare + "; VANTOR_AUDIT_LOG=audit.log \"$0\" " + c.command +
                                        " > out & pid=$!; echo $pid > pid.tmp; mv pid.tmp pid; wait $pid; "
                                        "echo \"code=$?\"",
                                    std::chrono::milliseconds(300), &sent);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
    EXPECT_THAT(r.out, HasSubstr("code=1"));
    EXPECT_THAT(r.err, HasSubstr("context canceled"));
    // Whatever was printed before the signal, the result is not complete.
    const std::string out = dir.Read("out");
    EXPECT_FALSE(out.ends_with("}\n")) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
  }
}

}  // namespace
}  // namespace vantor::cmd
