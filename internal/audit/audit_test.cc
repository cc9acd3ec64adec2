#include "internal/audit/audit.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/rootfs/files.h"
#include "testsupport/scoped.h"

namespace vantor::audit {
namespace {

class AuditTest : public ::testing::Test {
 protected:
  std::string ReadAll(const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  testsupport::TempDir tmp_{"vantor-audit"};
  const std::string dir_ = tmp_.Path();
  const std::string path_ = dir_ + "/logs/audit.log";
};

TEST_F(AuditTest, WritesOneLinePerEntryInKeyOrder) {
  ASSERT_TRUE(Enabled()) << "the tests expect VANTOR_AUDIT unset";
  Entry full;
  full.Timestamp = timex::Time::FromUnix(1700000000, 120000000);
  full.Command = "vantor tracks list";
  full.Args = {"tracks", "list"};
  full.Status = "error";
  full.DurationM = 42;
  full.Error = "not_found";
  ASSERT_FALSE(writeTo(path_, full));
  Entry bare;
  bare.Timestamp = timex::Time::FromUnix(1700000001);
  bare.Command = "vantor version";
  bare.Status = " ";
  ASSERT_FALSE(writeTo(path_, bare));
  EXPECT_EQ(
      ReadAll(path_),
      "{\"timestamp\":\"2023-11-14T22:13:20.12Z\",\"command\":\"vantor tracks list\",\"args\":[\"tracks\",\"list\"],"
      "\"status\":\"error\",\"duration_ms\":42,\"error\":\"not_found\"}\n"
      "{\"timestamp\":\"2023-11-14T22:13:21Z\",\"command\":\"vantor version\",\"status\":\"ok\"}\n");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Each line is durable when the write returns: the first line, which creates the log,
// also flushes the log's directory; later lines need no directory flush.
TEST_F(AuditTest, FirstLineFlushesTheLogsDirectory) {
  ::mkdir((dir_ + "/logs").c_str(), 0700);
  Entry e;
  e.Command = "vantor version";
  const uint64_t before = rootfs::DirectoryFlushesForTesting();
  ASSERT_FALSE(writeTo(path_, e));
  EXPECT_EQ(rootfs::DirectoryFlushesForTesting() - before, 1u);
  ASSERT_FALSE(writeTo(path_, e));
  ASSERT_FALSE(writeTo(path_, e));
  EXPECT_EQ(rootfs::DirectoryFlushesForTesting() - before, 1u);
  const std::string log = ReadAll(path_);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST_F(AuditTest, ReadsNewestFirstSkippingDamagedLines) {
  ::mkdir((dir_ + "/logs").c_str(), 0700);
  std::ofstream(path_)
      << "{\"timestamp\":\"2024-01-01T00:00:00Z\",\"command\":\"vantor tracks list\",\"status\":\"ok\"}\n"
      << "not json\n"
      << "{\"timestamp\":\"2024-01-02T00:00:00Z\",\"command\":\"vantor edits\",\"status\":\"OK\"}\r\n"
      << "   \n"
      << "{\"timestamp\":\"bad\",\"command\":\"x\"}\n"
      << "{\"TIMESTAMP\":\"2024-01-03T00:00:00Z\",\"Command\":\"vantor tracks get\",\"status\":\"ok\","
         "\"extra\":1}";
  auto all = ReadFrom(path_, {});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].Command, "vantor tracks get");
  EXPECT_EQ((*all)[2].Command, "vantor tracks list");

  Query q;
  q.Command = "tracks";
  q.Status = "ok";
  auto filtered = ReadFrom(path_, q);
  ASSERT_EQ(filtered->size(), 2u);
  q = Query();
  q.Since = *timex::ParseRFC3339("2024-01-02T00:00:00Z");
  EXPECT_EQ(ReadFrom(path_, q)->size(), 2u);
  q = Query();
  q.Limit = 2;
  auto limited = ReadFrom(path_, q);
  ASSERT_EQ(limited->size(), 2u);
  EXPECT_EQ((*limited)[1].Command, "vantor edits");
  EXPECT_TRUE(ReadFrom(dir_ + "/missing.log", {})->empty());
}

TEST_F(AuditTest, PipeOrDeviceAtTheLogsPlaceIsRefusedAtOnce) {
  // A named pipe without a writer would block the reader; a device would be read without end.
  ::mkdir((dir_ + "/logs").c_str(), 0700);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  const std::string zero = dir_ + "/zero.log";
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  for (const std::string& p : {path_, zero}) {
    auto got = ReadFrom(p, {});
    ASSERT_FALSE(got.ok()) << p;
    EXPECT_EQ(got.error().Message(), "open " + p + ": not a regular file");
  }
  EXPECT_EQ(writeTo(path_, Entry{}).Message(), "rooted append destination \"audit.log\" is not a regular file");
}

// The log is never rotated: a limited read must hold the entries it returns, not the file.
TEST_F(AuditTest, LimitedReadHoldsOnlyTheNewestEntries) {
  ::mkdir((dir_ + "/logs").c_str(), 0700);
  const int kEntries = 40000;
  {
    std::string args;
    for (int i = 0; i < 24; ++i) args += std::string(i ? "," : "") + "\"" + std::string(40, 'a' + i % 26) + "\"";
    std::ofstream out(path_);
    for (int i = 0; i < kEntries; ++i) {
      out << "{\"timestamp\":\"2024-01-01T00:00:00Z\",\"command\":\"vantor run " << i << "\",\"args\":[" << args
          << "],\"status\":\"ok\"}\n";
    }
  }
  // Every entry kept would take about 100 MB; the child may grow by far less.
  pid_t pid = ::fork();
  if (pid == 0) {
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{48} << 20);
    struct rlimit limit = {cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    try {
      Query q;
      q.Limit = 5;
      auto got = ReadFrom(path_, q);
      const bool ok = got.ok() && got->size() == 5 && (*got)[0].Command == "vantor run 39999" &&
                      (*got)[4].Command == "vantor run 39995" && (*got)[0].Args.size() == 24;
      ::_exit(ok ? 0 : 1);
    } catch (const std::bad_alloc&) {
      ::_exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong entries, 2: out of memory";
}

// The log is read from its end in blocks: long and short lines, lines across block
// boundaries, blank, damaged and CRLF lines come back whole and newest first, while the reader
// holds a block and the line it is on, not the file.
TEST_F(AuditTest, NewestFirstReadsFromTheEndHoldingABlock) {
  ::mkdir((dir_ + "/logs").c_str(), 0700);
  const int kEntries = 4000;
  // The oldest lines are longer than a block (one far longer); the rest vary in length so that
  // block boundaries fall at every place in a line.
  auto argLength = [](int i) -> size_t {
    if (i == 1) return 3 << 20;
    if (i < 6) return 65536 - 200 + static_cast<size_t>(i) * 60;
    return static_cast<size_t>(20 + (i * 37) % 500);
  };
  {
    std::ofstream out(path_);
    for (int i = 0; i < kEntries; ++i) {
      out << "{\"timestamp\":\"2024-01-01T00:00:00Z\",\"command\":\"vantor run " << i << "\",\"args\":[\""
          << std::string(argLength(i), 'a' + i % 26) << "\"],\"status\":\"ok\"}";
      if (i + 1 == kEntries) break;  // the newest line has no line break
      out << (i % 7 == 0 ? "\r\n" : "\n");
      if (i % 11 == 0) out << "  \n";
      if (i % 13 == 0) out << "not json\n";
    }
  }
  auto log = NewestFirst::Open(path_);
  ASSERT_TRUE(log.ok()) << log.error().Message();
  for (int pass = 0; pass < 2; ++pass, log->Rewind()) {
    Entry e;
    int want = kEntries - 1;
    size_t held_short = 0, held = 0;
    for (;;) {
      auto more = log->Next(Query(), &e);
      ASSERT_TRUE(more.ok()) << more.error().Message();
      if (!*more) break;
      ASSERT_EQ(e.Command, "vantor run " + std::to_string(want));
      ASSERT_EQ(e.Args, std::vector<std::string>{std::string(argLength(want), 'a' + want % 26)});
      size_t& top = want >= 6 ? held_short : held;
      top = std::max(top, log->Held());
      --want;
    }
    EXPECT_EQ(want, -1);
    EXPECT_LE(held_short, size_t{256} << 10);
    EXPECT_LE(held, size_t{8} << 20);
  }

  Query q;
  q.Status = "ok";
  q.Limit = 3;
  auto newest = ReadFrom(path_, q);
  ASSERT_TRUE(newest.ok());
  ASSERT_EQ(newest->size(), 3u);
  EXPECT_EQ((*newest)[2].Command, "vantor run " + std::to_string(kEntries - 3));

  // A log emptied while it is read fails the read rather than ending it early.
  auto cut = NewestFirst::Open(path_);
  ASSERT_TRUE(cut.ok());
  ASSERT_FALSE(ClearAt(path_));
  Entry e;
  auto more = cut->Next(Query(), &e);
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error().Message(), "read " + path_ + ": unexpected EOF");

  // A line over 10 MiB fails once the reader reaches it; the newer lines come first.
  {
    std::ofstream out(path_);
    out << std::string(11 << 20, 'x') << "\n"
        << "{\"timestamp\":\"2024-01-01T00:00:00Z\",\"command\":\"vantor version\",\"status\":\"ok\"}\n";
  }
  auto big = NewestFirst::Open(path_);
  ASSERT_TRUE(big.ok());
  ASSERT_TRUE(*big->Next(Query(), &e));
  EXPECT_EQ(e.Command, "vantor version");
  more = big->Next(Query(), &e);
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error().Message(), "bufio.Scanner: token too long");
  EXPECT_LE(big->Held(), size_t{24} << 20);
}

TEST_F(AuditTest, ClearKeepsModeAndNeverFollowsLinks) {
  EXPECT_FALSE(ClearAt(dir_ + "/missing.log"));
  EXPECT_NE(access((dir_ + "/missing.log").c_str(), F_OK), 0);
  Entry e;
  e.Command = "vantor version";
  ASSERT_FALSE(writeTo(path_, e));
  ASSERT_FALSE(ClearAt(path_));
  EXPECT_EQ(ReadAll(path_), "");
  struct stat st {};
  stat(path_.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string victim = dir_ + "/victim.txt";
  std::ofstream(victim) << "keep me";
  std::string link = dir_ + "/link.log";
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  errs::Error err = ClearAt(link);
  EXPECT_EQ(err.Message(), "truncate " + link + ": refusing to follow symlink: link.log");
  EXPECT_EQ(ReadAll(victim), "keep me");

  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(path_.c_str(), 0400), 0);
    EXPECT_EQ(ClearAt(path_).Message(), "truncate " + path_ + ": permission denied");
  }
  ASSERT_EQ(::mkdir((dir_ + "/dir.log").c_str(), 0700), 0);
  EXPECT_EQ(ClearAt(dir_ + "/dir.log").Message(),
            "truncate " + dir_ + "/dir.log: rooted truncate destination \"dir.log\" is not a regular file");
}

TEST(AuditPath, EnvironmentAndHome) {
  testsupport::ScopedEnv env;
  env.Set("VANTOR_AUDIT_LOG", " logs//./audit.log ");
  EXPECT_EQ(*Path(), "logs/audit.log");
  env.Unset("VANTOR_AUDIT_LOG");
  env.Set("HOME", "/h");
  EXPECT_EQ(*Path(), "/h/.vantor/audit.log");
  testsupport::ScopedPasswordHome no_password_home;
  env.Unset("HOME");
  EXPECT_EQ(Path().error().Message(), "resolving home: $HOME is not defined");
}

// The default log goes only into a home that exists and is absolute: a missing one is never
// created (the write is skipped as for an unwritable home), a relative one never used.
TEST_F(AuditTest, DefaultLogNeedsAnExistingAbsoluteHome) {
  testsupport::ScopedEnv env;
  env.Unset("VANTOR_AUDIT_LOG");
  testsupport::ScopedCwd cwd(dir_);
  Entry e;
  e.Command = "vantor version";

  env.Set("HOME", dir_ + "/missing");
  EXPECT_EQ(Path().value(), dir_ + "/missing/.vantor/audit.log");
  EXPECT_EQ(Write(e).Message(), "resolving home: stat " + dir_ + "/missing: no such file or directory");
  EXPECT_EQ(::access((dir_ + "/missing").c_str(), F_OK), -1);

  env.Set("HOME", "rel");
  EXPECT_EQ(Path().error().Message(), "resolving home: home directory \"rel\" is not an absolute path");
  EXPECT_TRUE(Write(e));
  EXPECT_EQ(::access((dir_ + "/rel").c_str(), F_OK), -1);

  // Without HOME, the home the password database holds.
  const std::string pw_home = tmp_.Mkdir("pw-home");
  testsupport::ScopedPasswordHome password_home(pw_home);
  env.Unset("HOME");
  ASSERT_FALSE(Write(e)) << "a home that exists gets its .vantor directory";
  EXPECT_NE(ReadAll(pw_home + "/.vantor/audit.log").find("\"command\":\"vantor version\""), std::string::npos);
}

}  // namespace
}  // namespace vantor::audit
