// The example file of `vantor workflow --help`, taken from the help itself, and every command
// its help texts show, run by the built program against vantor-fake-play: the steps call that
// program as "vantor" from the search path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cli/validate/readiness_fixture_test.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "testsupport/command_runner.h"
#include "testsupport/fake_play_program.h"
#include "testsupport/scoped.h"

namespace vantor::cli::workflow {
namespace {

using ::testing::HasSubstr;
using testsupport::FakePlayProgram;
using testsupport::RunResult;
using testsupport::TempDir;

// The app has a listing and a completed release on the internal track: its readiness report
// holds warnings, no blocking issue.
constexpr const char* kSeed = R"({"apps": {"com.acme.notes": {
  "tracks": [{"track": "internal", "releases": [{"status": "completed", "versionCodes": ["3"]}]}],
  "listings": [{"language": "en-US", "title": "Example"}]}}})";

class HelpExampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(fake.port(), 0);
    std::filesystem::create_directories(dir.Join("bin"));
    ASSERT_EQ(::symlink(VANTOR_STANDALONE_BIN, dir.Join("bin/vantor").c_str()), 0);
    dir.Write("app.aab", validate::readinesstest::BundleFor("com.acme.notes"));
  }

  RunResult Run(const std::vector<std::string>& args) const {
    return fake.RunStandalone(VANTOR_STANDALONE_BIN, args, {"PATH=" + dir.Join("bin") + ":/usr/bin:/bin"});
  }

  // The help of a command, as printed.
  std::string Help(std::vector<std::string> words) const {
    words.push_back("--help");
    RunResult r = Run(words);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out + r.err;
  }

  TempDir dir{"vantor-wfhelp"};
  FakePlayProgram fake{VANTOR_FAKE_PLAY_BIN, dir, {"--seed", dir.Write("seed.json", kSeed)}};
};

// The lines after the first line that begins with `header` and ends with ":", up to the first
// line that is not indented, without their indent.
std::string IndentedBlock(const std::string& text, const std::string& header) {
  std::istringstream lines(text);
  std::string out;
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    if (!in) {
      in = line.rfind(header, 0) == 0 && !line.empty() && line.back() == ':';
      continue;
    }
    if (!line.empty() && line[0] != ' ') break;
    out += (line.size() >= 2 ? line.substr(2) : "") + "\n";
  }
  return out;
}

// Every "vantor workflow ..." command a help text shows as an example or in a tip, as
// arguments.
std::vector<std::vector<std::string>> ShownCommands(const std::string& help) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(IndentedBlock(help, "Tips") + IndentedBlock(help, "Examples"));
  const std::string shown = "vantor workflow ";
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(shown);
    if (at == std::string::npos || (at != 0 && line.compare(at - 2, 2, ": ") != 0)) continue;
    out.push_back(textx::Fields(line.substr(at + shown.size() - std::string("workflow ").size())));
  }
  return out;
}

TEST_F(HelpExampleTest, TheExampleFileAndEveryShownCommandRun) {
  const std::string group = Help({"workflow"});
  const std::string example = IndentedBlock(group, "Example .vantor/workflows/release.json:");
  ASSERT_THAT(example, HasSubstr("\"workflows\"")) << group;
  dir.Write(".vantor/workflows/release.json", example);
  dir.Write("ci/release.json", example);

  // validate, a dry run, a run.
  RunResult checked = Run({"workflow", "validate", "release"});
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, "{\"valid\":true}\n");
  const std::vector<std::string> publish = {"workflow",
                                            "run",
                                            "release",
                                            "--workflow",
                                            "publish",
                                            "--param",
                                            "PACKAGE=com.acme.notes",
                                            "--param",
                                            "TRACK=internal",
                                            "--param",
                                            "BUNDLE=app.aab"};
  std::vector<std::string> dry = publish;
  dry.push_back("--dry-run");
  RunResult preview = Run(dry);
  EXPECT_EQ(preview.code, 0) << preview.out << preview.err;
  EXPECT_EQ(preview.err,
            "[dry-run] step publish.preflight.readiness: vantor validate --package com.acme.notes --track internal "
            "--bundle app.aab\n"
            "[dry-run] step publish.release: vantor publish track --package com.acme.notes --track internal "
            "--bundle app.aab\n");
  EXPECT_TRUE(fake.TakeLog().empty());

  RunResult run = Run(publish);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  auto result = jsonx::Parse(run.out);
  ASSERT_TRUE(result.ok()) << run.out;
  EXPECT_EQ(result->Get("outputs").Get("readiness.ready"), jsonx::Value("true"));
  const jsonx::Value& steps = result->Get("steps");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[1].Get("path"), jsonx::Value("publish.preflight.readiness"));
  EXPECT_EQ(steps[2].Get("path"), jsonx::Value("publish.release"));
  EXPECT_EQ(steps[2].Get("status"), jsonx::Value("ok"));
  auto published = jsonx::Parse(steps[2].Get("stdout").string_value());
  ASSERT_TRUE(published.ok()) << steps[2].Get("stdout").string_value();
  EXPECT_EQ(published->Get("published"), jsonx::Value(true));
  EXPECT_EQ(published->Get("track"), jsonx::Value("internal"));

  // Every command the helps show names a workflow the file holds and runs.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"workflow"}, {"workflow", "run"}, {"workflow", "validate"}, {"workflow", "list"}}) {
    const std::vector<std::vector<std::string>> shown = ShownCommands(Help(words));
    EXPECT_FALSE(shown.empty()) << textx::Join(words, " ");
    for (const std::vector<std::string>& command : shown) {
      RunResult r = Run(command);
      EXPECT_EQ(r.code, 0) << textx::Join(command, " ") << "\n" << r.out << r.err;
    }
  }
}

}  // namespace
}  // namespace vantor::cli::workflow
