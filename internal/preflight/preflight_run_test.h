// Test helper: runs `vantor preflight ...` through the real runner with captured writers and
// no audit log, in standalone mode.
#pragma once

#include <string>
#include <vector>

#include "testsupport/command_runner.h"

namespace vantor::preflight::runtest {

inline testsupport::RunResult RunPreflight(std::vector<std::string> args) {
  args.insert(args.begin(), "preflight");
  testsupport::CommandRunner runner;
  runner.version = "1.0.0 (commit: none, date: unknown)";
  return runner.Run(args);
}

}  // namespace vantor::preflight::runtest
