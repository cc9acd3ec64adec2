// The local release build: the project's Gradle wrapper run with the release tasks, and the
// outputs it left for the requested variant.
#pragma once

#include <string>
#include <vector>

#include "internal/cli/androidtools/tools.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::rootfs {
class Root;
}

namespace vantor::cli::androidtools {

// The flag values of `android build`, as given.
struct buildOptions {
  std::string Project{};
  std::string Module{};
  std::string Variant{};
  std::string ArtifactType{};
  bool SkipTests = false;
  bool SkipLint = false;
  bool Clean = false;
};

struct buildResult {
  std::string Mode;  // "planned" or "built"
  std::string Project;
  std::string Wrapper;
  std::vector<std::string> Tasks;  // in run order, without the fixed options
  std::string ArtifactType;        // "aab" or "apk"
  std::vector<localArtifact> Artifacts;
};

jsonx::Value ToJSON(const buildResult& r);

// Checks the options, then (unless the context is a dry run) runs the wrapper and lists the
// artifacts it built.
errs::Result<buildResult> runBuild(const ctx::Context& c, const buildOptions& o);

// The artifacts of the variant (artifact type "aab" or "apk") below the module's
// build/outputs in the project, in path order; links are skipped, never followed.
errs::Result<std::vector<localArtifact>> discoverBuildArtifacts(const rootfs::Root& project, const std::string& module,
                                                                const std::string& variant,
                                                                const std::string& artifact_type);

}  // namespace vantor::cli::androidtools
