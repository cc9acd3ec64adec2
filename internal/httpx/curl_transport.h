// The transport that talks to the network, over libcurl. Each request runs on the caller's
// thread; its response body is read from the connection as the caller reads it, so bodies of
// any size stream through: no more than 256 KiB of the answer is held ahead of the reader.
// Cancellation and deadlines of the context stop a request promptly, also while it waits for
// the server. Redirects are not followed here (see Client). Connections are kept and reused;
// a request that went out on a reused connection which then closed without a byte of answer
// is sent again on a new one only when its method is idempotent (GET, HEAD, OPTIONS, TRACE,
// PUT, DELETE): any other fails, since the server may have acted on it.
#pragma once

#include <memory>
#include <string>

#include "internal/httpx/http.h"

namespace vantor::httpx {

struct CurlTransportOptions {
  // Limit of establishing a connection, TLS included.
  ctx::Duration ConnectTimeout = std::chrono::seconds(30);
  // A stalled connection ends with a time-out (a NetError whose Timeout() is true): once
  // connected, a transfer that moves fewer than LowSpeedBytes bytes a second (both directions
  // together, averaged over LowSpeedTime) fails. Only the time the transport spends waiting
  // for the network counts, not the time a caller takes between reads of a body, so a
  // transfer that makes progress is never cut. A zero LowSpeedTime disables the limit.
  int64_t LowSpeedBytes = 1;
  ctx::Duration LowSpeedTime = std::chrono::seconds(60);
  // Once a request body has been sent whole, the server may take this long (when longer than
  // LowSpeedTime) before its answer begins: it may be processing a large upload.
  ctx::Duration UploadResponseTime = std::chrono::minutes(5);
  // Do not ask for gzip-compressed answers. Otherwise, when the caller set no
  // Accept-Encoding, "Accept-Encoding: gzip" is sent and a gzip answer is decoded as the
  // caller reads it (Response::Uncompressed): decoding never runs ahead of the reader, so a
  // read limit holds for the decoded bytes.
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
  // a NetError for network failures, the request body's own read failure, and fixed texts for
  // invalid requests (`unsupported protocol scheme "ftp"`, "http: no Host in request URL",
  // `net/http: invalid method "x"`, `net/http: invalid header field name "x"`).
  errs::Result<Response> RoundTrip(const ctx::Context& c, Request& req) override;

  struct Pool;

 private:
  CurlTransportOptions options_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace vantor::httpx
