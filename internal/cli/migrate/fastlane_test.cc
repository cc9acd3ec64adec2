#include "internal/cli/migrate/fastlane.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::migrate {
namespace {

using testsupport::RunResult;

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

class FastlaneTest : public ::testing::Test {
 protected:
  FastlaneTest() {
    for (const char* locale : {"en-US", "de-DE"}) {
      const std::string l = std::string("fl/") + locale + "/";
      work.Write(l + "title.txt", std::string("Title ") + locale);
      work.Write(l + "full_description.txt", "Full");
      work.Write(l + "changelogs/99.txt", "99");
      work.Write(l + "changelogs/100.txt", "100");
      work.Write(l + "changelogs/100.TXT", "ignored");
      work.Write(l + "changelogs/default.txt", "default");
      work.Write(l + "images/phoneScreenshots/b.png", "b");
      work.Write(l + "images/phoneScreenshots/a.PNG", "a");
      work.Write(l + "images/phoneScreenshots/notes.txt", "ignored");
      work.Write(l + "images/chromebookScreenshots/c.png", "ignored");
      work.Write(l + "images/icon.png", "icon");
      work.Write(l + "images/icon.PNG", "ignored");
      work.Write(l + "images/featureGraphic.png", "feature");
    }
    work.Write("fl/README.md", "not a locale");
  }

  RunResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"migrate", "fastlane", "--source", "fl", "--output-dir", "out"});
    return runner.Run(args);
  }

  testsupport::TempDir work{"migrate"};
  testsupport::ScopedCwd cwd{work.Path()};
  testsupport::CommandRunner runner;
};

const std::string kDeDE = R"({"locale":"de-DE","textFiles":["title.txt","full_description.txt"],)"
                          R"("changelogs":["100.txt","99.txt","default.txt"],)"
                          R"("images":["images/featureGraphic.png","images/icon.png","images/phoneScreenshots/a.PNG",)"
                          R"("images/phoneScreenshots/b.png"]})";

TEST_F(FastlaneTest, CopiesTheChosenLocales) {
  RunResult r = Run({"--locales", "de-DE"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"source":"fl","outputDir":"out","dryRun":false,"locales":[)" + kDeDE +
                       R"(],"totalFiles":5,"totalImages":4})"
                       "\n");
  EXPECT_EQ(work.Read("out/de-DE/title.txt"), "Title de-DE");
  EXPECT_EQ(work.Read("out/de-DE/changelogs/100.txt"), "100");
  EXPECT_EQ(work.Read("out/de-DE/images/phoneScreenshots/a.PNG"), "a");
  EXPECT_EQ(work.Read("out/de-DE/images/icon.png"), "icon");
  EXPECT_FALSE(exists(work.Join("out/de-DE/changelogs/100.TXT")));
  EXPECT_FALSE(exists(work.Join("out/de-DE/images/icon.PNG")));
  EXPECT_FALSE(exists(work.Join("out/en-US")));
  struct stat st {};
  ASSERT_EQ(::stat(work.Join("out/de-DE/images/phoneScreenshots").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(work.Join("out/de-DE/images/phoneScreenshots/b.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FastlaneTest, DryRunListsTheSameAndWritesNothing) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"migrate", "fastlane", "--source", "fl", "--output-dir", "out", "--locales", "de-DE",
                                 "--dry-run"},
        std::vector<std::string>{"--dry-run", "migrate", "fastlane", "--source", "fl", "--output-dir", "out",
                                 "--locales", "de-DE"}}) {
    RunResult r = runner.Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, R"({"source":"fl","dryRun":true,"locales":[)" + kDeDE +
                         R"(],"totalFiles":5,"totalImages":4})"
                         "\n");
    EXPECT_FALSE(exists(work.Join("out")));
  }

  RunResult none = Run({"--locales", "fr-FR"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, R"({"source":"fl","outputDir":"out","dryRun":false,"locales":[],"totalFiles":0,)"
                      R"("totalImages":0,"warnings":["no locale directories found in source"]})"
                      "\n");
}

TEST_F(FastlaneTest, FailedCopiesAreWarningsAndTheCommandFails) {
  // A file where the de-DE directory must go, and a link that leaves the source.
  work.Write("out/de-DE", "in the way");
  work.Write("secret.txt", "private");
  ASSERT_EQ(::symlink(work.Join("secret.txt").c_str(), work.Join("fl/en-US/video.txt").c_str()), 0);
  ASSERT_EQ(::symlink("../title.txt", work.Join("fl/en-US/changelogs/link.txt").c_str()), 0);
  work.Mkdir("fl/it-IT");

  RunResult r = Run({});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: migrate fastlane: 10 file(s) could not be copied\n");
  // The summary counts what was found, copied or not.
  EXPECT_NE(r.out.find(R"("totalFiles":12,"totalImages":8,"warnings":[)"
                       R"("[de-DE] failed to copy title.txt: )"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("[de-DE] failed to copy changelog 100.txt: )"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("[de-DE] failed to copy images/phoneScreenshots/a.PNG: )"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("[en-US] failed to copy video.txt: refusing to follow symlink outside )"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"({"locale":"it-IT"})"), std::string::npos) << r.out;
  // A link that stays inside the source is followed.
  EXPECT_EQ(work.Read("out/en-US/changelogs/link.txt"), "Title en-US");
  EXPECT_FALSE(exists(work.Join("out/en-US/video.txt")));
}

TEST_F(FastlaneTest, SourceAndFlagFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"migrate", "fastlane", "--source", "  "}, "Error: --source is required\n"},
      {{"migrate", "fastlane", "--source", "nope"},
       "Error: cannot access source directory: stat nope: no such file or directory\n"},
      {{"migrate", "fastlane", "--source", "fl/README.md"}, "Error: source is not a directory: fl/README.md\n"},
  };
  for (const Case& tc : cases) {
    RunResult r = runner.Run(tc.args);
    EXPECT_EQ(r.code, 1) << tc.err;
    EXPECT_EQ(r.err, tc.err);
  }
}

}  // namespace
}  // namespace vantor::cli::migrate
