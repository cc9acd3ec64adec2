#include "internal/playclient/service.h"

#include <limits>

#include "internal/jsonx/decode.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "internal/urlx/url.h"

namespace vantor::playclient {

errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c) {
  if (const auto* factory = runctx::ServiceFactoryFrom<Service>(c)) return (*factory)(c);
  auto client = NewAuthenticatedClient(c);
  if (!client.ok()) return client.error();
  auto svc = std::make_shared<Service>();
  svc->API = googleapi::Client(client->HTTP, std::string(kAndroidPublisherBaseURL));
  auto base = sandboxBaseURL();
  if (!base.ok()) return base.error();
  if (!base->empty()) svc->API.BasePath = *base;
  svc->Cfg = std::move(client->Cfg);
  svc->HTTPClient = std::move(client->HTTP);
  return svc;
}

namespace {

// The top-level members of the first JSON value of the body, each as raw JSON. An empty
// body (only white space) is an empty answer; so is null.
errs::Result<RawAnswer> decodeRawAnswer(std::string_view body) {
  jsonx::Decoder decoder(body);
  auto v = decoder.Decode();
  if (!v.ok()) {
    if (errs::Is(v.error(), jsonx::ErrEOF)) return RawAnswer();
    return v.error();
  }
  if (v->is_null()) return RawAnswer();
  if (!v->is_object())
    return errs::Make<jsonx::UnmarshalTypeError>(jsonx::DescribeValue(*v), "map[string]json.RawMessage");
  RawAnswer out;
  for (const auto& member : v->members()) {
    std::string_view text = jsonx::SourceText(body, member.value);
    auto raw = jsonx::Value::Raw(text);
    if (!raw.ok()) return raw.error();
    out[member.key] = std::move(*raw);
  }
  return out;
}

}  // namespace

errs::Result<RawAnswer> Service::UpdateAppStoreHostedApp(const ctx::Context& c, std::string_view package_name,
                                                         std::string_view body) const {
  if (!HTTPClient.Transport) return errs::New("missing authenticated HTTP client");
  std::string base = API.BasePath.empty() ? std::string(kAndroidPublisherBaseURL) : API.BasePath;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/androidpublisher/v3/appstore/" + urlx::PathEscape(package_name) + "/apps:update";
  auto req = httpx::NewRequest("POST", url);
  if (!req.ok()) return req.error();
  httpx::SetBodyBytes(*req, std::string(body));
  req->Header.Set("Content-Type", "application/json");
  auto resp = HTTPClient.Do(c, std::move(*req));
  if (!resp.ok()) return resp.error();
  if (auto err = googleapi::CheckResponse(*resp)) return err;
  auto data = resp->ReadBody(googleapi::kMaxAnswerBytes);
  if (!data.ok()) return data.error();
  return decodeRawAnswer(*data);
}

}  // namespace vantor::playclient
