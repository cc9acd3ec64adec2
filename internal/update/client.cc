#include "internal/update/client.h"

#include <memory>

#include "buildmode/mode.h"
#include "internal/textx/format.h"
#include "internal/update/update.h"

namespace vantor::update {
namespace {

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  if (!textx::HasPrefix(host, "127.")) return false;
  for (char c : host) {
    if ((c < '0' || c > '9') && c != '.') return false;  // a name such as 127.example.com is not
  }
  return true;
}

// Refuses every hop that is not https: a redirect cannot downgrade a download to plain http.
class httpsOnlyTransport : public httpx::Transport {
 public:
  errs::Result<httpx::Response> RoundTrip(const ctx::Context& c, httpx::Request& req) override {
    if (!schemeAllowed(req.URL)) {
      req.CloseBody();
      return errs::Errorf("refusing %s request: update downloads require https", req.URL.Scheme);
    }
    return httpx::DefaultTransport()->RoundTrip(c, req);
  }
};

}  // namespace

bool schemeAllowed(const urlx::URL& u) {
  if (u.Scheme == "https") return true;
  return u.Scheme == "http" && buildmode::kTestBuild && CurrentSettings().AllowLoopbackHTTP &&
         isLoopbackHost(u.Hostname());
}

httpx::Client newUpdateClient(ctx::Duration timeout) {
  httpx::Client client(std::make_shared<httpsOnlyTransport>());
  client.Timeout = timeout;
  return client;
}

}  // namespace vantor::update
