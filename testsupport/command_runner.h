// Runs a vantor command line inside the test process through the real start-up sequence
// (cmd::RunWithRuntime), with stdout and stderr captured and the exit code returned:
//
//   testsupport::CommandRunner runner;             // standalone mode, audit switched off
//   runner.mode = testsupport::kRelay;
//   runner.clock = std::make_shared<timex::FixedClock>(now);
//   runner.SetEnv("CORVANE_TEAM_TOKEN", "t");      // for the run only
//   runner.hook = [&](cli::runtime::Runtime& rt) { rt.serviceFactories.Set<playclient::Service>(factory); };
//   testsupport::RunResult r = runner.Run({"tracks", "list", "--package", "com.x"});
//   EXPECT_EQ(r.code, 0) << r.err;
//
// Each run is isolated like a process of its own: the build mode, the variables given with
// SetEnv/UnsetEnv and the variables the runner exports from the command line (VANTOR_PROFILE,
// VANTOR_DEBUG, VANTOR_NO_UPDATE, VANTOR_ACCOUNT, VANTOR_PROJECT) are put back afterwards.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/localexec/localexec.h"
#include "testsupport/scoped.h"

namespace vantor::timex {
class Clock;
}
namespace vantor::runctx {
class Filesystem;
}
namespace vantor::cli::runtime {
class AuditSink;
class Runtime;
}  // namespace vantor::cli::runtime

namespace vantor::testsupport {

struct RunResult {
  int code = 0;
  std::string out;
  std::string err;
};

// Runs a built executable as a child process, as a user would: req names the program, its
// arguments, environment and working directory; its streams are captured here. The code is the
// child's exit code, or -1 when it could not be started or did not exit normally.
RunResult RunProcess(localexec::Request req);

// An audit sink that is switched off: runs are recorded nowhere.
std::shared_ptr<cli::runtime::AuditSink> NoAudit();

struct CommandRunner {
  // The build mode of the run: kRelay or kStandalone (0 leaves the override in force).
  int mode = kStandalone;
  // The version line the runner prints for --version.
  std::string version = "test";
  // Replacements placed into the runtime when set.
  std::shared_ptr<timex::Clock> clock;
  std::shared_ptr<runctx::Filesystem> filesystem;
  // Where runs are recorded; null switches the audit log off.
  std::shared_ptr<cli::runtime::AuditSink> audit_sink;
  // Further changes to the runtime (service factories...), applied after the fields above.
  std::function<void(cli::runtime::Runtime&)> hook;

  // Environment variables set (or, with UnsetEnv, removed) for the duration of each run.
  CommandRunner& SetEnv(std::string name, std::string value);
  CommandRunner& UnsetEnv(std::string name);

  RunResult Run(const std::vector<std::string>& args) const;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
};

}  // namespace vantor::testsupport
