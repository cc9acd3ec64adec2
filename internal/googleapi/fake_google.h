// Test support only (include it from *_test.cc files; it needs cpp-httplib, which only the
// test executable links): a fake Google API server on 127.0.0.1 at an ephemeral port, for
// every test that drives an API client.
//
// Point a googleapi::Client at it with `Client(http, fake.BaseURL())` (or VANTOR_API_BASE_URL
// in command tests) and script answers by method and path:
//
//   googleapi::FakeGoogle fake;
//   fake.On("GET", "/androidpublisher/v3/applications/com.x/edits/e1/tracks/beta")
//       .Reply(FakeGoogle::JSON(R"({"track":"beta"})"));
//   fake.OnPrefix("POST", "/androidpublisher/v3/applications/com.x/edits")
//       .Reply(FakeGoogle::GoogleError(403, "The caller does not have permission", "forbidden"));
//   fake.OnRegex("GET", "/storage/v1/b/[^/]+/o").Handle([](const FakeGoogle::Request& r) {
//     return FakeGoogle::JSON(r.Query.Get("pageToken").empty() ? page1 : page2);
//   });
//   ... run the code under test ...
//   auto reqs = fake.Requests();  // every request, in arrival order
//
// Routes
//   On(method, path)          the path exactly as sent on the wire (escaped: "/a%2Fb")
//   OnPrefix(method, prefix)  paths that begin with prefix
//   OnRegex(method, pattern)  paths that match an ECMAScript pattern as a whole
//   A method of "" matches every method. The newest matching route answers. A request that
//   no route matches gets 404 with a Google error body ("fake google: no route for GET /x").
//   Route::Reply(answer) answers every request with it; Then(answer) queues further answers
//   (Reply(a).Then(b).Then(c): a, b, then c for every later request); Handle(fn) computes the
//   answer from the request; Delay(d) waits before answering (on top of Answer::Delay);
//   Hits() counts the requests the route answered.
//
// Answers: JSON(body[, status]), Bytes(data[, content type]) for media downloads,
// Text(status, body[, content type]) for non-JSON bodies (an HTML 502), GoogleError(code,
// message[, reason]) for the {"error":{...}} body Google sends, Empty(status). Extra headers
// and a delay can be set on any answer.
//
// Uploads (POST with uploadType=multipart or uploadType=resumable) are handled by the fake
// itself and recorded in Uploads(): a multipart body is split into its metadata and media
// parts; a resumable start opens a session and answers 200 with a Location header of
// BaseURL() + "_fake/upload/<n>"; PUT chunks with "Content-Range: bytes a-b/total" are
// assembled (a chunk sent again from an earlier offset replaces what followed it) and
// answered 308 with "Range: bytes=0-<last byte stored>" until the last byte arrives. The
// route that matches the starting POST gives the upload's final answer (200 "{}" when none
// matches; its delay applies to that final answer); a non-2xx answer of that route refuses
// the start itself. FailChunk(i, answer) answers the i-th chunk PUT (0-based, counted over
// all sessions) with that answer, once, without storing its bytes.
//
// OAuth: the route OnToken() (POST /token) answers by default
// {"access_token":"fake-access-token","token_type":"Bearer","expires_in":3600}; TokenURL()
// is its address. Script it like any route to refuse or change tokens.
//
// Request log: Requests() in arrival order (chunk PUTs included) with method, escaped and
// decoded path, query, headers and body (bodies cut at BodyLogLimit bytes; BodySize is the
// whole length); RequestsTo(method, path_prefix) filters it; ClearRequests() empties it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/httpx/header.h"
#include "internal/httpx/httptest.h"
#include "internal/jsonx/encode.h"
#include "internal/urlx/url.h"

namespace vantor::googleapi {

class FakeGoogle {
 public:
  struct Request {
    std::string Method;
    std::string Path;         // as sent, escaped
    std::string DecodedPath;  // percent escapes decoded
    std::string RawQuery;
    urlx::Values Query;
    httpx::Header Header;
    std::string Body;  // at most BodyLogLimit bytes
    size_t BodySize = 0;
  };

  struct Answer {
    int Status = 200;
    std::string Body = "{}";
    std::string ContentType = "application/json";
    std::vector<std::pair<std::string, std::string>> Headers;
    std::chrono::milliseconds Delay{0};

    Answer& WithHeader(std::string key, std::string value) {
      Headers.emplace_back(std::move(key), std::move(value));
      return *this;
    }
    Answer& WithDelay(std::chrono::milliseconds d) {
      Delay = d;
      return *this;
    }
  };

  static Answer JSON(std::string body, int status = 200) {
    Answer a;
    a.Status = status;
    a.Body = std::move(body);
    return a;
  }
  static Answer Bytes(std::string data, std::string content_type = "application/octet-stream") {
    Answer a;
    a.Body = std::move(data);
    a.ContentType = std::move(content_type);
    return a;
  }
  static Answer Text(int status, std::string body, std::string content_type = "text/html; charset=utf-8") {
    Answer a;
    a.Status = status;
    a.Body = std::move(body);
    a.ContentType = std::move(content_type);
    return a;
  }
  static Answer Empty(int status) {
    Answer a;
    a.Status = status;
    a.Body.clear();
    return a;
  }
  // {"error":{"code":code,"message":message,"errors":[{"message":message,"domain":"global",
  // "reason":reason}],"status":...}} (the errors list only with a reason).
  static Answer GoogleError(int code, std::string_view message, std::string_view reason = "") {
    std::string body = "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + jsonx::Quote(message);
    if (!reason.empty()) {
      body += ",\"errors\":[{\"message\":" + jsonx::Quote(message) + ",\"domain\":\"global\",\"reason\":" +
              jsonx::Quote(reason) + "}]";
    }
    body += ",\"status\":" + jsonx::Quote(statusName(code)) + "}}";
    return JSON(std::move(body), code);
  }

  struct Upload {
    std::string Protocol;  // "multipart" or "resumable"
    std::string Path;      // the escaped path of the starting POST
    urlx::Values Query;
    std::string Metadata;      // the JSON part / the body of the starting POST
    std::string MetadataType;  // its Content-Type
    std::string MediaType;     // the media part's Content-Type / X-Upload-Content-Type
    std::string Data;          // the media bytes received
    int64_t DeclaredLength = -1;  // X-Upload-Content-Length, -1 when absent
    int Chunks = 0;               // chunk PUTs that stored data
    bool Complete = false;
  };

  class Route {
   public:
    Route& Reply(Answer a) {
      std::lock_guard<std::mutex> lock(*mu_);
      answers_.clear();
      answers_.push_back(std::move(a));
      handler_ = nullptr;
      return *this;
    }
    Route& Then(Answer a) {
      std::lock_guard<std::mutex> lock(*mu_);
      answers_.push_back(std::move(a));
      return *this;
    }
    Route& Handle(std::function<Answer(const Request&)> fn) {
      std::lock_guard<std::mutex> lock(*mu_);
      handler_ = std::move(fn);
      return *this;
    }
    Route& Delay(std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> lock(*mu_);
      delay_ = d;
      return *this;
    }
    int Hits() const {
      std::lock_guard<std::mutex> lock(*mu_);
      return hits_;
    }

   private:
    friend class FakeGoogle;
    enum class Kind { kExact, kPrefix, kRegex };
    Route(std::mutex* mu, Kind kind, std::string method, std::string pattern)
        : mu_(mu), kind_(kind), method_(std::move(method)), pattern_(std::move(pattern)) {
      if (kind_ == Kind::kRegex) re_ = std::regex(pattern_, std::regex::ECMAScript);
    }
    // Under the fake's lock.
    bool matches(const std::string& method, const std::string& path) const {
      if (!method_.empty() && method_ != method) return false;
      switch (kind_) {
        case Kind::kExact: return path == pattern_;
        case Kind::kPrefix: return path.compare(0, pattern_.size(), pattern_) == 0;
        case Kind::kRegex: return std::regex_match(path, re_);
      }
      return false;
    }
    // Under the fake's lock: the next queued answer, or the handler to call unlocked.
    Answer take(std::function<Answer(const Request&)>* handler) {
      ++hits_;
      if (handler_) {
        *handler = handler_;
        return Answer{};
      }
      if (answers_.empty()) return Answer{};
      Answer a = answers_.front();
      if (answers_.size() > 1) answers_.pop_front();
      return a;
    }

    std::mutex* mu_;
    Kind kind_;
    std::string method_;
    std::string pattern_;
    std::regex re_;
    std::deque<Answer> answers_;
    std::function<Answer(const Request&)> handler_;
    std::chrono::milliseconds delay_{0};
    int hits_ = 0;
  };

  FakeGoogle() {
    OnToken();
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    const char* all = "[\\s\\S]*";
    srv_.server.Get(all, dispatch);
    srv_.server.Post(all, dispatch);
    srv_.server.Put(all, dispatch);
    srv_.server.Patch(all, dispatch);
    srv_.server.Delete(all, dispatch);
    srv_.server.Options(all, dispatch);
  }
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  // "http://127.0.0.1:<port>/": the base path to give a googleapi::Client.
  std::string BaseURL() const { return srv_.URL("/"); }
  // "http://127.0.0.1:<port>" followed by path.
  std::string URL(std::string_view path = "") const { return srv_.URL(path); }
  int Port() const { return srv_.port(); }

  Route& On(std::string method, std::string path) { return add(Route::Kind::kExact, std::move(method), std::move(path)); }
  Route& OnPrefix(std::string method, std::string prefix) {
    return add(Route::Kind::kPrefix, std::move(method), std::move(prefix));
  }
  Route& OnRegex(std::string method, std::string pattern) {
    return add(Route::Kind::kRegex, std::move(method), std::move(pattern));
  }

  // The OAuth token endpoint (POST /token).
  Route& OnToken() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!token_route_) {
      routes_.push_back(std::unique_ptr<Route>(new Route(&mu_, Route::Kind::kExact, "POST", "/token")));
      token_route_ = routes_.back().get();
      token_route_->answers_.push_back(
          JSON(R"({"access_token":"fake-access-token","token_type":"Bearer","expires_in":3600})"));
    }
    return *token_route_;
  }
  std::string TokenURL() const { return URL("/token"); }

  std::vector<Request> Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }
  std::vector<Request> RequestsTo(std::string_view method, std::string_view path_prefix) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Request> out;
    for (const auto& r : log_) {
      if ((method.empty() || r.Method == method) && std::string_view(r.Path).substr(0, path_prefix.size()) == path_prefix) {
        out.push_back(r);
      }
    }
    return out;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    log_.clear();
  }

  std::vector<Upload> Uploads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return uploads_;
  }
  void FailChunk(int index, Answer answer) {
    std::lock_guard<std::mutex> lock(mu_);
    chunk_failures_[index] = std::move(answer);
  }
  // Chunk PUTs received so far (failed ones included).
  int ChunkRequests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return chunk_count_;
  }

  size_t BodyLogLimit = size_t{1} << 20;

 private:
  static constexpr std::string_view kSessionPrefix = "/_fake/upload/";

  struct session {
    size_t upload;   // index in uploads_
    Answer final_answer;
  };

  static std::string statusName(int code) {
    switch (code) {
      case 400: return "INVALID_ARGUMENT";
      case 401: return "UNAUTHENTICATED";
      case 403: return "PERMISSION_DENIED";
      case 404: return "NOT_FOUND";
      case 409: return "ALREADY_EXISTS";
      case 429: return "RESOURCE_EXHAUSTED";
      case 500: return "INTERNAL";
      case 501: return "UNIMPLEMENTED";
      case 503: return "UNAVAILABLE";
      case 504: return "DEADLINE_EXCEEDED";
      default: return "UNKNOWN";
    }
  }

  Route& add(Route::Kind kind, std::string method, std::string pattern) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_.push_back(std::unique_ptr<Route>(new Route(&mu_, kind, std::move(method), std::move(pattern))));
    return *routes_.back();
  }

  // Under the lock: the newest matching route, or nullptr.
  Route* find(const std::string& method, const std::string& path) {
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if ((*it)->matches(method, path)) return it->get();
    }
    return nullptr;
  }

  // The answer of the route for the request (called with the lock held; releases it to run
  // a handler and takes it again). Without a route: fallback.
  Answer answerFor(std::unique_lock<std::mutex>& lock, const Request& r, const Answer& fallback, bool* routed) {
    Route* route = find(r.Method, r.Path);
    *routed = route != nullptr;
    if (!route) return fallback;
    std::function<Answer(const Request&)> handler;
    Answer a = route->take(&handler);
    std::chrono::milliseconds extra = route->delay_;
    if (handler) {
      lock.unlock();
      a = handler(r);
      lock.lock();
    }
    a.Delay += extra;
    return a;
  }

  static void write(const Answer& a, httplib::Response& res) {
    if (a.Delay.count() > 0) std::this_thread::sleep_for(a.Delay);
    res.status = a.Status;
    for (const auto& [k, v] : a.Headers) res.set_header(k.c_str(), v);
    res.set_content(a.Body, a.ContentType.c_str());
  }

  static Answer badRequest(std::string_view message) { return GoogleError(400, message, "badRequest"); }

  Request record(const httplib::Request& req) {
    Request r;
    r.Method = req.method;
    std::string_view target = req.target;
    size_t q = target.find('?');
    r.Path = std::string(target.substr(0, q));
    r.RawQuery = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
    r.DecodedPath = req.path;
    r.Query = urlx::ParseQuery(r.RawQuery);
    for (const auto& [k, v] : req.headers) {
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.Header.Add(k, v);
    }
    r.BodySize = req.body.size();
    return r;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    Request r = record(req);
    Answer answer;
    {
      std::unique_lock<std::mutex> lock(mu_);
      Request logged = r;
      logged.Body = req.body.substr(0, BodyLogLimit);
      log_.push_back(std::move(logged));
      r.Body = req.body;
      const std::string upload_type = r.Query.Get("uploadType");
      if (r.Method == "PUT" && r.Path.compare(0, kSessionPrefix.size(), kSessionPrefix) == 0) {
        answer = chunk(r);
      } else if (r.Method == "POST" && upload_type == "multipart") {
        answer = multipart(lock, r);
      } else if (r.Method == "POST" && upload_type == "resumable") {
        answer = startResumable(lock, r);
      } else {
        bool routed = false;
        answer = answerFor(lock, r, GoogleError(404, "fake google: no route for " + r.Method + " " + r.Path, "notFound"),
                           &routed);
      }
    }
    write(answer, res);
  }

  // Splits a multipart/related body into (Content-Type, content) parts; false when malformed.
  static bool splitMultipart(const std::string& content_type, const std::string& body,
                             std::vector<std::pair<std::string, std::string>>& parts) {
    size_t b = content_type.find("boundary=");
    if (b == std::string::npos) return false;
    std::string boundary = content_type.substr(b + 9);
    if (size_t semi = boundary.find(';'); semi != std::string::npos) boundary.resize(semi);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
      boundary = boundary.substr(1, boundary.size() - 2);
    }
    const std::string delim = "--" + boundary;
    if (body.compare(0, delim.size(), delim) != 0) return false;
    size_t pos = delim.size();
    for (;;) {
      if (body.compare(pos, 2, "--") == 0) return true;
      if (body.compare(pos, 2, "\r\n") != 0) return false;
      pos += 2;
      size_t header_end = body.find("\r\n\r\n", pos);
      if (header_end == std::string::npos) return false;
      std::string headers = body.substr(pos, header_end - pos);
      std::string type;
      size_t line_start = 0;
      while (line_start <= headers.size()) {
        size_t line_end = headers.find("\r\n", line_start);
        std::string line = headers.substr(line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
        size_t colon = line.find(':');
        if (colon != std::string::npos && httpx::CanonicalHeaderKey(line.substr(0, colon)) == "Content-Type") {
          type = line.substr(colon + 1);
          while (!type.empty() && type.front() == ' ') type.erase(0, 1);
        }
        if (line_end == std::string::npos) break;
        line_start = line_end + 2;
      }
      size_t content_start = header_end + 4;
      size_t next = body.find("\r\n" + delim, content_start);
      if (next == std::string::npos) return false;
      parts.emplace_back(type, body.substr(content_start, next - content_start));
      pos = next + 2 + delim.size();
    }
  }

  Answer multipart(std::unique_lock<std::mutex>& lock, const Request& r) {
    std::vector<std::pair<std::string, std::string>> parts;
    if (!splitMultipart(r.Header.Get("Content-Type"), r.Body, parts) || parts.size() != 2) {
      return badRequest("fake google: malformed multipart body");
    }
    Upload u;
    u.Protocol = "multipart";
    u.Path = r.Path;
    u.Query = r.Query;
    u.MetadataType = parts[0].first;
    u.Metadata = parts[0].second;
    u.MediaType = parts[1].first;
    u.Data = parts[1].second;
    u.Complete = true;
    bool routed = false;
    Answer a = answerFor(lock, r, JSON("{}"), &routed);
    if (a.Status >= 200 && a.Status <= 299) uploads_.push_back(std::move(u));
    return a;
  }

  Answer startResumable(std::unique_lock<std::mutex>& lock, const Request& r) {
    bool routed = false;
    Answer final_answer = answerFor(lock, r, JSON("{}"), &routed);
    if (final_answer.Status < 200 || final_answer.Status > 299) return final_answer;
    Upload u;
    u.Protocol = "resumable";
    u.Path = r.Path;
    u.Query = r.Query;
    u.Metadata = r.Body;
    u.MetadataType = r.Header.Get("Content-Type");
    u.MediaType = r.Header.Get("X-Upload-Content-Type");
    if (std::string len = r.Header.Get("X-Upload-Content-Length"); !len.empty()) u.DeclaredLength = std::stoll(len);
    uploads_.push_back(std::move(u));
    sessions_.push_back(session{uploads_.size() - 1, std::move(final_answer)});
    Answer open = Empty(200);
    open.WithHeader("Location", BaseURL() + std::string(kSessionPrefix.substr(1)) + std::to_string(sessions_.size() - 1));
    return open;
  }

  Answer chunk(const Request& r) {
    const std::string id = r.Path.substr(kSessionPrefix.size());
    size_t index = 0;
    try {
      index = std::stoul(id);
    } catch (...) {
      index = sessions_.size();
    }
    if (index >= sessions_.size()) return GoogleError(404, "fake google: no upload session " + id, "notFound");
    session& s = sessions_[index];
    Upload& u = uploads_[s.upload];
    if (u.Complete) return s.final_answer;

    // "bytes a-b/total" or "bytes */total".
    const std::string range = r.Header.Get("Content-Range");
    long long first = -1, last = -1, total = -1;
    if (std::sscanf(range.c_str(), "bytes %lld-%lld/%lld", &first, &last, &total) != 3 &&
        std::sscanf(range.c_str(), "bytes */%lld", &total) != 1) {
      return badRequest("fake google: bad Content-Range " + range);
    }
    auto incomplete = [&u] {
      Answer a = Empty(308);
      a.ContentType = "text/plain";
      if (!u.Data.empty()) a.WithHeader("Range", "bytes=0-" + std::to_string(u.Data.size() - 1));
      return a;
    };
    if (first < 0) return incomplete();

    int n = chunk_count_++;
    if (auto it = chunk_failures_.find(n); it != chunk_failures_.end()) {
      Answer a = it->second;
      chunk_failures_.erase(it);
      return a;
    }
    if (static_cast<size_t>(first) > u.Data.size()) {
      return badRequest("fake google: chunk starts at " + std::to_string(first) + ", stored " +
                        std::to_string(u.Data.size()));
    }
    if (last - first + 1 != static_cast<long long>(r.Body.size())) {
      return badRequest("fake google: Content-Range " + range + " does not match a body of " +
                        std::to_string(r.Body.size()) + " bytes");
    }
    u.Data.resize(static_cast<size_t>(first));
    u.Data += r.Body;
    ++u.Chunks;
    if (static_cast<long long>(u.Data.size()) < total) return incomplete();
    u.Complete = true;
    return s.final_answer;
  }

  mutable std::mutex mu_;
  std::deque<std::unique_ptr<Route>> routes_;
  Route* token_route_ = nullptr;
  std::vector<Request> log_;
  std::vector<Upload> uploads_;
  std::vector<session> sessions_;
  std::map<int, Answer> chunk_failures_;
  int chunk_count_ = 0;
  // Last member: the server thread stops before the state above is destroyed.
  httpx::TestServer srv_;
};

}  // namespace vantor::googleapi
