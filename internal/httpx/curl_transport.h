// The transport that talks to the network, over libcurl. Each request runs on the caller's
// thread; its response body is read from the connection as the caller reads it, so bodies of
// any size stream through. Cancellation and deadlines of the context stop a request
// promptly, also while it waits for the server.
#pragma once

#include <memory>
#include <string>

#include "internal/httpx/http.h"

namespace vantor::httpx {

struct CurlTransportOptions {
  // Limit of establishing a connection (Go's dialer uses 30 s).
  ctx::Duration ConnectTimeout = std::chrono::seconds(30);
  // Do not ask for gzip-compressed answers. Otherwise, when the caller set no
  // Accept-Encoding, "Accept-Encoding: gzip" is sent and a gzip answer is decoded
  // transparently (Response::Uncompressed).
  bool DisableCompression = false;
  // Hosts never reached through a proxy, in the syntax of NO_PROXY ("*" for all). Loopback
  // hosts never are; otherwise the usual proxy environment variables apply.
  std::string NoProxy;
  // A CA bundle to trust in place of the system's.
  std::string CAFile;
};

class CurlTransport : public Transport {
 public:
  explicit CurlTransport(CurlTransportOptions options = {});
  ~CurlTransport() override;

  // Failures: ctx::Canceled() or ctx::DeadlineExceeded() when the context ends first,
  // a NetError for network failures, the request body's own read failure, and Go's texts for
  // invalid requests (`unsupported protocol scheme "ftp"`, "http: no Host in request URL",
  // `net/http: invalid method "x"`, `net/http: invalid header field name "x"`).
  errs::Result<Response> RoundTrip(const ctx::Context& c, Request& req) override;

  struct Pool;

 private:
  CurlTransportOptions options_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace vantor::httpx
