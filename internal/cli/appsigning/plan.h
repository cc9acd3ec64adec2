// Sealed app-signing plans: the request checked offline, stored with its creation and expiry
// times and two SHA-256 digests (the request's and the whole plan's, which is the plan ID the
// user repeats to apply it). Plans and receipts share one encoder: compact JSON for the
// digests, the same with two-space indentation and no final line break for the files.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "internal/appsigningclient/service.h"
#include "internal/cli/shared/output.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/flag/flag.h"
#include "internal/jsonx/value.h"
#include "internal/runctx/context.h"

namespace vantor::cli::appsigning {

inline constexpr int kSigningContractVersion = 1;
inline constexpr std::string_view kSigningProvider = "official-api";
inline constexpr std::string_view kSigningAPI = "android-publisher-v3";
inline constexpr std::string_view kOperationEnroll = "enroll";
inline constexpr std::string_view kOperationRotateKey = "rotate-key";

// Plans and receipts are private to their owner; so are the directories made for them.
inline constexpr mode_t kSigningFileMode = 0600;
inline constexpr mode_t kSigningDirMode = 0700;

// The help of --enterprise-self-hosted-kms, a switch of every leaf.
inline constexpr const char* kEnterpriseFlagHelp =
    "Acknowledge this app uses the enterprise self-hosted Cloud KMS program";

// The flags of plan-enroll and plan-rotation.
struct planFlags {
  std::string Package;
  std::string JSON;
  std::string PlanFile;
  bool EnterpriseSelfHostedKMS = false;
  shared::OutputFlags Output;

  // The first failing check: the output flags, the acknowledgement, the package pattern,
  // --json, --plan-file.
  errs::Error validate() const;
};

// Binds the planning flags to f.
void addPlanFlags(flag::FlagSet& fs, planFlags* f);

// The plan record and the content of a plan file. Request is the request body as JSON text:
// compact when planned, as it stands in the file when read back.
struct signingPlan {
  int Version = 0;
  std::string Provider;
  std::string API;
  std::string Operation;
  std::string Package;
  std::string CreatedAt;
  std::string ExpiresAt;
  std::string Request;
  std::string RequestSha256;
  std::string PlanHash;
};

// The record as JSON, members in file order; fails when Request is not JSON.
errs::Result<jsonx::Value> ToJSON(const signingPlan& plan);

// Reads the --json value (inline, or "@" and a file read through the context's filesystem)
// into the request: one JSON value, any key the request does not declare refused at every
// level, whatever follows the value left unexamined.
errs::Error loadSigningRequest(const ctx::Context& c, std::string_view value, appsigningclient::EnrollAppRequest* out);
errs::Error loadSigningRequest(const ctx::Context& c, std::string_view value,
                               appsigningclient::RotateAppSigningKeyRequest* out);

// Usage errors for an incomplete request.
errs::Error validateEnrollRequest(const appsigningclient::EnrollAppRequest& req);
errs::Error validateRotateRequest(const appsigningclient::RotateAppSigningKeyRequest& req);

// A sealed plan of the request (as the client writes it) made now, valid for 24 hours.
errs::Result<signingPlan> createSigningPlan(const ctx::Context& c, std::string_view operation,
                                            std::string_view package_name, const jsonx::Value& request);

// Replaces the file with the plan's file encoding (0600, missing directories 0700).
errs::Error writeSigningPlan(runctx::Filesystem& fs, const std::string& path, const signingPlan& plan);

// Reads a plan file and verifies its contract, operation, package, both digests and request.
errs::Result<signingPlan> readSigningPlan(runctx::Filesystem& fs, const std::string& path);

// Decodes the plan's request leniently into the typed request of its operation and checks it.
errs::Error validateSigningPlanRequest(const signingPlan& plan);
errs::Error decodePlanRequest(const signingPlan& plan, appsigningclient::EnrollAppRequest* out);
errs::Error decodePlanRequest(const signingPlan& plan, appsigningclient::RotateAppSigningKeyRequest* out);

// The request without white space outside its strings; anything that is not one JSON value
// is returned as it is.
std::string canonicalSigningRequest(std::string_view request);
std::string canonicalSigningRequestHash(std::string_view request);

// The plan ID: the digest of the plan with an empty planHash and its request in canonical form.
errs::Result<std::string> signingPlanHash(const signingPlan& plan);

// The digest of a record's compact encoding (the record as ToJSON gives it).
errs::Result<std::string> hashSigningValue(const errs::Result<jsonx::Value>& record);

// The file encoding of a record (as ToJSON gives it): two-space indentation, no final line
// break.
errs::Result<std::string> signingFileEncoding(const errs::Result<jsonx::Value>& record);

// A member holding JSON text as it is: null when empty, else the text,
// which is written compacted; fails when the text is not JSON.
errs::Result<jsonx::Value> signingRawMember(const std::string& text);

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Text(std::string_view data);

}  // namespace vantor::cli::appsigning
