// The shells a workflow step may meet as "sh", for the tests that run steps: dash and bash as
// installed, and where present bash 5.1 (Debian 11's, which scripts/setup.sh --tests unpacks
// under .cache/shells), bash with BASH_COMPAT=51, and zsh and mksh run as "sh". Bash up to 5.1
// and the others read the key of an associative array inside arithmetic again. A shell that is
// missing is named once on standard output and left out.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/scoped.h"

namespace vantor::workflow {

struct StepShell {
  std::string Label;
  // A directory whose "sh" is this shell (for PATH), and that "sh".
  std::string Dir;
  std::string Sh;
  // Entries the shell's environment needs (BASH_COMPAT=51).
  std::vector<std::string> Env;
  // Bash, which prints what bash prints.
  bool Bash = false;
};

inline const std::vector<StepShell>& StepShells() {
  static testsupport::TempDir dir("vantor-step-shells");
  static const std::vector<StepShell> shells = [] {
    struct Candidate {
      const char* label;
      std::string path;
      std::vector<std::string> env;
      bool bash;
    };
    const std::vector<Candidate> candidates = {
        {"dash", "/bin/dash", {}, false},
        {"bash", "/bin/bash", {}, true},
        {"bash 5.1", std::string(VANTOR_SOURCE_DIR) + "/.cache/shells/bash-5.1/bin/bash", {}, true},
        {"bash BASH_COMPAT=51", "/bin/bash", {"BASH_COMPAT=51"}, true},
        {"zsh", "/usr/bin/zsh", {}, false},
        {"mksh", "/usr/bin/mksh", {}, false},
    };
    std::vector<StepShell> out;
    for (const Candidate& c : candidates) {
      if (::access(c.path.c_str(), X_OK) != 0) {
        std::printf("notice: %s (%s) is missing, steps do not run under it here (scripts/setup.sh --tests)\n",
                    c.label, c.path.c_str());
        continue;
      }
      StepShell s{c.label, dir.Mkdir("sh-" + std::to_string(out.size())), "", c.env, c.bash};
      s.Sh = s.Dir + "/sh";
      if (::symlink(c.path.c_str(), s.Sh.c_str()) != 0) continue;
      out.push_back(std::move(s));
    }
    return out;
  }();
  return shells;
}

}  // namespace vantor::workflow
