// Signature verification of a local bundle or APK, and the listing of an upload key's
// certificate from a keystore, each by one run of the JDK's or the Android SDK's own tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/androidtools/tools.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::androidtools {

struct signingResult {
  std::string Mode{};  // "planned", "verified" or "inspected"
  std::string Tool{};  // absolute path
  std::vector<std::string> Args{};
  localArtifact Artifact{};  // the bundle or APK, or the keystore
  bool Verified = false;
  std::string Details{};  // the tool's output through diagnostic; left out when empty
};

jsonx::Value ToJSON(const signingResult& r);

// jarsigner for an .aab, apksigner for an .apk (the extension in any case).
errs::Result<signingResult> verifySignature(const ctx::Context& c, std::string_view file);

// keytool -list for the alias; keytool reads the store password from the environment
// variable named password_env, which must be set and not empty.
errs::Result<signingResult> inspectKeystore(const ctx::Context& c, std::string_view keystore, std::string_view alias,
                                            std::string_view password_env);

}  // namespace vantor::cli::androidtools
