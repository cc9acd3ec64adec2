#include "testsupport/fake_google.h"

#include <algorithm>
#include <cstdio>
#include <regex>
#include <thread>

#include <zlib.h>

#include "internal/jsonx/encode.h"
#include "testsupport/test_server.h"

namespace vantor::testsupport {
namespace {

constexpr std::string_view kSessionPrefix = "/_fake/upload/";

std::string statusName(int code) {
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

FakeGoogle::Answer badRequest(std::string_view message) { return FakeGoogle::GoogleError(400, message, "badRequest"); }

// One MiB of the generated pattern, plus a period to start at any offset.
const std::string& generatedPattern() {
  static const std::string pattern = [] {
    std::string p((1 << 20) + 26, '\0');
    for (size_t i = 0; i < p.size(); ++i) p[i] = FakeGoogle::GeneratedByte(i);
    return p;
  }();
  return pattern;
}

void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// The bytes before and after the data of a ZIP archive of one stored entry named name.
std::pair<std::string, std::string> zipFrame(std::string_view name, uint32_t size, uint32_t crc) {
  auto header = [&](std::string& s, bool central) {
    put32(s, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(s, 20);  // made by
    put16(s, 20);               // needed
    put16(s, 0);                // flags
    put16(s, 0);                // stored
    put16(s, 0);                // time
    put16(s, 0x21);             // 1980-01-01
    put32(s, crc);
    put32(s, size);
    put32(s, size);
    put16(s, static_cast<uint32_t>(name.size()));
    put16(s, 0);  // extra
    if (central) {
      put16(s, 0);  // comment
      put16(s, 0);  // disk
      put16(s, 0);  // internal attributes
      put32(s, 0);  // external attributes
      put32(s, 0);  // local header offset
    }
    s += name;
  };
  std::string head, tail;
  header(head, false);
  header(tail, true);
  const uint32_t directory = static_cast<uint32_t>(tail.size());
  put32(tail, 0x06054b50);
  put16(tail, 0);
  put16(tail, 0);
  put16(tail, 1);
  put16(tail, 1);
  put32(tail, directory);
  put32(tail, static_cast<uint32_t>(head.size()) + size);
  put16(tail, 0);
  return {head, tail};
}

void write(const FakeGoogle::Answer& a, httplib::Response& res) {
  if (a.Delay.count() > 0) std::this_thread::sleep_for(a.Delay);
  res.status = a.Status;
  for (const auto& [k, v] : a.Headers) res.set_header(k.c_str(), v);
  if (a.GeneratedSize == 0) {
    res.set_content(a.Body, a.ContentType.c_str());
    return;
  }
  const size_t size = static_cast<size_t>(a.GeneratedSize);
  res.set_content_provider(size, a.ContentType,
                           [head = a.GeneratedHead, tail = a.GeneratedTail, size](size_t offset, size_t length,
                                                                                  httplib::DataSink& sink) {
                             if (offset < head.size()) {
                               return sink.write(head.data() + offset, std::min(length, head.size() - offset));
                             }
                             const size_t tail_at = size - tail.size();
                             if (offset >= tail_at) return sink.write(tail.data() + (offset - tail_at), size - offset);
                             const std::string& pattern = generatedPattern();
                             const size_t at = offset - head.size();
                             return sink.write(pattern.data() + at % 26,
                                               std::min<size_t>({length, 1 << 20, tail_at - offset}));
                           });
}

// The request as logged, without its body.
FakeGoogle::Request record(const httplib::Request& req) {
  FakeGoogle::Request r;
  r.Method = req.method;
  std::string_view target = req.target;
  size_t q = target.find('?');
  r.Path = std::string(target.substr(0, q));
  r.RawQuery = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  r.DecodedPath = req.path;
  r.Query = urlx::ParseQuery(r.RawQuery);
  r.Header = RequestHeaders(req);
  r.BodySize = req.body.size();
  r.Connection = req.remote_addr + ":" + std::to_string(req.remote_port);
  return r;
}

// Splits a multipart/related body into (Content-Type, content) parts; false when malformed.
bool splitMultipart(const std::string& content_type, const std::string& body,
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
      std::string line =
          headers.substr(line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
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

}  // namespace

FakeGoogle::Answer FakeGoogle::JSON(std::string body, int status) {
  Answer a;
  a.Status = status;
  a.Body = std::move(body);
  return a;
}

FakeGoogle::Answer FakeGoogle::Bytes(std::string data, std::string content_type) {
  Answer a;
  a.Body = std::move(data);
  a.ContentType = std::move(content_type);
  return a;
}

FakeGoogle::Answer FakeGoogle::Text(int status, std::string body, std::string content_type) {
  Answer a;
  a.Status = status;
  a.Body = std::move(body);
  a.ContentType = std::move(content_type);
  return a;
}

FakeGoogle::Answer FakeGoogle::Empty(int status) {
  Answer a;
  a.Status = status;
  a.Body.clear();
  return a;
}

FakeGoogle::Answer FakeGoogle::GeneratedZip(uint64_t size) {
  const std::string name = "filler";
  const uint64_t frame = zipFrame(name, 0, 0).first.size() + zipFrame(name, 0, 0).second.size();
  const auto data = static_cast<uint32_t>(size > frame ? size - frame : 0);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  const std::string& pattern = generatedPattern();
  for (uint32_t at = 0; at < data;) {
    const uInt n = static_cast<uInt>(std::min<uint32_t>(data - at, 1 << 20));
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(pattern.data() + at % 26), n);
    at += n;
  }
  Answer a = Generated(frame + data, "application/vnd.android.package-archive");
  std::tie(a.GeneratedHead, a.GeneratedTail) = zipFrame(name, data, static_cast<uint32_t>(crc));
  return a;
}

std::string FakeGoogle::ZipOf(std::string_view content) {
  const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(content.data()),
                            static_cast<uInt>(content.size()));
  auto [head, tail] = zipFrame("content", static_cast<uint32_t>(content.size()), static_cast<uint32_t>(crc));
  return head + std::string(content) + tail;
}

FakeGoogle::Answer FakeGoogle::Generated(uint64_t size, std::string content_type) {
  Answer a;
  a.Body.clear();
  a.ContentType = std::move(content_type);
  a.GeneratedSize = size;
  return a;
}

FakeGoogle::Answer FakeGoogle::GoogleError(int code, std::string_view message, std::string_view reason) {
  std::string body = "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":" + jsonx::Quote(message);
  if (!reason.empty()) {
    body += ",\"errors\":[{\"message\":" + jsonx::Quote(message) +
            ",\"domain\":\"global\",\"reason\":" + jsonx::Quote(reason) + "}]";
  }
  body += ",\"status\":" + jsonx::Quote(statusName(code)) + "}}";
  return JSON(std::move(body), code);
}

// ---- Route ----

FakeGoogle::Route& FakeGoogle::Route::Reply(Answer a) {
  std::lock_guard<std::mutex> lock(*mu_);
  answers_.clear();
  answers_.push_back(std::move(a));
  handler_ = nullptr;
  return *this;
}

FakeGoogle::Route& FakeGoogle::Route::Then(Answer a) {
  std::lock_guard<std::mutex> lock(*mu_);
  answers_.push_back(std::move(a));
  return *this;
}

FakeGoogle::Route& FakeGoogle::Route::Handle(std::function<Answer(const Request&)> fn) {
  std::lock_guard<std::mutex> lock(*mu_);
  handler_ = std::move(fn);
  return *this;
}

FakeGoogle::Route& FakeGoogle::Route::Delay(std::chrono::milliseconds d) {
  std::lock_guard<std::mutex> lock(*mu_);
  delay_ = d;
  return *this;
}

int FakeGoogle::Route::Hits() const {
  std::lock_guard<std::mutex> lock(*mu_);
  return hits_;
}

FakeGoogle::Answer FakeGoogle::Route::take(std::function<Answer(const Request&)>* handler) {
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

// ---- FakeGoogle ----

FakeGoogle::FakeGoogle() : srv_(std::make_unique<TestServer>()) {
  OnToken();
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    write(serve(record(req), req.body), res);
  };
  const char* all = "[\\s\\S]*";
  srv_->server.Get(all, dispatch);
  srv_->server.Post(all, dispatch);
  srv_->server.Put(all, dispatch);
  srv_->server.Patch(all, dispatch);
  srv_->server.Delete(all, dispatch);
  srv_->server.Options(all, dispatch);
  // Upload chunks are read in pieces as they arrive (a handler with a content reader runs
  // before the body is read), so that with KeepUploadData off a chunk is counted and never
  // held whole.
  srv_->server.Put("/_fake/upload/[0-9]+",
                   [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                     const bool keep = KeepUploadData;
                     std::string body;
                     size_t size = 0;
                     reader([&](const char* data, size_t len) {
                       if (keep) body.append(data, len);
                       size += len;
                       return true;
                     });
                     Request r = record(req);
                     r.BodySize = size;
                     write(serve(std::move(r), body), res);
                   });
}

FakeGoogle::~FakeGoogle() { srv_.reset(); }

std::string FakeGoogle::URL(std::string_view path) const { return srv_->URL(path); }

int FakeGoogle::Port() const { return srv_->port(); }

FakeGoogle::Route& FakeGoogle::On(std::string method, std::string path) {
  return add(std::move(method), [path = std::move(path)](const std::string& p) { return p == path; });
}

FakeGoogle::Route& FakeGoogle::OnPrefix(std::string method, std::string prefix) {
  return add(std::move(method),
             [prefix = std::move(prefix)](const std::string& p) { return p.compare(0, prefix.size(), prefix) == 0; });
}

FakeGoogle::Route& FakeGoogle::OnRegex(std::string method, std::string pattern) {
  return add(std::move(method), [re = std::regex(pattern, std::regex::ECMAScript)](const std::string& p) {
    return std::regex_match(p, re);
  });
}

void FakeGoogle::KeepConnectionsAlive() {
  // Far more requests than a run makes: a connection ends when its client closes it or
  // stays idle past the time-out.
  srv_->server.set_keep_alive_max_count(100000);
  srv_->server.set_keep_alive_timeout(5);
}

void FakeGoogle::Sink(const std::string& path) {
  // A handler with a content reader is dispatched before the body is read, so the body
  // passes through in pieces.
  srv_->server.Put(std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"),
                   [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                     uint64_t n = 0;
                     reader([&n](const char*, size_t len) {
                       n += len;
                       return true;
                     });
                     res.set_content("{\"bytes\":" + std::to_string(n) + "}", "application/json");
                   });
}

void FakeGoogle::Intercept(Interceptor fn) {
  std::lock_guard<std::mutex> lock(mu_);
  interceptor_ = std::move(fn);
}

FakeGoogle::Route& FakeGoogle::OnToken() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!token_route_) {
    routes_.push_back(
        std::unique_ptr<Route>(new Route(&mu_, "POST", [](const std::string& p) { return p == "/token"; })));
    token_route_ = routes_.back().get();
    token_route_->answers_.push_back(
        JSON(R"({"access_token":"fake-access-token","token_type":"Bearer","expires_in":3600})"));
  }
  return *token_route_;
}

std::vector<FakeGoogle::Request> FakeGoogle::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

std::vector<FakeGoogle::Request> FakeGoogle::RequestsTo(std::string_view method, std::string_view path_prefix) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Request> out;
  for (const auto& r : log_) {
    if ((method.empty() || r.Method == method) &&
        std::string_view(r.Path).substr(0, path_prefix.size()) == path_prefix) {
      out.push_back(r);
    }
  }
  return out;
}

void FakeGoogle::ClearRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

std::vector<FakeGoogle::Upload> FakeGoogle::Uploads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return uploads_;
}

void FakeGoogle::FailChunk(int index, Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  chunk_failures_[index] = std::move(answer);
}

int FakeGoogle::ChunkRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return chunk_count_;
}

FakeGoogle::Route& FakeGoogle::add(std::string method, Route::Matcher match) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_.push_back(std::unique_ptr<Route>(new Route(&mu_, std::move(method), std::move(match))));
  return *routes_.back();
}

// Under the lock: the newest matching route, or nullptr.
FakeGoogle::Route* FakeGoogle::find(const std::string& method, const std::string& path) {
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
    if ((*it)->matches(method, path)) return it->get();
  }
  return nullptr;
}

// The answer of the route for the request (called with the lock held; releases it to run a
// handler and takes it again). Without a route: fallback.
FakeGoogle::Answer FakeGoogle::answerFor(std::unique_lock<std::mutex>& lock, const Request& r, const Answer& fallback) {
  Route* route = find(r.Method, r.Path);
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

FakeGoogle::Answer FakeGoogle::serve(Request r, const std::string& body) {
  std::unique_lock<std::mutex> lock(mu_);
  Request logged = r;
  logged.Body = body.substr(0, BodyLogLimit);
  log_.push_back(std::move(logged));
  r.Body = body;
  if (Interceptor intercept = interceptor_) {
    lock.unlock();
    std::optional<Answer> own = intercept(r);
    lock.lock();
    if (own) return *own;
  }
  const std::string upload_type = r.Query.Get("uploadType");
  if (r.Method == "PUT" && r.Path.compare(0, kSessionPrefix.size(), kSessionPrefix) == 0) return chunk(r);
  if (r.Method == "POST" && upload_type == "multipart") return multipart(lock, r);
  if (r.Method == "POST" && upload_type == "resumable") return startResumable(lock, r);
  return answerFor(lock, r, GoogleError(404, "fake google: no route for " + r.Method + " " + r.Path, "notFound"));
}

FakeGoogle::Answer FakeGoogle::multipart(std::unique_lock<std::mutex>& lock, const Request& r) {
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
  u.Received = static_cast<int64_t>(parts[1].second.size());
  u.Complete = true;
  Request with_media = r;
  with_media.MediaType = u.MediaType;
  with_media.Media = parts[1].second;
  if (KeepUploadData) u.Data = std::move(parts[1].second);
  Answer a = answerFor(lock, with_media, JSON("{}"));
  if (a.Status >= 200 && a.Status <= 299) uploads_.push_back(std::move(u));
  return a;
}

FakeGoogle::Answer FakeGoogle::startResumable(std::unique_lock<std::mutex>& lock, const Request& r) {
  Answer final_answer = answerFor(lock, r, JSON("{}"));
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

FakeGoogle::Answer FakeGoogle::chunk(const Request& r) {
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
    if (u.Received > 0) a.WithHeader("Range", "bytes=0-" + std::to_string(u.Received - 1));
    return a;
  };
  if (first < 0) return incomplete();

  int n = chunk_count_++;
  if (auto it = chunk_failures_.find(n); it != chunk_failures_.end()) {
    Answer a = it->second;
    chunk_failures_.erase(it);
    return a;
  }
  if (first > u.Received) {
    return badRequest("fake google: chunk starts at " + std::to_string(first) + ", stored " +
                      std::to_string(u.Received));
  }
  const int64_t size = static_cast<int64_t>(r.BodySize);
  if (last - first + 1 != size) {
    return badRequest("fake google: Content-Range " + range + " does not match a body of " + std::to_string(size) +
                      " bytes");
  }
  if (KeepUploadData) {
    u.Data.resize(static_cast<size_t>(first));
    u.Data += r.Body;
  }
  u.Received = first + size;
  ++u.Chunks;
  if (u.Received < total) return incomplete();
  u.Complete = true;
  return s.final_answer;
}

}  // namespace vantor::testsupport
