// URLs: parsing (Parse, ParseRequestURI), writing (String), the
// escaping functions, query values and reference resolution. Every URL that the program
// parses, prints or sends goes through this one module, so that all of them are read and
// written the same way.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::urlx {

// A failure about a URL: "<Op> \"<URL>\": <Err>", e.g. `parse "x": missing protocol scheme` or
// `Get "https://x": context deadline exceeded`. It is a time-out when its direct cause says so.
class URLError : public errs::ErrorNode, public ctx::TimeoutReporter {
 public:
  URLError(std::string op, std::string url, errs::Error err)
      : Op(std::move(op)), URL(std::move(url)), Err(std::move(err)) {}
  std::string Message() const override;
  errs::Error Unwrap() const override { return Err; }
  bool Timeout() const override;

  std::string Op;
  std::string URL;
  errs::Error Err;
};

// A malformed percent escape: `invalid URL escape "%zz"`.
class EscapeError : public errs::ErrorNode {
 public:
  explicit EscapeError(std::string escape) : escape_(std::move(escape)) {}
  std::string Message() const override;

 private:
  std::string escape_;
};

// A character that a host cannot hold: `invalid character " " in host name`.
class InvalidHostError : public errs::ErrorNode {
 public:
  explicit InvalidHostError(std::string ch) : ch_(std::move(ch)) {}
  std::string Message() const override;

 private:
  std::string ch_;
};

// User name and optional password of a URL.
class Userinfo {
 public:
  Userinfo() = default;
  static Userinfo User(std::string username);
  static Userinfo UserPassword(std::string username, std::string password);

  const std::string& Username() const { return username_; }
  // The password, or nullopt when none is set (an empty password may be set).
  std::optional<std::string> Password() const;
  // "user" or "user:password", escaped.
  std::string String() const;

  bool operator==(const Userinfo& other) const = default;

 private:
  std::string username_;
  std::string password_;
  bool password_set_ = false;
};

// Query parameters: each name with its values in the order they were added. Iteration and
// Encode go by name in byte order.
class Values {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // The first value of the name, or "".
  std::string Get(std::string_view key) const;
  void Set(std::string key, std::string value);
  void Add(std::string key, std::string value);
  void Del(std::string_view key);
  bool Has(std::string_view key) const;
  // Every value of the name, or nullptr.
  const std::vector<std::string>* Find(std::string_view key) const;
  // The list of the name, created empty when absent.
  std::vector<std::string>& operator[](const std::string& key) { return m_[key]; }

  // The "URL encoded" form ("a=1&b=x+y"), names sorted; a name without values is left out.
  std::string Encode() const;

  size_t size() const { return m_.size(); }
  bool empty() const { return m_.empty(); }
  Map::const_iterator begin() const { return m_.begin(); }
  Map::const_iterator end() const { return m_.end(); }
  bool operator==(const Values& other) const = default;

 private:
  Map m_;
};

// Pairs separated by "&", name and value split at the first "=", both
// query-unescaped. A pair holding ";" or a bad escape is dropped; the first such problem is
// stored in *err when err is given ("invalid semicolon separator in query" wins).
Values ParseQuery(std::string_view query, errs::Error* err = nullptr);

// A parsed URL: [scheme:][//[userinfo@]host][/]path[?query][#fragment], or scheme:opaque.
// Path and Fragment are decoded; RawPath and RawFragment keep the original escaping only when
// it differs from the default one.
struct URL {
  std::string Scheme{};  // lower case
  std::string Opaque{};
  std::optional<Userinfo> User{};
  std::string Host{};  // host or host:port, decoded
  std::string Path{};
  std::string RawPath{};
  bool OmitHost = false;    // "scheme:/path": no empty authority written
  bool ForceQuery = false;  // a "?" with an empty query
  std::string RawQuery{};   // without "?"
  std::string Fragment{};
  std::string RawFragment{};

  // The URL written out again.
  std::string String() const;
  // Like String, with the password replaced by "xxxxx".
  std::string Redacted() const;
  // The escaped path: RawPath when it is a valid encoding of Path, else Path escaped.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // Sets Path from an escaped path and RawPath when that escaping is not the default one.
  errs::Error SetPath(std::string_view escaped);
  // Sets Fragment (and RawFragment) from an escaped fragment.
  errs::Error SetFragment(std::string_view escaped);
  // The host without port (an IPv6 literal without brackets) and the port ("" when none).
  std::string Hostname() const;
  std::string Port() const;
  // The parsed query (malformed pairs dropped).
  Values Query() const;
  bool IsAbs() const { return !Scheme.empty(); }
  // The path and query as sent in an HTTP request line ("/" for an empty path).
  std::string RequestURI() const;
  // Resolves a reference against this URL (RFC 3986, section 5.2).
  URL ResolveReference(const URL& ref) const;
  // Parses ref and resolves it against this URL.
  errs::Result<URL> Parse(std::string_view ref) const;
  // A copy with the elements joined to the path and "./" and "../" resolved.
  URL JoinPath(const std::vector<std::string>& elem) const;

  bool operator==(const URL& other) const = default;
};

// raw may be relative; a failure is a URLError with Op "parse".
errs::Result<URL> Parse(std::string_view raw);
// raw must be absolute or an absolute path, without fragment.
errs::Result<URL> ParseRequestURI(std::string_view raw);

// Escaping for a query component ("a b&" -> "a+b%26") and back ("+" is a blank).
std::string QueryEscape(std::string_view s);
errs::Result<std::string> QueryUnescape(std::string_view s);
// Escaping for one path segment ("a b/" -> "a%20b%2F") and back ("+" stays).
std::string PathEscape(std::string_view s);
errs::Result<std::string> PathUnescape(std::string_view s);

}  // namespace vantor::urlx
