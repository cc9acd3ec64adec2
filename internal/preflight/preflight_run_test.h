// Test helper: runs `vantor preflight ...` through the real runner with captured writers and
// no audit log, in standalone mode.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/run.h"
#include "internal/corvane/mode.h"
#include "internal/iox/writer.h"

namespace vantor::preflight::runtest {

struct Result {
  int code = 0;
  std::string out;
  std::string err;
};

class noAudit : public cli::runtime::AuditSink {
 public:
  bool Enabled() const override { return false; }
  errs::Error Write(const audit::Entry&) override { return {}; }
};

inline Result RunPreflight(std::vector<std::string> args) {
  args.insert(args.begin(), "preflight");
  corvane::SetModeOverride(2);
  auto out = std::make_shared<iox::StringWriter>();
  auto err = std::make_shared<iox::StringWriter>();
  int code = cmd::RunWithRuntime(args, "1.0.0 (commit: none, date: unknown)", [&](cli::runtime::Runtime& rt) {
    rt.stdout_writer = out;
    rt.stderr_writer = err;
    rt.auditSink = std::make_shared<noAudit>();
  });
  corvane::SetModeOverride(0);
  return {code, out->str(), err->str()};
}

}  // namespace vantor::preflight::runtest
