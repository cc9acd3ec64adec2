#include "internal/appsigningclient/service.h"

#include "internal/jsonx/encode.h"
#include "internal/playclient/client.h"
#include "internal/redact/redact.h"
#include "internal/textx/format.h"
#include "internal/urlx/url.h"

namespace vantor::appsigningclient {

namespace {

void putText(jsonx::Value& obj, const char* key, const std::string& text) {
  if (!text.empty()) obj.AppendMember(key, text);
}

template <class T>
void putRecord(jsonx::Value& obj, const char* key, const std::optional<T>& rec) {
  if (rec) obj.AppendMember(key, ToJSON(*rec));
}

// A nested record: null or absent leaves it absent; a failure inside is the parent's.
template <class T>
void readNested(jsonx::ObjectReader& r, std::string_view name, std::string_view type_name, std::optional<T>* out) {
  const jsonx::Value* v = r.Field(name);
  if (v == nullptr) return;
  if (v->is_null()) {
    out->reset();
    return;
  }
  jsonx::ObjectReader nested(*v, r, name, type_name);
  T rec = out->value_or(T{});
  Read(nested, &rec);
  if (auto err = nested.Finish()) r.Fail(name, err);
  *out = std::move(rec);
}

template <class T>
errs::Error unmarshalRecord(std::string_view data, jsonx::DecodePolicy policy, std::string_view type_name, T* out) {
  return jsonx::UnmarshalRecord(data, policy, type_name, [out](jsonx::ObjectReader& r) { Read(r, out); });
}

}  // namespace

jsonx::Value ToJSON(const CloudKMSKey& v) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  putText(o, "cryptoKeyVersionResource", v.CryptoKeyVersionResource);
  return o;
}

jsonx::Value ToJSON(const CloudKMSKeyAndCert& v) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  putRecord(o, "cloudKmsKey", v.CloudKmsKey);
  putText(o, "pemCertificate", v.PemCertificate);
  return o;
}

jsonx::Value ToJSON(const EnrollNewApp& v) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  putRecord(o, "cloudKmsKeyAndCert", v.CloudKmsKeyAndCert);
  return o;
}

jsonx::Value ToJSON(const EnrollExistingApp& v) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  putRecord(o, "cloudKmsKey", v.CloudKmsKey);
  return o;
}

jsonx::Value ToJSON(const EnrollAppRequest& v) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  putText(o, "pemUploadCertificate", v.PemUploadCertificate);
  putRecord(o, "enrollNewApp", v.EnrollNewApp);
  putRecord(o, "enrollExistingApp", v.EnrollExistingApp);
  return o;
}

jsonx::Value ToJSON(const RotatedCloudKMSKey& v) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  putRecord(o, "cloudKmsKeyAndCert", v.CloudKmsKeyAndCert);
  putText(o, "signingCertificateLineage", v.SigningCertificateLineage);
  return o;
}

jsonx::Value ToJSON(const RotateAppSigningKeyRequest& v) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  putText(o, "keyRotationReason", v.KeyRotationReason);
  putRecord(o, "rotatedCloudKmsKey", v.RotatedCloudKmsKey);
  return o;
}

jsonx::Value ToJSON(const CertificateHashes& v) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  putText(o, "certificateHashMd5", v.CertificateHashMd5);
  putText(o, "certificateHashSha1", v.CertificateHashSha1);
  putText(o, "certificateHashSha256", v.CertificateHashSha256);
  return o;
}

jsonx::Value ToJSON(const EnrollAppResponse& v) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  putRecord(o, "uploadCertificate", v.UploadCertificate);
  putRecord(o, "signingCertificate", v.SigningCertificate);
  return o;
}

jsonx::Value ToJSON(const RotateAppSigningKeyResponse& v) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  putRecord(o, "rotatedKeyCertificate", v.RotatedKeyCertificate);
  return o;
}

void Read(jsonx::ObjectReader& r, CloudKMSKey* out) {
  r.Read("cryptoKeyVersionResource", &out->CryptoKeyVersionResource);
}

void Read(jsonx::ObjectReader& r, CloudKMSKeyAndCert* out) {
  readNested(r, "cloudKmsKey", "appsigningclient.CloudKMSKey", &out->CloudKmsKey);
  r.Read("pemCertificate", &out->PemCertificate);
}

void Read(jsonx::ObjectReader& r, EnrollNewApp* out) {
  readNested(r, "cloudKmsKeyAndCert", "appsigningclient.CloudKMSKeyAndCert", &out->CloudKmsKeyAndCert);
}

void Read(jsonx::ObjectReader& r, EnrollExistingApp* out) {
  readNested(r, "cloudKmsKey", "appsigningclient.CloudKMSKey", &out->CloudKmsKey);
}

void Read(jsonx::ObjectReader& r, EnrollAppRequest* out) {
  r.Read("pemUploadCertificate", &out->PemUploadCertificate);
  readNested(r, "enrollNewApp", "appsigningclient.EnrollNewApp", &out->EnrollNewApp);
  readNested(r, "enrollExistingApp", "appsigningclient.EnrollExistingApp", &out->EnrollExistingApp);
}

void Read(jsonx::ObjectReader& r, RotatedCloudKMSKey* out) {
  readNested(r, "cloudKmsKeyAndCert", "appsigningclient.CloudKMSKeyAndCert", &out->CloudKmsKeyAndCert);
  r.Read("signingCertificateLineage", &out->SigningCertificateLineage);
}

void Read(jsonx::ObjectReader& r, RotateAppSigningKeyRequest* out) {
  r.Read("keyRotationReason", &out->KeyRotationReason);
  readNested(r, "rotatedCloudKmsKey", "appsigningclient.RotatedCloudKMSKey", &out->RotatedCloudKmsKey);
}

void Read(jsonx::ObjectReader& r, CertificateHashes* out) {
  r.Read("certificateHashMd5", &out->CertificateHashMd5)
      .Read("certificateHashSha1", &out->CertificateHashSha1)
      .Read("certificateHashSha256", &out->CertificateHashSha256);
}

void Read(jsonx::ObjectReader& r, EnrollAppResponse* out) {
  readNested(r, "uploadCertificate", "appsigningclient.CertificateHashes", &out->UploadCertificate);
  readNested(r, "signingCertificate", "appsigningclient.CertificateHashes", &out->SigningCertificate);
}

void Read(jsonx::ObjectReader& r, RotateAppSigningKeyResponse* out) {
  readNested(r, "rotatedKeyCertificate", "appsigningclient.CertificateHashes", &out->RotatedKeyCertificate);
}

errs::Error Unmarshal(std::string_view data, jsonx::DecodePolicy policy, EnrollAppRequest* out) {
  return unmarshalRecord(data, policy, "appsigningclient.EnrollAppRequest", out);
}
errs::Error Unmarshal(std::string_view data, jsonx::DecodePolicy policy, RotateAppSigningKeyRequest* out) {
  return unmarshalRecord(data, policy, "appsigningclient.RotateAppSigningKeyRequest", out);
}
errs::Error Unmarshal(std::string_view data, jsonx::DecodePolicy policy, EnrollAppResponse* out) {
  return unmarshalRecord(data, policy, "appsigningclient.EnrollAppResponse", out);
}
errs::Error Unmarshal(std::string_view data, jsonx::DecodePolicy policy, RotateAppSigningKeyResponse* out) {
  return unmarshalRecord(data, policy, "appsigningclient.RotateAppSigningKeyResponse", out);
}

std::string HTTPStatusError::Message() const {
  return textx::Sprintf("Android Publisher request failed: %s: %s", Status, Body);
}

Client New(httpx::Client http_client, std::string_view base_url) {
  Client client;
  client.httpClient_ = std::move(http_client);
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  client.baseURL_ = base + "/";
  return client;
}

errs::Error Client::post(const ctx::Context& c, std::string_view path, const jsonx::Value& request,
                         std::string_view answer_type, const std::function<void(jsonx::ObjectReader&)>& fill) const {
  std::string payload = jsonx::Marshal(request);
  auto req = httpx::NewRequest("POST", baseURL_ + std::string(path));
  if (!req.ok()) return errs::Errorf("create Android Publisher request: %w", req.error());
  httpx::SetBodyBytes(*req, std::move(payload));
  req->Header.Set("Content-Type", "application/json");
  req->Header.Set("Accept", "application/json");
  auto resp = httpClient_.Do(c, std::move(*req));
  if (!resp.ok()) return errs::Errorf("send Android Publisher request: %w", resp.error());
  errs::Result<std::string> data = std::string();
  if (resp->Body) {
    data = httpx::ReadAtMost(*resp->Body, kMaxResponseBytes);
    (void)resp->Body->Close();  // read as far as it will be: a failed close loses nothing
  }
  if (!data.ok()) return errs::Errorf("read Android Publisher response: %w", data.error());
  if (resp->StatusCode < 200 || resp->StatusCode > 299) {
    // The body may quote the request; the credential it carried never reaches the failure.
    return errs::Make<HTTPStatusError>(resp->StatusCode, resp->Status,
                                       redact::RedactSentCredentials(textx::TrimSpace(*data)));
  }
  if (textx::TrimSpace(*data).empty()) return {};
  if (auto err = jsonx::UnmarshalRecord(*data, jsonx::DecodePolicy::kLenient, answer_type, fill)) {
    return errs::Errorf("decode response: %w", err);
  }
  return {};
}

errs::Result<EnrollAppResponse> Client::EnrollApp(const ctx::Context& c, std::string_view package_name,
                                                  const EnrollAppRequest& request) const {
  EnrollAppResponse answer;
  const std::string path =
      "androidpublisher/v3/applications/" + urlx::PathEscape(package_name) + "/appSigning:enrollApp";
  if (auto err = post(c, path, ToJSON(request), "appsigningclient.EnrollAppResponse",
                      [&answer](jsonx::ObjectReader& r) { Read(r, &answer); })) {
    return errs::Errorf("enroll app signing: %w", err);
  }
  return answer;
}

errs::Result<RotateAppSigningKeyResponse> Client::RotateAppSigningKey(const ctx::Context& c,
                                                                      std::string_view package_name,
                                                                      const RotateAppSigningKeyRequest& request) const {
  RotateAppSigningKeyResponse answer;
  const std::string path =
      "androidpublisher/v3/applications/" + urlx::PathEscape(package_name) + "/appSigning:rotateAppSigningKey";
  if (auto err = post(c, path, ToJSON(request), "appsigningclient.RotateAppSigningKeyResponse",
                      [&answer](jsonx::ObjectReader& r) { Read(r, &answer); })) {
    return errs::Errorf("rotate app signing key: %w", err);
  }
  return answer;
}

std::shared_ptr<Service> NewServiceWithClient(httpx::Client http_client, std::string_view base_url,
                                              std::shared_ptr<const config::Config> cfg) {
  auto svc = std::make_shared<Service>();
  svc->API = New(std::move(http_client), base_url);
  svc->Cfg = cfg ? std::move(cfg) : std::make_shared<const config::Config>();
  return svc;
}

errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c) {
  if (const auto* factory = runctx::ServiceFactoryFrom<Service>(c)) return (*factory)(c);
  auto client = playclient::NewAuthenticatedClient(c);
  if (!client.ok()) return errs::Errorf("authenticate App Signing service: %w", client.error());
  return NewServiceWithClient(std::move(client->HTTP), kAndroidPublisherBaseURL, std::move(client->Cfg));
}

}  // namespace vantor::appsigningclient
