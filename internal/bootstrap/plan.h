// The offline hand-off plan for the first setup of a new app: the checked package name, app
// name and first app bundle, and six fixed steps saying what to run locally and what a
// person does in Play Console. Building it never touches the network or writes anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::bootstrap {

// The developer home page of Play Console, named by the four manual steps. Plan ids depend
// on it.
inline constexpr const char* kPlayConsoleURL = "https://play.google.com/console/developers";

struct Artifact {
  std::string Path;    // absolute, cleaned
  std::string SHA256;  // 64 lower-case hexadecimal digits
  int64_t SizeBytes = 0;
};

struct Step {
  std::string ID;
  std::string Title;
  std::string Mode;
  std::string Status;
  std::string Command;                    // omitted when empty
  std::string URL;                        // omitted when empty
  std::vector<std::string> Instructions;  // omitted when empty
};

struct Plan {
  int Version = 1;
  std::string ID;  // "sha256:" + digest of the plan encoded with an empty ID
  std::string Status;
  std::string PackageName;
  std::string AppName;
  bootstrap::Artifact Artifact;
  bool ExecutesChanges = false;
  bool UsesPrivateInterfaces = false;
  bool RequiresManualConsole = true;
  std::vector<Step> Steps;
  std::string NextAction;
};

// The JSON forms, keys in the plan file's order.
jsonx::Value ToJSON(const Artifact& a);
jsonx::Value ToJSON(const Step& s);
jsonx::Value ToJSON(const Plan& p);

// Checks the inputs and builds the plan. Failures: "--package must be a valid applicationId
// with at least two segments", "--package uses a reserved placeholder prefix", "--name is
// required", and those of inspectArtifact and planID.
errs::Result<Plan> BuildPlan(const ctx::Context& c, const std::string& package_name, const std::string& app_name,
                             const std::string& bundle_path);

// The bundle's absolute path, SHA-256 (streamed) and size. Each piece is hashed only while c
// goes on: once it has ended, the hashing stops with "hash --aab: " and c's failure.
struct inspectedArtifact {
  std::string path;
  std::string digest;
  int64_t size = 0;
};
errs::Result<inspectedArtifact> inspectArtifact(const ctx::Context& c, const std::string& path);

// "sha256:" + the digest of the plan's compact JSON (written with its ID as given).
errs::Result<std::string> planID(const Plan& plan);

}  // namespace vantor::bootstrap
