// The two app-signing methods of the Android Publisher API (enrolment of an app with a Cloud
// KMS key, rotation of the app-signing key) as hand-built JSON POSTs over the Play client's
// transport chain (credentials or relay, retry, dry run). An unsuccessful status is an
// HTTPStatusError, a plain failure that the classifier gives no status-specific category.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/config/config.h"
#include "internal/httpx/http.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/value.h"
#include "internal/runctx/service_factory.h"

namespace vantor::appsigningclient {

// Answer bodies are read up to this many bytes; the rest is left unread.
inline constexpr size_t kMaxResponseBytes = size_t{4} << 20;

// The standard base URL of the Android Publisher API.
inline constexpr std::string_view kAndroidPublisherBaseURL = "https://androidpublisher.googleapis.com/";

// ---- Request and answer records ----
// Written as JSON with their members in declaration order, empty texts and absent objects
// left out (a present object is written even when empty).

struct CloudKMSKey {
  std::string CryptoKeyVersionResource;  // cryptoKeyVersionResource
};

struct CloudKMSKeyAndCert {
  std::optional<appsigningclient::CloudKMSKey> CloudKmsKey;  // cloudKmsKey
  std::string PemCertificate;                                // pemCertificate
};

struct EnrollNewApp {
  std::optional<appsigningclient::CloudKMSKeyAndCert> CloudKmsKeyAndCert;  // cloudKmsKeyAndCert
};

struct EnrollExistingApp {
  std::optional<appsigningclient::CloudKMSKey> CloudKmsKey;  // cloudKmsKey
};

struct EnrollAppRequest {
  std::string PemUploadCertificate;                                      // pemUploadCertificate
  std::optional<appsigningclient::EnrollNewApp> EnrollNewApp;            // enrollNewApp
  std::optional<appsigningclient::EnrollExistingApp> EnrollExistingApp;  // enrollExistingApp
};

struct RotatedCloudKMSKey {
  std::optional<appsigningclient::CloudKMSKeyAndCert> CloudKmsKeyAndCert;  // cloudKmsKeyAndCert
  std::string SigningCertificateLineage;                                   // signingCertificateLineage
};

struct RotateAppSigningKeyRequest {
  std::string KeyRotationReason;                                           // keyRotationReason
  std::optional<appsigningclient::RotatedCloudKMSKey> RotatedCloudKmsKey;  // rotatedCloudKmsKey
};

struct CertificateHashes {
  std::string CertificateHashMd5;     // certificateHashMd5
  std::string CertificateHashSha1;    // certificateHashSha1
  std::string CertificateHashSha256;  // certificateHashSha256
};

struct EnrollAppResponse {
  std::optional<CertificateHashes> UploadCertificate;   // uploadCertificate
  std::optional<CertificateHashes> SigningCertificate;  // signingCertificate
};

struct RotateAppSigningKeyResponse {
  std::optional<CertificateHashes> RotatedKeyCertificate;  // rotatedKeyCertificate
};

// The records as JSON objects (encode with jsonx::Marshal for the compact form).
jsonx::Value ToJSON(const CloudKMSKey& v);
jsonx::Value ToJSON(const CloudKMSKeyAndCert& v);
jsonx::Value ToJSON(const EnrollNewApp& v);
jsonx::Value ToJSON(const EnrollExistingApp& v);
jsonx::Value ToJSON(const EnrollAppRequest& v);
jsonx::Value ToJSON(const RotatedCloudKMSKey& v);
jsonx::Value ToJSON(const RotateAppSigningKeyRequest& v);
jsonx::Value ToJSON(const CertificateHashes& v);
jsonx::Value ToJSON(const EnrollAppResponse& v);
jsonx::Value ToJSON(const RotateAppSigningKeyResponse& v);

// Reads the record's fields from r (whose policy decides about unknown keys); the caller calls
// r.Finish(). A member that is null leaves the nested record absent.
void Read(jsonx::ObjectReader& r, CloudKMSKey* out);
void Read(jsonx::ObjectReader& r, CloudKMSKeyAndCert* out);
void Read(jsonx::ObjectReader& r, EnrollNewApp* out);
void Read(jsonx::ObjectReader& r, EnrollExistingApp* out);
void Read(jsonx::ObjectReader& r, EnrollAppRequest* out);
void Read(jsonx::ObjectReader& r, RotatedCloudKMSKey* out);
void Read(jsonx::ObjectReader& r, RotateAppSigningKeyRequest* out);
void Read(jsonx::ObjectReader& r, CertificateHashes* out);
void Read(jsonx::ObjectReader& r, EnrollAppResponse* out);
void Read(jsonx::ObjectReader& r, RotateAppSigningKeyResponse* out);

// Decodes one JSON text into the record, with the given policy; failures name the record
// ("EnrollAppRequest").
errs::Error Unmarshal(std::string_view data, jsonx::DecodePolicy policy, EnrollAppRequest* out);
errs::Error Unmarshal(std::string_view data, jsonx::DecodePolicy policy, RotateAppSigningKeyRequest* out);
errs::Error Unmarshal(std::string_view data, jsonx::DecodePolicy policy, EnrollAppResponse* out);
errs::Error Unmarshal(std::string_view data, jsonx::DecodePolicy policy, RotateAppSigningKeyResponse* out);

// ---- Failures ----

// An answer whose status is outside 2xx: "Android Publisher request failed: <Status>: <Body>".
class HTTPStatusError : public errs::ErrorNode {
 public:
  HTTPStatusError(int status_code, std::string status, std::string body)
      : StatusCode(status_code), Status(std::move(status)), Body(std::move(body)) {}
  std::string Message() const override;

  int StatusCode;
  std::string Status;  // "403 Forbidden"
  std::string Body;    // the answer body (at most kMaxResponseBytes), trimmed
};

// ---- Client and service ----

class Client {
 public:
  Client() = default;

  // POST <base>androidpublisher/v3/applications/<package>/appSigning:enrollApp; failures
  // read "enroll app signing: %w".
  errs::Result<EnrollAppResponse> EnrollApp(const ctx::Context& c, std::string_view package_name,
                                            const EnrollAppRequest& request) const;
  // POST .../appSigning:rotateAppSigningKey; failures read "rotate app signing key: %w".
  errs::Result<RotateAppSigningKeyResponse> RotateAppSigningKey(const ctx::Context& c, std::string_view package_name,
                                                                const RotateAppSigningKeyRequest& request) const;

  const httpx::Client& httpClient() const { return httpClient_; }
  // Ends in exactly one "/".
  const std::string& baseURL() const { return baseURL_; }

 private:
  friend Client New(httpx::Client http_client, std::string_view base_url);

  // One exchange: the request as compact JSON ("encode request: %w"), a POST to base + path
  // with Content-Type and Accept application/json ("create Android Publisher request: %w"),
  // sent ("send Android Publisher request: %w"), at most kMaxResponseBytes of the answer read
  // ("read Android Publisher response: %w"); a 2xx answer that is not blank is read leniently
  // by fill ("decode response: %w"); another status is an HTTPStatusError.
  errs::Error post(const ctx::Context& c, std::string_view path, const jsonx::Value& request,
                   std::string_view answer_type, const std::function<void(jsonx::ObjectReader&)>& fill) const;

  httpx::Client httpClient_;
  std::string baseURL_;
};

// A client over the HTTP client; the base URL loses every trailing "/" and gets exactly one.
Client New(httpx::Client http_client, std::string_view base_url);

class Service {
 public:
  Client API;
  // Never null: an empty configuration stands in when there is no configuration file.
  std::shared_ptr<const config::Config> Cfg;
};

// The factory of the context when it carries one (its result unchanged); otherwise the Play
// client's NewAuthenticatedClient ("authenticate App Signing service: %w") and
// NewServiceWithClient with the Android Publisher base URL. VANTOR_API_BASE_URL does not
// apply here.
errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c);

// A service on the client; a null configuration becomes an empty one. Never fails.
std::shared_ptr<Service> NewServiceWithClient(httpx::Client http_client, std::string_view base_url,
                                              std::shared_ptr<const config::Config> cfg);

}  // namespace vantor::appsigningclient
