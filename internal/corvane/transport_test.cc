#include "internal/corvane/transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "cmd/exit_code.h"
#include "internal/httpx/curl_transport.h"
#include "testsupport/dropping_proxy.h"
#include "testsupport/fake_backend.h"
#include "testsupport/http_fakes.h"
#include "testsupport/test_server.h"

namespace vantor::corvane {
namespace {

using testsupport::FakeBackend;
using FakeAnswer = FakeBackend::Answer;
using FakeRequest = FakeBackend::Request;

const std::string kID = "123e4567-e89b-12d3-a456-426614174000";
const std::string kPublisher = "https://androidpublisher.googleapis.com";

// A body of unknown length: size bytes of 'x', recording whether it was closed.
class unknownLengthBody : public httpx::Body {
 public:
  unknownLengthBody(size_t size, bool* closed) : remaining_(size), closed_(closed) {}
  errs::Result<size_t> Read(char* p, size_t n) override {
    size_t k = std::min(n, remaining_);
    std::memset(p, 'x', k);
    remaining_ -= k;
    return k;
  }
  errs::Error Close() override {
    *closed_ = true;
    return {};
  }

 private:
  size_t remaining_;
  bool* closed_;
};

httpx::Request newRequest(const std::string& method, const std::string& url) {
  auto r = httpx::NewRequest(method, url);
  EXPECT_TRUE(r.ok()) << url;
  return std::move(r).value();
}

class RelayTransportTest : public ::testing::Test {
 protected:
  RelayTransportTest() : backend("/base") {
    settings.BackendURL = backend.URL();
    settings.Token = "team-token";
    settings.AgentID = "agent-7";
    settings.Account = "sa@team.iam.gserviceaccount.com";
    settings.ProjectID = kID;
  }

  errs::Result<httpx::Response> Send(httpx::Request& req) {
    Transport t(settings);
    return t.RoundTrip(ctx::Context::Background(), req);
  }

  FakeBackend backend;
  Config settings;
};

TEST_F(RelayTransportTest, RelaysPathQueryHeadersAndBody) {
  backend.OnRelay([](const FakeRequest&) { return FakeAnswer{200, R"({"id":"e1"})", {{"X-Google", "yes"}}}; });
  httpx::Request req =
      newRequest("POST",
                 "https://ANDROIDPUBLISHER.googleapis.com:443/androidpublisher/v3/applications/com.example.app/edits"
                 "/e%2F1:commit?alt=json&x=a%20b");
  req.Header.Set("Authorization", "Bearer google-token");
  req.Header.Set("Cookie", "session=1");
  req.Header.raw()["x-corvane-project-id"] = {"spoofed"};
  req.Header.Set("X-Corvane-Google-Play-Account", "spoofed@x");
  req.Header.Set("X-Custom", "kept");
  httpx::SetBodyBytes(req, R"({"a":1})");
  const httpx::Header caller_headers = req.Header;

  auto resp = Send(req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->StatusCode, 200);
  EXPECT_EQ(resp->Header.Get("X-Google"), "yes");
  EXPECT_EQ(resp->ReadBody(1 << 20).value(), R"({"id":"e1"})");
  ASSERT_TRUE(resp->Request);
  EXPECT_EQ(resp->Request->URL.Host, "ANDROIDPUBLISHER.googleapis.com:443");
  // The caller's request is not changed.
  EXPECT_EQ(req.Header, caller_headers);
  EXPECT_EQ(req.URL.Hostname(), "ANDROIDPUBLISHER.googleapis.com");

  auto log = backend.Requests();
  ASSERT_EQ(log.size(), 1u);
  const FakeRequest& got = log[0];
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path,
            "/api/teams/self/google-play/relay/androidpublisher.googleapis.com/androidpublisher/v3/applications/"
            "com.example.app/edits/e%2F1:commit");
  EXPECT_EQ(got.google_host, "androidpublisher.googleapis.com");
  EXPECT_EQ(got.query, "alt=json&x=a%20b");
  EXPECT_EQ(got.body, R"({"a":1})");
  EXPECT_EQ(got.Header("Authorization"), "Bearer team-token");
  EXPECT_EQ(got.HeaderCount("Authorization"), 1u);
  EXPECT_FALSE(got.HasHeader("Cookie"));
  EXPECT_EQ(got.Header("X-Corvane-Project-ID"), kID);
  EXPECT_EQ(got.HeaderCount("X-Corvane-Project-ID"), 1u);
  EXPECT_EQ(got.Header("X-Corvane-Agent-ID"), "agent-7");
  EXPECT_EQ(got.Header("X-Corvane-Google-Play-Account"), "sa@team.iam.gserviceaccount.com");
  EXPECT_EQ(got.HeaderCount("X-Corvane-Google-Play-Account"), 1u);
  EXPECT_EQ(got.Header("X-Custom"), "kept");
  EXPECT_EQ(got.Header("Host"), urlx::Parse(backend.URL())->Host);
}

TEST_F(RelayTransportTest, OptionalHeadersAreLeftOut) {
  settings.ProjectID = "not-a-uuid";
  settings.AgentID = "";
  settings.Account = "";
  httpx::Request req = newRequest("GET", "https://playdeveloperreporting.googleapis.com/v1beta1/apps");
  ASSERT_TRUE(Send(req).ok());
  auto log = backend.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].HasHeader("X-Corvane-Project-ID"));
  EXPECT_FALSE(log[0].HasHeader("X-Corvane-Agent-ID"));
  EXPECT_FALSE(log[0].HasHeader("X-Corvane-Google-Play-Account"));
  EXPECT_EQ(log[0].Header("Authorization"), "Bearer team-token");
}

TEST(RelayURL, Rewrites) {
  struct Case {
    std::string backend, google, want, code, reason;
  } cases[] = {
      {"https://corvane.example/x/", kPublisher + "/androidpublisher/v3/applications/com.a/edits?alt=json",
       "https://corvane.example/x/api/teams/self/google-play/relay/androidpublisher.googleapis.com/androidpublisher/v3/"
       "applications/com.a/edits?alt=json",
       "", ""},
      {"https://u:p@corvane.example:8443#frag", "https://www.googleapis.com/upload/a%2Fb/c%20d?q=1#g",
       "https://corvane.example:8443/api/teams/self/google-play/relay/www.googleapis.com/upload/a%2Fb/c%20d?q=1", "",
       ""},
      {"https://corvane.example", "https://GamesManagement.googleapis.com:443",
       "https://corvane.example/api/teams/self/google-play/relay/gamesmanagement.googleapis.com/", "", ""},
      {"https://corvane.example", "http://androidpublisher.googleapis.com/x", "", "google_play_host_not_relayed",
       "androidpublisher.googleapis.com is not reachable through Corvane."},
      {"https://corvane.example", "https://oauth2.googleapis.com/token", "", "google_play_host_not_relayed",
       "oauth2.googleapis.com is not reachable through Corvane."},
      {"", kPublisher + "/x", "", "corvane_unconfigured", "CORVANE_BACKEND_URL is not a valid URL."},
      {"corvane.example/base", kPublisher + "/x", "", "corvane_unconfigured",
       "CORVANE_BACKEND_URL is not a valid URL."},
      {"https://corvane.example/%zz", kPublisher + "/x", "", "corvane_unconfigured",
       "CORVANE_BACKEND_URL is not a valid URL."},
  };
  for (const auto& tc : cases) {
    Config c;
    c.BackendURL = tc.backend;
    Transport t(c);
    auto u = urlx::Parse(tc.google);
    ASSERT_TRUE(u.ok()) << tc.google;
    auto got = t.relayURL(*u);
    if (tc.code.empty()) {
      ASSERT_TRUE(got.ok()) << tc.google << ": " << got.error().Message();
      EXPECT_EQ(got->String(), tc.want);
    } else {
      ASSERT_FALSE(got.ok()) << tc.google;
      const RelayError* relay = AsRelayError(got.error());
      ASSERT_NE(relay, nullptr);
      EXPECT_EQ(relay->Code, tc.code);
      EXPECT_EQ(relay->Reason, tc.reason);
      EXPECT_TRUE(relay->Local);
      EXPECT_EQ(cmd::ExitCodeFromError(got.error()), 2);
    }
  }
}

TEST(RelayTransport, LoopbackGoesDirectly) {
  testsupport::TestServer server;
  std::string seen_auth, seen_path;
  server.server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    seen_auth = req.get_header_value("Authorization");
    seen_path = req.target;
    res.set_content("local", "text/plain");
  });
  Transport t;  // no backend, no token
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    std::string url = "http://" + host + ":" + std::to_string(server.port()) + "/androidpublisher/v3/x?y=1";
    httpx::Request req = newRequest("GET", url);
    req.Header.Set("Authorization", "Bearer mine");
    auto resp = t.RoundTrip(ctx::Context::Background(), req);
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    EXPECT_EQ(resp->ReadBody(100).value(), "local");
    EXPECT_EQ(seen_auth, "Bearer mine");
    EXPECT_EQ(seen_path, "/androidpublisher/v3/x?y=1");
  }
}

TEST_F(RelayTransportTest, LocalFailuresSendNothingAndCloseTheBody) {
  struct Case {
    const char* name;
    std::string url;
    std::string token;
    std::string want;
  } cases[] = {
      {"plain http", "http://androidpublisher.googleapis.com/x", "t",
       "androidpublisher.googleapis.com is not reachable through Corvane."},
      {"other Google host", "https://storage.googleapis.com/b", "t",
       "storage.googleapis.com is not reachable through Corvane."},
      {"no token", kPublisher + "/x", "", "no Corvane Team credential is available in this environment."},
  };
  for (const auto& tc : cases) {
    settings.Token = tc.token;
    bool closed = false;
    httpx::Request req = newRequest("POST", tc.url);
    req.Body = std::make_shared<unknownLengthBody>(10, &closed);
    req.ContentLength = -1;
    auto resp = Send(req);
    ASSERT_FALSE(resp.ok()) << tc.name;
    EXPECT_EQ(resp.error().Message(), tc.want) << tc.name;
    EXPECT_NE(AsRelayError(resp.error()), nullptr) << tc.name;
    EXPECT_EQ(cmd::ExitCodeFromError(resp.error()), 2) << tc.name;
    EXPECT_TRUE(closed) << tc.name;
  }
  EXPECT_TRUE(backend.Requests().empty());
}

TEST_F(RelayTransportTest, RefusalsBecomeRelayErrors) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string path;
    std::string code, message, hint_part;
    int exit_code;
  } cases[] = {
      {"header code, trimmed reason",
       FakeBackend::Refusal(403, "google_play_not_connected", "  The Team's owner hasn't connected Google Play.  "),
       "/androidpublisher/v3/applications/com.example.app/edits", "google_play_not_connected",
       "The Team's owner hasn't connected Google Play.", "Settings \u203a Developer", 3},
      {"envelope code wins",
       FakeBackend::Refusal(502, "relay_error", "Google did not answer.", "google_play_unreachable"),
       "/androidpublisher/v3/applications/com.example.app/edits", "google_play_unreachable", "Google did not answer.",
       "Retry in a minute.", 1},
      {"same code, status 429", FakeBackend::Refusal(429, "google_play_unreachable", "slow down"), "/x",
       "google_play_unreachable", "slow down", "Retry in a minute.", 2},
      {"long plain-text body",
       FakeAnswer{403, std::string(600, 'z'), {{"X-Corvane-Relay-Error", "google_play_not_connected"}}, "text/plain"},
       "/x", "google_play_not_connected", "Corvane refused the request (google_play_not_connected)", "", 3},
      {"short plain-text body", FakeAnswer{409, " busy \n", {{"X-Corvane-Relay-Error", "something_new"}}, "text/plain"},
       "/x", "something_new", "busy", "", 5},
      {"package from the path", FakeBackend::Refusal(404, "google_play_app_not_found", ""),
       "/androidpublisher/v3/applications/internalappsharing/com.example.shared/artifacts/bundle",
       "google_play_app_not_found", "Corvane refused the request (google_play_app_not_found)",
       R"("packageName":"com.example.shared")", 4},
      {"control sequences removed", FakeBackend::Refusal(403, "relay_forbidden", "\x1b[31mno\x1b[0m access\x07"), "/x",
       "relay_forbidden", "no access", "", 3},
  };
  for (const auto& tc : cases) {
    backend.OnRelay([answer = tc.answer](const FakeRequest&) { return answer; });
    httpx::Request req = newRequest("GET", kPublisher + tc.path);
    auto resp = Send(req);
    ASSERT_FALSE(resp.ok()) << tc.name;
    const RelayError* relay = AsRelayError(resp.error());
    ASSERT_NE(relay, nullptr) << tc.name;
    EXPECT_EQ(relay->Code, tc.code) << tc.name;
    EXPECT_EQ(relay->Status, tc.answer.status) << tc.name;
    EXPECT_FALSE(relay->Local) << tc.name;
    EXPECT_EQ(relay->Error(), tc.message) << tc.name;
    EXPECT_EQ(cmd::ExitCodeFromError(resp.error()), tc.exit_code) << tc.name;
    if (!tc.hint_part.empty()) {
      EXPECT_NE(relay->Hint().find(tc.hint_part), std::string::npos) << tc.name;
    }
  }
}

TEST_F(RelayTransportTest, GoogleErrorsPassThrough) {
  backend.OnRelay(
      [](const FakeRequest&) { return FakeBackend::GoogleError(404, "Package not found: com.x.", "NOT_FOUND"); });
  httpx::Request req = newRequest("GET", kPublisher + "/androidpublisher/v3/applications/com.x/edits/1");
  auto resp = Send(req);
  ASSERT_TRUE(resp.ok()) << resp.error().Message();
  EXPECT_EQ(resp->StatusCode, 404);
  EXPECT_NE(resp->ReadBody(1 << 16).value().find("Package not found: com.x."), std::string::npos);
}

TEST_F(RelayTransportTest, TokenFileIsReadForEveryRequest) {
  char tmpl[] = "/tmp/vantor-token-XXXXXX";
  int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  const std::string path = tmpl;
  settings.TokenFile = path;
  Transport t(settings);
  for (const std::string token : {"first", "second"}) {
    std::ofstream(path, std::ios::trunc) << token << "\n";
    httpx::Request req = newRequest("GET", kPublisher + "/x");
    ASSERT_TRUE(t.RoundTrip(ctx::Context::Background(), req).ok());
  }
  std::filesystem::remove(path);
  httpx::Request req = newRequest("GET", kPublisher + "/x");
  ASSERT_TRUE(t.RoundTrip(ctx::Context::Background(), req).ok());
  auto log = backend.Requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Header("Authorization"), "Bearer first");
  EXPECT_EQ(log[1].Header("Authorization"), "Bearer second");
  EXPECT_EQ(log[2].Header("Authorization"), "Bearer team-token");
}

TEST_F(RelayTransportTest, UnknownLengthBodiesUpTo32MiB) {
  backend.OnRelay([](const FakeRequest&) { return FakeAnswer{200, "{}"}; });
  struct Case {
    size_t size;
    bool sent;
  } cases[] = {{kMaxRelayBody, true}, {0, true}, {kMaxRelayBody + 1, false}};
  for (const auto& tc : cases) {
    backend.ClearRequests();
    bool closed = false;
    httpx::Request req =
        newRequest("POST", kPublisher + "/upload/androidpublisher/v3/applications/com.a/edits/1/bundles");
    req.Body = std::make_shared<unknownLengthBody>(tc.size, &closed);
    req.ContentLength = -1;
    auto resp = Send(req);
    EXPECT_TRUE(closed) << tc.size;
    auto log = backend.Requests();
    if (tc.sent) {
      ASSERT_TRUE(resp.ok()) << tc.size << ": " << resp.error().Message();
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].body.size(), tc.size);
      EXPECT_EQ(log[0].Header("Content-Length"), std::to_string(tc.size));
      EXPECT_FALSE(log[0].HasHeader("Transfer-Encoding"));
    } else {
      ASSERT_FALSE(resp.ok());
      const RelayError* relay = AsRelayError(resp.error());
      ASSERT_NE(relay, nullptr);
      EXPECT_EQ(relay->Code, "payload_too_large");
      EXPECT_EQ(relay->Reason, "this request body is larger than the 32 MiB Corvane relays.");
      EXPECT_EQ(cmd::ExitCodeFromError(resp.error()), 2);
      EXPECT_TRUE(log.empty());
    }
  }
}

TEST(RelayTransport, WithKnownLengthMakesTheBodyReplayable) {
  bool closed = false;
  httpx::Request req = newRequest("PUT", kPublisher + "/x");
  req.Body = std::make_shared<unknownLengthBody>(5, &closed);
  req.ContentLength = 0;  // with a body: unknown
  ASSERT_FALSE(withKnownLength(req));
  EXPECT_TRUE(closed);
  EXPECT_EQ(req.ContentLength, 5);
  ASSERT_TRUE(req.GetBody);
  for (int i = 0; i < 2; ++i) {
    auto body = req.GetBody();
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(httpx::ReadAll(**body).value(), "xxxxx");
  }

  httpx::Request empty = newRequest("PUT", kPublisher + "/x");
  empty.Body = std::make_shared<unknownLengthBody>(0, &closed);
  empty.ContentLength = -1;
  ASSERT_FALSE(withKnownLength(empty));
  EXPECT_TRUE(httpx::IsNoBody(empty.Body));
  EXPECT_EQ(empty.ContentLength, 0);

  // A declared length is left alone.
  bool untouched = false;
  httpx::Request known = newRequest("PUT", kPublisher + "/x");
  auto body = std::make_shared<unknownLengthBody>(kMaxRelayBody + 10, &untouched);
  known.Body = body;
  known.ContentLength = static_cast<int64_t>(kMaxRelayBody + 10);
  ASSERT_FALSE(withKnownLength(known));
  EXPECT_EQ(known.Body, body);
  EXPECT_FALSE(untouched);
}

TEST_F(RelayTransportTest, UnreachableBackendIsAPlainFailureWithoutTheToken) {
  settings.BackendURL = "http://127.0.0.1:1";
  settings.Token = "s3cret-team-token";
  httpx::Request req = newRequest("GET", kPublisher + "/x");
  auto resp = Send(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(AsRelayError(resp.error()), nullptr);
  EXPECT_EQ(resp.error().Message().rfind("could not reach Corvane: ", 0), 0u) << resp.error().Message();
  EXPECT_EQ(resp.error().Message().find("s3cret"), std::string::npos);
  EXPECT_EQ(cmd::ExitCodeFromError(resp.error()), 1);
}

TEST(RelayTransport, AStalledBackendEndsWithATimeout) {
  std::atomic<bool> release{false};
  testsupport::TestServer srv;
  srv.server.Get(R"(/api/.*)", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 1000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("{}", "application/json");
  });
  Config settings;
  settings.BackendURL = srv.URL();
  settings.Token = "team-token";
  httpx::CurlTransportOptions quick;
  quick.LowSpeedTime = std::chrono::milliseconds(300);
  Transport t(settings, std::make_shared<httpx::CurlTransport>(quick));
  httpx::Request req = newRequest("GET", kPublisher + "/x");
  auto resp = t.RoundTrip(ctx::Context::Background(), req);
  release.store(true);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().Message(),
            "could not reach Corvane: net/http: timeout awaiting response headers (under 1 B/s for 300ms)");
  // A time-out, also when an HTTP client reports it (a time-out only when its direct cause
  // is one); not a RelayError, so the retry layer treats it as transient.
  const urlx::URLError wrapped("Get", kPublisher + "/x", resp.error());
  EXPECT_TRUE(wrapped.Timeout());
  EXPECT_EQ(AsRelayError(resp.error()), nullptr);
}

// The backend's answer is the answer: a redirect it sends is not followed, not even by a
// client that follows redirects, and the failure names its target as error texts name URLs.
// A 308 without a Location (a resumable upload's progress) is an answer like any other.
TEST_F(RelayTransportTest, ARedirectFromTheBackendIsNotFollowed) {
  testsupport::TestServer other;
  std::atomic<int> other_hits{0};
  other.server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++other_hits;
    res.set_content(R"({"from":"elsewhere"})", "application/json");
  });
  const std::string target = "http://user:pw@127.0.0.1:" + std::to_string(other.port()) +
                             "/androidpublisher/v3/x?access_token=s3cret&page=2#frag";
  const std::string shown =
      "http://127.0.0.1:" + std::to_string(other.port()) + "/androidpublisher/v3/x?access_token=%3Credacted%3E&page=2";
  backend.OnRelay([&](const FakeRequest& r) {
    if (r.google_path == "/upload/chunk") return FakeAnswer{308, "", {{"Range", "bytes=0-9"}}};
    return FakeAnswer{302, "", {{"Location", target}}};
  });
  httpx::Client client(std::make_shared<Transport>(settings));
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    auto resp = client.Do(ctx::Context::Background(), newRequest(method, kPublisher + "/androidpublisher/v3/x"));
    ASSERT_FALSE(resp.ok());
    const RelayError* relay = AsRelayError(resp.error());
    ASSERT_NE(relay, nullptr) << resp.error().Message();
    EXPECT_EQ(relay->Code, "corvane_bad_response");
    EXPECT_EQ(relay->Status, 302);
    EXPECT_EQ(relay->Reason, std::string("Corvane's backend answered the ") + method +
                                 " with a redirect (302 Found) to " + shown +
                                 "; a relayed call is answered by the backend alone, so vantor does not follow it.");
    EXPECT_EQ(relay->Hint(),
              "Check CORVANE_BACKEND_URL: it must name the Corvane backend itself, which answers without redirecting.");
    EXPECT_EQ(cmd::ExitCodeFromError(resp.error()), 1);
  }
  EXPECT_EQ(other_hits.load(), 0);
  EXPECT_EQ(backend.Requests().size(), 2u);

  auto progress = client.Do(ctx::Context::Background(), newRequest("PUT", "https://www.googleapis.com/upload/chunk"));
  ASSERT_TRUE(progress.ok()) << progress.error().Message();
  EXPECT_EQ(progress->StatusCode, 308);
  EXPECT_EQ(progress->AnsweredBy, kAnsweredBy);
  EXPECT_EQ(progress->Header.Get("Range"), "bytes=0-9");
}

// The backend got a write whole and the connection was then reset or closed without an
// answer, on a fresh connection: the failure does not say the backend could not be reached,
// and says that the write is not sent again. A read cut off the same way, or a write to a
// backend that is not there, could not reach it.
TEST_F(RelayTransportTest, AWriteCutOffAfterItReachedTheBackendSaysItMayHaveBeenActedOn) {
  backend.OnRelay([](const FakeRequest&) { return FakeAnswer{200, R"({"id":"e1"})"}; });
  const int port = std::stoi(urlx::Parse(backend.URL())->Port());
  const std::string note = "; the POST is not sent again, as the server may have acted on it";
  for (bool reset : {false, true}) {
    for (const char* method : {"POST", "GET"}) {
      SCOPED_TRACE(std::string(method) + (reset ? " reset" : " closed"));
      testsupport::DroppingProxy proxy(
          port, [](std::string_view, std::string_view target) { return target.find("/relay/") != std::string::npos; },
          reset);
      settings.BackendURL = proxy.URL("/base");
      httpx::Request req = newRequest(method, kPublisher + "/androidpublisher/v3/applications/p/edits/e1:commit");
      auto resp = Send(req);
      ASSERT_FALSE(resp.ok());
      EXPECT_TRUE(proxy.Dropped());
      EXPECT_EQ(AsRelayError(resp.error()), nullptr);
      const std::string msg = resp.error().Message();
      const bool write = std::string_view(method) == "POST";
      EXPECT_EQ(msg.rfind(write ? "sent to Corvane, but no answer came: " : "could not reach Corvane: ", 0), 0u) << msg;
      EXPECT_EQ(msg.find(reset ? "read: connection reset by peer" : ": EOF") != std::string::npos, true) << msg;
      EXPECT_EQ(msg.size() > note.size() && msg.compare(msg.size() - note.size(), note.size(), note) == 0, write)
          << msg;
    }
  }
  settings.BackendURL = "http://127.0.0.1:1";
  httpx::Request post = newRequest("POST", kPublisher + "/androidpublisher/v3/applications/p/edits/e1:commit");
  auto down = Send(post);
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().Message().rfind("could not reach Corvane: ", 0), 0u) << down.error().Message();
  EXPECT_EQ(down.error().Message().find("may have acted"), std::string::npos);
}

TEST(RelayProtocol, ParseRelayError) {
  struct Case {
    const char* name;
    std::string header, body, code, reason;
  } cases[] = {
      {"envelope", " a ", R"({"error":true,"code":" b ","reason":" why "})", "b", "why"},
      {"blank envelope code", "a", R"({"code":"  ","reason":"r"})", "a", "r"},
      {"keys without regard to case", "a", R"({"CODE":"c","Reason":"r","extra":1})", "c", "r"},
      {"envelope without reason", "a", R"({"error":true})", "a", ""},
      {"null", "a", "null", "a", ""},
      {"wrong type", "a", R"({"code":5})", "a", R"({"code":5})"},
      {"plain text", "a", "  upstream broke \n", "a", "upstream broke"},
      {"512 bytes", "a", std::string(512, 'q'), "a", std::string(512, 'q')},
      {"513 bytes", "a", std::string(513, 'q'), "a", ""},
      {"empty", "a", "", "a", ""},
  };
  for (const auto& tc : cases) {
    RelayError e = parseRelayError(418, tc.header, tc.body);
    EXPECT_EQ(e.Code, tc.code) << tc.name;
    EXPECT_EQ(e.Reason, tc.reason) << tc.name;
    EXPECT_EQ(e.Status, 418) << tc.name;
    EXPECT_FALSE(e.Local) << tc.name;
    EXPECT_EQ(e.PackageName, "") << tc.name;
  }
}

TEST(RelayProtocol, CodeDecidesAsReceivedAndIsCleanedOnlyWhenPrinted) {
  // A code with control characters is not one of the known codes: the status decides, no task
  // card is offered, and the printed text carries no control sequence.
  RelayError header = parseRelayError(418, "google_play_app_not_found\x1b[0m", "");
  EXPECT_EQ(header.Code, "google_play_app_not_found\x1b[0m");
  EXPECT_EQ(header.ExitCode(), 2);
  EXPECT_EQ(header.Hint(), "");
  EXPECT_EQ(FormatError(header), "Error: Corvane refused the request (google_play_app_not_found)");

  RelayError envelope =
      parseRelayError(404, "x", R"({"code":"relay_forbidden\u0007","reason":"no\u001b]0;t\u0007pe"})");
  EXPECT_EQ(envelope.Code, "relay_forbidden\a");
  EXPECT_EQ(envelope.ExitCode(), 4);
  EXPECT_EQ(FormatError(envelope), "Error: nope");
}

TEST(RelayProtocol, PackageFromPath) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/androidpublisher/v3/applications/com.example.app/edits/1", "com.example.app"},
      {"/upload/androidpublisher/v3/applications/internalappsharing/com.example.app/artifacts/bundle",
       "com.example.app"},
      {"/androidpublisher/v3/applications/internalappsharing", "internalappsharing"},
      {"/androidpublisher/v3/applications/com.example.app:commit", "com.example.app"},
      {"/androidpublisher/v3/applications/com%2Eexample/edits", "com.example"},
      {"/androidpublisher/v3/applications/bad%zz/edits", "bad%zz"},
      {"/androidpublisher/v3/applications/", ""},
      {"/androidpublisher/v3/applications", ""},
      {"/v1beta1/apps/com.example.app/crashRateMetricSet", ""},
      {"", ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(PackageFromPath(tc.path), tc.want) << tc.path;
}

}  // namespace
}  // namespace vantor::corvane
