#include "internal/corvane/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "internal/corvane/relay_error.h"
#include "testsupport/error_matchers.h"
#include "testsupport/scoped.h"

namespace vantor::corvane {
namespace {

namespace fs = std::filesystem;

const std::string kID = "123e4567-e89b-12d3-a456-426614174000";
const std::string kUpperID = "123E4567-E89B-12D3-A456-426614174000";

using ::testing::HasSubstr;
using testsupport::HasMessage;
using testsupport::ScopedEnv;

TEST(RelayConfig, FromEnvTrimsAndDropsTrailingSlashes) {
  ScopedEnv env;
  env.Set("CORVANE_BACKEND_URL", "  https://corvane.example/base/// \n");
  env.Set("CORVANE_TEAM_TOKEN_FILE", " /run/token ");
  env.Set("CORVANE_TEAM_TOKEN", "\ttok ");
  env.Set("CORVANE_AGENT_ID", " agent-1 ");
  env.Set("VANTOR_ACCOUNT", " sa@p.iam.gserviceaccount.com ");
  env.Set("VANTOR_PROJECT", " not-a-uuid ");
  Config c = ConfigFromEnv();
  EXPECT_EQ(c.BackendURL, "https://corvane.example/base");
  EXPECT_EQ(c.TokenFile, "/run/token");
  EXPECT_EQ(c.Token, "tok");
  EXPECT_EQ(c.AgentID, "agent-1");
  EXPECT_EQ(c.Account, "sa@p.iam.gserviceaccount.com");
  // Taken as it is, unchecked.
  EXPECT_EQ(c.ProjectID, "not-a-uuid");
}

TEST(RelayConfig, CurrentTokenReadsTheFirstLineOfTheFile) {
  testsupport::TempDir tree("vantor-corvane-test");
  const std::string max_line(64 * 1024 - 1, 'a');
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no such file
    std::string want;
  } cases[] = {
      {"plain", "file-token\n", "file-token"},
      {"trimmed with CRLF", "  file-token \r\nsecond\n", "file-token"},
      {"no line break", "file-token", "file-token"},
      {"blank first line", "  \nsecond-line-token\n", "env-token"},
      {"empty file", "", "env-token"},
      {"missing file", std::nullopt, "env-token"},
      {"longest line", max_line + "\n", max_line},
      {"longest line at the end", max_line, max_line},
      {"over-long line", max_line + "a\n", "env-token"},
  };
  for (const auto& tc : cases) {
    Config c;
    c.Token = "env-token";
    c.TokenFile = tree.Path() + "/missing";
    if (tc.file) c.TokenFile = tree.Write(std::string("token-") + tc.name, *tc.file);
    EXPECT_EQ(c.CurrentToken(), tc.want) << tc.name;
  }
  Config none;
  none.Token = "env-only";
  EXPECT_EQ(none.CurrentToken(), "env-only");

  // A named pipe without a writer is not waited on, a device not read: the environment's
  // token is used at once.
  const std::string fifo = tree.Path() + "/token.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    Config c;
    c.Token = "env-token";
    c.TokenFile = path;
    EXPECT_EQ(c.CurrentToken(), "env-token") << path;
  }
}

constexpr const char* kQueryOrFragment =
    "CORVANE_BACKEND_URL is not a valid URL: a backend address has no query or fragment (\"?\" or \"#\"); set it "
    "to the scheme, host and path alone.";

TEST(RelayConfig, Validate) {
  struct Case {
    std::string url, token, want;
  } cases[] = {
      {"", "t", "CORVANE_BACKEND_URL is unavailable; vantor only works inside a Corvane environment."},
      {"https://corvane.example", "", "no Corvane Team credential is available in this environment."},
      {"http://corvane.example", "t",
       "CORVANE_BACKEND_URL must use https: vantor sends the Team token over https only."},
      {"http://127.0.0.1:8080", "t", ""},
      {"http://[::1]:8080/base", "t", ""},
      {"http://localhost", "t", ""},
      {"https://corvane.example/base", "t", ""},
      // Relay paths are appended to the URL: a query or a fragment would swallow them.
      {"https://corvane.example/base?x=1", "t", kQueryOrFragment},
      {"https://corvane.example#f", "t", kQueryOrFragment},
      {"https://corvane.example/?", "t", kQueryOrFragment},
  };
  for (const auto& tc : cases) {
    Config c;
    c.BackendURL = tc.url;
    c.Token = tc.token;
    errs::Error err = c.validate();
    EXPECT_EQ(err.Message(), tc.want) << tc.url;
    if (err) {
      const RelayError* relay = AsRelayError(err);
      ASSERT_NE(relay, nullptr);
      EXPECT_EQ(relay->Code, "corvane_unconfigured");
      EXPECT_TRUE(relay->Local);
      EXPECT_EQ(relay->ExitCode(), 2);
    }
  }
}

// Without a token, a token file that was set is named with what is wrong with it; with the
// environment's token it is passed over as before.
TEST(RelayConfig, ValidateNamesTheTokenFileThatGaveNoToken) {
  testsupport::TempDir tree("vantor-corvane-test");
  const std::string fifo = tree.Path() + "/token.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path, problem;
  } cases[] = {
      {tree.Path() + "/missing", "does not exist"},
      {tree.Path() + "/no-dir/token", "does not exist"},
      {tree.Write("empty", ""), "is empty"},
      {tree.Write("blank", " \nsecond\n"), "has a blank first line"},
      {tree.Write("long", std::string(64 * 1024, 'a')), "has a first line longer than 64 KiB"},
      {fifo, "cannot be read (not a regular file)"},
      {tree.Mkdir("dir"), "cannot be read (not a regular file)"},
  };
  for (const auto& tc : cases) {
    Config c;
    c.BackendURL = "https://corvane.example";
    c.TokenFile = tc.path;
    EXPECT_EQ(c.validate().Message(), "no Corvane Team credential is available in this environment: the token file " +
                                          tc.path + " (CORVANE_TEAM_TOKEN_FILE) " + tc.problem +
                                          ", and CORVANE_TEAM_TOKEN is not set.")
        << tc.path;
    EXPECT_EQ(AsRelayError(c.validate())->Code, "corvane_unconfigured");
    c.Token = "env-token";
    EXPECT_FALSE(c.validate()) << tc.path;
    EXPECT_EQ(c.CurrentToken(), "env-token");
  }
}

TEST(RelayConfig, ProjectFromDirectory) {
  testsupport::TempDir tree("vantor-corvane-test");
  testsupport::ScopedCwd cwd;
  ScopedEnv env;
  env.Unset("VANTOR_PROJECT");
  env.Unset("CORVANE_PROJECTS_DIRECTORY");
  const std::string deep = tree.Mkdir("projects/" + kUpperID + "/android/app");
  env.Set("CORVANE_PROJECTS_DIR", tree.Path() + "/projects/");
  fs::current_path(deep);
  env.Set("PWD", deep);
  EXPECT_EQ(projectFromDirectory(), textx::ToLower(kUpperID));
  EXPECT_EQ(ProjectID(), textx::ToLower(kUpperID));

  // A shell standing in a linked path still finds the project through the resolved path.
  fs::create_directory_symlink(tree.Path() + "/projects/" + kUpperID, tree.Path() + "/link");
  const std::string linked = tree.Path() + "/link/android";
  fs::current_path(linked);
  env.Set("PWD", linked);
  EXPECT_EQ(projectFromDirectory(), textx::ToLower(kUpperID));

  // Outside the root, or in a directory not named like a project: nothing.
  const std::string other = tree.Mkdir("projects/not-a-project/x");
  fs::current_path(other);
  env.Set("PWD", other);
  EXPECT_EQ(projectFromDirectory(), "");
  env.Set("VANTOR_PROJECT", " anything ");
  EXPECT_EQ(ProjectID(), "anything");
}

TEST(RelayConfig, ProjectsRoot) {
  ScopedEnv env;
  env.Unset("CORVANE_PROJECTS_DIR");
  env.Unset("CORVANE_PROJECTS_DIRECTORY");
  EXPECT_EQ(projectsRoot(), "/projects");
  env.Set("CORVANE_PROJECTS_DIRECTORY", " /srv//p/./ ");
  EXPECT_EQ(projectsRoot(), "/srv/p");
  env.Set("CORVANE_PROJECTS_DIR", "  ");
  EXPECT_EQ(projectsRoot(), "/srv/p");
  env.Set("CORVANE_PROJECTS_DIR", "/work/projects/");
  EXPECT_EQ(projectsRoot(), "/work/projects");
}

TEST(RelayConfig, SigningPackage) {
  struct Case {
    const char* name;
    std::string content, want;
  } cases[] = {
      {"quoted with comment", "signing:\n  package: \"com.example.app\" # the app\n", "com.example.app"},
      {"single quotes, CRLF, tab indent", "name: x\r\nsigning:\r\n\tkeystore: k\r\n\tpackage: 'com.a.b'\r\n",
       "com.a.b"},
      {"deeper indentation", "signing:\n  release:\n      package: com.deep\n", "com.deep"},
      {"top-level package", "package: com.top\nsigning:\n  keystore: k\n", ""},
      {"under another block", "build:\n  package: com.other\nsigning:\n  alias: a\n", ""},
      {"block closed by the next key", "signing:\n  alias: a\nbuild:\n  package: com.other\n", ""},
      {"comment lines skipped", "signing:\n# package: com.no\n  # package: com.no\n  package: com.yes\n", "com.yes"},
      {"hash without blank is kept", "signing:\n  package: com.a#b\n", "com.a#b"},
      {"comment after the key", "signing: # keys\n  package: com.c\n", "com.c"},
      {"empty value ends the search", "signing:\n  package:\n  package: com.late\n", ""},
      {"no colon", "signing:\n  package com.x\n", ""},
      {"empty", "", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(signingPackage(tc.content), tc.want) << tc.name;
}

TEST(RelayConfig, DefaultPackageSearch) {
  testsupport::TempDir tree("vantor-corvane-test");
  testsupport::ScopedCwd cwd;
  ScopedEnv env;
  env.Save("PWD");
  auto chdir = [&](const std::string& dir) {
    fs::current_path(dir);
    env.Set("PWD", dir);
  };
  const std::string file = ".corvane/corvane.android_beta.yaml";
  tree.Write("repo/" + file, "signing:\n  package: com.example.repo\n");
  chdir(tree.Mkdir("repo/app/src/main"));
  EXPECT_EQ(DefaultPackage().value(), "com.example.repo");

  // A project file that is there but cannot be read as one (a device, a named pipe, a file
  // far too large for one) ends the search with a failure naming it: the package of the
  // project above is never taken in its place. A named pipe is refused without waiting.
  tree.Mkdir("repo/app/.corvane");
  const std::string here = tree.Path() + "/repo/app/" + file;
  auto refused = [&](const std::string& why) {
    auto got = DefaultPackage();
    ASSERT_FALSE(got.ok()) << why;
    EXPECT_THAT(got.error(), HasMessage(HasSubstr("cannot read the Corvane project file: ")));
    EXPECT_THAT(got.error(), HasMessage(HasSubstr(here + ": " + why)));
  };
  fs::create_symlink("/dev/zero", here);
  refused("not a regular file");
  fs::remove(here);
  ASSERT_EQ(::mkfifo(here.c_str(), 0600), 0);
  refused("not a regular file");
  fs::remove(here);
  const std::string big = tree.Write("repo/app/" + file, "signing:\n  package: com.big\n");
  ASSERT_EQ(::truncate(big.c_str(), int64_t{4} << 30), 0);
  refused("file too large (over 1 MiB)");
  ASSERT_EQ(::truncate(big.c_str(), (int64_t{1} << 20) + 1), 0);
  refused("file too large (over 1 MiB)");

  // A ".corvane" that is a file holds no project file: the search goes on.
  fs::remove(here);
  fs::remove(tree.Path() + "/repo/app/.corvane");
  tree.Write("repo/app/.corvane", "not a directory");
  EXPECT_EQ(DefaultPackage().value(), "com.example.repo");
  fs::remove(tree.Path() + "/repo/app/.corvane");

  // The first file found ends the search, even without the key.
  tree.Write("repo/app/" + file, "signing:\n  alias: upload\n");
  EXPECT_EQ(DefaultPackage().value(), "");

  // The search does not climb above a directory named like a project id.
  tree.Write("projects/" + file, "signing:\n  package: com.above\n");
  chdir(tree.Mkdir("projects/" + kID + "/android"));
  EXPECT_EQ(DefaultPackage().value(), "");
  tree.Write("projects/" + kID + "/" + file, "signing:\n  package: com.project\n");
  EXPECT_EQ(DefaultPackage().value(), "com.project");
}

TEST(RelayConfig, IsLoopback) {
  struct Case {
    const char* host;
    bool want;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.1.2", true},
      {"::1", true},
      {"::ffff:127.0.0.9", true},
      {"localhost.", false},
      {"a.localhost", false},
      {"128.0.0.1", false},
      {"::2", false},
      {"0127.0.0.1", false},
      {"example.com", false},
      {"::ffff:10.0.0.1", false},
      {"", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(isLoopback(tc.host), tc.want) << tc.host;
}

}  // namespace
}  // namespace vantor::corvane
