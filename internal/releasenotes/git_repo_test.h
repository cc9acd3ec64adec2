// Test support (include from *_test.cc only): a real git repository in a temporary directory,
// with a fixed identity and no system or user configuration.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "internal/localexec/localexec.h"
#include "testsupport/scoped.h"

namespace vantor::releasenotes::gittest {

class GitRepo {
 public:
  GitRepo() {
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{{"GIT_AUTHOR_NAME", "t"},
                                                                               {"GIT_AUTHOR_EMAIL", "t@example.com"},
                                                                               {"GIT_COMMITTER_NAME", "t"},
                                                                               {"GIT_COMMITTER_EMAIL", "t@example.com"},
                                                                               {"GIT_CONFIG_NOSYSTEM", "1"},
                                                                               {"HOME", dir.Path()}}) {
      env.Set(k, v);
    }
    Git({"init", "-q"});
  }

  void Git(const std::vector<std::string>& args) const {
    EXPECT_FALSE(localexec::SystemRunner()->Run(ctx::Context::Background(),
                                                {.Executable = "git", .Args = args, .Dir = dir.Path()}));
  }
  void Commit(const std::string& subject) const { Git({"commit", "-q", "--allow-empty", "-m", subject}); }
  // Tag v1, then the commits "Fix crash" and "Add dark mode".
  void TagThenTwoCommits() const {
    Commit("Initial");
    Git({"tag", "v1"});
    Commit("Fix crash");
    Commit("Add dark mode");
  }

  testsupport::TempDir dir{"vantor-git"};
  testsupport::ScopedEnv env;
};

}  // namespace vantor::releasenotes::gittest
