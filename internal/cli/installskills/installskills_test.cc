#include "internal/cli/installskills/installskills.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/cli/runtime/runtime.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

extern char** environ;

namespace vantor::cli::installskills {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> kNames = {"vantor-cli-usage",
                                         "vantor-gradle-build",
                                         "vantor-iap-setup",
                                         "vantor-metadata-sync",
                                         "vantor-migrate-fastlane",
                                         "vantor-ppp-pricing",
                                         "vantor-preflight",
                                         "vantor-purchase-verification",
                                         "vantor-release-flow",
                                         "vantor-reports-download",
                                         "vantor-review-management",
                                         "vantor-rollout-management",
                                         "vantor-screenshot-automation",
                                         "vantor-submission-checks",
                                         "vantor-testers-orchestration",
                                         "vantor-user-management",
                                         "vantor-vitals-monitoring"};

void spit(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string git(const std::string& dir, std::vector<std::string> args) {
  std::vector<std::string> full = {"-C", dir, "-c", "user.name=t", "-c", "user.email=t@example.com"};
  full.insert(full.end(), args.begin(), args.end());
  auto r = testsupport::RunProcess({.Executable = "git", .Args = full});
  EXPECT_EQ(r.code, 0) << r.err;
  return textx::TrimSpace(r.out);
}

// A pack in a git repository: the 17 skills with a nested directory and an executable file.
struct Pack {
  testsupport::TempDir tmp;
  std::string repo = tmp.Path() + "/repo";
  std::string commit;
  PackPin pin;

  Pack() {
    for (const std::string& n : kNames) {
      spit(repo + "/skills/" + n + "/SKILL.md", "# " + n + "\n");
      spit(repo + "/skills/" + n + "/refs/notes.txt", "notes of " + n + "\n");
    }
    spit(repo + "/skills/vantor-preflight/run.sh", "#!/bin/sh\n");
    ::chmod((repo + "/skills/vantor-preflight/run.sh").c_str(), 0750);
    git(tmp.Path(), {"init", "--quiet", repo});
    git(repo, {"add", "-A"});
    git(repo, {"commit", "--quiet", "-m", "pack"});
    git(repo, {"config", "uploadpack.allowReachableSHA1InWant", "true"});
    commit = git(repo, {"rev-parse", "HEAD"});
    pin.Commit = commit;
    for (const std::string& n : kNames) pin.Skills.push_back({n, git(repo, {"rev-parse", "HEAD:skills/" + n})});
  }

  std::string WritePin(const std::string& repository) {
    pin.Repository = repository;
    std::string json = "{\"repository\":\"" + repository + "\",\"commit\":\"" + commit + "\",\"skills\":[";
    for (size_t i = 0; i < pin.Skills.size(); ++i) {
      json += (i ? "," : "") + std::string("{\"name\":\"") + pin.Skills[i].Name + "\",\"treeHash\":\"" +
              pin.Skills[i].TreeHash + "\"}";
    }
    json += "]}";
    spit(tmp.Path() + "/pin.json", json);
    return tmp.Path() + "/pin.json";
  }
};

// Seams that hand the pack's working tree over as the checkout (no git), and a rename that
// fails at a chosen call.
std::function<void(runtime::Runtime&)> localCheckout(const std::string& repo, int fail_rename_at = 0) {
  return [repo, fail_rename_at](runtime::Runtime& rt) {
    auto calls = std::make_shared<int>(0);
    rt.serviceFactories.Set<Seams>([repo, fail_rename_at, calls](const ctx::Context&) {
      auto s = std::make_shared<Seams>();
      s->Checkout = [repo](const ctx::Context&, const std::string&, const PackPin&) -> errs::Result<std::string> {
        return repo;
      };
      s->Rename = [fail_rename_at, calls](const rootfs::Root& r, std::string_view a, std::string_view b) {
        if (textx::HasPrefix(a, ".vantor-stage-") && ++*calls == fail_rename_at) return errs::New("injected");
        return r.Rename(a, b);
      };
      return errs::Result<std::shared_ptr<Seams>>(s);
    });
  };
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GitHashes, MatchGit) {
  Pack pack;
  testsupport::TempDir tmp;
  spit(tmp.Path() + "/abc", "abc");
  EXPECT_EQ(gitObjectHash("blob", "abc"), git(tmp.Path(), {"hash-object", tmp.Path() + "/abc"}));
  for (const SkillPin& s : pack.pin.Skills) {
    auto h = gitTreeHash(pack.repo + "/skills/" + s.Name);
    ASSERT_TRUE(h.ok()) << h.error().Message();
    EXPECT_EQ(*h, s.TreeHash) << s.Name;
  }
  // Executable for the group only still counts as executable; an empty directory adds an entry.
  const std::string pre = pack.repo + "/skills/vantor-preflight";
  ::chmod((pre + "/run.sh").c_str(), 0610);
  EXPECT_EQ(*gitTreeHash(pre), pack.pin.Skills[6].TreeHash);
  fs::create_directory(pre + "/empty");
  EXPECT_NE(*gitTreeHash(pre), pack.pin.Skills[6].TreeHash);
  fs::create_symlink("SKILL.md", pre + "/empty/l");
  EXPECT_EQ(gitTreeHash(pre).error().Message(), "refusing symlink " + pre + "/empty/l");
}

TEST(GitEnvironment, DropsEverythingThatConfiguresGit) {
  auto env = isolatedGitEnvironment(
      {"PATH=/bin", "HOME=/home/u", "GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=core.sshCommand", "GIT_SSH_COMMAND=x",
       "GIT_ASKPASS=y", "GIT_EXEC_PATH=z", "GIT_CONFIG_PARAMETERS=p", "GIT_SSL_CAINFO=/ca", "GIT_SSL_CAPATH=/cadir",
       "HTTPS_PROXY=http://proxy", "XDG_CONFIG_HOME=/x", "GIT_TERMINAL_PROMPT=1"},
      "/w/git-home");
  EXPECT_EQ(env,
            (std::vector<std::string>{"PATH=/bin", "GIT_SSL_CAINFO=/ca", "GIT_SSL_CAPATH=/cadir",
                                      "HTTPS_PROXY=http://proxy", "HOME=/w/git-home",
                                      "XDG_CONFIG_HOME=/w/git-home/.config", "GIT_CONFIG_GLOBAL=/w/git-home/gitconfig",
                                      "GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0", "GCM_INTERACTIVE=never"}));
}

TEST(ValidatePinnedPack, RefusesAnythingButThePinnedTrees) {
  struct Case {
    std::string name;
    std::function<void(const std::string& skills)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"readme", [](const std::string& d) { spit(d + "/README.md", "x"); },
       "pinned checkout contains 18 skills, want exactly 17"},
      {"unexpected", [](const std::string& d) { fs::rename(d + "/vantor-iap-setup", d + "/other"); },
       "pinned checkout contains unexpected skill \"other\""},
      {"linked dir",
       [](const std::string& d) {
         fs::rename(d + "/vantor-iap-setup", d + "/../moved");
         fs::create_directory_symlink(d + "/../moved", d + "/vantor-iap-setup");
       },
       "pinned skill \"vantor-iap-setup\" is not a real directory"},
      {"linked SKILL.md",
       [](const std::string& d) {
         fs::remove(d + "/vantor-iap-setup/SKILL.md");
         fs::create_symlink("refs/notes.txt", d + "/vantor-iap-setup/SKILL.md");
       },
       "pinned skill \"vantor-iap-setup\" does not contain a regular SKILL.md"},
      {"link inside", [](const std::string& d) { fs::create_symlink("/etc/passwd", d + "/vantor-iap-setup/refs/l"); },
       "hash pinned skill \"vantor-iap-setup\": refusing symlink "},
  };
  for (const Case& tc : cases) {
    Pack pack;
    tc.change(pack.repo + "/skills");
    errs::Error err = validatePinnedPack(pack.repo, pack.pin.Skills);
    EXPECT_THAT(err.Message(), HasSubstr(tc.want)) << tc.name;
  }
  Pack pack;
  EXPECT_FALSE(validatePinnedPack(pack.repo, pack.pin.Skills));
  spit(pack.repo + "/skills/vantor-preflight/refs/notes.txt", "Notes of vantor-preflight\n");
  const std::string computed = *gitTreeHash(pack.repo + "/skills/vantor-preflight");
  EXPECT_EQ(validatePinnedPack(pack.repo, pack.pin.Skills).Message(), "pinned skill \"vantor-preflight\" tree hash " +
                                                                          computed + " does not match reviewed hash " +
                                                                          pack.pin.Skills[6].TreeHash);
}

TEST(InstallSkills, PreviewNeedsNoGitAndWritesNothing) {
  testsupport::TempDir tmp;
  testsupport::CommandRunner runner;
  runner.UnsetEnv("VANTOR_TEST_SKILL_PACK_PIN").SetEnv("PATH", tmp.Path() + "/nothing");
  auto r = runner.Run({"install-skills", "--preview", "--dest", tmp.Path() + "/d"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto v = jsonx::Parse(r.out);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->Find("mode")->string_value(), "preview");
  EXPECT_EQ(v->Find("sourceCommit")->string_value(), "");
  ASSERT_EQ(v->Find("skills")->items().size(), 17u);
  for (const auto& item : v->Find("skills")->items()) EXPECT_EQ(item.Find("action")->string_value(), "install");
  EXPECT_FALSE(fs::exists(tmp.Path() + "/d"));

  // The shipped pin names no pack: an installation stops before anything is made or run.
  spit(tmp.Path() + "/nothing/git", "#!/bin/sh\ntouch " + tmp.Path() + "/ran\n");
  ::chmod((tmp.Path() + "/nothing/git").c_str(), 0755);
  r = runner.Run({"install-skills", "--dest", tmp.Path() + "/d"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: install skills: no reviewed skill pack is pinned in this build\n");
  EXPECT_FALSE(fs::exists(tmp.Path() + "/d"));
  EXPECT_FALSE(fs::exists(tmp.Path() + "/ran"));

  r = runner.Run({"install-skills", "--preview", "--force"});
  EXPECT_EQ(r.code, 2);
  EXPECT_THAT(r.err, HasSubstr("--force and --preview cannot be used together"));
}

// git daemon serving the pack's repository on 127.0.0.1.
struct Daemon {
  pid_t pid = -1;
  int port = 0;
  explicit Daemon(const std::string& base) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::close(s);
    std::vector<std::string> args = {"git",
                                     "daemon",
                                     "--reuseaddr",
                                     "--listen=127.0.0.1",
                                     "--port=" + std::to_string(port),
                                     "--export-all",
                                     "--base-path=" + base,
                                     base};
    std::vector<char*> argv;
    for (auto& x : args) argv.push_back(x.data());
    argv.push_back(nullptr);
    ::posix_spawnp(&pid, "git", nullptr, nullptr, argv.data(), environ);
    for (int i = 0; i < 100; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM, 0);
      bool ok = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(c);
      if (ok) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Daemon() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(InstallSkills, InstallsALoopbackPackWithGitIsolated) {
  Pack pack;
  Daemon daemon(pack.tmp.Path());
  const std::string pin = pack.WritePin("git://127.0.0.1:" + std::to_string(daemon.port) + "/repo");
  // A wrapper records the environment git gets.
  const std::string bin = pack.tmp.Path() + "/bin";
  spit(bin + "/git", "#!/bin/sh\nenv >> " + pack.tmp.Path() + "/git-env\nexec /usr/bin/git \"$@\"\n");
  ::chmod((bin + "/git").c_str(), 0755);
  const std::string dest = pack.tmp.Path() + "/d";
  spit(dest + "/unrelated/keep.txt", "keep");
  // A temporary directory of this run alone: other runs may have workspaces of their own.
  const std::string tmp = pack.tmp.Path() + "/tmp";
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  testsupport::CommandRunner runner;
  runner.SetEnv("VANTOR_TEST_SKILL_PACK_PIN", pin)
      .SetEnv("TMPDIR", tmp)
      .SetEnv("PATH", bin + ":/usr/bin:/bin")
      .SetEnv("GIT_CONFIG_COUNT", "1")
      .SetEnv("GIT_CONFIG_KEY_0", "core.sshCommand")
      .SetEnv("GIT_CONFIG_VALUE_0", "false");
  auto r = runner.Run({"install-skills", "--dest", dest});
  ASSERT_EQ(r.code, 0) << r.err;
  auto v = jsonx::Parse(r.out);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->Find("mode")->string_value(), "installed");
  EXPECT_EQ(v->Find("installedCount")->number_text(), "17");
  for (const auto& item : v->Find("skills")->items()) EXPECT_EQ(item.Find("action")->string_value(), "installed");
  std::vector<std::string> want = kNames;
  want.push_back("unrelated");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(entriesOf(dest), want);
  EXPECT_EQ(slurp(dest + "/vantor-preflight/refs/notes.txt"), "notes of vantor-preflight\n");
  const std::string env = slurp(pack.tmp.Path() + "/git-env");
  EXPECT_THAT(env, HasSubstr("GIT_CONFIG_NOSYSTEM=1"));
  EXPECT_THAT(env, Not(HasSubstr("GIT_CONFIG_COUNT")));
  EXPECT_THAT(env, Not(HasSubstr("GIT_CONFIG_KEY_0")));
  EXPECT_THAT(env, HasSubstr("HOME=" + tmp + "/vantor-install-skills-"));
  EXPECT_TRUE(fs::is_empty(tmp)) << "the checkout workspace is left behind";

  // One byte changed in the pack: refused, nothing touched.
  spit(pack.repo + "/skills/vantor-preflight/SKILL.md", "# vantor-preflighT\n");
  git(pack.repo, {"commit", "--quiet", "-am", "change"});
  const std::string reviewed = pack.pin.Skills[6].TreeHash;
  pack.commit = git(pack.repo, {"rev-parse", "HEAD"});
  pack.WritePin(pack.pin.Repository);
  const std::string computed = *gitTreeHash(pack.repo + "/skills/vantor-preflight");
  const std::string dest2 = pack.tmp.Path() + "/d2";
  fs::create_directories(dest2);
  r = runner.Run({"install-skills", "--dest", dest2});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: install skills: pinned skill \"vantor-preflight\" tree hash " + computed +
                       " does not match reviewed hash " + reviewed + "\n");
  EXPECT_TRUE(entriesOf(dest2).empty());
}

TEST(InstallSkills, RevParseOfAnotherCommitIsRefused) {
  Pack pack;
  const std::string pin = pack.WritePin("https://example.invalid/pack.git");
  const std::string bin = pack.tmp.Path() + "/bin";
  spit(bin + "/git", "#!/bin/sh\ncase \"$*\" in *rev-parse*) echo 1111111111111111111111111111111111111111;; esac\n");
  ::chmod((bin + "/git").c_str(), 0755);
  testsupport::CommandRunner runner;
  runner.SetEnv("VANTOR_TEST_SKILL_PACK_PIN", pin).SetEnv("PATH", bin);
  const std::string dest = pack.tmp.Path() + "/d";
  auto r = runner.Run({"install-skills", "--dest", dest});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: install skills: checked out commit 1111111111111111111111111111111111111111, want " +
                       pack.commit + "\n");
  EXPECT_TRUE(entriesOf(dest).empty());

  spit(bin + "/git", "#!/bin/sh\necho fetch refused >&2\nexit 3\n");
  r = runner.Run({"install-skills", "--dest", dest});
  EXPECT_THAT(r.err, HasSubstr("install skills: git -c core.hooksPath="));
  EXPECT_THAT(r.err, HasSubstr(" init --quiet "));
  EXPECT_THAT(r.err, HasSubstr(": exit status 3: fetch refused"));
  EXPECT_TRUE(entriesOf(dest).empty());
}

TEST(InstallSkills, FileTransportIsRefused) {
  Pack pack;
  const std::string pin = pack.WritePin("file://" + pack.repo);
  testsupport::CommandRunner runner;
  runner.SetEnv("VANTOR_TEST_SKILL_PACK_PIN", pin);
  auto r = runner.Run({"install-skills", "--dest", pack.tmp.Path() + "/d"});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr(" fetch --quiet --depth=1 --no-tags file://"));
  EXPECT_THAT(r.err, HasSubstr("transport 'file' not allowed"));
  EXPECT_TRUE(entriesOf(pack.tmp.Path() + "/d").empty());
}

TEST(InstallSkills, ConflictsForceAndRollback) {
  Pack pack;
  const std::string pin = pack.WritePin("https://example.invalid/pack.git");
  const std::string dest = pack.tmp.Path() + "/d";
  spit(dest + "/vantor-cli-usage/SKILL.md", "old usage");
  spit(dest + "/vantor-release-flow/SKILL.md", "old flow");
  testsupport::CommandRunner runner;
  runner.SetEnv("VANTOR_TEST_SKILL_PACK_PIN", pin);
  runner.hook = localCheckout(pack.repo);
  auto r = runner.Run({"install-skills", "--dest", dest});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: install skills: skills already exist: vantor-cli-usage, vantor-release-flow; rerun with --force to "
            "replace them\n");
  r = runner.Run({"--dry-run", "install-skills", "--force", "--dest", dest});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\"name\":\"vantor-cli-usage\",\"treeHash\":\"" + pack.pin.Skills[0].TreeHash +
                               "\",\"action\":\"replace\""));

  // The ninth installing rename fails: the previous skills come back byte for byte.
  runner.hook = localCheckout(pack.repo, 9);
  r = runner.Run({"install-skills", "--force", "--dest", dest});
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.err, HasSubstr("install skill \"vantor-release-flow\": injected"));
  EXPECT_EQ(entriesOf(dest), (std::vector<std::string>{"vantor-cli-usage", "vantor-release-flow"}));
  EXPECT_EQ(slurp(dest + "/vantor-cli-usage/SKILL.md"), "old usage");
  EXPECT_EQ(slurp(dest + "/vantor-release-flow/SKILL.md"), "old flow");

  runner.hook = localCheckout(pack.repo);
  r = runner.Run({"install-skills", "--force", "--dest", dest});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(entriesOf(dest), kNames);
  EXPECT_EQ(slurp(dest + "/vantor-cli-usage/SKILL.md"), "# vantor-cli-usage\n");
}

TEST(InstallSkills, LockHeldByALiveProcessAndTakenOverFromADeadOne) {
  Pack pack;
  const std::string pin = pack.WritePin("https://example.invalid/pack.git");
  const std::string dest = pack.tmp.Path() + "/d";
  fs::create_directories(dest);
  const std::string lock = dest + "/.vantor-install-skills.lock";
  testsupport::CommandRunner runner;
  runner.SetEnv("VANTOR_TEST_SKILL_PACK_PIN", pin);
  runner.hook = localCheckout(pack.repo);

  // A live holder: a child that takes the flock and waits.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    auto root = rootfs::Open(dest);
    auto held = root->OpenLocked(".vantor-install-skills.lock", 0600, true);
    (void)held->Replace("pid=" + std::to_string(::getpid()) + "\n");
    char c = '1';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto r = runner.Run({"install-skills", "--dest", dest});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: install skills: acquire install lock \"" + lock + "\": held by process " +
                       std::to_string(holder) + "\n");
  EXPECT_EQ(entriesOf(dest), (std::vector<std::string>{".vantor-install-skills.lock"}));

  // Killed: its lock file stays, its flock is gone; the next run takes over and cleans up.
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  r = runner.Run({"install-skills", "--dest", dest});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(entriesOf(dest), kNames);
}

}  // namespace
}  // namespace vantor::cli::installskills
