#include "internal/dryrun/dry_run.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "testsupport/test_server.h"

namespace vantor::dryrun {
namespace {

// A base transport that records what reaches it.
class recordingTransport : public httpx::Transport {
 public:
  errs::Result<httpx::Response> RoundTrip(const ctx::Context&, httpx::Request& req) override {
    methods.push_back(req.Method);
    httpx::Response resp;
    resp.StatusCode = 204;
    resp.Status = "204 No Content";
    resp.Body = httpx::NoBody();
    return resp;
  }
  std::vector<std::string> methods;
};

class failingBody : public httpx::Body {
 public:
  errs::Result<size_t> Read(char*, size_t) override { return errs::New("disk on fire"); }
};

class DryRunTest : public ::testing::Test {
 protected:
  // The preview printed for a POST with this body.
  std::string previewOf(httpx::BodyPtr body) {
    out->clear();
    httpx::Request req = *httpx::NewRequest("POST", "https://example.com/v1/items");
    req.Body = std::move(body);
    auto resp = dry.RoundTrip(ctx::Context::Background(), req);
    EXPECT_TRUE(resp.ok());
    return out->str();
  }
  std::string previewOf(std::string body) { return previewOf(httpx::StringBody(std::move(body))); }
  // The body line alone, without its prefix and line break.
  std::string bodyLine(std::string body) {
    std::string text = previewOf(std::move(body));
    size_t start = text.find("[DRY RUN] Body: ");
    if (start == std::string::npos) return "<none>";
    start += 16;
    return text.substr(start, text.find('\n', start) - start);
  }

  std::shared_ptr<recordingTransport> base = std::make_shared<recordingTransport>();
  std::shared_ptr<iox::StringWriter> out = std::make_shared<iox::StringWriter>();
  DryRunTransport dry{base, out};
};

TEST_F(DryRunTest, WritesAreAnsweredLocallyReadsPassThrough) {
  for (const char* method : {"GET", "HEAD", "OPTIONS", "post", "Delete"}) {
    httpx::Request req = *httpx::NewRequest(method, "https://example.com/x");
    auto resp = dry.RoundTrip(ctx::Context::Background(), req);
    ASSERT_TRUE(resp.ok());
    EXPECT_EQ(resp->StatusCode, 204) << method;
  }
  EXPECT_EQ(base->methods, (std::vector<std::string>{"GET", "HEAD", "OPTIONS", "post", "Delete"}));
  EXPECT_EQ(out->str(), "");

  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    out->clear();
    httpx::Request req = *httpx::NewRequest(method, "https://example.com/v1/edits/1");
    auto resp = dry.RoundTrip(ctx::Context::Background(), req);
    ASSERT_TRUE(resp.ok());
    EXPECT_EQ(resp->StatusCode, 200);
    EXPECT_EQ(resp->Status, "200 OK");
    EXPECT_EQ(resp->Proto, "HTTP/1.1");
    EXPECT_EQ(resp->Header.Get("Content-Type"), "application/json");
    EXPECT_EQ(*resp->ReadBody(100), "{}");
    ASSERT_NE(resp->Request, nullptr);
    EXPECT_EQ(resp->Request->Method, method);
    EXPECT_EQ(out->str(), std::string("[DRY RUN] ") + method +
                              " https://example.com/v1/edits/1\n[DRY RUN] No changes were made.\n");
  }
  EXPECT_EQ(base->methods.size(), 5u);
}

TEST_F(DryRunTest, URLIsRedacted) {
  httpx::Request req = *httpx::NewRequest(
      "POST",
      "https://user:pw@androidpublisher.googleapis.com/androidpublisher/v3/applications/com.example/purchases/"
      "products/gold/tokens/abc.def-1:acknowledge?token=t0k&alt=json#frag");
  ASSERT_TRUE(dry.RoundTrip(ctx::Context::Background(), req).ok());
  EXPECT_EQ(out->str(),
            "[DRY RUN] POST https://androidpublisher.googleapis.com/androidpublisher/v3/applications/com.example/"
            "purchases/products/gold/tokens/%3Credacted%3E?alt=json&token=%3Credacted%3E\n"
            "[DRY RUN] No changes were made.\n");
}

TEST_F(DryRunTest, JSONBodiesAreRedactedSortedAndReencoded) {
  const std::string body = R"({
    "packageName": "com.example", "keystore": "k.jks", "metadata": {"a": 1},
    "accessToken": "t", "clientSecret": "s", "keyPath": "/k.json", "apiKey": "A",
    "passphrase": "p", "purchaseToken": "pt", "signedData": "d", "webhookUrl": "https://h",
    "payload": {"nested": true}, "monkey": "banana",
    "credentials": {"client_email": "x@y"},
    "items": [{"tokens": ["a", "b"], "name": "n"}, 3],
    "numbers": [1.0, 1e2, 12345678901234567890, -0, 0.000001, 1e-7, 2.50],
    "html": "<a&b>", "dup": 1, "dup": 2
  })";
  EXPECT_EQ(bodyLine(body), R"({"accessToken":"\u003credacted\u003e","apiKey":"\u003credacted\u003e",)"
                            R"("clientSecret":"\u003credacted\u003e","credentials":"\u003credacted\u003e","dup":2,)"
                            R"("html":"\u003ca\u0026b\u003e","items":[{"name":"n","tokens":"\u003credacted\u003e"},3],)"
                            R"("keyPath":"\u003credacted\u003e","keystore":"k.jks","metadata":{"a":1},)"
                            R"("monkey":"\u003credacted\u003e",)"
                            R"("numbers":[1,100,12345678901234567000,-0,0.000001,1e-7,2.5],)"
                            R"("packageName":"com.example","passphrase":"\u003credacted\u003e",)"
                            R"("payload":"\u003credacted\u003e","purchaseToken":"\u003credacted\u003e",)"
                            R"("signedData":"\u003credacted\u003e","webhookUrl":"\u003credacted\u003e"})");

  jsonx::Value v = *jsonx::Parse(R"([{"a":{"refresh_token":1,"deep":[{"secretKey":{}}]}}])");
  redactDryRunJSON(v);
  EXPECT_EQ(jsonx::Marshal(v, false), R"([{"a":{"refresh_token":"<redacted>","deep":[{"secretKey":"<redacted>"}]}}])");
}

TEST_F(DryRunTest, PreviewLimits) {
  // Exactly 1 MiB is still decoded (and then cut); one byte more is not even decoded.
  std::string mib = "\"" + std::string((1 << 20) - 2, 'a') + "\"";
  ASSERT_EQ(mib.size(), 1u << 20);
  EXPECT_EQ(bodyLine(mib), "\"" + std::string(2047, 'a') + " ... (truncated, 1048576 bytes)");
  EXPECT_EQ(bodyLine(mib + " "), "[omitted: large body] ... (truncated)");
  EXPECT_EQ(bodyLine(std::string((1 << 20) + 100, 'x')), "[omitted: large body] ... (truncated)");

  // A compact form of 5000 bytes shows its first 2048.
  std::string five_k = R"({"a":")" + std::string(4992, 'x') + R"("})";
  ASSERT_EQ(five_k.size(), 5000u);
  EXPECT_EQ(bodyLine(five_k), five_k.substr(0, 2048) + " ... (truncated, 5000 bytes)");
  // Re-encoding counts: spaces go, escapes grow.
  std::string spaced = R"({ "a" : ")" + std::string(2040, 'x') + R"(" })";
  EXPECT_EQ(bodyLine(spaced), R"({"a":")" + std::string(2040, 'x') + R"("})");
  EXPECT_EQ(bodyLine(R"({"a":")" + std::string(2040, '<') + R"("})").size(),
            2048 + std::string(" ... (truncated, 12248 bytes)").size());

  // A character cut in two at byte 2048 is dropped whole.
  std::string euros;
  for (int i = 0; i < 1000; ++i) euros += "\xE2\x82\xAC";
  std::string line = bodyLine(R"({"ab":")" + euros + R"("})");
  EXPECT_EQ(line, R"({"ab":")" + euros.substr(0, 2040) + " ... (truncated, 3009 bytes)");
}

TEST_F(DryRunTest, BodiesThatAreNotPreviewed) {
  EXPECT_EQ(bodyLine("--boundary\r\nContent-Type: application/json\r\n\r\n{}\r\n--boundary--"),
            "[omitted: non-JSON body]");
  EXPECT_EQ(bodyLine(R"({"a":1} {"b":2})"), "[omitted: non-JSON body]");
  EXPECT_EQ(bodyLine(R"({"big":1e400})"), "[omitted: non-JSON body]");
  EXPECT_EQ(bodyLine("null"), "null");
  // No body line at all: no body, the empty-body marker, an empty body, a failing body.
  const std::string without = "[DRY RUN] POST https://example.com/v1/items\n[DRY RUN] No changes were made.\n";
  EXPECT_EQ(previewOf(httpx::BodyPtr()), without);
  EXPECT_EQ(previewOf(httpx::NoBody()), without);
  EXPECT_EQ(previewOf(std::string()), without);
  EXPECT_EQ(previewOf(std::make_shared<failingBody>()), without);
}

TEST(DryRunTransportDefaults, ReadsReachTheServerWritesDoNot) {
  testsupport::TestServer srv;
  std::atomic<int> hits{0};
  srv.server.Get("/r", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("read", "text/plain");
  });
  srv.server.Delete("/r", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  DryRunTransport dry;  // default transport below, output discarded
  httpx::Request get = *httpx::NewRequest("GET", srv.URL("/r"));
  auto read = dry.RoundTrip(ctx::Context::Background(), get);
  ASSERT_TRUE(read.ok()) << read.error().Message();
  EXPECT_EQ(*read->ReadBody(100), "read");
  httpx::Request del = *httpx::NewRequest("DELETE", srv.URL("/r"));
  auto write = dry.RoundTrip(ctx::Context::Background(), del);
  ASSERT_TRUE(write.ok());
  EXPECT_EQ(*write->ReadBody(100), "{}");
  EXPECT_EQ(hits.load(), 1);
}

}  // namespace
}  // namespace vantor::dryrun
