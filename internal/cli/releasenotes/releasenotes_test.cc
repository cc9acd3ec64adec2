#include "internal/cli/releasenotes/releasenotes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/releasenotes/git_repo_test.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::releasenotes {
namespace {

using testsupport::RunResult;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A real repository: tag v1, then "Fix crash" and "Add dark mode".
class GenerateTest : public ::testing::Test {
 protected:
  GenerateTest() {
    env.Unset("VANTOR_DEFAULT_OUTPUT");
    repo.TagThenTwoCommits();
  }

  RunResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"release-notes", "generate"});
    return runner.Run(args);
  }

  ::vantor::releasenotes::gittest::GitRepo repo;
  testsupport::ScopedEnv env;
  testsupport::ScopedCwd cwd{repo.dir.Path()};
  testsupport::CommandRunner runner;
};

TEST_F(GenerateTest, PrintsTheNotesOfTheRange) {
  RunResult r = Run({"--since-tag", " v1 "});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(R"({"release_notes":"- Add dark mode\n- Fix crash","commit_count":2,"truncated":false,)"
                        R"("commits":[{"hash":")",
                        0),
            0u)
      << r.out;
  EXPECT_TRUE(contains(r.out, R"("subject":"Fix crash"}])")) << r.out;

  struct Case {
    std::string max, notes;
  } cuts[] = {{"20", R"("- Add dark mode\n...")"}, {"12", R"("- Add da\n...")"}};
  for (const Case& tc : cuts) {
    RunResult cut = Run({"--since-tag", "v1", "--max-chars", tc.max});
    EXPECT_TRUE(contains(cut.out, "\"release_notes\":" + tc.notes + ",\"commit_count\":2,\"truncated\":true"))
        << cut.out;
  }

  RunResult empty = Run({"--since-ref", "HEAD"});
  EXPECT_EQ(empty.out, "{\"release_notes\":\"\",\"commit_count\":0,\"truncated\":false,\"commits\":null}\n");
}

TEST_F(GenerateTest, Refusals) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{}, 2, "Error: one of --since-tag or --since-ref is required\n"},
      {{"--since-tag", "v1", "--since-ref", "HEAD~1"},
       2,
       "Error: --since-tag and --since-ref are mutually exclusive\n"},
      {{"--since-tag", "nope"}, 1, "generating release notes: git log failed: fatal: "},
      {{"--since-ref=--output=f"}, 1, "generating release notes: invalid revision range \"--output=f..HEAD\""},
      {{"--since-tag", "v1", "--output", "xml"}, 1, "unsupported output format: xml"},
  };
  for (const Case& tc : cases) {
    RunResult r = Run(tc.args);
    EXPECT_EQ(r.code, tc.code) << r.err;
    EXPECT_TRUE(contains(r.err, tc.err)) << r.err;
    if (tc.code == 2) {
      EXPECT_TRUE(contains(r.err, "vantor release-notes generate --since-tag <tag>")) << r.err;
    }
  }
  struct stat st {};
  EXPECT_NE(stat(repo.dir.Join("f").c_str(), &st), 0);
}

}  // namespace
}  // namespace vantor::cli::releasenotes
