#include "internal/googleapi/call.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>

#include "internal/dryrun/dry_run.h"
#include "internal/googleapi/error.h"
#include "internal/googleapi/page_guard.h"
#include "internal/httpx/curl_transport.h"
#include "internal/iox/writer.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/runctx/context.h"
#include "testsupport/fake_google.h"
#include "testsupport/http_fakes.h"
#include "testsupport/sanitized.h"
#include "testsupport/test_server.h"

namespace vantor::googleapi {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeGoogle;

jsonx::Value mustParse(std::string_view text) {
  auto v = jsonx::Parse(text);
  EXPECT_TRUE(v.ok()) << v.error().Message();
  return v.ok() ? *v : jsonx::Value();
}

class CallTest : public ::testing::Test {
 protected:
  FakeGoogle fake;
  Client api{httpx::Client(std::make_shared<httpx::CurlTransport>()), fake.BaseURL()};
  ctx::Context c;
};

TEST(CallURL, PathTemplatesBasePathsAndQuery) {
  struct Case {
    const char* name;
    std::string base;
    Call call;
    const char* want;
  };
  const Case cases[] = {
      {"{name} is one escaped segment", "",
       Call("androidpublisher.edits.tracks.get")
           .Path("packageName", "com.x")
           .Path("editId", "e 1")
           .Path("track", "a/b c"),
       "https://androidpublisher.googleapis.com/androidpublisher/v3/applications/com.x/edits/e%201/tracks/"
       "a%2Fb%20c?alt=json&prettyPrint=false"},
      {"{name} escapes every reserved character", "",
       Call("androidpublisher.edits.tracks.get")
           .Path("packageName", "p")
           .Path("editId", "a:b@c+d")
           .Path("track", "\xC3\xA9~._-"),
       "https://androidpublisher.googleapis.com/androidpublisher/v3/applications/p/edits/a%3Ab%40c%2Bd/tracks/"
       "%C3%A9~._-?alt=json&prettyPrint=false"},
      {"{+name} keeps slashes, the text after ':' stays", "",
       Call("playdeveloperreporting.vitals.crashrate.query").Path("name", "apps/com.x/crashRateMetricSet"),
       "https://playdeveloperreporting.googleapis.com/v1beta1/apps/com.x/crashRateMetricSet:query?alt=json&"
       "prettyPrint=false"},
      {"{+name} still escapes blanks", "", Call("playdeveloperreporting.vitals.crashrate.get").Path("name", "apps/a b"),
       "https://playdeveloperreporting.googleapis.com/v1beta1/apps/a%20b?alt=json&prettyPrint=false"},
      {"segments of a {+name} are escaped one by one", "",
       Call("androidpublisher.applications.tracks.releases.list")
           .PathSegments("parent", {"applications", "p", "tracks", "a/../b?x#y%z"}),
       "https://androidpublisher.googleapis.com/androidpublisher/v3/applications/p/tracks/a%2F..%2Fb%3Fx%23y%25z/"
       "releases?alt=json&prettyPrint=false"},
      {"a dot segment cannot climb, valid names stay as they are", "",
       Call("androidpublisher.applications.tracks.releases.list")
           .PathSegments("parent", {"applications", "com.x_1", "tracks", ".."}),
       "https://androidpublisher.googleapis.com/androidpublisher/v3/applications/com.x_1/tracks/%2E%2E/"
       "releases?alt=json&prettyPrint=false"},
      {"a {name} that is a dot segment is escaped too", "",
       Call("androidpublisher.edits.tracks.get").Path("packageName", "p").Path("editId", "..").Path("track", "."),
       "https://androidpublisher.googleapis.com/androidpublisher/v3/applications/p/edits/%2E%2E/tracks/%2E"
       "?alt=json&prettyPrint=false"},
      {"form-factor tracks keep their colon", "",
       Call("androidpublisher.applications.tracks.releases.list")
           .PathSegments("parent", {"applications", "p", "tracks", "wear:beta"}),
       "https://androidpublisher.googleapis.com/androidpublisher/v3/applications/p/tracks/wear:beta/"
       "releases?alt=json&prettyPrint=false"},
      {"Path after PathSegments is escaped as usual", "",
       Call("playdeveloperreporting.vitals.crashrate.get").PathSegments("name", {"a/b"}).Path("name", "apps/a%2Fb"),
       "https://playdeveloperreporting.googleapis.com/v1beta1/apps/a%252Fb?alt=json&prettyPrint=false"},
      {"service path", "", Call("storage.objects.list").Path("bucket", "bkt").Query("prefix", "reports/"),
       "https://storage.googleapis.com/storage/v1/b/bkt/o?alt=json&prefix=reports%2F&prettyPrint=false"},
      {"base override keeps its path prefix", "http://127.0.0.1:9/api/",
       Call("androidpublisher.edits.delete").Path("packageName", "com.x").Path("editId", "1"),
       "http://127.0.0.1:9/api/androidpublisher/v3/applications/com.x/edits/1?alt=json&prettyPrint=false"},
      {"repeated and dotted query names, sorted", "",
       Call("androidpublisher.reviews.list")
           .Path("packageName", "p")
           .AddQuery("ids", "b")
           .AddQuery("ids", "a")
           .Query("paging.pageToken", "t/1")
           .Query("alt", "ignored"),
       "https://androidpublisher.googleapis.com/androidpublisher/v3/applications/p/reviews?alt=json&ids=b&ids=a&"
       "paging.pageToken=t%2F1&prettyPrint=false"},
  };
  for (const auto& tc : cases) {
    Client api;
    api.BasePath = tc.base;
    auto req = api.NewRequest(tc.call);
    ASSERT_TRUE(req.ok()) << tc.name << ": " << req.error().Message();
    EXPECT_EQ(req->URL.String(), tc.want) << tc.name;
    EXPECT_EQ(req->Header.Get("User-Agent"), "vantor") << tc.name;
  }
}

TEST(CallURL, RefusesBadCalls) {
  Client api;
  struct Case {
    Call call;
    const char* want;
  };
  const Case cases[] = {
      {Call("androidpublisher.nope"), "googleapi: unknown method \"androidpublisher.nope\""},
      {Call("androidpublisher.edits.delete").Path("packageName", "p"),
       "googleapi: androidpublisher.edits.delete: missing path parameter \"editId\""},
      {Call("androidpublisher.edits.delete").Path("packageName", "p").Path("editId", "1").Path("track", "x"),
       "googleapi: androidpublisher.edits.delete has no path parameter \"track\""},
  };
  for (const auto& tc : cases) {
    auto req = api.NewRequest(tc.call);
    ASSERT_FALSE(req.ok()) << tc.want;
    EXPECT_EQ(req.error().Message(), tc.want);
  }
}

TEST(CallURL, ExpandLeavesMalformedTemplatesAlone) {
  for (const char* path : {"/a/{b", "/a/}b", "/a/{b c}", "/a/{}"}) {
    urlx::URL u;
    u.Path = path;
    Expand(u, {{"b", "x"}});
    EXPECT_EQ(u.Path, path);
    EXPECT_EQ(u.RawPath, "");
  }
  urlx::URL u;
  u.Path = "/v1/{+parent}/x/{id}/{absent}";
  Expand(u, {{"parent", "p/q r"}, {"id", "1/2"}});
  EXPECT_EQ(u.Path, "/v1/p/q r/x/1/2/");
  EXPECT_EQ(u.RawPath, "/v1/p/q%20r/x/1%2F2/");
  EXPECT_EQ(ResolveRelative("https://h/base/", "v1/{+name}:query"), "https://h/base/v1/{+name}:query");
  EXPECT_EQ(ResolveRelative("http://127.0.0.1:1/api/", "/upload/x/{a}"), "http://127.0.0.1:1/upload/x/{a}");
}

TEST_F(CallTest, SendsWhatTheGoClientSends) {
  fake.On("GET", "/androidpublisher/v3/applications/com.x/edits/e1/tracks/a%2Fb%20c")
      .Reply(FakeGoogle::JSON(R"({"track":"a/b c","releases":[{"status":"draft"}]} trailing)"));
  fake.On("PUT", "/androidpublisher/v3/applications/com.x/edits/e1/tracks/beta")
      .Reply(FakeGoogle::JSON(R"({"track":"beta"})"));

  auto got = api.Do(c, Call("androidpublisher.edits.tracks.get")
                           .Path("packageName", "com.x")
                           .Path("editId", "e1")
                           .Path("track", "a/b c"));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(jsonx::Marshal(*got), R"({"track":"a/b c","releases":[{"status":"draft"}]})");

  auto put = api.Do(c, Call("androidpublisher.edits.tracks.update")
                           .Path("packageName", "com.x")
                           .Path("editId", "e1")
                           .Path("track", "beta")
                           .Body(mustParse(R"({"track":"beta","note":"<b>"})"))
                           .Header("X-Extra", "1"));
  ASSERT_TRUE(put.ok()) << put.error().Message();

  auto log = fake.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].RawQuery, "alt=json&prettyPrint=false");
  EXPECT_EQ(log[0].Header.Get("User-Agent"), "vantor");
  EXPECT_FALSE(log[0].Header.Has("Content-Type"));
  EXPECT_EQ(log[0].BodySize, 0u);
  EXPECT_EQ(log[1].Method, "PUT");
  EXPECT_EQ(log[1].Header.Get("Content-Type"), "application/json");
  EXPECT_EQ(log[1].Header.Get("X-Extra"), "1");
  EXPECT_EQ(log[1].Body, "{\"track\":\"beta\",\"note\":\"\\u003cb\\u003e\"}\n");
}

TEST_F(CallTest, DecodesAnswersAsTheGoClientDoes) {
  fake.On("DELETE", "/androidpublisher/v3/applications/p/edits/1").Reply(FakeGoogle::Text(200, "not read"));
  fake.On("GET", "/androidpublisher/v3/applications/p/edits/1").Reply(FakeGoogle::Empty(204));
  fake.On("GET", "/androidpublisher/v3/applications/p/edits/2").Reply(FakeGoogle::JSON("[1]"));
  fake.On("GET", "/androidpublisher/v3/applications/p/edits/3").Reply(FakeGoogle::Text(200, "<html>"));
  fake.On("GET", "/androidpublisher/v3/applications/p/edits/4").Reply(FakeGoogle::JSON(""));

  auto del = api.Do(c, Call("androidpublisher.edits.delete").Path("packageName", "p").Path("editId", "1"));
  ASSERT_TRUE(del.ok()) << del.error().Message();
  EXPECT_TRUE(del->is_null());

  auto get = [&](const char* id) {
    return api.Do(c, Call("androidpublisher.edits.get").Path("packageName", "p").Path("editId", id));
  };
  auto empty = get("1");
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_EQ(jsonx::Marshal(*empty), "{}");
  EXPECT_EQ(get("2").error().Message(), "json: cannot unmarshal array into AppEdit (want object)");
  EXPECT_EQ(get("3").error().Message(), "invalid character '<' looking for beginning of value");
  EXPECT_EQ(get("4").error().Message(), "EOF");
}

// A body whose reading fails after some bytes: a connection cut in the middle of the answer.
class cutBody : public httpx::Body {
 public:
  explicit cutBody(std::string head) : head_(std::move(head)) {}
  errs::Result<size_t> Read(char* p, size_t n) override {
    if (head_.empty()) return httpx::ErrUnexpectedEOF();
    const size_t k = std::min(n, head_.size());
    std::memcpy(p, head_.data(), k);
    head_.erase(0, k);
    return k;
  }
  errs::Error Close() override { return {}; }

 private:
  std::string head_;
};

// A write that the server accepted (2xx) but whose answer cannot be read or used says so, and
// that the change may have been applied; a read keeps the reader's failure, except that an
// answer a relay sent (AnsweredBy) names the method, the relay and that it was not JSON.
TEST(CallAnswers, AcceptedWritesWithoutAReadableAnswerSaySoAndRelayedReadsNameTheRelay) {
  struct Case {
    const char* name;
    const char* method_id;
    int status;
    std::string body;
    bool cut;
    std::string answered_by;
    std::string want;
  };
  const std::string commit = "googleapi: answer of androidpublisher.edits.commit: ";
  const std::string applied = "; the change may have been applied";
  const Case cases[] = {
      {"empty", "androidpublisher.edits.commit", 200, "", false, "",
       commit +
           "the server accepted the request (200 OK), but its answer could not be read (an empty body, not JSON: "
           "EOF)" +
           applied},
      {"cut JSON", "androidpublisher.edits.commit", 200, R"({"id":"e)", false, "",
       commit +
           "the server accepted the request (200 OK), but its answer could not be read (a text/html body, not "
           "JSON: unexpected EOF)" +
           applied},
      {"cut connection", "androidpublisher.edits.commit", 200, R"({"id":)", true, "",
       commit + "the server accepted the request (200 OK), but its answer could not be read (unexpected EOF)" +
           applied},
      {"no content", "androidpublisher.edits.commit", 204, "", false, "",
       commit +
           "the server accepted the request (204 No Content), but its answer could not be read (no AppEdit came "
           "with it)" +
           applied},
      {"relayed HTML", "androidpublisher.edits.commit", 201, "<html>ok</html>", false, "Corvane's backend",
       commit +
           "Corvane's backend accepted the request (201 Created), but its answer could not be read (a text/html "
           "body, not JSON: invalid character '<' looking for beginning of value)" +
           applied},
      {"relayed read", "androidpublisher.edits.get", 200, "<html>ok</html>", false, "Corvane's backend",
       "googleapi: answer of androidpublisher.edits.get: Corvane's backend answered 200 OK with a text/html body, not "
       "JSON (invalid character '<' looking for beginning of value)"},
      {"relayed empty read", "androidpublisher.edits.get", 200, " ", false, "Corvane's backend",
       "googleapi: answer of androidpublisher.edits.get: Corvane's backend answered 200 OK with an empty body, not "
       "JSON (EOF)"},
      {"read", "androidpublisher.edits.get", 200, "<html>ok</html>", false, "",
       "invalid character '<' looking for beginning of value"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto transport = std::make_shared<testsupport::RecordingTransport>([&](const httpx::Request&) {
      httpx::Response resp;
      resp.StatusCode = tc.status;
      resp.Header.Set("Content-Type", "text/html; charset=utf-8");
      resp.Body = tc.cut ? httpx::BodyPtr(std::make_shared<cutBody>(tc.body)) : httpx::StringBody(tc.body);
      resp.AnsweredBy = tc.answered_by;
      return resp;
    });
    Client api(httpx::Client(transport), "https://androidpublisher.googleapis.com/");
    auto got = api.Do(ctx::Context::Background(), Call(tc.method_id).Path("packageName", "p").Path("editId", "e1"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), tc.want);
    EXPECT_EQ(errs::As<AcceptedUnreadError>(got.error()) != nullptr, tc.want.find(applied) != std::string::npos);
  }
}

// Every method whose answer type has no members succeeds on a 204 or an empty 200: nothing
// of the answer is lost. Writes that answer a resource keep failing (the test above).
TEST(CallAnswers, AnswersWithoutMembersMayBeEmpty) {
  for (const MethodDescriptor& m : AllMethods()) {
    if (!m.ResponseHasNoMembers) continue;
    SCOPED_TRACE(std::string(m.ID));
    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{{204, ""}, {200, ""}, {200, "\r\n"}}) {
      auto transport = std::make_shared<testsupport::RecordingTransport>([&, &status = status, &body = body](const httpx::Request&) {
        httpx::Response resp;
        resp.StatusCode = status;
        resp.Body = httpx::StringBody(body);
        return resp;
      });
      Client api(httpx::Client(transport), "https://example.googleapis.com/");
      Call call(m);
      for (const ParamDescriptor& p : m.Parameters) {
        if (p.Location == ParamLocation::kPath) call.Path(std::string(p.Name), "x");
      }
      auto got = api.Do(ctx::Context::Background(), call);
      ASSERT_TRUE(got.ok()) << status << ": " << got.error().Message();
      EXPECT_EQ(jsonx::Marshal(*got), "{}");
    }
  }
}

TEST_F(CallTest, NonSuccessAnswersBecomeGoogleAPIErrors) {
  fake.On("GET", "/androidpublisher/v3/applications/com.missing/edits/1")
      .Reply(FakeGoogle::GoogleError(404, "Package not found: com.missing.", "notFound"));
  fake.On("GET", "/androidpublisher/v3/applications/com.gw/edits/1")
      .Reply(FakeGoogle::Text(502, "<html>bad gateway</html>"));

  auto missing = api.Do(c, Call("androidpublisher.edits.get").Path("packageName", "com.missing").Path("editId", "1"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "googleapi: Error 404: Package not found: com.missing., notFound");
  const Error* e = AsError(missing.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, 404);
  ASSERT_EQ(e->Errors.size(), 1u);
  EXPECT_EQ(e->Errors[0].Reason, "notFound");
  EXPECT_NE(e->Body.find("\"NOT_FOUND\""), std::string::npos);

  auto gateway = api.Do(c, Call("androidpublisher.edits.get").Path("packageName", "com.gw").Path("editId", "1"));
  ASSERT_FALSE(gateway.ok());
  EXPECT_EQ(gateway.error().Message(), "googleapi: got HTTP response code 502 with body: <html>bad gateway</html>");
  ASSERT_NE(AsError(gateway.error()), nullptr);
  EXPECT_EQ(AsError(gateway.error())->Code, 502);
}

TEST(CallLimits, AnswersAreReadUpTo64MiB) {
  // Answers far beyond the limit, produced as they are sent: a 3 GiB JSON answer, 4 GiB of
  // zeros compressed into 4 MB, and a 3 GiB error answer.
  constexpr size_t kHuge = size_t{3} << 30;
  auto spaces = [](int status, size_t total) {
    return [status, total](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content_provider(total, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
        static const std::string chunk(1 << 16, ' ');
        if (offset == 0) return sink.write("{\"apps\":[", 9);
        return sink.write(chunk.data(), chunk.size());
      });
    };
  };
  const testsupport::GzipZeros bomb(4096);
  testsupport::TestServer srv;
  srv.server.Get("/androidpublisher/v3/applications/huge/edits/1", spaces(200, kHuge));
  srv.server.Get("/androidpublisher/v3/applications/bomb/edits/1",
                 [&](const httplib::Request&, httplib::Response& res) { bomb.Serve(res); });
  srv.server.Get("/androidpublisher/v3/applications/fail/edits/1", spaces(503, kHuge));
  Client api{httpx::Client(std::make_shared<httpx::CurlTransport>()), srv.URL("/")};
  auto get = [&](const char* pkg) {
    return api.Do(ctx::Context(), Call("androidpublisher.edits.get").Path("packageName", pkg).Path("editId", "1"));
  };

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  for (const char* pkg : {"huge", "bomb"}) {
    auto r = get(pkg);
    ASSERT_FALSE(r.ok()) << pkg;
    EXPECT_EQ(r.error().Message(),
              "googleapi: answer of androidpublisher.edits.get: http: response body too large (over 67108864 bytes)")
        << pkg;
  }
  auto failed = get("fail");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(),
            "googleapi: got HTTP response code 503 with a body over 67108864 bytes (not read)");
  ASSERT_NE(AsError(failed.error()), nullptr);
  EXPECT_EQ(AsError(failed.error())->Code, 503);
  getrusage(RUSAGE_SELF, &after);
  if (testsupport::kSanitized) {
    GTEST_SKIP() << "time and peak memory not bounded: the address sanitizer's allocator keeps freed memory "
                    "in quarantine and checks every access";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_LT((after.ru_maxrss - before.ru_maxrss) / 1024, 100) << "MiB of peak memory added";
}

// An answer of many small values is refused before it is built (48 MB of zeros would take
// about 1 GB decoded), by Do and by a walk alike; an answer within the room decodes as it
// would without a limit.
TEST_F(CallTest, DenseAnswersAreRefusedBeforeTheyAreBuilt) {
  std::string dense = R"({"reviews":[0)";
  dense.reserve(48'000'000);
  while (dense.size() < 48'000'000 - 2) dense += ",0";
  dense += "]}";
  fake.On("GET", "/androidpublisher/v3/applications/p/reviews").Reply(FakeGoogle::JSON(dense));
  const Call list = Call("androidpublisher.reviews.list").Path("packageName", "p");
  auto once = api.Do(c, list);
  ASSERT_FALSE(once.ok());
  EXPECT_TRUE(errs::As<AnswerTooLargeError>(once.error())) << once.error().Message();
  EXPECT_EQ(once.error().Message(), "list answer too large to decode; narrow the query");
  auto walked = AllPageItems(c, api, list, "reviews");
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error().Message(), "list answer too large to decode; narrow the query");

  const std::string small = R"({"reviews":[1,2,{"a":"b"}],"nextPageToken":""})";
  fake.On("GET", "/androidpublisher/v3/applications/p/reviews").Reply(FakeGoogle::JSON(small));
  api.AnswerRoomLimit = 4 * sizeof(jsonx::Value) + 3 * sizeof(jsonx::Member);
  auto fits = api.Do(c, list);
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  EXPECT_EQ(*fits, mustParse(small));
  --api.AnswerRoomLimit;
  EXPECT_TRUE(errs::As<AnswerTooLargeError>(api.Do(c, list).error()));
}

TEST(ErrorFromBody, ReadsTheErrorObjectLikeGo) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {"code defaults to the status, keys matched without case", 409, R"({"ERROR":{"Message":"Conflict"}})",
       "googleapi: Error 409: Conflict"},
      {"details indented, keys sorted, numbers as float64", 400,
       R"({"error":{"code":400,"message":"Bad","details":[{"z":1.50,"a":"<x>","n":1e2}]}})",
       "googleapi: Error 400: Bad\nDetails:\n[\n  {\n    \"a\": \"\\u003cx\\u003e\",\n    \"n\": 100,\n    \"z\": 1.5\n"
       "  }\n]"},
      {"several items", 400, R"({"error":{"message":"Invalid","errors":[{"reason":"a","message":"x"},null]}})",
       "googleapi: Error 400: Invalid\nMore details:\nReason: a, Message: x\nReason: , Message: \n"},
      {"error is null", 500, R"({"error":null})", "googleapi: got HTTP response code 500 with body: {\"error\":null}"},
      {"a field of the wrong type", 400, R"({"error":{"code":"400","message":"m"}})",
       "googleapi: got HTTP response code 400 with body: {\"error\":{\"code\":\"400\",\"message\":\"m\"}}"},
      {"details not a list", 400, R"({"error":{"message":"m","details":{}}})",
       "googleapi: got HTTP response code 400 with body: {\"error\":{\"message\":\"m\",\"details\":{}}}"},
      {"not an object", 503, "[]", "googleapi: got HTTP response code 503 with body: []"},
      {"empty", 401, "", "googleapi: got HTTP response code 401 with body: "},
  };
  for (const auto& tc : cases) {
    errs::Error err = ErrorFromBody(tc.status, tc.body);
    EXPECT_EQ(err.Message(), tc.want) << tc.name;
    ASSERT_NE(AsError(err), nullptr) << tc.name;
    EXPECT_EQ(AsError(err)->Body, tc.body) << tc.name;
  }
}

TEST_F(CallTest, PagesFollowTokensUnderTheGuard) {
  fake.On("GET", "/androidpublisher/v3/applications/p/reviews").Handle([](const FakeGoogle::Request& r) {
    std::string token = r.Query.Get("token");
    if (token.empty()) return FakeGoogle::JSON(R"({"reviews":[1,2],"tokenPagination":{"nextPageToken":"t2"}})");
    if (token == "t2") return FakeGoogle::JSON(R"({"reviews":[3],"tokenPagination":{"nextPageToken":"t 3"}})");
    return FakeGoogle::JSON(R"({"reviews":[4]})");
  });
  PageOptions opts;
  opts.TokenParam = "token";
  opts.NextTokenField = "tokenPagination.nextPageToken";
  std::string items;
  PaginationGuard guard;
  opts.Guard = &guard;
  Call list = Call("androidpublisher.reviews.list").Path("packageName", "p").Query("maxResults", "2");
  auto err = api.Pages(
      c, list,
      [&](const jsonx::Value& page) {
        for (const auto& item : page.Get("reviews").items()) items += item.number_text();
        return errs::Error();
      },
      opts);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(items, "1234");
  auto log = fake.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].RawQuery, "alt=json&maxResults=2&prettyPrint=false");
  EXPECT_EQ(log[2].RawQuery, "alt=json&maxResults=2&prettyPrint=false&token=t+3");

  // A guard failure ends the walk with that failure; so does one of the page function.
  fake.On("GET", "/androidpublisher/v3/applications/p/reviews").Handle([](const FakeGoogle::Request&) {
    return FakeGoogle::JSON(R"({"reviews":[1],"tokenPagination":{"nextPageToken":"same"}})");
  });
  fake.ClearRequests();
  PaginationGuard repeated;
  opts.Guard = &repeated;
  err = api.Pages(
      c, list, [](const jsonx::Value&) { return errs::Error(); }, opts);
  EXPECT_EQ(err.Message(), "pagination stopped: repeated page token after 2 pages");
  EXPECT_EQ(fake.Requests().size(), 2u);
  PaginationGuard fresh;
  opts.Guard = &fresh;
  err = api.Pages(
      c, list, [](const jsonx::Value&) { return errs::New("stop"); }, opts);
  EXPECT_EQ(err.Message(), "stop");
}

TEST_F(CallTest, DownloadStreamsTheMediaToTheSink) {
  std::string media(3 << 20, '\0');
  for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<char>(i * 7 % 251);
  fake.On("GET", "/b/reports/o/stats%2Finstalls.csv").Reply(FakeGoogle::Bytes(media, "text/csv"));
  fake.On("GET", "/b/reports/o/gone.csv").Reply(FakeGoogle::GoogleError(404, "No such object: reports/gone.csv"));

  iox::StringWriter sink;
  auto n =
      api.Download(c, Call("storage.objects.get").Path("bucket", "reports").Path("object", "stats/installs.csv"), sink);
  ASSERT_TRUE(n.ok()) << n.error().Message();
  EXPECT_EQ(*n, static_cast<int64_t>(media.size()));
  EXPECT_TRUE(sink.str() == media);
  EXPECT_EQ(fake.Requests()[0].RawQuery, "alt=media&prettyPrint=false");

  auto gone = api.Download(c, Call("storage.objects.get").Path("bucket", "reports").Path("object", "gone.csv"), sink);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Message(), "googleapi: Error 404: No such object: reports/gone.csv");
  EXPECT_EQ(api.Download(c, Call("storage.objects.list").Path("bucket", "b"), sink).error().Message(),
            "googleapi: storage.objects.list does not support media download");
}

TEST_F(CallTest, AnEndedContextReportsItself) {
  fake.OnPrefix("GET", "/androidpublisher/").Reply(FakeGoogle::JSON("{}")).Delay(400ms);
  auto [timed, cancel] = ctx::WithTimeout(c, 50ms);
  auto start = std::chrono::steady_clock::now();
  auto got = api.Do(timed, Call("androidpublisher.edits.get").Path("packageName", "p").Path("editId", "1"));
  cancel();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), ctx::DeadlineExceeded());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 350ms);
}

// A path parameter given empty names another resource (".../edits//tracks"): nothing is sent.
// Only a write of a dry run passes, on to the dry-run layer, which answers it unsent.
TEST_F(CallTest, AnEmptyPathParameterIsRefusedBeforeAnythingIsSent) {
  fake.OnPrefix("", "/androidpublisher/").Reply(FakeGoogle::JSON("{}"));
  auto edit = [](const char* method) { return Call(method).Path("packageName", "p").Path("editId", ""); };
  const ctx::Context dry = runctx::ContextWithDryRun(c);
  for (const ctx::Context& cx : {c, dry}) {
    auto read = api.Do(cx, edit("androidpublisher.edits.tracks.list"));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().Message(),
              "googleapi: androidpublisher.edits.tracks.list: empty path parameter \"editId\"");
  }
  auto write = api.Do(c, edit("androidpublisher.edits.commit"));
  ASSERT_FALSE(write.ok());
  EXPECT_EQ(write.error().Message(), "googleapi: androidpublisher.edits.commit: empty path parameter \"editId\"");
  auto upload = api.Upload(c, edit("androidpublisher.edits.bundles.upload"), Media{.Path = "/no/such/app.aab"});
  ASSERT_FALSE(upload.ok());
  EXPECT_EQ(upload.error().Message(),
            "googleapi: androidpublisher.edits.bundles.upload: empty path parameter \"editId\"");
  EXPECT_TRUE(fake.Requests().empty());

  Client dry_api{httpx::Client(std::make_shared<dryrun::DryRunTransport>(std::make_shared<httpx::CurlTransport>(),
                                                                          nullptr)),
                 fake.BaseURL()};
  EXPECT_TRUE(dry_api.Do(dry, edit("androidpublisher.edits.commit")).ok());
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(CallTest, FakeRoutesSequencesAndTokenEndpoint) {
  fake.OnRegex("GET", "/androidpublisher/v3/applications/[^/]+/edits/[0-9]+")
      .Reply(FakeGoogle::JSON(R"({"id":"first"})"))
      .Then(FakeGoogle::JSON(R"({"id":"then"})"));
  fake.On("GET", "/androidpublisher/v3/applications/p/edits/9").Reply(FakeGoogle::JSON(R"({"id":"newest"})"));
  auto get = [&](const char* id) -> std::string {
    auto v = api.Do(c, Call("androidpublisher.edits.get").Path("packageName", "p").Path("editId", id));
    return v.ok() ? v->Get("id").string_value() : v.error().Message();
  };
  EXPECT_EQ(get("1"), "first");
  EXPECT_EQ(get("2"), "then");
  EXPECT_EQ(get("3"), "then");
  EXPECT_EQ(get("9"), "newest");
  EXPECT_EQ(
      get("x"),
      "googleapi: Error 404: fake google: no route for GET /androidpublisher/v3/applications/p/edits/x, notFound");

  httpx::Client http(std::make_shared<httpx::CurlTransport>());
  auto req = httpx::NewRequest("POST", fake.TokenURL());
  ASSERT_TRUE(req.ok());
  httpx::SetBodyBytes(*req, "grant_type=refresh_token");
  auto resp = http.Do(c, std::move(*req));
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(*resp->ReadBody(1 << 10),
            R"({"access_token":"fake-access-token","token_type":"Bearer","expires_in":3600})");
  EXPECT_EQ(fake.OnToken().Hits(), 1);
  EXPECT_EQ(fake.RequestsTo("POST", "/token")[0].Body, "grant_type=refresh_token");
}

}  // namespace
}  // namespace vantor::googleapi
