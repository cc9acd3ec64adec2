#include "internal/httpx/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "internal/httpx/curl_transport.h"
#include "testsupport/dropping_proxy.h"
#include "testsupport/http_fakes.h"
#include "testsupport/test_server.h"

namespace vantor::httpx {
namespace {

using namespace std::chrono_literals;
using testsupport::Answer;
using testsupport::GzipZeros;
using testsupport::RecordingTransport;

// total bytes of a fixed pattern, produced as they are read (never held whole).
class patternBody : public Body {
 public:
  explicit patternBody(int64_t total) : total_(total) {}
  errs::Result<size_t> Read(char* p, size_t n) override {
    size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), total_ - pos_));
    for (size_t i = 0; i < k; ++i) p[i] = patternByte(pos_ + static_cast<int64_t>(i));
    pos_ += static_cast<int64_t>(k);
    return k;
  }
  errs::Error Close() override {
    closed = true;
    return {};
  }
  static char patternByte(int64_t i) { return static_cast<char>('a' + i % 23); }
  bool closed = false;

 private:
  int64_t total_;
  int64_t pos_ = 0;
};

// A checksum that the server computes over what it received.
uint64_t mix(uint64_t h, const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) h = h * 1099511628211ULL ^ static_cast<unsigned char>(data[i]);
  return h;
}

uint64_t patternSum(int64_t total) {
  uint64_t h = 1469598103934665603ULL;
  for (int64_t i = 0; i < total; ++i) {
    char c = patternBody::patternByte(i);
    h = mix(h, &c, 1);
  }
  return h;
}

Request mustRequest(std::string_view method, const std::string& url) {
  auto r = NewRequest(method, url);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return *r;
}

class HTTPTest : public ::testing::Test {
 protected:
  ~HTTPTest() override { release.store(true); }

  // Blocks a handler until the test ends (or 10 s pass).
  void stall() {
    for (int i = 0; i < 1000 && !release.load(); ++i) std::this_thread::sleep_for(10ms);
  }

  // Serves total bytes of the pattern at /pattern and asks for them.
  Response getPattern(int64_t total) {
    srv.server.Get("/pattern", [total](const httplib::Request&, httplib::Response& res) {
      std::string data(static_cast<size_t>(total), '\0');
      for (size_t i = 0; i < data.size(); ++i) data[i] = patternBody::patternByte(static_cast<int64_t>(i));
      res.set_content(data, "application/octet-stream");
    });
    auto resp = client.Get(ctx::Context::Background(), srv.URL("/pattern"));
    EXPECT_TRUE(resp.ok()) << resp.error().Message();
    return resp.ok() ? std::move(*resp) : Response{};
  }

  // Reads a pattern answer to its end, read number k asking for size_of(k) bytes, and
  // expects every byte once, in order.
  static void expectWholePattern(Response& resp, int64_t total, const std::function<size_t(size_t)>& size_of) {
    ASSERT_TRUE(resp.Body);
    std::vector<char> buf(1 << 20);
    int64_t pos = 0;
    bool same = true;
    for (size_t reads = 0;; ++reads) {
      const size_t want = size_of(reads);
      if (want > buf.size()) buf.resize(want);
      auto n = resp.Body->Read(buf.data(), want);
      ASSERT_TRUE(n.ok()) << n.error().Message();
      if (*n == 0) break;
      for (size_t i = 0; i < *n; ++i) same &= buf[i] == patternBody::patternByte(pos + static_cast<int64_t>(i));
      pos += static_cast<int64_t>(*n);
    }
    EXPECT_FALSE(resp.Body->Close());
    EXPECT_TRUE(same);
    EXPECT_EQ(pos, total);
  }

  std::atomic<bool> release{false};
  testsupport::TestServer srv;
  std::shared_ptr<CurlTransport> transport = std::make_shared<CurlTransport>();
  Client client{transport};
};

TEST(Header, CanonicalKeysAndValues) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {{"content-type", "Content-Type"},
                        {"X-GOOG-api-KEY", "X-Goog-Api-Key"},
                        {"www-authenticate", "Www-Authenticate"},
                        {"a b", "a b"},
                        {"foo:bar", "foo:bar"},
                        {"", ""},
                        {"-x-", "-X-"}};
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;

  Header h;
  h.Add("set-cookie", "a=1");
  h.Add("Set-Cookie", "b=2");
  h.Set("x-b", "1");
  h.Set("X-A", "2");
  EXPECT_EQ(h.Get("SET-COOKIE"), "a=1");
  EXPECT_EQ(h.Values("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_TRUE(h.Values("missing").empty());
  std::vector<std::string> keys;
  for (const auto& [k, v] : h) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Set-Cookie", "X-A", "X-B"}));
  h.Del("x-a");
  EXPECT_FALSE(h.Has("X-A"));
  EXPECT_FALSE(ValidHeaderFieldValue("a\r\nInjected: 1"));
  EXPECT_TRUE(ValidHeaderFieldValue("tab\tok \xC3\xA9"));
}

TEST(Body, ReadWithinWhateverLengthWasDeclared) {
  // Sizes around the buffer pieces (16 KiB first, then doubling), each read against declared
  // lengths that are right, short, long or absent: the bytes read decide.
  for (int64_t size : {int64_t{0}, int64_t{1}, int64_t{16} << 10, (int64_t{3} << 20) + 17}) {
    std::string want;
    for (int64_t i = 0; i < size; ++i) want += patternBody::patternByte(i);
    for (int64_t expected : {int64_t{-1}, size, size / 2, size + 100}) {
      SCOPED_TRACE(std::to_string(size) + " declared " + std::to_string(expected));
      patternBody body(size);
      auto got = ReadWithin(body, static_cast<size_t>(size), expected);
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_TRUE(*got == want);
      if (size == 0) continue;
      patternBody over(size);
      auto too_large = ReadWithin(over, static_cast<size_t>(size - 1), expected);
      ASSERT_FALSE(too_large.ok());
      EXPECT_EQ(too_large.error().Message(),
                "http: response body too large (over " + std::to_string(size - 1) + " bytes)");
    }
  }
}

TEST(Body, FileRegionMultiAndLimits) {
  char tmpl[] = "/tmp/httpx_body_XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "0123456789", 10), 10);
  close(fd);

  auto region = OpenFileRegion(tmpl, 2, 5);
  ASSERT_TRUE(region.ok());
  auto multi = MultiBody({StringBody("<"), *region, StringBody(">")});
  EXPECT_EQ(*ReadAll(*multi), "<23456>");
  auto rest = OpenFileRegion(tmpl, 7, -1);
  EXPECT_EQ(*ReadAtMost(**rest, 2), "78");
  EXPECT_EQ(*ReadAll(**rest), "9");

  Request req;
  ASSERT_FALSE(SetBodyFileRegion(req, tmpl, 4, -1));
  EXPECT_EQ(req.ContentLength, 6);
  EXPECT_EQ(*ReadAll(*req.Body), "456789");
  EXPECT_EQ(*ReadAll(**req.GetBody()), "456789");  // a replay starts over
  auto file = std::make_shared<const iox::UniqueFd>(::open(tmpl, O_RDONLY | O_CLOEXEC));
  unlink(tmpl);
  // Over an open file, the region is read from it, whatever became of its path.
  Request open_req;
  ASSERT_FALSE(SetBodyFileRegion(open_req, file, tmpl, 4, 3));
  EXPECT_EQ(open_req.ContentLength, 3);
  EXPECT_EQ(*ReadAll(*open_req.Body), "456");
  EXPECT_EQ(*ReadAll(**open_req.GetBody()), "456");
  ASSERT_FALSE(SetBodyFileRegion(open_req, file, tmpl, 8, -1));
  EXPECT_EQ(*ReadAll(*open_req.Body), "89");
  EXPECT_EQ(OpenFileRegion(tmpl, 0, 1).error().Message(), std::string("open ") + tmpl + ": no such file or directory");

  Request bytes;
  SetBodyBytes(bytes, "");
  EXPECT_TRUE(IsNoBody(bytes.Body));
  EXPECT_EQ(bytes.OutgoingLength(), 0);
  bytes.Body = std::make_shared<patternBody>(3);
  EXPECT_EQ(bytes.OutgoingLength(), -1);  // a body with no declared length
}

TEST_F(HTTPTest, GetHeadersStatusAndBody) {
  srv.server.Get("/teapot", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 418;
    res.set_header("Set-Cookie", "a=1");
    res.set_header("Set-Cookie", "b=2");
    // What the client sent, for the test to inspect.
    std::string seen = "custom=" + req.get_header_value("X-Custom") +
                       ";accept=" + std::to_string(req.has_header("Accept")) +
                       ";expect=" + std::to_string(req.has_header("Expect")) + ";target=" + req.target;
    res.set_content(seen, "text/plain");
  });
  Request req = mustRequest("GET", srv.URL("/teapot?q=a%20b"));
  req.Header.Set("x-custom", "v1");
  auto resp = client.Do(ctx::Context::Background(), req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->StatusCode, 418);
  EXPECT_EQ(resp->Status, "418 I'm a teapot");
  EXPECT_EQ(resp->Proto, "HTTP/1.1");
  EXPECT_EQ(resp->Header.Values("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(resp->Header.Get("Content-Type"), "text/plain");
  ASSERT_NE(resp->Request, nullptr);
  EXPECT_EQ(resp->Request->URL.Path, "/teapot");
  auto body = resp->ReadBody(1 << 20);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(*body, "custom=v1;accept=0;expect=0;target=/teapot?q=a%20b");
}

TEST_F(HTTPTest, StreamedRequestBodies) {
  auto receive = [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    uint64_t h = 1469598103934665603ULL;
    size_t n = 0;
    reader([&](const char* data, size_t len) {
      h = mix(h, data, len);
      n += len;
      return true;
    });
    res.set_content(req.method + " n=" + std::to_string(n) + " sum=" + std::to_string(h) + " cl=" +
                        req.get_header_value("Content-Length") + " te=" + req.get_header_value("Transfer-Encoding") +
                        " ct=" + req.get_header_value("Content-Type"),
                    "text/plain");
  };
  srv.server.Post("/echo", receive);
  srv.server.Put("/echo", receive);
  srv.server.Patch("/echo", receive);

  struct Case {
    const char* method;
    int64_t size;
    bool known_length;
  };
  const Case cases[] = {{"POST", 3 << 20, false}, {"PUT", 5 << 20, true}, {"PATCH", 0, true}, {"POST", 0, false}};
  for (const auto& c : cases) {
    Request req = mustRequest(c.method, srv.URL("/echo"));
    auto body = std::make_shared<patternBody>(c.size);
    if (c.size > 0) req.Body = body;
    req.ContentLength = c.known_length ? c.size : -1;
    auto resp = client.Do(ctx::Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    std::string want =
        std::string(c.method) + " n=" + std::to_string(c.size) + " sum=" + std::to_string(patternSum(c.size));
    if (c.size == 0) {
      want += " cl=0 te= ct=";  // a body-less POST, PUT or PATCH still declares its length
    } else if (c.known_length) {
      want += " cl=" + std::to_string(c.size) + " te= ct=";
    } else {
      want += " cl= te=chunked ct=";
    }
    EXPECT_EQ(*resp->ReadBody(1024), want) << c.method << " " << c.size;
    if (c.size > 0) {
      EXPECT_TRUE(body->closed);
    }
  }

  // A body shorter than its declared length is refused with the client's text.
  Request short_req = mustRequest("PUT", srv.URL("/echo"));
  short_req.Body = std::make_shared<patternBody>(5);
  short_req.ContentLength = 10;
  auto short_resp = client.Do(ctx::Context::Background(), short_req);
  ASSERT_FALSE(short_resp.ok());
  EXPECT_EQ(short_resp.error().Message(),
            "Put \"" + srv.URL("/echo") + "\": http: ContentLength=10 with Body length 5");
}

TEST_F(HTTPTest, DeleteWithoutBodyDeclaresNoLength) {
  srv.server.Delete("/item", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    res.set_header("X-Had-Length", req.has_header("Content-Length") ? "yes" : "no");
  });
  auto resp = client.Do(ctx::Context::Background(), mustRequest("DELETE", srv.URL("/item")));
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->StatusCode, 204);
  EXPECT_EQ(resp->ContentLength, 0);
  EXPECT_EQ(resp->Header.Get("X-Had-Length"), "no");
  EXPECT_EQ(*resp->ReadBody(10), "");
}

TEST_F(HTTPTest, LargeResponseStreamsWhileServerIsStillWriting) {
  constexpr size_t kChunk = 1 << 20;
  constexpr int kChunks = 48;
  std::atomic<bool> client_started{false};
  srv.server.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == kChunk) {
        // The rest is written only once the client has read from the first megabyte: a
        // client that waited for the whole body would never get it.
        for (int i = 0; i < 500 && !client_started.load(); ++i) std::this_thread::sleep_for(10ms);
        if (!client_started.load()) return false;
      }
      if (offset >= kChunk * kChunks) {
        sink.done();
        return true;
      }
      std::string data(kChunk, static_cast<char>('A' + (offset / kChunk) % 26));
      return sink.write(data.data(), data.size());
    });
  });
  auto resp = client.Get(ctx::Context::Background(), srv.URL("/big"));
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->ContentLength, -1);
  std::vector<char> buf(64 * 1024);
  size_t total = 0;
  bool ordered = true;
  for (;;) {
    auto n = resp->Body->Read(buf.data(), buf.size());
    ASSERT_TRUE(n.ok()) << n.error().Message();
    if (*n == 0) break;
    ordered &= buf[0] == static_cast<char>('A' + (total / kChunk) % 26);
    total += *n;
    client_started.store(true);
  }
  EXPECT_FALSE(resp->Body->Close());
  EXPECT_TRUE(ordered);
  EXPECT_EQ(total, kChunk * kChunks);
}

// A reader far slower than the connection: the transfer waits for it (paused once a bounded
// read-ahead is held) and resumes, and every byte arrives once, in order.
TEST_F(HTTPTest, SlowReaderGetsEveryByteInOrder) {
  constexpr int64_t kTotal = int64_t{6} << 20;
  Response resp = getPattern(kTotal);
  EXPECT_EQ(resp.ContentLength, kTotal);
  expectWholePattern(resp, kTotal, [](size_t reads) {
    // Now and then the reader stops for a while, as a slow disk would.
    if (reads % 200 == 0) std::this_thread::sleep_for(5ms);
    return size_t{7 * 1024 + 3};
  });
}

// Answer bytes go straight into a waiting reader's buffer when none are kept: reads smaller
// than a piece of the connection, larger than several, and everything between get every byte
// once, in order, whatever was kept from the pieces before.
TEST_F(HTTPTest, ReadsOfEverySizeGetEveryByteOnceInOrder) {
  constexpr int64_t kTotal = int64_t{5} << 20;
  Response resp = getPattern(kTotal);
  const std::vector<size_t> sizes = {1, 300 * 1024, 7, 64 * 1024, 100 * 1024 + 1, 1 << 20, 4096, 250 * 1024};
  expectWholePattern(resp, kTotal, [&](size_t reads) { return sizes[reads % sizes.size()]; });
}

TEST_F(HTTPTest, CancellationWhileWaitingAndWhileReading) {
  srv.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    stall();
    res.set_content("late", "text/plain");
  });
  srv.server.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    // Not a text type, so the server sends it uncompressed, piece by piece.
    res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("first", 5);
      stall();
      return false;
    });
  });

  // Waiting for the answer.
  {
    auto [c, cancel_fn] = ctx::WithCancel(ctx::Context::Background());
    ctx::CancelFunc cancel = cancel_fn;
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(100ms);
      cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto resp = client.Get(c, srv.URL("/slow"));
    auto elapsed = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Message(), "Get \"" + srv.URL("/slow") + "\": context canceled");
    EXPECT_TRUE(errs::Is(resp.error(), ctx::Canceled()));
    EXPECT_LT(elapsed, 900ms);
  }
  // Reading the body.
  {
    auto [c, cancel_fn] = ctx::WithCancel(ctx::Context::Background());
    ctx::CancelFunc cancel = cancel_fn;
    auto resp = client.Get(c, srv.URL("/trickle"));
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    char buf[16];
    auto first = resp->Body->Read(buf, sizeof buf);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(std::string(buf, *first), "first");
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(100ms);
      cancel();
    });
    auto start = std::chrono::steady_clock::now();
    auto next = resp->Body->Read(buf, sizeof buf);
    auto elapsed = std::chrono::steady_clock::now() - start;
    canceller.join();
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().Message(), "context canceled");
    EXPECT_LT(elapsed, 900ms);
    EXPECT_FALSE(resp->Body->Read(buf, sizeof buf).ok());  // stays failed
  }
}

TEST_F(HTTPTest, DeadlinesAreTimeouts) {
  srv.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    stall();
    res.set_content("late", "text/plain");
  });
  auto [c, cancel] = ctx::WithTimeout(ctx::Context::Background(), 150ms);
  auto resp = client.Get(c, srv.URL("/slow"));
  cancel();
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(), "Get \"" + srv.URL("/slow") + "\": context deadline exceeded");
  const auto* reporter = errs::As<ctx::TimeoutReporter>(resp.error());
  ASSERT_NE(reporter, nullptr);
  EXPECT_TRUE(reporter->Timeout());

  Client limited{transport};
  limited.Timeout = 150ms;
  auto limited_resp = limited.Get(ctx::Context::Background(), srv.URL("/slow"));
  ASSERT_FALSE(limited_resp.ok());
  EXPECT_EQ(limited_resp.error().Message(), "Get \"" + srv.URL("/slow") +
                                                "\": context deadline exceeded (Client.Timeout exceeded while awaiting "
                                                "headers)");
  EXPECT_TRUE(errs::As<ctx::TimeoutReporter>(limited_resp.error())->Timeout());
}

TEST_F(HTTPTest, NetworkAndRequestFailures) {
  // A port nobody listens on: bind one, then close it.
  int port;
  {
    testsupport::TestServer closed;
    port = closed.port();
  }
  std::string refused_url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto refused = client.Get(ctx::Context::Background(), refused_url);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "Get \"" + refused_url + "\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                           ": connect: connection refused");
  const auto* net = errs::As<NetError>(refused.error());
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(net->Op, "dial");
  EXPECT_FALSE(net->Timeout());

  struct Case {
    const char* method;
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"GET", "ftp://x/y", "Get \"ftp://x/y\": unsupported protocol scheme \"ftp\""},
      {"POST", "http:///path", "Post \"http:///path\": http: no Host in request URL"},
  };
  for (const auto& c : cases) {
    auto req = NewRequest(c.method, c.url);
    ASSERT_TRUE(req.ok());
    auto resp = client.Do(ctx::Context::Background(), *req);
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().Message(), c.want);
  }
  EXPECT_EQ(NewRequest("BAD METHOD", "http://x/").error().Message(), "net/http: invalid method \"BAD METHOD\"");
  Request injected = mustRequest("GET", "http://u:pw@127.0.0.1:1/");
  injected.Header.Set("X-Evil", "a\r\nHost: other");
  EXPECT_EQ(client.Do(ctx::Context::Background(), injected).error().Message(),
            "Get \"http://u:***@127.0.0.1:1/\": net/http: invalid header field value for \"X-Evil\"");
  auto cancelled = ctx::WithCancel(ctx::Context::Background());
  cancelled.second();
  EXPECT_EQ(client.Get(cancelled.first, srv.URL("/")).error().Message(),
            "Get \"" + srv.URL("/") + "\": context canceled");
}

TEST_F(HTTPTest, RedirectsOfReadsOnly) {
  srv.server.Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to?x=1", 302); });
  srv.server.Post("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to", 302); });
  srv.server.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("arrived " + req.get_param_value("x") + " auth=" + req.get_header_value("Authorization"),
                    "text/plain");
  });
  srv.server.Get(R"(/loop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect("/loop/" + std::to_string(std::stoi(req.matches[1]) + 1), 307);
  });

  Request get = mustRequest("GET", srv.URL("/from"));
  get.Header.Set("Authorization", "Bearer t");
  auto resp = client.Do(ctx::Context::Background(), get);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->StatusCode, 200);
  EXPECT_EQ(*resp->ReadBody(100), "arrived 1 auth=Bearer t");
  EXPECT_EQ(resp->Request->URL.String(), srv.URL("/to?x=1"));

  auto post = client.Do(ctx::Context::Background(), mustRequest("POST", srv.URL("/from")));
  ASSERT_TRUE(post.ok());
  EXPECT_EQ(post->StatusCode, 302);
  EXPECT_EQ(post->Header.Get("Location"), "/to");
  EXPECT_FALSE(post->Body->Close());

  auto loop = client.Get(ctx::Context::Background(), srv.URL("/loop/0"));
  ASSERT_FALSE(loop.ok());
  EXPECT_EQ(loop.error().Message(), "Get \"/loop/11\": stopped after 10 redirects");
}

TEST_F(HTTPTest, GzipAnswersAreDecoded) {
  const std::string text(100000, 'z');
  srv.server.Get("/text",
                 [&](const httplib::Request&, httplib::Response& res) { res.set_content(text, "text/plain"); });
  auto resp = client.Get(ctx::Context::Background(), srv.URL("/text"));
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_TRUE(resp->Uncompressed);
  EXPECT_FALSE(resp->Header.Has("Content-Encoding"));
  EXPECT_EQ(resp->ContentLength, -1);
  EXPECT_EQ(*resp->ReadBody(1 << 20), text);

  // A caller that asks for an encoding itself gets the answer as sent.
  Request raw = mustRequest("GET", srv.URL("/text"));
  raw.Header.Set("Accept-Encoding", "gzip");
  auto raw_resp = client.Do(ctx::Context::Background(), raw);
  ASSERT_TRUE(raw_resp.ok());
  EXPECT_FALSE(raw_resp->Uncompressed);
  EXPECT_EQ(raw_resp->Header.Get("Content-Encoding"), "gzip");
  EXPECT_LT(raw_resp->ReadBody(1 << 20)->size(), text.size());

  auto capped = client.Get(ctx::Context::Background(), srv.URL("/text"));
  EXPECT_EQ(capped->ReadBody(10).error().Message(), "http: response body too large (over 10 bytes)");
}

// The process's peak resident memory in MiB (it only grows).
long peakRSSMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

TEST_F(HTTPTest, GzipIsDecodedOnlyAsFastAsItIsRead) {
  const GzipZeros bomb(4096);  // 4 GiB of zeros in about 4 MB
  const GzipZeros small(3);
  srv.server.Get("/bomb", [&](const httplib::Request&, httplib::Response& res) { bomb.Serve(res); });
  srv.server.Get("/small", [&](const httplib::Request&, httplib::Response& res) { small.Serve(res); });
  srv.server.Get("/bad", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content("not gzip at all", "application/octet-stream");
  });
  srv.server.Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    // The first half of a gzip member: the stream ends inside it.
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string in(100000, 'x'), out(200000, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out / 2);
    deflateEnd(&zs);
    res.set_content(out, "application/octet-stream");
  });

  const long before = peakRSSMiB();
  const auto start = std::chrono::steady_clock::now();
  auto resp = client.Get(ctx::Context::Background(), srv.URL("/bomb"));
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_TRUE(resp->Uncompressed);
  EXPECT_EQ(resp->ReadBody(1 << 20).error().Message(), "http: response body too large (over 1048576 bytes)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_LT(peakRSSMiB() - before, 64) << "the answer was decoded ahead of the reader";

  auto whole = client.Get(ctx::Context::Background(), srv.URL("/small"));
  ASSERT_TRUE(whole.ok());
  auto data = whole->ReadBody(8 << 20);
  ASSERT_TRUE(data.ok()) << data.error().Message();
  EXPECT_EQ(*data, std::string(3 << 20, '\0'));

  struct Case {
    const char* path;
    std::string want;
  };
  const Case broken[] = {{"/bad", "gzip: invalid header"}, {"/cut", "unexpected EOF"}};
  for (const auto& c : broken) {
    auto r = client.Get(ctx::Context::Background(), srv.URL(c.path));
    ASSERT_TRUE(r.ok()) << c.path;
    auto body = r->ReadBody(1 << 20);
    ASSERT_FALSE(body.ok()) << c.path;
    EXPECT_EQ(body.error().Message(), c.want) << c.path;
  }
}

TEST_F(HTTPTest, StalledConnectionsTimeOutWhileProgressIsNeverCut) {
  CurlTransportOptions options;
  options.LowSpeedTime = 300ms;
  options.UploadResponseTime = 1500ms;
  Client quick{std::make_shared<CurlTransport>(options)};
  srv.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    stall();
    res.set_content("late", "text/plain");
  });
  // Paced writes of the body: one byte every `gap_ms` milliseconds, `count` of them.
  auto paced = [&](int gap_ms, size_t count) {
    return [&, gap_ms, count](const httplib::Request&, httplib::Response& res) {
      auto provider = [&, gap_ms, count](size_t offset, httplib::DataSink& sink) {
        if (offset >= count) {
          sink.done();
          return true;
        }
        for (int i = 0; offset > 0 && i < gap_ms / 10 && !release.load(); ++i) std::this_thread::sleep_for(10ms);
        return !release.load() && sink.write("x", 1);
      };
      res.set_chunked_content_provider("application/octet-stream", provider);
    };
  };
  srv.server.Get("/trickle", paced(800, 100));
  srv.server.Get("/steady", paced(100, 8));
  srv.server.Post("/upload", [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(700ms);  // processing what was sent
    res.set_content("stored", "text/plain");
  });
  srv.server.Get("/think", [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(700ms);
    res.set_content("late", "text/plain");
  });

  auto timedOut = [](const errs::Error& err) {
    const auto* net = errs::As<NetError>(err);
    return net != nullptr && net->Timeout();
  };
  auto start = std::chrono::steady_clock::now();
  auto silent = quick.Get(ctx::Context::Background(), srv.URL("/silent"));
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().Message(),
            "Get \"" + srv.URL("/silent") + "\": net/http: timeout awaiting response headers (under 1 B/s for 300ms)");
  EXPECT_TRUE(timedOut(silent.error()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  auto think = quick.Get(ctx::Context::Background(), srv.URL("/think"));
  ASSERT_FALSE(think.ok());
  EXPECT_TRUE(timedOut(think.error())) << think.error().Message();

  auto trickle = quick.Get(ctx::Context::Background(), srv.URL("/trickle"));
  ASSERT_TRUE(trickle.ok()) << trickle.error().Message();
  auto cut = trickle->ReadBody(1000);
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(timedOut(cut.error())) << cut.error().Message();
  EXPECT_NE(cut.error().Message().find(": i/o timeout (under 1 B/s for 300ms)"), std::string::npos)
      << cut.error().Message();
  EXPECT_TRUE(textx::HasPrefix(cut.error().Message(), "read tcp 127.0.0.1:")) << cut.error().Message();

  // Progress, however slow, and a reader that takes its time between reads are never cut.
  auto steady = quick.Get(ctx::Context::Background(), srv.URL("/steady"));
  ASSERT_TRUE(steady.ok()) << steady.error().Message();
  char c;
  ASSERT_TRUE(steady->Body->Read(&c, 1).ok());
  std::this_thread::sleep_for(800ms);
  auto rest = steady->ReadBody(100);
  ASSERT_TRUE(rest.ok()) << rest.error().Message();
  EXPECT_EQ(rest->size(), 7u);

  // A server that processes a sent body may think for up to UploadResponseTime.
  Request upload = mustRequest("POST", srv.URL("/upload"));
  SetBodyBytes(upload, std::string(1000, 'b'));
  auto stored = quick.Do(ctx::Context::Background(), upload);
  ASSERT_TRUE(stored.ok()) << stored.error().Message();
  EXPECT_EQ(*stored->ReadBody(100), "stored");
}

TEST(ClientCredentials, StayOnHTTPSWithinTheirOrigin) {
  // Every request to /start is redirected to the case's target; anything else answers 200.
  struct Case {
    const char* start;
    const char* target;
    bool credentials;
    std::string want_error;  // "" when the redirect is followed
  };
  const Case cases[] = {
      {"https://backend.example/start", "http://backend.example/landing", true,
       "Get \"https://backend.example/start\": redirect to \"http://backend.example/landing\" refused: the request's "
       "credentials go only to https://backend.example"},
      {"https://backend.example/start", "https://api.backend.example/landing", true,
       "Get \"https://backend.example/start\": redirect to \"https://api.backend.example/landing\" refused: the "
       "request's credentials go only to https://backend.example"},
      {"https://backend.example/start", "https://backend.example:8443/landing", true,
       "Get \"https://backend.example/start\": redirect to \"https://backend.example:8443/landing\" refused: the "
       "request's credentials go only to https://backend.example"},
      {"https://backend.example/start", "https://BACKEND.example:443/landing", true, ""},
      {"https://backend.example/start", "/landing", true, ""},
      {"http://127.0.0.1:8080/start", "http://localhost:8080/landing", true,
       "Get \"http://127.0.0.1:8080/start\": redirect to \"http://localhost:8080/landing\" refused: the request's "
       "credentials go only to http://127.0.0.1:8080"},
      // Without credentials of its own a request follows redirects anywhere.
      {"https://backend.example/start", "http://elsewhere.example/landing", false, ""},
  };
  for (const auto& c : cases) {
    auto transport = std::make_shared<RecordingTransport>(
        [&](const Request& req) { return req.URL.Path == "/start" ? Answer(302, c.target) : Answer(200); });
    Client client{transport};
    Request req = mustRequest("GET", c.start);
    if (c.credentials) req.Header.Set("Authorization", "Bearer team-token");
    auto resp = client.Do(ctx::Context::Background(), req);
    if (c.want_error.empty()) {
      ASSERT_TRUE(resp.ok()) << c.target << ": " << resp.error().Message();
      ASSERT_EQ(transport->seen.size(), 2u) << c.target;
      EXPECT_EQ(transport->seen[1].Header.Get("Authorization"), c.credentials ? "Bearer team-token" : "") << c.target;
    } else {
      ASSERT_FALSE(resp.ok()) << c.target;
      EXPECT_EQ(resp.error().Message(), c.want_error);
      EXPECT_EQ(transport->seen.size(), 1u) << c.target;  // nothing went to the target
    }
  }

  // Credentials never leave over plain http, except to a loopback host.
  auto transport = std::make_shared<RecordingTransport>([](const Request&) { return Answer(200); });
  Client client{transport};
  for (const char* key : {"Authorization", "Cookie", "Proxy-Authorization", "X-Goog-Api-Key"}) {
    Request plain = mustRequest("GET", "http://backend.example/x");
    plain.Header.Set(key, "secret");
    auto refused = client.Do(ctx::Context::Background(), plain);
    ASSERT_FALSE(refused.ok()) << key;
    EXPECT_EQ(refused.error().Message(),
              "Get \"http://backend.example/x\": refusing to send credentials over http to backend.example: https is "
              "required");
  }
  EXPECT_TRUE(transport->seen.empty());
  Request loopback = mustRequest("GET", "http://[::1]:9/x");
  loopback.Header.Set("Authorization", "Bearer t");
  EXPECT_TRUE(client.Do(ctx::Context::Background(), loopback).ok());
  EXPECT_EQ(transport->seen.size(), 1u);
}

// The server gets the request on a kept-alive connection that had carried one before, and
// the connection then closes without an answer. A request that may not be repeated (anything
// but GET, HEAD, OPTIONS, TRACE, PUT and DELETE) fails and reaches the server once, whether
// its body is empty, replayable or not; an idempotent one is sent again on a new connection.
TEST_F(HTTPTest, RequestsThatMayNotBeRepeatedReachTheServerOnce) {
  srv.server.set_keep_alive_max_count(10);
  std::atomic<int> hits{0};
  auto act = [&hits](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("done", "text/plain");
  };
  srv.server.Get("/warm", [](const httplib::Request&, httplib::Response& res) { res.set_content("w", "text/plain"); });
  srv.server.Post("/act", act);
  srv.server.Patch("/act", act);
  srv.server.Put("/act", act);
  srv.server.Get("/act", act);
  srv.server.Delete("/act", act);

  enum BodyKind { kNone, kBytes, kStream };
  struct Case {
    const char* method;
    const char* op;  // the method as failures name it
    BodyKind body;
    bool resent;
  };
  const Case cases[] = {
      {"POST", "Post", kBytes, false},   {"POST", "Post", kNone, false}, {"POST", "Post", kStream, false},
      {"PATCH", "Patch", kBytes, false}, {"PUT", "Put", kBytes, true},   {"GET", "Get", kNone, true},
      {"DELETE", "Delete", kNone, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " body " + std::to_string(c.body));
    hits = 0;
    testsupport::DroppingProxy proxy(srv.port(),
                                     [](std::string_view, std::string_view target) { return target == "/act"; });
    Client fresh{std::make_shared<CurlTransport>()};
    auto warm = fresh.Get(ctx::Context::Background(), proxy.URL("/warm"));
    ASSERT_TRUE(warm.ok()) << warm.error().Message();
    EXPECT_EQ(*warm->ReadBody(10), "w");

    Request req = mustRequest(c.method, proxy.URL("/act"));
    if (c.body == kBytes) SetBodyBytes(req, "bundle bytes");
    if (c.body == kStream) {
      req.Body = std::make_shared<patternBody>(1000);
      req.ContentLength = 1000;
    }
    auto resp = fresh.Do(ctx::Context::Background(), req);
    EXPECT_TRUE(proxy.Dropped());
    if (c.resent) {
      ASSERT_TRUE(resp.ok()) << resp.error().Message();
      EXPECT_EQ(*resp->ReadBody(10), "done");
      EXPECT_EQ(hits.load(), 2);
      EXPECT_EQ(proxy.Connections(), 2);
      continue;
    }
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(hits.load(), 1);
    const auto* net = errs::As<NetError>(resp.error());
    ASSERT_NE(net, nullptr) << resp.error().Message();
    EXPECT_EQ(net->Op, "read");
    EXPECT_EQ(resp.error().Message(), textx::Sprintf("%s %q: the connection closed without an answer; the %s is not "
                                                     "sent again, as the server may have acted on it",
                                                     c.op, proxy.URL("/act"), c.method));
  }
}

// On a fresh connection too: a write that went out whole and then met a close, a reset or a
// stall before any answer says that the server may have acted on it (NetError::Sent); a read
// does not, and a write that never went out (nothing listens) is not marked as sent.
TEST_F(HTTPTest, AWriteCutOffAfterItWentOutSaysTheServerMayHaveActedOnIt) {
  std::atomic<int> hits{0};
  auto act = [&hits](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("done", "text/plain");
  };
  srv.server.Post("/act", act);
  srv.server.Get("/act", act);
  srv.server.Post("/slow", [this](const httplib::Request&, httplib::Response& res) {
    stall();
    res.set_content("late", "text/plain");
  });
  const std::string note = "; the POST is not sent again, as the server may have acted on it";
  struct Case {
    const char* name;
    const char* method;
    bool reset;
    const char* cause;  // what the failure's text begins with after the URL
    bool acted;
  };
  const Case cases[] = {
      {"POST closed", "POST", false, "EOF", true},
      {"POST reset", "POST", true, "read tcp 127.0.0.1:", true},
      {"GET reset", "GET", true, "read tcp 127.0.0.1:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hits = 0;
    testsupport::DroppingProxy proxy(
        srv.port(), [](std::string_view, std::string_view target) { return target == "/act"; }, c.reset);
    Client fresh{std::make_shared<CurlTransport>()};
    Request req = mustRequest(c.method, proxy.URL("/act"));
    if (std::string_view(c.method) == "POST") SetBodyBytes(req, "commit");
    auto resp = fresh.Do(ctx::Context::Background(), req);
    ASSERT_FALSE(resp.ok());
    EXPECT_TRUE(proxy.Dropped());
    EXPECT_EQ(proxy.Connections(), 1);
    const auto* net = errs::As<NetError>(resp.error());
    ASSERT_NE(net, nullptr) << resp.error().Message();
    EXPECT_TRUE(net->Sent);
    const std::string msg = resp.error().Message();
    const std::string head =
        std::string(std::string_view(c.method) == "POST" ? "Post " : "Get ") + textx::Quote(proxy.URL("/act")) + ": ";
    EXPECT_EQ(msg.rfind(head + c.cause, 0), 0u) << msg;
    if (c.reset) {
      EXPECT_NE(msg.find(": read: connection reset by peer"), std::string::npos) << msg;
    }
    const bool noted = msg.size() >= note.size() && msg.compare(msg.size() - note.size(), note.size(), note) == 0;
    EXPECT_EQ(noted, c.acted) << msg;
    EXPECT_EQ(hits.load(), 1);
  }

  // A stall after the whole request went out, with or without a body.
  CurlTransportOptions quick;
  quick.LowSpeedTime = 300ms;
  quick.UploadResponseTime = 300ms;
  Client impatient{std::make_shared<CurlTransport>(quick)};
  Request with_body = mustRequest("POST", srv.URL("/slow"));
  SetBodyBytes(with_body, "commit");
  auto stalled = impatient.Do(ctx::Context::Background(), with_body);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().Message(), "Post " + textx::Quote(srv.URL("/slow")) +
                                           ": net/http: timeout awaiting response headers (no answer 300ms after the "
                                           "request was sent)" +
                                           note);
  const auto* net = errs::As<NetError>(stalled.error());
  ASSERT_NE(net, nullptr);
  EXPECT_TRUE(net->Sent);
  EXPECT_TRUE(net->Timeout());
  auto bodiless = impatient.Do(ctx::Context::Background(), mustRequest("POST", srv.URL("/slow")));
  ASSERT_FALSE(bodiless.ok());
  EXPECT_EQ(bodiless.error().Message(), "Post " + textx::Quote(srv.URL("/slow")) +
                                            ": net/http: timeout awaiting response headers (under 1 B/s for 300ms)" +
                                            note);

  // Nothing listens: nothing went out.
  Client direct{std::make_shared<CurlTransport>()};
  auto refused = direct.Do(ctx::Context::Background(), mustRequest("POST", "http://127.0.0.1:1/act"));
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(errs::As<NetError>(refused.error()), nullptr);
  EXPECT_FALSE(errs::As<NetError>(refused.error())->Sent);
  EXPECT_EQ(refused.error().Message().find("may have acted"), std::string::npos);
}

// A redirect to another origin marks the request, and every later one of the call, for the
// transport layers that add credentials of their own; a request without credentials of its
// own follows it.
TEST(ClientCredentials, RedirectsElsewhereAreMarkedForTheLayersBelow) {
  auto transport = std::make_shared<RecordingTransport>([](const Request& req) {
    if (req.URL.Path == "/start") return Answer(302, "/same");
    if (req.URL.Path == "/same") return Answer(307, "http://api.example/plain");
    if (req.URL.Path == "/plain") return Answer(302, "https://api.example/back");
    return Answer(200);
  });
  Client client{transport};
  ASSERT_TRUE(client.Get(ctx::Context::Background(), "https://api.example/start").ok());
  std::vector<std::string> marks;
  for (const Request& r : transport->seen) marks.push_back(r.URL.Path + (r.CrossOrigin ? " elsewhere" : ""));
  EXPECT_EQ(marks, (std::vector<std::string>{"/start", "/same", "/plain elsewhere", "/back elsewhere"}));
}

TEST_F(HTTPTest, ConnectionsAreReused) {
  srv.server.set_keep_alive_max_count(10);
  srv.server.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  std::string first;
  for (int i = 0; i < 3; ++i) {
    auto resp = client.Get(ctx::Context::Background(), srv.URL("/port"));
    ASSERT_TRUE(resp.ok());
    std::string port = *resp->ReadBody(100);
    if (i == 0) first = port;
    EXPECT_EQ(port, first);
  }
}

}  // namespace
}  // namespace vantor::httpx
