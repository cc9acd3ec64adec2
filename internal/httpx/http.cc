#include "internal/httpx/http.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/textx/format.h"

namespace vantor::httpx {

namespace {

bool validMethod(std::string_view method) { return ValidHeaderFieldName(method); }

// "Get", "Post", ...: the method as a failure about a URL names it.
std::string urlErrorOp(std::string_view method) {
  if (method.empty()) return "Get";
  for (char c : method) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::string(method);
  }
  std::string op = textx::ToLower(method);
  op[0] = method[0];
  return op;
}

// The URL for failure texts: a password shows as "***".
std::string stripPassword(const urlx::URL& u) {
  if (!u.User || !u.User->Password()) return u.String();
  std::string s = u.String();
  std::string from = u.User->String() + "@";
  size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), u.User->Username() + ":***@");
  return s;
}

// The expiry of Client::Timeout, a time-out worded as the client's own ("Client.Timeout exceeded ...").
class clientTimeoutError : public errs::ErrorNode, public ctx::TimeoutReporter {
 public:
  explicit clientTimeoutError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  bool Timeout() const override { return true; }

 private:
  std::string message_;
};

bool isRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// Whether dest is the domain of initial or one of its subdomains.
bool isDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  // Bracketed or plain IPv6 literals never match a parent domain.
  if (sub.find(':') != std::string_view::npos) return false;
  return sub.size() > parent.size() && textx::HasSuffix(sub, parent) && sub[sub.size() - parent.size() - 1] == '.';
}

bool isSensitiveOnRedirect(std::string_view key) {
  return key == "Authorization" || key == "Www-Authenticate" || key == "Cookie" || key == "Cookie2";
}

bool carriesCredentials(const Header& header) {
  for (const auto& [key, values] : header) {
    const std::string ck = CanonicalHeaderKey(key);
    if (ck == "Authorization" || ck == "Proxy-Authorization" || ck == "Cookie" || ck == "Cookie2" ||
        ck == "X-Goog-Api-Key") {
      return true;
    }
  }
  return false;
}

std::string effectivePort(const urlx::URL& u) {
  std::string port = u.Port();
  if (!port.empty()) return port;
  return textx::EqualFold(u.Scheme, "https") ? "443" : "80";
}

// "https://host" or "http://host:8080": where a request's credentials may go.
std::string originOf(const urlx::URL& u) { return textx::ToLower(u.Scheme) + "://" + u.Host; }

void discardSome(Response& resp) {
  constexpr size_t kMaxBodySlurp = 2 << 10;
  if (resp.ContentLength == -1 || resp.ContentLength <= static_cast<int64_t>(kMaxBodySlurp)) {
    (void)ReadAtMost(*resp.Body, kMaxBodySlurp);
  }
  (void)resp.Body->Close();  // the answer is dropped either way
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  if (textx::EqualFold(host, "localhost")) return true;
  if (host.empty() || host.size() >= INET6_ADDRSTRLEN || host.find('\0') != std::string_view::npos) return false;
  const std::string h(host);
  unsigned char addr[16];
  if (::inet_pton(AF_INET, h.c_str(), addr) == 1) return addr[0] == 127;
  if (::inet_pton(AF_INET6, h.c_str(), addr) != 1) return false;
  static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(addr, kLoopback6, 16) == 0) return true;
  return std::memcmp(addr, kMappedPrefix, 12) == 0 && addr[12] == 127;
}

bool SameOrigin(const urlx::URL& a, const urlx::URL& b) {
  return textx::EqualFold(a.Scheme, b.Scheme) && textx::EqualFold(a.Hostname(), b.Hostname()) &&
         effectivePort(a) == effectivePort(b);
}

bool CarriesCredentialsSafely(const urlx::URL& u) {
  if (textx::EqualFold(u.Scheme, "https")) return true;
  return textx::EqualFold(u.Scheme, "http") && IsLoopbackHost(u.Hostname());
}

errs::Error CheckCredentialsDestination(const urlx::URL& u, std::string_view what) {
  if (CarriesCredentialsSafely(u)) return {};
  return errs::Errorf("refusing to send %s over %s to %s: https is required", what, textx::ToLower(u.Scheme), u.Host);
}

int64_t Request::OutgoingLength() const {
  if (!HasBody()) return 0;
  if (ContentLength != 0) return ContentLength;
  return -1;
}

void Request::CloseBody() const {
  if (Body) (void)Body->Close();  // the request is done with it: nothing could act on a failure
}

errs::Result<Request> NewRequest(std::string_view method, std::string_view url) {
  if (method.empty()) method = "GET";
  if (!validMethod(method)) return errs::Errorf("net/http: invalid method %q", method);
  auto u = urlx::Parse(url);
  if (!u) return u.error();
  if (textx::HasSuffix(u->Host, ":")) u->Host.pop_back();
  Request req;
  req.Method = std::string(method);
  req.URL = std::move(*u);
  return req;
}

void SetBodyBytes(Request& req, std::string data) {
  req.ContentLength = static_cast<int64_t>(data.size());
  if (data.empty()) {
    req.Body = NoBody();
    req.GetBody = [] { return errs::Result<BodyPtr>(NoBody()); };
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(data));
  req.Body = SharedBytesBody(shared);
  req.GetBody = [shared] { return errs::Result<BodyPtr>(SharedBytesBody(shared)); };
}

errs::Error SetBodyFileRegion(Request& req, const std::string& path, int64_t offset, int64_t length) {
  if (length < 0) {
    // The region runs to the end of the file as it is now; every replay sends that much.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errs::NewPathError("stat", path, errno);
    length = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - offset);
  }
  auto body = OpenFileRegion(path, offset, length);
  if (!body) return body.error();
  if (length == 0) {
    (void)(*body)->Close();  // never read: an empty region is sent as no body
    req.Body = NoBody();
    req.ContentLength = 0;
    req.GetBody = [] { return errs::Result<BodyPtr>(NoBody()); };
    return {};
  }
  req.Body = *body;
  req.ContentLength = length;
  req.GetBody = [path, offset, length] { return OpenFileRegion(path, offset, length); };
  return {};
}

errs::Error SetBodyFileRegion(Request& req, SharedFile file, const std::string& name, int64_t offset, int64_t length) {
  if (length < 0) {
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return errs::NewPathError("stat", name, errno);
    length = std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - offset);
  }
  if (length == 0) {
    req.Body = NoBody();
    req.ContentLength = 0;
    req.GetBody = [] { return errs::Result<BodyPtr>(NoBody()); };
    return {};
  }
  req.Body = FileRegion(file, name, offset, length);
  req.ContentLength = length;
  req.GetBody = [file = std::move(file), name, offset, length] {
    return errs::Result<BodyPtr>(FileRegion(file, name, offset, length));
  };
  return {};
}

errs::Result<std::string> Response::ReadBody(size_t max_bytes) {
  if (!Body) return std::string();
  auto data = ReadWithin(*Body, max_bytes, ContentLength);
  (void)Body->Close();  // read as far as it will be: a failed close loses nothing
  return data;
}

std::string StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

bool IsReadOnlyMethod(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

std::string MayHaveActedNote(std::string_view method) {
  return "the " + std::string(method) + " is not sent again, as the server may have acted on it";
}

errs::Result<Response> Client::Do(const ctx::Context& parent, Request req) const {
  TransportPtr transport = Transport ? Transport : DefaultTransport();
  ctx::Context c = parent;
  if (Timeout > ctx::Duration::zero()) c = ctx::WithTimeout(parent, Timeout).first;

  const std::string op = urlErrorOp(req.Method);
  const urlx::URL initial_url = req.URL;
  const httpx::Header initial_header = req.Header;
  const bool initial_has_body = req.OutgoingLength() != 0;
  const GetBodyFunc initial_get_body = req.GetBody;
  const bool credentials = carriesCredentials(initial_header);
  bool strip_sensitive = false;

  auto fail = [&](const urlx::URL& u, errs::Error err) -> errs::Error {
    return errs::Make<urlx::URLError>(op, stripPassword(u), std::move(err));
  };
  if (credentials) {
    if (errs::Error err = CheckCredentialsDestination(req.URL, "credentials")) {
      req.CloseBody();
      return fail(req.URL, err);
    }
  }

  for (int redirects = 0;; ++redirects) {
    auto r = transport->RoundTrip(c, req);
    if (!r) {
      errs::Error err = r.error();
      if (Timeout > ctx::Duration::zero() && c.Err() == ctx::DeadlineExceeded() && !parent.Done()) {
        err = errs::Make<clientTimeoutError>(err.Message() + " (Client.Timeout exceeded while awaiting headers)");
      }
      return fail(req.URL, err);
    }
    Response resp = std::move(*r);
    if (!resp.Body) resp.Body = NoBody();
    if (!resp.Request) resp.Request = std::make_shared<const httpx::Request>(req);

    const bool redirectable_method = req.Method == "GET" || req.Method == "HEAD" || req.Method.empty();
    if (!redirectable_method || !isRedirect(resp.StatusCode)) return resp;
    // A body can follow a 307 or 308 only when it can be produced again.
    const bool keep_body = resp.StatusCode == 307 || resp.StatusCode == 308;
    if (keep_body && initial_has_body && !initial_get_body) return resp;
    std::string loc = resp.Header.Get("Location");
    if (loc.empty()) return resp;
    auto next_url = req.URL.Parse(loc);
    if (!next_url) {
      (void)resp.Body->Close();  // given up for the failure below
      return fail(req.URL, errs::Errorf("failed to parse Location header %q: %v", loc, next_url.error()));
    }
    if (redirects + 1 > 10) {
      discardSome(resp);
      return errs::Make<urlx::URLError>(op, loc, errs::New("stopped after 10 redirects"));
    }

    if (credentials && !SameOrigin(initial_url, *next_url)) {
      discardSome(resp);
      req.CloseBody();
      return fail(req.URL, errs::Make<RedirectRefusedError>(
                               textx::Sprintf("redirect to %q refused: the request's credentials go only to %s",
                                              stripPassword(*next_url), originOf(initial_url)),
                               resp.StatusCode));
    }

    Request next;
    next.Method = req.Method;
    next.URL = std::move(*next_url);
    next.CrossOrigin = req.CrossOrigin || !SameOrigin(initial_url, next.URL);
    if (!strip_sensitive && initial_url.Host != next.URL.Host &&
        !isDomainOrSubdomain(textx::ToLower(next.URL.Hostname()), textx::ToLower(initial_url.Hostname()))) {
      strip_sensitive = true;
    }
    for (const auto& [key, values] : initial_header) {
      if (strip_sensitive && isSensitiveOnRedirect(CanonicalHeaderKey(key))) continue;
      next.Header.raw()[key] = values;
    }
    if (keep_body && initial_has_body) {
      auto body = initial_get_body();
      if (!body) {
        (void)resp.Body->Close();  // given up for the failure below
        return fail(req.URL, body.error());
      }
      next.Body = *body;
      next.ContentLength = req.ContentLength;
      next.GetBody = initial_get_body;
    }
    discardSome(resp);
    req.CloseBody();
    req = std::move(next);
  }
}

errs::Result<Response> Client::Get(const ctx::Context& c, std::string_view url) const {
  auto req = NewRequest("GET", url);
  if (!req) return req.error();
  return Do(c, std::move(*req));
}

}  // namespace vantor::httpx
