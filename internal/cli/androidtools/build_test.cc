#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/cli/androidtools/sandbox_test.h"

namespace vantor::cli::androidtools {
namespace {

using testing::Sandbox;
using testsupport::RunResult;

// What sha256sum prints for the file.
std::string sha256sum(const std::string& path) {
  RunResult r = testsupport::RunProcess({.Executable = "/usr/bin/sha256sum", .Args = {path}});
  return r.out.substr(0, 64);
}

std::string artifactJSON(const std::string& path, size_t size) {
  return "{\"path\":\"" + path + "\",\"sha256\":\"" + sha256sum(path) + "\",\"sizeBytes\":" + std::to_string(size) +
         "}";
}

// A wrapper that records its arguments and working directory beside the project, talks on
// both streams, and runs the given commands.
std::string fakeGradlew(const Sandbox& sb, std::string_view rel, std::string_view then, mode_t mode = 0755) {
  const std::string log = sb.WorkPath("gradle.log");
  return sb.Write(rel,
                  "#!/bin/sh\n"
                  "pwd > '" +
                      log + "'\nprintf '%s\\n' \"$@\" >> '" + log +
                      "'\n"
                      "echo 'BUILD SUCCESSFUL'\necho 'gradle warning' >&2\n" +
                      std::string(then),
                  mode);
}

TEST(AndroidBuild, BuildsTheBundleOfTheRequestedVariantOnly) {
  Sandbox sb;
  sb.Write("p/app/build/outputs/bundle/debug/app-debug.aab", "stale debug bundle");
  fakeGradlew(sb, "p/gradlew",
              "mkdir -p app/build/outputs/bundle/release\n"
              "printf 'release bundle' > app/build/outputs/bundle/release/app-release.aab\n"
              "printf 'upper' > app/build/outputs/bundle/release/APP-RELEASE.AAB\n"
              "ln -s ../debug/app-debug.aab app/build/outputs/bundle/release/linked.aab\n");

  RunResult r = sb.Run({"android", "build", "--project", "p", "--skip-tests", "--skip-lint", "--clean"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string p = sb.WorkPath("p");
  const std::string out = p + "/app/build/outputs/bundle/release/";
  EXPECT_EQ(r.out, "{\"mode\":\"built\",\"project\":\"" + p + "\",\"wrapper\":\"" + p +
                       "/gradlew\",\"tasks\":[\":app:clean\",\":app:bundleRelease\"],\"artifactType\":\"aab\","
                       "\"artifacts\":[" +
                       artifactJSON(out + "APP-RELEASE.AAB", 5) + "," + artifactJSON(out + "app-release.aab", 14) +
                       "]}\n");
  // Gradle's own output goes to the error stream only.
  EXPECT_EQ(r.err, "BUILD SUCCESSFUL\ngradle warning\n");
  EXPECT_EQ(sb.Read("gradle.log"),
            p + "\n:app:clean\n:app:bundleRelease\n--no-daemon\n--console=plain\n--stacktrace\n");
}

TEST(AndroidBuild, FlavoredApksAreFoundByTheirJoinedDirectoryNames) {
  Sandbox sb;
  fakeGradlew(sb, "p/gradlew", "exit 0\n");
  sb.Write("p/app/build/outputs/apk/free/release/app-free-release.apk", "free");
  sb.Write("p/app/build/outputs/apk/paid/release/app-paid-release.apk", "paid");
  sb.Write("p/app/build/outputs/apk/free/debug/app-free-debug.apk", "debug");
  sb.Write("p/app/build/outputs/apk/freeRelease/notes.txt", "not an apk");
  // A bundle is no APK, even under the right name.
  sb.Write("p/app/build/outputs/bundle/freeRelease/app.aab", "bundle");

  RunResult r = sb.Run(
      {"android", "build", "--project", "p", "--variant", "freeRelease", "--artifact-type", "apk", "--skip-tests"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string apk = sb.WorkPath("p/app/build/outputs/apk/free/release/app-free-release.apk");
  EXPECT_NE(r.out.find("\"tasks\":[\":app:lintFreeRelease\",\":app:assembleFreeRelease\"],\"artifactType\":\"apk\","
                       "\"artifacts\":[" +
                       artifactJSON(apk, 4) + "]}"),
            std::string::npos)
      << r.out;
}

TEST(AndroidBuild, DryRunPrintsThePlanWithoutStartingGradle) {
  Sandbox sb;
  const std::string marker = sb.WorkPath("started");
  fakeGradlew(sb, "p/gradlew", "touch '" + marker + "'\n");
  struct Case {
    std::vector<std::string> flags;
    std::string tasks_and_type;
  } cases[] = {
      {{}, "[\":app:testReleaseUnitTest\",\":app:lintRelease\",\":app:bundleRelease\"],\"artifactType\":\"aab\""},
      {{"--variant", "staging_2"},
       "[\":app:testStaging_2UnitTest\",\":app:lintStaging_2\",\":app:bundleStaging_2\"],\"artifactType\":\"aab\""},
      {{"--artifact-type", " APK ", "--skip-tests", "--skip-lint"},
       "[\":app:assembleRelease\"],\"artifactType\":\"apk\""},
      {{"--module", " features/app ", "--skip-tests", "--skip-lint", "--clean"},
       "[\":features:app:clean\",\":features:app:bundleRelease\"],\"artifactType\":\"aab\""},
  };
  const std::string p = sb.WorkPath("p");
  for (const Case& c : cases) {
    std::vector<std::string> args{"--dry-run", "android", "build", "--project", " p "};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = sb.Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\"mode\":\"planned\",\"project\":\"" + p + "\",\"wrapper\":\"" + p +
                         "/gradlew\",\"tasks\":" + c.tasks_and_type + ",\"artifacts\":[]}\n");
  }
  EXPECT_EQ(::access(marker.c_str(), F_OK), -1);
}

TEST(AndroidBuild, Refusals) {
  Sandbox sb;
  fakeGradlew(sb, "ok/gradlew",
              "mkdir -p app/build/outputs/bundle/debug && printf x > app/build/outputs/bundle/debug/a.aab\n");
  fakeGradlew(sb, "plain/gradlew", "", 0644);
  fakeGradlew(sb, "real/gradlew", "");
  sb.Write("linked/.keep", "");
  ASSERT_EQ(::symlink(sb.WorkPath("real/gradlew").c_str(), sb.WorkPath("linked/gradlew").c_str()), 0);
  fakeGradlew(sb, "failing/gradlew", "exit 3\n");
  sb.Write("other/app/build/outputs/bundle/release/other.aab", "sibling project");

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"--project", "missing"}, 1, "Error: --project must be a readable directory: " + sb.WorkPath("missing") + "\n"},
      {{"--project", "ok/gradlew"},
       1,
       "Error: --project must be a readable directory: " + sb.WorkPath("ok/gradlew") + "\n"},
      {{"--project", "ok", "--module", "../other"}, 1, "Error: --module contains unsupported characters\n"},
      {{"--project", "ok", "--module", "app/./x"}, 1, "Error: --module contains unsupported characters\n"},
      {{"--project", "ok", "--module", "app//x"}, 1, "Error: --module contains unsupported characters\n"},
      {{"--project", "ok", "--module", "app x"}, 1, "Error: --module contains unsupported characters\n"},
      {{"--project", "ok", "--variant", "1x"}, 1, "Error: --variant contains unsupported characters\n"},
      {{"--project", "ok", "--variant", "a.b"}, 1, "Error: --variant contains unsupported characters\n"},
      {{"--project", "ok", "--artifact-type", "zip"}, 1, "Error: --artifact-type must be aab or apk\n"},
      {{"--project", "plain"},
       1,
       "Error: project Gradle wrapper is not executable: " + sb.WorkPath("plain/gradlew") + "\n"},
      {{"--project", "linked"},
       1,
       "Error: project Gradle wrapper must be a regular, non-symlink file: " + sb.WorkPath("linked/gradlew") + "\n"},
      {{"--project", "other"},
       1,
       "Error: project Gradle wrapper must be a regular, non-symlink file: " + sb.WorkPath("other/gradlew") + "\n"},
      {{"--project", "failing"},
       1,
       "BUILD SUCCESSFUL\ngradle warning\nError: gradle release build failed: exit status 3\n"},
      {{"--project", "ok"},
       1,
       "BUILD SUCCESSFUL\ngradle warning\nError: gradle succeeded but no .aab artifact was found under "
       "app/build/outputs\n"},
      {{"--project", "ok", "--pretty", "--output", "table"}, 1, "Error: --pretty is only valid with JSON output\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"android", "build"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = sb.Run(args);
    EXPECT_EQ(r.code, c.code) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "") << c.err;
  }

  RunResult stray = sb.Run({"android", "build", "--project", "ok", "now"});
  EXPECT_EQ(stray.code, 2);
  EXPECT_NE(stray.err.find("Error: unexpected arguments: now\n"), std::string::npos) << stray.err;
}

TEST(AndroidBuild, BuildDirectoryLinkedInsideTheProjectIsTheOutputRoot) {
  Sandbox sb;
  // Gradle writes through app/build into the shared tree; a link met inside it is skipped.
  fakeGradlew(sb, "p/gradlew",
              "mkdir -p out/app/outputs/bundle/release\n"
              "printf 'bundle' > out/app/outputs/bundle/release/app-release.aab\n"
              "ln -s app-release.aab out/app/outputs/bundle/release/linked.aab\n");
  sb.Write("p/app/src/.keep", "");
  ASSERT_EQ(::symlink("../out/app", sb.WorkPath("p/app/build").c_str()), 0);
  RunResult r = sb.Run({"android", "build", "--project", "p", "--skip-tests", "--skip-lint"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string bundle = sb.WorkPath("p/out/app/outputs/bundle/release/app-release.aab");
  EXPECT_NE(r.out.find("\"artifacts\":[" + artifactJSON(bundle, 6) + "]}"), std::string::npos) << r.out;

  // A link leading out of the project stays refused.
  fakeGradlew(sb, "q/gradlew", "");
  sb.Write("elsewhere/outputs/bundle/release/app-release.aab", "outside");
  sb.Write("q/app/src/.keep", "");
  ASSERT_EQ(::symlink(sb.WorkPath("elsewhere").c_str(), sb.WorkPath("q/app/build").c_str()), 0);
  RunResult outside = sb.Run({"android", "build", "--project", "q", "--skip-tests", "--skip-lint"});
  EXPECT_EQ(outside.code, 1);
  EXPECT_EQ(outside.out, "");
  EXPECT_NE(outside.err.find("Error: refusing to follow symlink outside " + sb.WorkPath("q") + ": app/build\n"),
            std::string::npos)
      << outside.err;
}

// An interrupt or a termination request ends the build, and with it every process Gradle
// started, not the wrapper alone.
TEST(AndroidBuild, SignalsKillTheWholeGradleProcessGroup) {
  for (int sig : {SIGINT, SIGTERM}) {
    Sandbox sb;
    const std::string pids = sb.WorkPath("pids");
    fakeGradlew(sb, "p/gradlew",
                "sleep 300 &\n"
                "echo \"$PPID $!\" > '" +
                    pids + ".tmp' && mv '" + pids + ".tmp' '" + pids + "'\nwait\n");
    RunResult r;
    std::thread run([&] { r = sb.Run({"android", "build", "--project", "p"}); });
    pid_t vantor = 0, worker = 0;
    for (int i = 0; i < 500 && worker == 0; ++i) {
      std::istringstream(testsupport::ReadFileOrEmpty(pids)) >> vantor >> worker;
      if (worker == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(worker, 0) << sig;
    ::kill(vantor, sig);
    run.join();
    EXPECT_EQ(r.code, 1) << sig << ": " << r.err;
    EXPECT_NE(r.err.find("Error: gradle release build failed: signal: killed\n"), std::string::npos) << r.err;
    const bool gone = testsupport::WaitProcessGone(worker);
    EXPECT_TRUE(gone) << sig;
    if (!gone) ::kill(worker, SIGKILL);
  }
}

TEST(AndroidBuild, GroupsAskForHelpAndRelayModeHasNoAndroidCommand) {
  Sandbox sb;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"android"}, {"android", "bogus"}, {"android", "signing"}, {"android", "screenshots", "x"}}) {
    RunResult r = sb.Run(args);
    EXPECT_EQ(r.code, 2) << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("USAGE\n  vantor android ", 0), 0u) << r.err;
  }

  testsupport::CommandRunner relay;
  relay.mode = testsupport::kRelay;
  RunResult r = relay.Run({"android", "build"});
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Unknown command \"android\""), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vantor::cli::androidtools
