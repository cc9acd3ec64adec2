// The android commands as a user runs them: the standalone executable in a temporary
// directory, with fake tools first on PATH.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/localexec/localexec.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::androidtools::testing {

class Sandbox {
 public:
  Sandbox() : home_(dir_.Mkdir("home")), bin_(dir_.Mkdir("bin")), work_(dir_.Mkdir("work")) {}

  const std::string& Bin() const { return bin_; }
  const std::string& Work() const { return work_; }
  std::string WorkPath(std::string_view rel) const { return work_ + "/" + std::string(rel); }
  // PATH of a run: the fake tools first, then the system's.
  std::string Path() const { return bin_ + ":/usr/bin:/bin"; }

  // A shell script standing in for a tool, in bin/ (or, with rel, anywhere below the root).
  std::string Tool(std::string_view name, std::string_view body) const {
    return dir_.Write("bin/" + std::string(name), "#!/bin/sh\n" + std::string(body), 0755);
  }
  std::string Write(std::string_view rel, std::string_view content, mode_t mode = 0644) const {
    return dir_.Write("work/" + std::string(rel), content, mode);
  }
  std::string Read(std::string_view rel) const { return dir_.Read("work/" + std::string(rel)); }

  // Runs vantor-standalone in work/ with PATH, HOME, the audit log off and the extra entries
  // ("NAME=value"; a later entry for a name wins).
  testsupport::RunResult Run(const std::vector<std::string>& args, std::vector<std::string> env = {}) const {
    std::vector<std::string> full{"PATH=" + Path(), "HOME=" + home_, "VANTOR_AUDIT=off"};
    full.insert(full.end(), env.begin(), env.end());
    return testsupport::RunProcess(
        {.Executable = VANTOR_STANDALONE_BIN, .Args = args, .Dir = work_, .Env = std::move(full)});
  }

 private:
  testsupport::TempDir dir_{"vantor-android"};
  std::string home_, bin_, work_;
};

}  // namespace vantor::cli::androidtools::testing
