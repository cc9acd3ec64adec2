#include "internal/update/client.h"

#include <memory>

#include "buildmode/mode.h"
#include "internal/httpx/http.h"
#include "internal/update/update.h"

namespace vantor::update {
namespace {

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
         httpx::IsLoopbackHost(u.Hostname());
}

httpx::Client newUpdateClient(ctx::Duration timeout) {
  httpx::Client client(std::make_shared<httpsOnlyTransport>());
  client.Timeout = timeout;
  return client;
}

}  // namespace vantor::update
