#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/cli/shared/usage.h"
#include "internal/iox/writer.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "testsupport/scoped.h"

namespace vantor::cli::shared {
namespace {

namespace fs = std::filesystem;

// A temporary HOME and PATH, with a fake `gh` that must never run; the environment is put back
// afterwards.
class StarPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(empty_bin_);
    tmp_.Write("bin/gh", "#!/bin/sh\ntouch \"$HOME/gh-was-run\"\n", 0700);
    env_.Set("HOME", home_);
    env_.Set("PATH", bin_);
    env_.Unset("VANTOR_NO_STAR_PROMPT");
    err_ = std::make_shared<iox::StringWriter>();
    c_ = runctx::ContextWithIO(ctx::Context(), nullptr, err_);
  }
  fs::path marker() const { return home_ / ".vantor" / "star-prompted"; }
  // What one call prints.
  std::string run(const ctx::Context& c) {
    err_->clear();
    SuggestGitHubStar(c);
    return err_->str();
  }

  testsupport::TempDir tmp_{"vantor-star"};
  testsupport::ScopedEnv env_;
  // With HOME unset the user has no home at all, not the one of the machine's password database.
  testsupport::ScopedPasswordHome no_password_home_;
  const fs::path root_{tmp_.Path()};
  const fs::path home_ = root_ / "home", bin_ = root_ / "bin", empty_bin_ = root_ / "empty";
  std::shared_ptr<iox::StringWriter> err_;
  ctx::Context c_;
};

TEST_F(StarPrompt, OncePerUserUntilTheMarkerGoes) {
  std::string first = run(c_);
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = first.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(first.substr(start, nl - start));
  ASSERT_EQ(lines.size(), 3u) << first;
  EXPECT_NE(lines[0].find("?"), std::string::npos);
  EXPECT_NE(lines[0].find("https://"), std::string::npos);
  EXPECT_NE(lines[1].find("ask the user first"), std::string::npos);
  EXPECT_NE(lines[1].find("explicit yes"), std::string::npos);
  EXPECT_TRUE(textx::HasPrefix(lines[2], "  gh api --hostname "));
  EXPECT_NE(lines[2].find(" -X PUT /user/starred/"), std::string::npos);

  EXPECT_EQ(testsupport::ReadFileOrEmpty(marker().string()), "shown\n");
  struct stat st;
  ASSERT_EQ(::stat(marker().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(marker().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(run(c_), "");
  fs::remove(marker());
  EXPECT_EQ(run(c_), first);
  EXPECT_EQ(run(c_), "");
  EXPECT_FALSE(fs::exists(home_ / "gh-was-run"));
}

TEST_F(StarPrompt, SilentWithoutTouchingTheMarker) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    bool dry_run;
  } cases[] = {
      {"dry run", [] {}, true},
      {"opted out", [&] { env_.Set("VANTOR_NO_STAR_PROMPT", "1"); }, false},
      {"no gh", [&] { env_.Set("PATH", empty_bin_); }, false},
      {"no home", [&] { env_.Unset("HOME"); }, false},
  };
  for (const auto& tc : cases) {
    env_.Set("HOME", home_);
    env_.Set("PATH", bin_);
    env_.Unset("VANTOR_NO_STAR_PROMPT");
    tc.setup();
    EXPECT_EQ(run(tc.dry_run ? runctx::ContextWithDryRun(c_) : c_), "") << tc.name;
    EXPECT_FALSE(fs::exists(marker())) << tc.name;
  }
}

// The marker goes through the context's filesystem; any failure there keeps it silent.
TEST_F(StarPrompt, MarkerThroughContextFilesystem) {
  struct recordingFS : runctx::Filesystem {
    errs::Error AtomicWriteFile(const std::string&, std::string_view, mode_t, mode_t) override { return {}; }
    errs::Error CreateExclusiveFile(const std::string& path, std::string_view data, mode_t file_mode,
                                    mode_t dir_mode) override {
      calls.push_back(textx::Sprintf("%s %q %o %o", path, data, file_mode, dir_mode));
      return fail;
    }
    errs::Result<std::string> ReadFile(const std::string&) override { return std::string(); }
    std::vector<std::string> calls;
    errs::Error fail;
  };
  auto fake = std::make_shared<recordingFS>();
  ctx::Context c = runctx::ContextWithFilesystem(c_, fake);
  EXPECT_NE(run(c), "");
  fake->fail = errs::New("permission denied");
  EXPECT_EQ(run(c), "");
  std::string want = textx::Sprintf("%s \"shown\\n\" 600 700", (home_ / ".vantor" / "star-prompted").string());
  EXPECT_EQ(fake->calls, (std::vector<std::string>{want, want}));
  EXPECT_FALSE(fs::exists(marker()));
}

// A home that does not exist is never created for the marker, and a relative one never used.
TEST_F(StarPrompt, NeverCreatesAHome) {
  testsupport::ScopedCwd cwd(root_.string());
  const fs::path missing = root_ / "missing";
  for (const std::string& home : {missing.string(), std::string("rel")}) {
    env_.Set("HOME", home);
    EXPECT_EQ(run(c_), "") << home;
  }
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists("rel"));
}

}  // namespace
}  // namespace vantor::cli::shared
