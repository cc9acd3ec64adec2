#include "internal/gcsclient/service.h"

#include <charconv>

#include "internal/corvane/mode.h"
#include "internal/corvane/relay_error.h"
#include "internal/gcsclient/credentials.h"
#include "internal/googleapi/actionable.h"
#include "internal/googleapi/page_guard.h"
#include "internal/playclient/retry.h"
#include "internal/textx/format.h"

namespace vantor::gcsclient {

namespace {

constexpr std::string_view kConfigHint =
    "Check that your config file is valid and readable. Run `vantor init --force` to recreate a project config, or "
    "`vantor auth init --force` for the global config.";

std::string memberText(const jsonx::Value& v, std::string_view key) {
  const jsonx::Value* m = v.Find(key);
  return m && m->is_string() ? m->string_value() : std::string();
}

// The object's size: the API writes the 64-bit number as a decimal text.
errs::Result<uint64_t> objectSize(const jsonx::Value& item) {
  const jsonx::Value* m = item.Find("size");
  if (m == nullptr || m->is_null()) return uint64_t{0};
  std::string text;
  if (m->is_string()) {
    text = m->string_value();
  } else if (m->is_number()) {
    text = m->number_text();
  }
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    return errs::Errorf("json: invalid use of ,string struct tag, trying to unmarshal %s into uint64",
                        m->is_string() ? textx::Quote(text) : text);
  }
  return n;
}

}  // namespace

jsonx::Value ToJSON(const ObjectInfo& o) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("name", o.Name);
  v.AppendMember("size", o.Size);
  v.AppendMember("updated", o.Updated);
  return v;
}

errs::Result<std::vector<ObjectInfo>> Service::ListObjects(const ctx::Context& c, const std::string& bucket,
                                                           const std::string& prefix) const {
  googleapi::Call call("storage.objects.list");
  call.Path("bucket", bucket).Query("prefix", prefix);
  googleapi::PaginationGuard guard = googleapi::NewPaginationGuard();
  googleapi::PageOptions options;
  options.Guard = &guard;
  std::vector<ObjectInfo> objects;
  errs::Error err = API.Pages(
      c, std::move(call),
      [&objects](const jsonx::Value& page) -> errs::Error {
        const jsonx::Value* items = page.Find("items");
        if (items == nullptr || !items->is_array()) return {};
        for (const jsonx::Value& item : items->items()) {
          auto size = objectSize(item);
          if (!size.ok()) return size.error();
          objects.push_back(ObjectInfo{memberText(item, "name"), *size, memberText(item, "updated")});
        }
        return {};
      },
      options);
  if (err) return googleapi::WrapGoogleAPIError("list reports", err);
  return objects;
}

errs::Result<int64_t> Service::DownloadObject(const ctx::Context& c, const std::string& bucket,
                                              const std::string& object, iox::Writer& sink) const {
  auto n = API.Download(c, googleapi::Call("storage.objects.get").Path("bucket", bucket).Path("object", object), sink);
  if (!n.ok()) return googleapi::WrapGoogleAPIError("download report", n.error());
  return n;
}

errs::Result<httpx::Client> newHTTPClient(const ctx::Context& c, const config::Config* cfg) {
  if (corvane::Enabled()) return corvane::NotRelayed(kRelayLabel);
  auto source = resolveCredentials(c, cfg);
  if (!source.ok()) return source.error();
  httpx::Client client = playclient::NewBearerClient(std::move(*source));
  if (auto err = playclient::ApplyRetryPolicy(client, cfg)) return errs::Errorf("apply HTTP retry policy: %w", err);
  return client;
}

errs::Result<std::shared_ptr<Service>> NewService(const ctx::Context& c) {
  if (const auto* factory = runctx::ServiceFactoryFrom<Service>(c)) return (*factory)(c);

  auto cfg = playclient::LoadServiceConfig(kConfigHint);
  if (!cfg.ok()) return cfg.error();
  auto http = newHTTPClient(c, cfg->get());
  if (!http.ok()) return http.error();
  auto base = playclient::TestBuildBaseURL(kTestBaseURLEnv);
  if (!base.ok()) return base.error();
  auto svc = std::make_shared<Service>();
  svc->API = googleapi::Client(std::move(*http), std::move(*base));
  svc->Cfg = std::move(*cfg);
  return svc;
}

}  // namespace vantor::gcsclient
