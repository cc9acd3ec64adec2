// A fake Google API server on 127.0.0.1 at an ephemeral port, for every test that drives an
// API client.
//
// Point a googleapi::Client at it with `Client(http, fake.BaseURL())` (or VANTOR_API_BASE_URL
// in command tests) and script answers by method and path:
//
//   testsupport::FakeGoogle fake;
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
// all sessions) with that answer, once, without storing its bytes. With KeepUploadData off,
// the bytes are counted (Upload::Received) and not kept.
//
// Interception: Intercept(fn) lets fn see every request first, after it was logged and before
// the routes (uploads included): fn answers it itself, or rewrites the path the routes match
// (Path and DecodedPath; the log keeps the path as sent) and returns nullopt. One
// interceptor at a time; it runs without the fake's lock.
//
// OAuth: the route OnToken() (POST /token) answers by default
// {"access_token":"fake-access-token","token_type":"Bearer","expires_in":3600}; TokenURL()
// is its address. Script it like any route to refuse or change tokens.
//
// Request log: Requests() in arrival order (chunk PUTs included) with method, escaped and
// decoded path, query, headers, body (bodies cut at BodyLogLimit bytes; BodySize is the
// whole length) and the connection that carried it; RequestsTo(method, path_prefix) filters
// it; ClearRequests() empties it.
//
// Connections: by default a connection serves one request, so that stopping the fake never
// waits for an idle connection a client keeps open. KeepConnectionsAlive() serves any number
// of requests per connection, as real servers do.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/httpx/header.h"
#include "internal/urlx/url.h"

namespace vantor::testsupport {

class TestServer;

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
    // The client end of the connection that carried the request ("127.0.0.1:40312"): requests
    // with the same value came on one connection.
    std::string Connection;
    // Multipart uploads, as the route's handler sees them (never logged): the media part and
    // its Content-Type.
    std::string Media;
    std::string MediaType;
  };

  struct Answer {
    int Status = 200;
    std::string Body = "{}";
    std::string ContentType = "application/json";
    std::vector<std::pair<std::string, std::string>> Headers;
    std::chrono::milliseconds Delay{0};
    // When above zero, the body is this many generated bytes (Generated), written in pieces
    // as the client reads them rather than held in Body.
    uint64_t GeneratedSize = 0;
    // Bytes sent before and after the generated ones, all three together GeneratedSize long.
    std::string GeneratedHead, GeneratedTail;

    Answer& WithHeader(std::string key, std::string value) {
      Headers.emplace_back(std::move(key), std::move(value));
      return *this;
    }
    Answer& WithDelay(std::chrono::milliseconds d) {
      Delay = d;
      return *this;
    }
  };

  static Answer JSON(std::string body, int status = 200);
  static Answer Bytes(std::string data, std::string content_type = "application/octet-stream");
  static Answer Text(int status, std::string body, std::string content_type = "text/html; charset=utf-8");
  static Answer Empty(int status);
  // A 200 answer whose body is `size` bytes of the repeating pattern GeneratedByte(i), streamed.
  static Answer Generated(uint64_t size, std::string content_type = "application/octet-stream");
  static char GeneratedByte(uint64_t offset) { return static_cast<char>('a' + offset % 26); }
  // A 200 answer holding a ZIP archive of `size` bytes in all (an APK as a download gets it):
  // one stored entry whose data is generated as by Generated, streamed. At least 110 bytes.
  static Answer GeneratedZip(uint64_t size);
  // A ZIP archive of one stored entry named "content" holding content.
  static std::string ZipOf(std::string_view content);
  // {"error":{"code":code,"message":message,"errors":[{"message":message,"domain":"global",
  // "reason":reason}],"status":...}} (the errors list only with a reason).
  static Answer GoogleError(int code, std::string_view message, std::string_view reason = "");

  struct Upload {
    std::string Protocol;  // "multipart" or "resumable"
    std::string Path;      // the escaped path of the starting POST
    urlx::Values Query;
    std::string Metadata;         // the JSON part / the body of the starting POST
    std::string MetadataType;     // its Content-Type
    std::string MediaType;        // the media part's Content-Type / X-Upload-Content-Type
    std::string Data;             // the media bytes received (none when KeepUploadData is off)
    int64_t Received = 0;         // how many media bytes are stored, kept or not
    int64_t DeclaredLength = -1;  // X-Upload-Content-Length, -1 when absent
    int Chunks = 0;               // chunk PUTs that stored data
    bool Complete = false;
  };

  class Route {
   public:
    Route& Reply(Answer a);
    Route& Then(Answer a);
    Route& Handle(std::function<Answer(const Request&)> fn);
    Route& Delay(std::chrono::milliseconds d);
    int Hits() const;

   private:
    friend class FakeGoogle;
    using Matcher = std::function<bool(const std::string& path)>;
    Route(std::mutex* mu, std::string method, Matcher match)
        : mu_(mu), method_(std::move(method)), match_(std::move(match)) {}
    // Under the fake's lock.
    bool matches(const std::string& method, const std::string& path) const {
      return (method_.empty() || method_ == method) && match_(path);
    }
    // Under the fake's lock: the next queued answer, or the handler to call unlocked.
    Answer take(std::function<Answer(const Request&)>* handler);

    std::mutex* mu_;
    std::string method_;
    Matcher match_;
    std::deque<Answer> answers_;
    std::function<Answer(const Request&)> handler_;
    std::chrono::milliseconds delay_{0};
    int hits_ = 0;
  };

  FakeGoogle();
  ~FakeGoogle();
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  // "http://127.0.0.1:<port>/": the base path to give a googleapi::Client.
  std::string BaseURL() const { return URL("/"); }
  // "http://127.0.0.1:<port>" followed by path.
  std::string URL(std::string_view path = "") const;
  int Port() const;

  Route& On(std::string method, std::string path);
  Route& OnPrefix(std::string method, std::string prefix);
  Route& OnRegex(std::string method, std::string pattern);

  // Serves many requests on one connection (call before the first request). A connection then
  // stays open while idle for up to 5 s, which stopping the fake may wait for.
  void KeepConnectionsAlive();

  // A PUT to path (exactly) streams its body through without keeping it and is answered
  // {"bytes":<its length>}; it is neither logged nor routed. The target of a plain large
  // upload (curl -T) that measures the transfer alone.
  void Sink(const std::string& path);

  using Interceptor = std::function<std::optional<Answer>(Request& r)>;
  void Intercept(Interceptor fn);

  // The OAuth token endpoint (POST /token).
  Route& OnToken();
  std::string TokenURL() const { return URL("/token"); }

  std::vector<Request> Requests() const;
  std::vector<Request> RequestsTo(std::string_view method, std::string_view path_prefix) const;
  void ClearRequests();

  std::vector<Upload> Uploads() const;
  void FailChunk(int index, Answer answer);
  // Chunk PUTs received so far (failed ones included).
  int ChunkRequests() const;

  size_t BodyLogLimit = size_t{1} << 20;
  // Off: uploads count their media bytes (Upload::Received) without keeping them, so a fake
  // can take uploads of any size; a multipart route's handler still sees its media part.
  bool KeepUploadData = true;

 private:
  struct session {
    size_t upload;  // index in uploads_
    Answer final_answer;
  };

  Route& add(std::string method, Route::Matcher match);
  Route* find(const std::string& method, const std::string& path);
  Answer answerFor(std::unique_lock<std::mutex>& lock, const Request& r, const Answer& fallback);
  Answer serve(Request r, const std::string& body);
  Answer multipart(std::unique_lock<std::mutex>& lock, const Request& r);
  Answer startResumable(std::unique_lock<std::mutex>& lock, const Request& r);
  Answer chunk(const Request& r);

  mutable std::mutex mu_;
  std::deque<std::unique_ptr<Route>> routes_;
  Route* token_route_ = nullptr;
  Interceptor interceptor_;
  std::vector<Request> log_;
  std::vector<Upload> uploads_;
  std::vector<session> sessions_;
  std::map<int, Answer> chunk_failures_;
  int chunk_count_ = 0;
  // Stopped first (in the destructor), before the state above is destroyed.
  std::unique_ptr<TestServer> srv_;
};

}  // namespace vantor::testsupport
