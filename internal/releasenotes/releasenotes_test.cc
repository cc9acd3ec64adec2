#include "internal/releasenotes/releasenotes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/localexec/localexec.h"
#include "internal/releasenotes/git_repo_test.h"
#include "testsupport/scoped.h"

namespace vantor::releasenotes {
namespace {

std::vector<GitCommit> subjects(const std::vector<std::string>& texts) {
  std::vector<GitCommit> out;
  for (const std::string& t : texts) out.push_back({"abc1234", t});
  return out;
}

TEST(Format, CutsAtLinesThenInsideTheFirstLine) {
  const auto two = subjects({"Add dark mode", "Fix crash"});  // 27 bytes as text
  struct Case {
    std::vector<GitCommit> commits;
    int64_t limit;
    std::string want;
    bool truncated;  // shorter in bytes than the text without a limit
  } cases[] = {
      {{}, 500, "", false},
      {two, 0, "- Add dark mode\n- Fix crash", false},
      {two, -1, "- Add dark mode\n- Fix crash", false},
      {two, 27, "- Add dark mode\n- Fix crash", false},
      {two, 26, "- Add dark mode\n...", true},
      {two, 20, "- Add dark mode\n...", true},
      {two, 12, "- Add da\n...", true},
      {two, 5, "-\n...", true},
      {two, 4, "...", true},
      {two, 1, "...", true},
      // A long first line is cut even though the second alone would fit.
      {subjects({"A very long first subject", "B"}), 10, "- A ve\n...", true},
      // "é" is two bytes: a cut that would split it backs off before it.
      {subjects({"caf\xC3\xA9 au lait"}), 10, "- caf\n...", true},
      {subjects({"caf\xC3\xA9 au lait"}), 11, "- caf\xC3\xA9\n...", true},
      // Cut to "..." but not shorter than the two bytes of the whole text.
      {subjects({""}), 1, "...", false},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(Format(tc.commits, tc.limit), tc.want) << tc.limit;
    const Notes notes = FormatNotes(tc.commits, tc.limit);
    EXPECT_EQ(notes.Text, tc.want) << tc.limit;
    EXPECT_EQ(notes.Truncated, tc.truncated) << tc.limit;
  }
}

TEST(GitLog, ReadsTheRangeFromARealRepository) {
  gittest::GitRepo repo;
  repo.TagThenTwoCommits();
  testsupport::ScopedCwd cwd(repo.dir.Path());

  auto commits = GitLog(ctx::Context::Background(), "v1", "HEAD");
  ASSERT_TRUE(commits.ok()) << commits.error().Message();
  ASSERT_EQ(commits->size(), 2u);
  EXPECT_EQ((*commits)[0].Subject, "Add dark mode");
  EXPECT_EQ((*commits)[1].Subject, "Fix crash");
  EXPECT_FALSE((*commits)[0].Hash.empty());

  auto empty = GitLog(ctx::Context::Background(), "HEAD", "HEAD");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  auto unknown = GitLog(ctx::Context::Background(), "nope", "HEAD");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Message().rfind("git log failed: fatal: ", 0), 0u) << unknown.error().Message();
}

TEST(GitLog, PassesExactlyTheArgumentsAndRefusesAnOptionAsRange) {
  std::vector<std::string> seen;
  auto runner = std::make_shared<localexec::FuncRunner>([&](const ctx::Context&, const localexec::Request& req) {
    seen = req.Args;
    seen.insert(seen.begin(), req.Executable);
    // Lines without a NUL are skipped; the subject keeps what follows the first NUL.
    return req.Stdout->Write(std::string("a1\0One\nnoise\nb2\0Two\0x\n", 22));
  });
  const ctx::Context c = localexec::ContextWithRunner(ctx::Context::Background(), runner);
  auto commits = GitLog(c, "v1", " HEAD");
  ASSERT_TRUE(commits.ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"git", "log", "--no-merges", "--format=%h%x00%s", "v1.. HEAD"}));
  ASSERT_EQ(commits->size(), 2u);
  EXPECT_EQ((*commits)[1].Subject, std::string("Two\0x", 5));

  (void)GitLog(c, "", "main");
  EXPECT_EQ(seen.back(), "main");

  seen.clear();
  auto option = GitLog(c, "--output=f", "HEAD");
  ASSERT_FALSE(option.ok());
  EXPECT_EQ(option.error().Message(), "invalid revision range \"--output=f..HEAD\"");
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace vantor::releasenotes
