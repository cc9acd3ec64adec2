// HTTP requests and responses, the transport interface that every layer of an API client
// implements (the libcurl transport at the bottom, decorators above it), and the client that
// follows redirects and words failures with the URL they concern:
// `Get "https://host/path": context deadline exceeded`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/httpx/body.h"
#include "internal/httpx/header.h"
#include "internal/urlx/url.h"

namespace vantor::httpx {

// Makes a fresh copy of a request body, for retries and redirects.
using GetBodyFunc = std::function<errs::Result<BodyPtr>()>;

struct Request {
  std::string Method = "GET";  // "" counts as GET
  urlx::URL URL;
  httpx::Header Header;
  // The body; null or NoBody() for none. Transports close it when they are done with it,
  // possibly after RoundTrip has returned.
  BodyPtr Body;
  // The body's length: -1 unknown (sent chunked), 0 with a body other than NoBody() also
  // counts as unknown.
  int64_t ContentLength = 0;
  // Set when the body can be produced again (see SetBodyBytes, SetBodyFileRegion).
  GetBodyFunc GetBody;
  // Sent as the Host header in place of the URL's host when not empty.
  std::string Host;
  // Set by Client on a request that a redirect took to another origin (scheme, host or port)
  // than the call's first request, and kept for the redirects after it; set by a caller on a
  // request to an address that an answer named (an upload session) on another origin than
  // the API's: no transport layer adds a credential of its own (an access token, an API key)
  // to such a request.
  bool CrossOrigin = false;

  // True when the request carries a body other than NoBody().
  bool HasBody() const { return Body && !IsNoBody(Body); }
  // The length to declare on the wire: 0 without a body, -1 when unknown.
  int64_t OutgoingLength() const;
  // Closes the body when there is one.
  void CloseBody() const;
};

// A new request: an empty method is GET; the method must be a token
// (`net/http: invalid method "x"`); the URL must parse (a urlx::URLError); an empty port
// ("host:") is dropped.
errs::Result<Request> NewRequest(std::string_view method, std::string_view url);

// Gives the request a body of these bytes with its length and a GetBody that replays them
// (an empty text gives NoBody()).
void SetBodyBytes(Request& req, std::string data);
// Gives the request a body of length bytes of the file from offset (-1: to the end), with its
// length and a GetBody that reopens the region. Fails when the file cannot be opened.
errs::Error SetBodyFileRegion(Request& req, const std::string& path, int64_t offset, int64_t length);
// The same over a file already open (see FileRegion), which the body and its replays share;
// name is the file's name in failures. Fails only when length is -1 and the file's size
// cannot be read.
errs::Error SetBodyFileRegion(Request& req, SharedFile file, const std::string& name, int64_t offset, int64_t length);

struct Response {
  int StatusCode = 0;
  std::string Status;  // "200 OK"
  std::string Proto = "HTTP/1.1";
  httpx::Header Header;
  // Never null for a response from a transport of this package; the caller must close it.
  BodyPtr Body;
  int64_t ContentLength = -1;  // -1 unknown
  // The transport asked for a gzip-compressed answer and decoded it: Content-Encoding and
  // Content-Length are gone from Header and ContentLength is -1.
  bool Uncompressed = false;
  // The request this answers (for a redirected call, the last one sent).
  std::shared_ptr<const httpx::Request> Request;
  // Who sent the answer in place of the server the request's URL names, when a transport
  // layer relayed the request ("Corvane's backend"); empty otherwise. Failures about the
  // answer's content name it.
  std::string AnsweredBy;

  // Reads the whole body and closes it; a body longer than max_bytes fails with
  // "http: response body too large (over %d bytes)".
  errs::Result<std::string> ReadBody(size_t max_bytes);
};

// The reason phrase of a status code: "OK", "Not Found"...; "" for an unknown code.
std::string StatusText(int code);

// "localhost" in any letter case, or a loopback IPv4 or IPv6 address literal (IPv4 loopback
// addresses in IPv6 form included). Names that merely end in "localhost" are not.
bool IsLoopbackHost(std::string_view host);

// Whether the two URLs share their origin: the same scheme and host (letter case aside) and the
// same port, a missing port counting as the scheme's own (443 for https, 80 otherwise).
bool SameOrigin(const urlx::URL& a, const urlx::URL& b);

// Whether credentials may travel to this URL: https, or plain http to a loopback host.
bool CarriesCredentialsSafely(const urlx::URL& u);
// Nothing when they may; otherwise "refusing to send <what> over <scheme> to <host>: https
// is required".
errs::Error CheckCredentialsDestination(const urlx::URL& u, std::string_view what);

// Whether a request of the method only reads (GET, HEAD, OPTIONS): one cut short changed
// nothing on the server.
bool IsReadOnlyMethod(std::string_view method);
// What a write that failed before its answer means for the user: "the POST is not sent
// again, as the server may have acted on it".
std::string MayHaveActedNote(std::string_view method);

// One round trip: sends the request and returns the answer (whatever its status) or a
// failure. Decorators (token, relay, retry, dry run) implement it over a base transport.
// RoundTrip must not change the caller's request beyond consuming and closing its body;
// a layer that needs changes sends a copy.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual errs::Result<Response> RoundTrip(const ctx::Context& c, Request& req) = 0;
};

using TransportPtr = std::shared_ptr<Transport>;

// The process-wide libcurl transport; never destroyed.
TransportPtr DefaultTransport();

// A network failure: "dial tcp 127.0.0.1:1: connect:
// connection refused", "dial tcp: lookup x: no such host", "read tcp ...: i/o timeout".
class NetError : public errs::ErrorNode, public ctx::TimeoutReporter {
 public:
  NetError(std::string op, std::string message, bool timeout, errs::Error cause = {}, bool sent = false)
      : Op(std::move(op)), Sent(sent), message_(std::move(message)), timeout_(timeout), cause_(std::move(cause)) {}
  std::string Message() const override { return message_; }
  errs::Error Unwrap() const override { return cause_; }
  bool Timeout() const override { return timeout_; }

  std::string Op;  // "dial", "read", "write", "tls" or "" for other failures
  // The whole request had gone out before the failure, and no answer had come: the server
  // may have acted on it. The message of a write (not IsReadOnlyMethod) then ends with
  // MayHaveActedNote.
  bool Sent = false;

 private:
  std::string message_;
  bool timeout_;
  errs::Error cause_;
};

// A redirect that Client refused to follow because the request's credentials would go to
// another origin: "redirect to "<url>" refused: the request's credentials go only to <origin>".
class RedirectRefusedError : public errs::ErrorNode {
 public:
  RedirectRefusedError(std::string message, int status) : Status(status), message_(std::move(message)) {}
  std::string Message() const override { return message_; }

  int Status;  // the status of the redirect answer

 private:
  std::string message_;
};

// The HTTP client: sends requests through a transport, follows up to 10 redirects of GET
// and HEAD requests (301, 302, 303, 307, 308; other methods get the 3xx answer), and wraps
// every failure as a urlx::URLError `<Method> "<url>": <cause>` with the method written as
// "Get", "Post"... and a password in the URL shown as "***".
//
// A request that carries credentials of its own (Authorization, Proxy-Authorization, Cookie,
// X-Goog-Api-Key) is sent only where CarriesCredentialsSafely holds, and a redirect of it is
// followed only within its origin (same scheme, host and port): a redirect elsewhere fails
// before anything is sent there, so the credentials never reach another host or plain http.
// Credentials that a transport layer adds stay with the first request's origin likewise: a
// redirect elsewhere is followed as a Request::CrossOrigin request, which carries none.
class Client {
 public:
  Client() = default;
  explicit Client(TransportPtr transport) : Transport(std::move(transport)) {}

  errs::Result<Response> Do(const ctx::Context& c, Request req) const;
  errs::Result<Response> Get(const ctx::Context& c, std::string_view url) const;

  TransportPtr Transport;  // null: DefaultTransport()
  // An overall limit of each call including the reading of the body; zero: none. Its
  // expiry reads "... (Client.Timeout exceeded while awaiting headers)".
  ctx::Duration Timeout{0};
};

}  // namespace vantor::httpx
