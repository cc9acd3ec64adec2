#include "internal/cli/appsigning/plan.h"

#include <chrono>

#include "internal/cli/shared/args.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/errkind/errors.h"
#include "internal/hashx/sha256.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"

namespace vantor::cli::appsigning {

namespace {

constexpr std::chrono::hours kPlanLifetime{24};

bool blank(std::string_view s) { return textx::TrimSpace(s).empty(); }

// The text of the --json value: the value itself, or the file it names after "@", each read
// as every JSON input of the user is (shared::UserJSONText).
errs::Result<std::string> requestText(const ctx::Context& c, std::string_view value) {
  std::string text = textx::TrimSpace(value);
  if (!textx::HasPrefix(text, "@")) return shared::UserJSONText(std::move(text), "JSON value", true);
  std::string path = textx::TrimSpace(std::string_view(text).substr(1));
  if (path.empty()) return errs::New("invalid @file path");
  auto data = runctx::FilesystemFrom(c)->ReadFile(path);
  if (!data.ok()) return errs::Errorf("read request file: %w", data.error());
  return shared::UserJSONText(std::move(data).value(), path);
}

// The first JSON value of the text into a record of type_name; unknown keys are refused.
template <class Request>
errs::Error loadRequest(const ctx::Context& c, std::string_view value, std::string_view type_name, Request* out) {
  auto text = requestText(c, value);
  if (!text.ok()) return text.error();
  jsonx::Decoder dec(*text);
  auto v = dec.Decode();
  if (!v.ok()) return errs::Errorf("decode request: %w", v.error());
  jsonx::ObjectReader r(*v, jsonx::DecodePolicy::kStrict, type_name);
  appsigningclient::Read(r, out);
  if (auto err = r.Finish()) return errs::Errorf("decode request: %w", err);
  return {};
}

bool hasKeyResource(const std::optional<appsigningclient::CloudKMSKey>& key) {
  return key && !blank(key->CryptoKeyVersionResource);
}

bool completeKeyAndCert(const std::optional<appsigningclient::CloudKMSKeyAndCert>& kc) {
  return kc && hasKeyResource(kc->CloudKmsKey) && !blank(kc->PemCertificate);
}

}  // namespace

void addPlanFlags(flag::FlagSet& fs, planFlags* f) {
  fs.StringVar(&f->Package, "package", "", "Package name (applicationId)");
  fs.StringVar(&f->JSON, "json", "", "Official API request JSON (or @file)");
  fs.StringVar(&f->PlanFile, "plan-file", "", "Path for the sealed operation plan");
  fs.BoolVar(&f->EnterpriseSelfHostedKMS, "enterprise-self-hosted-kms", false, kEnterpriseFlagHelp);
  f->Output = shared::BindOutputFlags(fs);
}

errs::Error planFlags::validate() const {
  if (auto err = shared::ValidateOutputFlags(Output.Format(), Output.IsPretty(), {})) return err;
  if (!EnterpriseSelfHostedKMS) {
    return errkind::UsageError("--enterprise-self-hosted-kms is required; this API is not standard Play App Signing");
  }
  if (!shared::IsPackageName(textx::TrimSpace(Package))) {
    return errkind::UsageError("--package must be an explicit valid applicationId");
  }
  if (blank(JSON)) return errkind::UsageError("--json is required");
  if (blank(PlanFile)) return errkind::UsageError("--plan-file is required");
  return {};
}

errs::Result<jsonx::Value> ToJSON(const signingPlan& plan) {
  auto request = signingRawMember(plan.Request);
  if (!request.ok()) return request.error();
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("version", plan.Version);
  v.AppendMember("provider", plan.Provider);
  v.AppendMember("api", plan.API);
  v.AppendMember("operation", plan.Operation);
  v.AppendMember("package", plan.Package);
  v.AppendMember("createdAt", plan.CreatedAt);
  v.AppendMember("expiresAt", plan.ExpiresAt);
  v.AppendMember("request", std::move(request).value());
  v.AppendMember("requestSha256", plan.RequestSha256);
  v.AppendMember("planHash", plan.PlanHash);
  return v;
}

errs::Error loadSigningRequest(const ctx::Context& c, std::string_view value, appsigningclient::EnrollAppRequest* out) {
  return loadRequest(c, value, "appsigningclient.EnrollAppRequest", out);
}

errs::Error loadSigningRequest(const ctx::Context& c, std::string_view value,
                               appsigningclient::RotateAppSigningKeyRequest* out) {
  return loadRequest(c, value, "appsigningclient.RotateAppSigningKeyRequest", out);
}

errs::Error validateEnrollRequest(const appsigningclient::EnrollAppRequest& req) {
  if (req.EnrollNewApp.has_value() == req.EnrollExistingApp.has_value()) {
    return errkind::UsageError("exactly one of enrollNewApp or enrollExistingApp is required");
  }
  if (req.EnrollNewApp && !completeKeyAndCert(req.EnrollNewApp->CloudKmsKeyAndCert)) {
    return errkind::UsageError(
        "enrollNewApp requires cloudKmsKeyAndCert with cryptoKeyVersionResource and pemCertificate");
  }
  if (req.EnrollExistingApp && !hasKeyResource(req.EnrollExistingApp->CloudKmsKey)) {
    return errkind::UsageError("enrollExistingApp requires cloudKmsKey.cryptoKeyVersionResource");
  }
  return {};
}

errs::Error validateRotateRequest(const appsigningclient::RotateAppSigningKeyRequest& req) {
  static constexpr std::string_view kReasons[] = {"COMPROMISED_KEY", "USE_STRONGER_KEY",
                                                  "USE_SAME_KEY_FOR_MULTIPLE_APPS", "ROUTINE_KEY_UPGRADE", "OTHER"};
  bool documented = false;
  for (std::string_view reason : kReasons) documented = documented || req.KeyRotationReason == reason;
  if (!documented) return errkind::UsageError("keyRotationReason must be a documented non-unspecified value");
  const auto& rotated = req.RotatedCloudKmsKey;
  if (!rotated || !completeKeyAndCert(rotated->CloudKmsKeyAndCert) || blank(rotated->SigningCertificateLineage)) {
    return errkind::UsageError(
        "rotatedCloudKmsKey requires key resource, PEM certificate, and signingCertificateLineage");
  }
  return {};
}

errs::Result<signingPlan> createSigningPlan(const ctx::Context& c, std::string_view operation,
                                            std::string_view package_name, const jsonx::Value& request) {
  signingPlan plan;
  plan.Request = jsonx::Marshal(request);
  const timex::Time now = runctx::Now(c).UTC();
  plan.CreatedAt = now.FormatRFC3339();
  plan.ExpiresAt = now.Add(kPlanLifetime).FormatRFC3339();
  plan.RequestSha256 = canonicalSigningRequestHash(plan.Request);
  plan.Version = kSigningContractVersion;
  plan.Provider = kSigningProvider;
  plan.API = kSigningAPI;
  plan.Operation = operation;
  plan.Package = package_name;
  auto hash = signingPlanHash(plan);
  if (!hash.ok()) return hash.error();
  plan.PlanHash = std::move(hash).value();
  // A plan sealed after the run was interrupted is neither written nor printed.
  if (auto err = rootfs::CheckPiece(c)) return err;
  return plan;
}

errs::Error writeSigningPlan(runctx::Filesystem& fs, const std::string& path, const signingPlan& plan) {
  auto data = signingFileEncoding(ToJSON(plan));
  if (!data.ok()) return errs::Errorf("encode app-signing plan: %w", data.error());
  if (auto err = fs.AtomicWriteFile(path, *data, kSigningFileMode, kSigningDirMode)) {
    return errs::Errorf("write app-signing plan: %w", err);
  }
  return {};
}

errs::Result<signingPlan> readSigningPlan(runctx::Filesystem& fs, const std::string& path) {
  auto data = fs.ReadFile(path);
  if (!data.ok()) return errs::Errorf("read app-signing plan: %w", data.error());
  signingPlan plan;
  jsonx::Value request;
  auto err = jsonx::UnmarshalRecord(*data, jsonx::DecodePolicy::kLenient, "appsigning.signingPlan",
                                    [&](jsonx::ObjectReader& r) {
                                      r.Read("version", &plan.Version)
                                          .Read("provider", &plan.Provider)
                                          .Read("api", &plan.API)
                                          .Read("operation", &plan.Operation)
                                          .Read("package", &plan.Package)
                                          .Read("createdAt", &plan.CreatedAt)
                                          .Read("expiresAt", &plan.ExpiresAt)
                                          .ReadRaw("request", &request)
                                          .Read("requestSha256", &plan.RequestSha256)
                                          .Read("planHash", &plan.PlanHash);
                                    });
  if (err) return errs::Errorf("decode app-signing plan: %w", err);
  plan.Request = request.raw_text();
  if (plan.Version != kSigningContractVersion || plan.Provider != kSigningProvider || plan.API != kSigningAPI) {
    return errs::New("unsupported app-signing plan contract");
  }
  if (plan.Operation != kOperationEnroll && plan.Operation != kOperationRotateKey) {
    return errs::Errorf("unsupported app-signing operation %q", plan.Operation);
  }
  if (!shared::IsPackageName(plan.Package)) return errs::New("app-signing plan has invalid package");
  if (canonicalSigningRequestHash(plan.Request) != plan.RequestSha256) {
    return errs::New("app-signing request hash mismatch");
  }
  auto hash = signingPlanHash(plan);
  if (!hash.ok()) return hash.error();
  if (*hash != plan.PlanHash) {
    return errs::Errorf("app-signing plan hash mismatch: got %s, expected %s", plan.PlanHash, *hash);
  }
  if (auto verr = validateSigningPlanRequest(plan)) return verr;
  return plan;
}

errs::Error decodePlanRequest(const signingPlan& plan, appsigningclient::EnrollAppRequest* out) {
  if (auto err = appsigningclient::Unmarshal(plan.Request, jsonx::DecodePolicy::kLenient, out)) {
    return errs::Errorf("decode enrollment request: %w", err);
  }
  return {};
}

errs::Error decodePlanRequest(const signingPlan& plan, appsigningclient::RotateAppSigningKeyRequest* out) {
  if (auto err = appsigningclient::Unmarshal(plan.Request, jsonx::DecodePolicy::kLenient, out)) {
    return errs::Errorf("decode rotation request: %w", err);
  }
  return {};
}

errs::Error validateSigningPlanRequest(const signingPlan& plan) {
  if (plan.Operation == kOperationEnroll) {
    appsigningclient::EnrollAppRequest req;
    if (auto err = decodePlanRequest(plan, &req)) return err;
    return validateEnrollRequest(req);
  }
  appsigningclient::RotateAppSigningKeyRequest req;
  if (auto err = decodePlanRequest(plan, &req)) return err;
  return validateRotateRequest(req);
}

std::string canonicalSigningRequest(std::string_view request) {
  auto compact = jsonx::Compact(request, /*escape_html=*/false);
  if (!compact.ok()) return std::string(request);
  return std::move(compact).value();
}

std::string canonicalSigningRequestHash(std::string_view request) {
  return sha256Text(canonicalSigningRequest(request));
}

errs::Result<std::string> signingPlanHash(const signingPlan& plan) {
  signingPlan unsealed = plan;
  unsealed.PlanHash.clear();
  unsealed.Request = canonicalSigningRequest(plan.Request);
  return hashSigningValue(ToJSON(unsealed));
}

errs::Result<std::string> hashSigningValue(const errs::Result<jsonx::Value>& record) {
  if (!record.ok()) return errs::Errorf("encode app-signing hash input: %w", record.error());
  return sha256Text(jsonx::Marshal(*record));
}

errs::Result<std::string> signingFileEncoding(const errs::Result<jsonx::Value>& record) {
  if (!record.ok()) return record.error();
  return jsonx::MarshalIndent(*record, "", "  ");
}

errs::Result<jsonx::Value> signingRawMember(const std::string& text) {
  if (text.empty()) return jsonx::Value();
  auto raw = jsonx::Value::Raw(text);
  if (!raw.ok()) return errs::Errorf("json: error calling MarshalJSON for type json.RawMessage: %w", raw.error());
  return raw;
}

std::string sha256Text(std::string_view data) { return hashx::Sum256Hex(data); }

}  // namespace vantor::cli::appsigning
