#include "internal/audit/audit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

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
  EXPECT_EQ(ReadAll(path_),
            "{\"timestamp\":\"2023-11-14T22:13:20.12Z\",\"command\":\"vantor tracks list\",\"args\":[\"tracks\",\"list\"],"
            "\"status\":\"error\",\"duration_ms\":42,\"error\":\"not_found\"}\n"
            "{\"timestamp\":\"2023-11-14T22:13:21Z\",\"command\":\"vantor version\",\"status\":\"ok\"}\n");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ + "/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AuditTest, ReadsNewestFirstSkippingDamagedLines) {
  ::mkdir((dir_ + "/logs").c_str(), 0700);
  std::ofstream(path_) << "{\"timestamp\":\"2024-01-01T00:00:00Z\",\"command\":\"vantor tracks list\",\"status\":\"ok\"}\n"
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
  env.Unset("HOME");
  EXPECT_EQ(Path().error().Message(), "resolving home: $HOME is not defined");
}

}  // namespace
}  // namespace vantor::audit
