#include "internal/cli/migrate/fastlane.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/preflight/listing_fixtures_test.h"
#include "internal/rootfs/files.h"
#include "testsupport/command_runner.h"
#include "testsupport/interrupt.h"
#include "testsupport/scoped.h"

namespace vantor::cli::migrate {
namespace {

using preflight::fixtures::JPEG;
using preflight::fixtures::PNG;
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
      work.Write(l + "images/phoneScreenshots/b.png", PNG(2, 3));
      work.Write(l + "images/phoneScreenshots/a.PNG", PNG(3, 2));
      work.Write(l + "images/phoneScreenshots/notes.txt", "ignored");
      work.Write(l + "images/chromebookScreenshots/c.png", "ignored");
      work.Write(l + "images/icon.png", PNG(4, 4));
      work.Write(l + "images/icon.gif", "ignored");
      work.Write(l + "images/featureGraphic.png", PNG(8, 4));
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
  EXPECT_EQ(work.Read("out/de-DE/images/phoneScreenshots/a.PNG"), PNG(3, 2));
  EXPECT_EQ(work.Read("out/de-DE/images/icon.png"), PNG(4, 4));
  EXPECT_FALSE(exists(work.Join("out/de-DE/changelogs/100.TXT")));
  EXPECT_FALSE(exists(work.Join("out/de-DE/images/icon.gif")));
  EXPECT_FALSE(exists(work.Join("out/en-US")));
  struct stat st {};
  ASSERT_EQ(::stat(work.Join("out/de-DE/images/phoneScreenshots").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(work.Join("out/de-DE/images/phoneScreenshots/b.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A termination mid-copy ends the run: no summary, a failure, and nothing put in place.
TEST_F(FastlaneTest, ATerminationMidCopyEndsTheRunWithoutAResult) {
  testsupport::SignalAtFirstPiece term(SIGTERM);
  RunResult r = Run({});
  EXPECT_TRUE(term.Sent());
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("context canceled"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(work.Join("out/de-DE/title.txt")));
  EXPECT_FALSE(exists(work.Join("out/en-US/title.txt")));
}

// The files below dir, each with its content, in name order.
std::vector<std::pair<std::string, std::string>> treeOf(const testsupport::TempDir& work, const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(work.Join(dir))) {
    if (!e.is_regular_file()) continue;
    const std::string rel = e.path().string().substr(work.Join(dir).size());
    out.emplace_back(rel, work.Read(dir + rel));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A hang-up that arrives while the files are put in place lets them all be placed (a half
// import would be worse) and the run still fails, printing no summary: a run a signal reached
// reports no success.
TEST_F(FastlaneTest, AHangUpDuringTheFinalCommitFailsTheRunOnceTheTreeIsWhole) {
  RunResult whole = runner.Run({"migrate", "fastlane", "--source", "fl", "--output-dir", "whole"});
  ASSERT_EQ(whole.code, 0) << whole.err;
  auto sent = std::make_shared<bool>(false);
  const std::string placed = work.Join("out/en-US/title.txt");
  // The first look at the run's context after the files are in place is the moment the
  // signal arrives at: the commit has just ended.
  rootfs::SetPieceHookForTesting([sent, placed](const ctx::Context& c) {
    if (*sent || !exists(placed)) return;
    *sent = true;
    ::kill(::getpid(), SIGHUP);
    for (int i = 0; i < 4000 && !c.Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  RunResult r = Run({});
  rootfs::SetPieceHookForTesting(nullptr);
  EXPECT_TRUE(*sent);
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("interrupted once every file was in place in out: context canceled"), std::string::npos)
      << r.err;
  EXPECT_EQ(treeOf(work, "out"), treeOf(work, "whole"));
}

// A run a signal ended part way, followed by the same command, leaves the tree one run leaves.
TEST_F(FastlaneTest, ARerunAfterATerminationCompletesTheTree) {
  RunResult whole = runner.Run({"migrate", "fastlane", "--source", "fl", "--output-dir", "whole"});
  ASSERT_EQ(whole.code, 0) << whole.err;
  for (int let_pass : {0, 5, 11}) {
    SCOPED_TRACE(let_pass);
    std::filesystem::remove_all(work.Join("out"));
    {
      testsupport::SignalAtFirstPiece term(SIGTERM, let_pass);
      RunResult cut = Run({});
      ASSERT_TRUE(term.Sent());
      EXPECT_NE(cut.code, 0);
      EXPECT_EQ(cut.out, "");
    }
    RunResult rerun = Run({});
    ASSERT_EQ(rerun.code, 0) << rerun.err;
    EXPECT_EQ(treeOf(work, "out"), treeOf(work, "whole"));
  }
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
  // After a warning for each entry left out (README.md, 100.TXT, notes.txt...).
  EXPECT_TRUE(r.err.ends_with("\nError: migrate fastlane: 10 file(s) could not be copied\n")) << r.err;
  // The summary counts what was found, copied or not; the link leading out is not counted.
  EXPECT_NE(r.out.find(R"("totalFiles":11,"totalImages":8,"warnings":[)"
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

// A tree shaped like real ones: JPEG graphics, locales without title.txt, .gitkeep files, a
// locale that is a link. Every entry that is not copied gets a warning line of its own.
TEST_F(FastlaneTest, JPEGGraphicsAreCopiedAndEveryEntryLeftOutIsNamed) {
  work.Write("real/README.md", "not a locale");
  work.Write("real/de/short_description.txt", "Kurz");
  work.Write("real/de/full_description.txt", "Lang");
  work.Write("real/de/changelogs/1200.txt", "notes");
  work.Write("real/de/changelogs/notes.md", "draft");
  work.Write("real/de/images/featureGraphic.jpeg", JPEG(8, 4));
  work.Write("real/de/images/icon.jpg", "not the icon");
  work.Write("real/de/images/phoneScreenshots/.gitkeep", "");
  work.Write("real/de/images/phoneScreenshots/1.png", PNG(2, 3));
  work.Write("real/fr/images/featureGraphic.jpg", "one");
  work.Write("real/fr/images/featureGraphic.png", "other");
  work.Write("real/fr/images/promoGraphic.JPG", JPEG(4, 2));
  ASSERT_EQ(::symlink("missing.txt", work.Join("real/fr/video.txt").c_str()), 0);
  ASSERT_EQ(::symlink("missing.txt", work.Join("real/de/changelogs/1300.txt").c_str()), 0);
  ASSERT_EQ(::symlink("de", work.Join("real/pt_BR").c_str()), 0);
  work.Write("real/zh_Hant_HK/listing.json", "{}");

  RunResult r = runner.Run({"migrate", "fastlane", "--source", "real", "--output-dir", "out"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"source":"real","outputDir":"out","dryRun":false,"locales":[)"
            R"({"locale":"de","textFiles":["short_description.txt","full_description.txt"],)"
            R"("changelogs":["1200.txt"],"images":["images/featureGraphic.jpeg","images/phoneScreenshots/1.png"]},)"
            R"({"locale":"fr","images":["images/promoGraphic.JPG"]},{"locale":"zh_Hant_HK"}],)"
            R"("totalFiles":3,"totalImages":3})"
            "\n");
  EXPECT_EQ(r.err,
            "Warning: skipped README.md: not a locale directory\n"
            "Warning: skipped pt_BR: a link is not followed as a locale\n"
            "Warning: [de] skipped changelogs/1300.txt: a link that leads nowhere\n"
            "Warning: [de] skipped changelogs/notes.md: not a .txt file\n"
            "Warning: [de] skipped images/icon.jpg: not an image the layout knows\n"
            "Warning: [de] skipped images/phoneScreenshots/.gitkeep: not a PNG, JPEG or WebP image\n"
            "Warning: [fr] skipped video.txt: a link that leads nowhere\n"
            "Warning: [fr] skipped images/featureGraphic.jpg and images/featureGraphic.png: 2 files for the "
            "featureGraphic; keep one\n"
            "Warning: [zh_Hant_HK] skipped listing.json: not part of the layout\n");
  EXPECT_EQ(work.Read("out/de/images/featureGraphic.jpeg"), JPEG(8, 4));
  EXPECT_EQ(work.Read("out/fr/images/promoGraphic.JPG"), JPEG(4, 2));
  EXPECT_FALSE(exists(work.Join("out/fr/images/featureGraphic.png")));
  EXPECT_FALSE(exists(work.Join("out/fr/images/featureGraphic.jpg")));

  // A dry run names the same entries.
  RunResult dry = runner.Run({"migrate", "fastlane", "--source", "real", "--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_EQ(dry.err, r.err);
}

// A file the source refuses (a link leading out of it) is not among what is copied, in a dry
// run as in a real one; a listing text that is not UTF-8 is copied as it is, with a warning.
TEST_F(FastlaneTest, RefusedLinksAreNotCountedAndTextsNotUTF8AreNamed) {
  work.Write("secret.txt", "private");
  work.Write("fl/de-DE/title.txt", std::string("\xFF\xFET\0i\0", 6));  // UTF-16 with its mark
  work.Write("fl/de-DE/short_description.txt", "Caf\xE9");             // Latin-1
  for (const char* name : {"video.txt", "changelogs/7.txt", "images/phoneScreenshots/c.png", "images/tvBanner.png"}) {
    ASSERT_EQ(::symlink(work.Join("secret.txt").c_str(), work.Join(std::string("fl/de-DE/") + name).c_str()), 0);
  }
  const std::string summary =
      R"("locales":[{"locale":"de-DE","textFiles":["title.txt","short_description.txt","full_description.txt"],)"
      R"("changelogs":["100.txt","99.txt","default.txt"],)"
      R"("images":["images/featureGraphic.png","images/icon.png","images/phoneScreenshots/a.PNG",)"
      R"("images/phoneScreenshots/b.png"]}],"totalFiles":6,"totalImages":4,"warnings":[)";

  // The dry run fails where the real one does.
  RunResult dry = Run({"--locales", "de-DE", "--dry-run"});
  EXPECT_EQ(dry.code, 1);
  EXPECT_TRUE(dry.err.ends_with("Error: migrate fastlane: 4 file(s) could not be copied\n")) << dry.err;
  RunResult r = Run({"--locales", "de-DE"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.ends_with("Error: migrate fastlane: 4 file(s) could not be copied\n")) << r.err;
  for (const RunResult* run : {&dry, &r}) {
    EXPECT_NE(run->out.find(summary), std::string::npos) << run->out;
    for (const char* warning :
         {"\"[de-DE] title.txt is not valid UTF-8 (byte 0xff at offset 0); save the file as UTF-8\"",
          "\"[de-DE] short_description.txt is not valid UTF-8 (byte 0xe9 at offset 3); save the file as UTF-8\"",
          "\"[de-DE] failed to copy video.txt: refusing to follow symlink outside ",
          "\"[de-DE] failed to copy changelog 7.txt: refusing to follow symlink outside ",
          "\"[de-DE] failed to copy images/phoneScreenshots/c.png: refusing to follow symlink outside ",
          "\"[de-DE] failed to copy images/tvBanner.png: refusing to follow symlink outside "}) {
      EXPECT_NE(run->out.find(warning), std::string::npos) << warning << "\n" << run->out;
    }
  }
  EXPECT_EQ(work.Read("out/de-DE/short_description.txt"), "Caf\xE9");
  EXPECT_FALSE(exists(work.Join("out/de-DE/video.txt")));
  EXPECT_FALSE(exists(work.Join("out/de-DE/images/tvBanner.png")));
}

// Every path and name of the output tree, for telling that a run changed nothing.
std::vector<std::string> treeOf(const std::string& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(dir)) return names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The warnings of a summary, each cut after the name of its file.
std::vector<std::string> copyFailures(const std::string& out) {
  std::vector<std::string> names;
  for (size_t at = out.find("failed to copy "); at != std::string::npos; at = out.find("failed to copy ", at + 1)) {
    names.push_back(out.substr(at, out.find(':', at) - at));
  }
  return names;
}

// A dry run meets what the copy meets: where the real run cannot write a file, the dry run
// warns of the same file and fails the same way, and it writes nothing.
TEST_F(FastlaneTest, DryRunFailsWhereTheCopyFails) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string output_dir;
    size_t failures;
  } cases[] = {
      {"a directory where title.txt goes", [&] { work.Mkdir("out1/de-DE/title.txt"); }, "out1", 1},
      {"a file where de-DE/ goes", [&] { work.Write("out2/de-DE", "x"); }, "out2", 9},
      {"a file where changelogs/ goes", [&] { work.Write("out3/de-DE/changelogs", "x"); }, "out3", 3},
      {"an output directory under a file", [&] { work.Write("blocker", "x"); }, "blocker/out", 9},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.setup();
    const std::string top = work.Join(tc.output_dir.substr(0, tc.output_dir.find('/')));
    const std::vector<std::string> before = treeOf(top);
    const std::string failed =
        "Error: migrate fastlane: " + std::to_string(tc.failures) + " file(s) could not be copied\n";
    std::vector<std::string> args = {"migrate", "fastlane", "--source", "fl", "--output-dir", tc.output_dir,
                                     "--locales", "de-DE", "--dry-run"};
    RunResult dry = runner.Run(args);
    EXPECT_EQ(dry.code, 1);
    EXPECT_TRUE(dry.err.ends_with(failed)) << dry.err;
    EXPECT_EQ(treeOf(top), before);
    args.pop_back();
    RunResult real = runner.Run(args);
    EXPECT_EQ(real.code, 1);
    EXPECT_TRUE(real.err.ends_with(failed)) << real.err;
    EXPECT_EQ(copyFailures(dry.out), copyFailures(real.out)) << dry.out << "\n" << real.out;
  }
}

// An image whose bytes the tree's image rules refuse is copied as it is, with a warning, as a
// listing text that is not UTF-8 is; a dry run says the same.
TEST_F(FastlaneTest, ImagesWhoseBytesTheRulesRefuseAreNamed) {
  work.Write("fl/de-DE/images/icon.png", JPEG(4, 4));
  work.Write("fl/de-DE/images/phoneScreenshots/b.png", "<!DOCTYPE html><title>Sign in</title>");
  const std::string warnings =
      R"("warnings":["[de-DE] images/phoneScreenshots/b.png is not an image: its bytes carry no PNG, JPEG, WebP or )"
      R"(GIF signature","[de-DE] images/icon.png: Google Play takes the icon as a PNG image only"]})"
      "\n";
  for (const char* dry : {"--dry-run", "--pretty=false"}) {
    RunResult r = Run({"--locales", "de-DE", dry});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(warnings)) << r.out;
  }
  EXPECT_EQ(work.Read("out/de-DE/images/icon.png"), JPEG(4, 4));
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
