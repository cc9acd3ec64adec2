// Files that a user names on the command line are read only when they are regular files: a
// named pipe would block the run forever and a device would be read without end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor {
namespace {

using ::testing::HasSubstr;

TEST(UserNamedFiles, PipesAndDevicesAreRefusedAtOnce) {
  testsupport::TempDir dir("vantor-user-files");
  const std::string fifo = dir.Join("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testsupport::CommandRunner runner;
  runner.UnsetEnv("VANTOR_DEFAULT_OUTPUT");

  // Each command line with {} standing for the file.
  const std::vector<std::vector<std::string>> commands = {
      {"validate", "app-content", "--json", "@{}"},
      {"checks", "classify", "--text", "@{}"},
      {"insights", "weekly", "--package", "com.example.app", "--week", "2026-08-17", "--installs-file", "{}"},
      {"insights", "daily", "--package", "com.example.app", "--date", "2026-08-17", "--crashes-file", "{}"},
      {"rtdn", "decode", "--file", "{}"},
      {"snitch", "flush", "--file", "{}"},
  };
  for (const std::string& file : {fifo, std::string("/dev/zero")}) {
    for (std::vector<std::string> args : commands) {
      for (std::string& a : args) {
        if (const size_t at = a.find("{}"); at != std::string::npos) a.replace(at, 2, file);
      }
      const auto start = std::chrono::steady_clock::now();
      testsupport::RunResult r = runner.Run(args);
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_NE(r.code, 0) << args[0] << " " << args[1] << " " << file;
      // The readiness report of validate carries the failure on its own output.
      EXPECT_THAT(r.out + r.err, HasSubstr(file + ": not a regular file")) << args[0] << " " << args[1];
      EXPECT_LT(took, std::chrono::seconds(1)) << args[0] << " " << args[1] << " " << file;
    }
  }
}

}  // namespace
}  // namespace vantor
