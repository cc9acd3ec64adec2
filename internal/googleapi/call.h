// Calls of Google API REST methods, in place of generated client libraries: a Call names a
// method descriptor and carries its path and query parameters and its JSON body; a Client
// builds the request exactly as the API's generated clients do (base path, path template
// expansion, alt/prettyPrint query, headers), sends it through the caller's HTTP client (the
// transport chain: dry run over retry over token or relay), turns a non-2xx answer into a
// googleapi::Error and decodes a JSON answer into a jsonx::Value. Media upload and download
// and page iteration are here too.
//
//   googleapi::Client api(http_client, base_url_override);
//   auto track = api.Do(c, googleapi::Call("androidpublisher.edits.tracks.get")
//                              .Path("packageName", pkg).Path("editId", edit).Path("track", "beta"));
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/googleapi/descriptors_gen.h"
#include "internal/httpx/http.h"
#include "internal/jsonx/value.h"
#include "internal/urlx/url.h"

namespace vantor::iox {
class Writer;
}

namespace vantor::googleapi {

class PaginationGuard;

// The User-Agent of every request the Client sends unless the caller sets another.
inline constexpr std::string_view kDefaultUserAgent = "vantor";

// The size of one resumable upload chunk; media below it goes in one multipart request.
inline constexpr int64_t kDefaultChunkSize = int64_t{16} << 20;

// The largest JSON answer or error answer that is read (64 MiB, far above any real page);
// a longer one fails once that much has arrived (decoded). Media downloads stream instead.
inline constexpr size_t kMaxAnswerBytes = size_t{64} << 20;

// The room the values of one decoded JSON answer may take (64 MiB, the room of about 1.7
// million array elements or 900,000 object members; a page of a real list takes a few MiB).
// The texts of strings and numbers are not counted: they take about what they take in the
// answer, which kMaxAnswerBytes bounds. Dense answers need the bound: an element written
// in two bytes takes 40 decoded.
inline constexpr size_t kAnswerRoomLimit = size_t{64} << 20;

// An answer whose decoded values would take more than the client's AnswerRoomLimit:
// "list answer too large to decode; narrow the query".
class AnswerTooLargeError : public errs::ErrorNode {
 public:
  std::string Message() const override { return "list answer too large to decode; narrow the query"; }
};

// A write that the server accepted with a 2xx status, whose answer could not be read or
// used: "googleapi: answer of <method id>: the server accepted the request (200 OK), but its
// answer could not be read (<cause>); the change may have been applied". Unwraps to the cause.
class AcceptedUnreadError : public errs::ErrorNode {
 public:
  AcceptedUnreadError(std::string method_id, std::string who, int status, errs::Error cause)
      : MethodID(std::move(method_id)), Who(std::move(who)), Status(status), cause_(std::move(cause)) {}
  std::string Message() const override;
  errs::Error Unwrap() const override { return cause_; }

  std::string MethodID;
  std::string Who;  // "the server", or the relay that answered
  int Status;

 private:
  errs::Error cause_;
};

// One call of an API method.
class Call {
 public:
  explicit Call(const MethodDescriptor& method) : method_(&method) {}
  // By method id ("androidpublisher.edits.tracks.list"); an unknown id makes every request
  // built from the call fail with `googleapi: unknown method "x"`.
  explicit Call(std::string_view method_id);

  // A path parameter ({name} or {+name} of the path template).
  Call& Path(std::string name, std::string value) &;
  Call&& Path(std::string name, std::string value) && { return std::move(Path(std::move(name), std::move(value))); }
  // A path parameter that is a resource name built from user input, such as
  // {"applications", package, "tracks", track}: each segment is escaped on its own (EscapeSegment)
  // and the segments are joined by "/", so that no segment can add a path level, a query or a
  // fragment, even in a reserved expansion ({+name}). Names of valid ids are sent unchanged.
  Call& PathSegments(std::string name, std::initializer_list<std::string_view> segments) &;
  Call&& PathSegments(std::string name, std::initializer_list<std::string_view> segments) && {
    return std::move(PathSegments(std::move(name), segments));
  }
  // Replaces the values of a query parameter (names as the discovery document writes them,
  // dotted ones such as "paging.pageToken" included).
  Call& Query(std::string name, std::string value) &;
  Call&& Query(std::string name, std::string value) && { return std::move(Query(std::move(name), std::move(value))); }
  // Adds a value to a repeated query parameter (sent as name=a&name=b).
  Call& AddQuery(std::string name, std::string value) &;
  Call&& AddQuery(std::string name, std::string value) && {
    return std::move(AddQuery(std::move(name), std::move(value)));
  }
  // The JSON request body (for an upload: the metadata part). It is sent as given: run it
  // through NormalizeResource (print.h) first to send what a generated client would.
  Call& Body(jsonx::Value body) &;
  Call&& Body(jsonx::Value body) && { return std::move(Body(std::move(body))); }
  // An extra request header.
  Call& Header(std::string_view key, std::string value) &;
  Call&& Header(std::string_view key, std::string value) && { return std::move(Header(key, std::move(value))); }

  const MethodDescriptor* method() const { return method_; }
  const std::string& method_id() const { return method_id_; }
  const std::map<std::string, std::string, std::less<>>& path_params() const { return path_; }
  // The path parameters whose values are already escaped (PathSegments).
  const std::set<std::string, std::less<>>& escaped_path_params() const { return escaped_; }
  const urlx::Values& query() const { return query_; }
  urlx::Values& query() { return query_; }
  const std::optional<jsonx::Value>& body() const { return body_; }
  const httpx::Header& header() const { return header_; }

 private:
  const MethodDescriptor* method_ = nullptr;
  std::string method_id_;
  std::map<std::string, std::string, std::less<>> path_;
  std::set<std::string, std::less<>> escaped_;
  urlx::Values query_;
  std::optional<jsonx::Value> body_;
  httpx::Header header_;
};

// A file region to upload, streamed from disk (never held whole in memory) with pread, so a
// request or chunk that is sent again sends the same bytes.
//
// The file is either Path, opened anew for each request, or, when Fd is set, a file the
// caller already holds open: the upload then sends exactly the bytes of that open file (the
// ones the caller checked or hashed), even when Path is replaced or removed meanwhile. Path
// then only names the file in failures. Upload reads a duplicate of Fd, shared by all its
// requests: Fd stays the caller's, its offset is not moved, and it may be closed once
// Upload has returned. With an open file, give Length as the size checked when it was
// opened, so that a file that grows later does not send more than was checked.
//
//   auto file = shared::OpenUploadFile(path, "app binary");   // open, regular, not empty
//   api.Upload(c, call, googleapi::Media{.Path = (*file)->Path(), .Length = (*file)->Size(),
//                                        .ContentType = type, .Fd = (*file)->Fd()});
// (Every member has a default initializer, so designated initializers may leave any out.)
struct Media {
  std::string Path{};
  int64_t Offset = 0;
  int64_t Length = -1;        // -1: up to the end of the file
  std::string ContentType{};  // "" sends application/octet-stream
  // Called after each stored chunk of a resumable upload and once at the end with
  // (bytes stored, total bytes).
  std::function<void(int64_t, int64_t)> Progress{};
  int Fd = -1;  // >= 0: the already open file to send instead of opening Path
  // Length is the whole file as the caller opened it: a file of another size when the upload
  // starts has changed since, and the upload fails before anything is sent.
  bool WholeFile = false;
};

// The decoded answer bytes one walk of pages may read over all its pages (256 MiB).
inline constexpr int64_t kWalkAnswerBudget = int64_t{256} << 20;

// A successful answer as read for decoding: its status and its body, decoded from gzip when
// it came so (empty when no answer is expected of the method, or for 204), with the media type
// it was declared as and who relayed it (httpx::Response::AnsweredBy).
struct AnswerText {
  int Status = 0;
  std::string Text{};
  std::string ContentType{};
  std::string AnsweredBy{};
};

// Page iteration settings. The defaults fit the methods with pageToken/nextPageToken.
struct PageOptions {
  std::string TokenParam = "pageToken";          // the query parameter of the next request
  std::string NextTokenField = "nextPageToken";  // dotted member path in the answer
  // The walk's guard (page_guard.h): each page is fetched through it, so its answer counts
  // against the walk's budget, and its Advance gets the page's next token as received after
  // the page function. Without a guard the walk stops at an empty token and has no budget.
  PaginationGuard* Guard = nullptr;
};

// Waits between retried upload chunks; returns the context's failure when it ends first.
using Sleeper = std::function<errs::Error(const ctx::Context&, ctx::Duration)>;

class Client {
 public:
  Client() = default;
  explicit Client(httpx::Client http, std::string base_path = "")
      : HTTP(std::move(http)), BasePath(std::move(base_path)) {}

  // The HTTP client with the whole transport chain; requests go through it unchanged.
  httpx::Client HTTP;
  // Replaces the root URL and service path of every method ("http://127.0.0.1:8080/"); empty
  // keeps the method's own. As with the generated clients, upload paths are absolute: they keep
  // only the scheme and host of this base.
  std::string BasePath;
  std::string UserAgent = std::string(kDefaultUserAgent);
  // Media below ChunkSize is sent in one multipart request, larger media in chunks of
  // ChunkSize bytes through a resumable session.
  int64_t ChunkSize = kDefaultChunkSize;
  // Attempts per chunk (the first one included) when a chunk meets a transient failure
  // (a network failure, 408, 429 or 5xx), with waits of ChunkRetryDelay, doubled after each
  // attempt (at most 30 s).
  int ChunkAttempts = 4;
  ctx::Duration ChunkRetryDelay = std::chrono::seconds(1);
  Sleeper Sleep;  // null: the context's Sleep
  // The decoded answer bytes one walk of pages (a PaginationGuard's) may read in all.
  int64_t WalkAnswerBudget = kWalkAnswerBudget;
  // The room the values of one decoded answer may take (jsonx::Decoder::SetRoomLimit); an
  // answer that needs more fails with an AnswerTooLargeError.
  size_t AnswerRoomLimit = kAnswerRoomLimit;

  // The base path that method paths are resolved against.
  std::string BasePathFor(const MethodDescriptor& m) const;

  // The request a generated client would send for this call with this alt ("json", "media"):
  // URL = base path + path template expanded, query = the call's parameters with alt and
  // prettyPrint=false, headers User-Agent, the call's own and Content-Type application/json
  // with the body (encoded on one line, with a trailing line break). Fails for an unknown
  // method, a path parameter the template does not have, or a missing required one.
  errs::Result<httpx::Request> NewRequest(const Call& call, std::string_view alt = "json") const;

  // Sends the call and returns the answer when its status is 2xx (the caller reads and
  // closes the body); a non-2xx status gives the googleapi::Error of CheckResponse, a
  // transport failure is returned as the HTTP client reports it (the context's own failure
  // when the context has ended).
  errs::Result<httpx::Response> Send(const ctx::Context& c, const Call& call, std::string_view alt = "json") const;

  // Sends the call and decodes the answer: the JSON object of the answer; an empty object for
  // 204; null for a method without a response type (the body is not read). A body that is
  // not JSON fails with the JSON reader's error, an empty one with "EOF", one whose values
  // take more than AnswerRoomLimit with an AnswerTooLargeError. A relayed answer
  // (httpx::Response::AnsweredBy) that is not JSON fails naming the method and the relay:
  // "googleapi: answer of <id>: Corvane's backend answered 200 OK with a text/html body, not
  // JSON (<the reader's error>)".
  //
  // A write (a method that does not only read) whose 2xx answer cannot be read or used (an
  // empty, cut or undecodable body, or a 204 where a resource was expected) fails with an
  // AcceptedUnreadError: the server accepted it, and the change may have been applied. A
  // method whose response type declares no members (MethodDescriptor::ResponseHasNoMembers)
  // gives an empty object for a 204 or an empty body: such an answer loses nothing.
  errs::Result<jsonx::Value> Do(const ctx::Context& c, const Call& call) const;
  // Do in two steps, so that the answer's text can be looked at before it is decoded.
  // FetchText sends the call and reads the answer up to max_bytes (capped at
  // kMaxAnswerBytes): a longer one fails with a BodyTooLargeError in its chain once
  // max_bytes + 1 bytes have arrived, without reading the rest, and at once, before any of
  // it is read, when its declared length is longer. DecodeText decodes what it read as Do
  // does.
  errs::Result<AnswerText> FetchText(const ctx::Context& c, const Call& call, size_t max_bytes) const;
  errs::Result<jsonx::Value> DecodeText(const Call& call, const AnswerText& answer) const;

  // Sends the call with alt=media and copies the answer body to sink as it arrives; returns
  // the number of bytes written.
  errs::Result<int64_t> Download(const ctx::Context& c, const Call& call, iox::Writer& sink) const;

  // Uploads media with the call's body as metadata and returns the decoded answer. Below
  // ChunkSize: one multipart/related request (a JSON part, then the media part; random
  // boundary) to the method's simple upload path with uploadType=multipart. From ChunkSize
  // on: a POST of the metadata to the resumable upload path (the simple one when the method
  // has none) with uploadType=resumable and X-Upload-Content-Type/-Length, then PUTs of
  // ChunkSize bytes to the session's Location with "Content-Range: bytes a-b/total", going on
  // from the Range of each 308 answer, each chunk retried on its own (ChunkAttempts); the
  // final 2xx answer is decoded. A session on another origin than the opening POST's gets
  // its chunks as httpx::Request::CrossOrigin requests, which carry no credential of the
  // transport chain. Under --dry-run the opening POST is answered without a Location: the
  // upload then returns that answer (an empty object) and sends no chunk.
  //
  // An upload succeeds only when the server can hold exactly the media: a session that
  // answers 2xx to a chunk before the last, or a Range past the bytes sent so far, fails the
  // upload with what it answered; and when the answer names the SHA-256 of the stored bytes
  // (a Bundle, an Apk's binary, an image, an internal-sharing artifact), it must be the
  // media's: "the server stored other bytes than <Path>: SHA-256 <answered>, expected
  // <local>". The local digest is computed beside the sending, over the bytes as they are
  // read for it (hashx::SHA256Beside). A digest member that is not text (a number, an object)
  // fails the same way; an answer that names no digest (or null, or empty text) is taken as
  // it is.
  //
  // The media's file must stay as the upload found it when it started: each time the last
  // byte of the media is read for sending, its size, modification time and change time (and,
  // for a file read by its path, which file the path names) are compared with the ones of the
  // start, and a change fails the upload once it is answered: "<Path> changed while it was
  // uploaded: <how>". When only the change time moved (a change of mode, owner, extended
  // attributes or links, or of an open file's path), the media is read again once answered
  // and fails only when its bytes differ from the ones sent. A file that ends before the
  // media does fails the request carrying it with the change that cut it short.
  errs::Result<jsonx::Value> Upload(const ctx::Context& c, const Call& call, const Media& media) const;

  // Calls the method page after page: f gets each decoded page in order (its own to move
  // items out of); the next request carries the page's next token. With a guard, the pages
  // are a walk of the guard's (RunWalk): each is fetched within its budget, and the next one
  // is asked for as soon as a page's text shows its token, while f runs on the guard's
  // thread. Returns the first failure of a call, of f or of the guard.
  errs::Error Pages(const ctx::Context& c, Call call, const std::function<errs::Error(jsonx::Value&)>& f,
                    const PageOptions& options = {}) const;

 private:
  // A path parameter given empty names another resource than the one meant (".../edits//tracks"
  // is no edit's tracks): "googleapi: <method>: empty path parameter <name>", before anything
  // is sent. Only a write in a dry run passes, for it is answered locally, never sent, and its
  // preview shows what the run would have sent.
  errs::Error checkPathValues(const ctx::Context& c, const Call& call) const;
  // NewRequest with a path template of its own (an upload path) and an uploadType.
  errs::Result<httpx::Request> buildRequest(const Call& call, std::string_view alt, std::string_view path_template,
                                            std::string_view upload_type) const;
  errs::Result<httpx::Response> roundTrip(const ctx::Context& c, httpx::Request req) const;
  errs::Result<AnswerText> readAnswerText(const MethodDescriptor& m, httpx::Response& resp, size_t max_bytes) const;
  errs::Result<jsonx::Value> decodeAnswerText(const MethodDescriptor& m, const AnswerText& answer) const;
  // The JSON of a 2xx answer, before a write's failure is worded as AcceptedUnreadError.
  errs::Result<jsonx::Value> decodeJSONAnswer(const MethodDescriptor& m, const AnswerText& answer) const;
  errs::Result<jsonx::Value> decodeAnswer(const MethodDescriptor& m, httpx::Response& resp) const;
  class mediaSource;
  errs::Result<jsonx::Value> uploadMultipart(const ctx::Context& c, const Call& call, const Media& media,
                                             const mediaSource& source, int64_t length) const;
  errs::Result<jsonx::Value> uploadResumable(const ctx::Context& c, const Call& call, const Media& media,
                                             const mediaSource& source, int64_t length) const;
};

// rel resolved against base, with the part of rel after its
// first ":" kept as written ("reports:analyzeUpload") and template braces left unescaped.
std::string ResolveRelative(std::string_view base, std::string_view rel);

// Expands the URI template in u.Path with the values ({name}: every
// byte but A-Z a-z 0-9 - . _ ~ percent-encoded, so "/" becomes %2F; {+name}: reserved
// characters such as "/" and ":" kept). Sets Path to the unescaped and RawPath to the
// escaped expansion; an absent value expands to nothing; a malformed template leaves u alone.
// The values named in escaped are already escaped: they go into RawPath as they are, and
// unescaped into Path.
void Expand(urlx::URL& u, const std::map<std::string, std::string, std::less<>>& values,
            const std::set<std::string, std::less<>>& escaped = {});

// One segment of a resource name, escaped as a path segment ("/", "?", "#", "%" and
// blanks among others become escapes; letters, digits, "-", ".", "_", "~", ":" and "@" stay),
// and a segment "." or ".." with its dots escaped as well, so it cannot climb a level.
std::string EscapeSegment(std::string_view segment);

// Nothing for a 2xx answer; otherwise reads and closes the
// body and returns the googleapi::Error made from it (ErrorFromBody). A body longer than
// kMaxAnswerBytes is not read further: the error keeps the status, without the body.
errs::Error CheckResponse(httpx::Response& resp);

// The body of a successful answer for decoding, read and closed: at most max_bytes
// ("googleapi: answer of <method>: http: response body too large (over %d bytes)" beyond,
// at once, before any of it is read, when its declared length is longer).
errs::Result<std::string> ReadAnswer(httpx::Response& resp, std::string_view method_id,
                                     size_t max_bytes = kMaxAnswerBytes);

// The googleapi::Error of a non-2xx answer: the "error" object of a JSON body
// ({"error":{"code","message","errors":[{"reason","message"}],"details":[...]}}), its code
// defaulting to the status, with Body set to the raw body; a body that is not such JSON gives
// an error with only Code and Body ("googleapi: got HTTP response code 502 with body: ...").
// A credential the process has sent (redact::NoteSentCredential) that the body quotes is
// replaced by the redaction marker in all of them.
errs::Error ErrorFromBody(int status, std::string body);

}  // namespace vantor::googleapi
