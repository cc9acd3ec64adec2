#include "internal/developeridclient/service.h"

#include <gtest/gtest.h>

#include "internal/corvane/transport.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/playclient/retry.h"
#include "testsupport/http_fakes.h"

namespace vantor::developeridclient {
namespace {

using playclient::clienttest::ClientEnv;
using playclient::clienttest::ScopedMode;
using testsupport::FakeGoogle;

TEST(DeveloperIDClient, SendsTheKeyDirectlyEvenInRelayMode) {
  ClientEnv env;
  ScopedMode relay(1);
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  FakeGoogle fake;
  const std::string path = "/v1/packages/com.x/packageRegistrationStatus:check";
  fake.On("GET", path).Reply(FakeGoogle::JSON(R"({"registered":true})"));
  const ctx::Context c = ctx::Context::Background();

  auto svc = NewService(c, "key-123");
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  EXPECT_EQ((*svc)->API.BasePath, kBaseURL);
  auto* retry = dynamic_cast<playclient::retryTransport*>((*svc)->API.HTTP.Transport.get());
  ASSERT_NE(retry, nullptr);
  auto* key = dynamic_cast<APIKeyTransport*>(retry->base.get());
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->Base, nullptr);  // the default transport, not the relay

  (*svc)->API.BasePath = fake.BaseURL();
  auto status = (*svc)->API.Do(c, googleapi::Call("androiddeveloperidstatus.packages.packageRegistrationStatus.check")
                                      .Path("name", "packages/com.x/packageRegistrationStatus"));
  ASSERT_TRUE(status.ok()) << status.error().Message();
  auto sent = fake.RequestsTo("GET", path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Query.Get("key"), "key-123");
  EXPECT_TRUE(backend.Requests().empty());
}

TEST(DeveloperIDClient, TimeLimitRetriesAndConfiguration) {
  ClientEnv env;
  const ctx::Context c = ctx::Context::Background();
  const httpx::Client given;

  auto plain = NewServiceWithClient(c, given, "http://127.0.0.1:1/");
  ASSERT_TRUE(plain.ok()) << plain.error().Message();
  EXPECT_EQ((*plain)->API.HTTP.Timeout, std::chrono::seconds(30));
  EXPECT_EQ((*plain)->API.BasePath, "http://127.0.0.1:1/");
  EXPECT_EQ((*plain)->Cfg, nullptr);
  EXPECT_EQ(given.Transport, nullptr);
  EXPECT_EQ(given.Timeout, ctx::Duration::zero());

  env.env.Set("VANTOR_TIMEOUT", "2m");
  auto limited = NewServiceWithClient(c, given, "");
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ((*limited)->API.HTTP.Timeout, std::chrono::minutes(2));

  env.env.Set("VANTOR_MAX_RETRIES", "31");
  auto retries = NewService(c, "k");
  ASSERT_FALSE(retries.ok());
  EXPECT_EQ(retries.error().Message(),
            "resolve retry settings: VANTOR_MAX_RETRIES must be between 0 and 30, got \"31\"");

  env.WriteConfig("{");
  auto broken = NewService(c, "k");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Message().rfind("load config: ", 0), 0u) << broken.error().Message();

  std::string seen_key;
  auto made = std::make_shared<Service>();
  auto overridden =
      NewService(runctx::ContextWithServiceFactory<Service>(c,
                                                            [&](const ctx::Context&, const std::string& k) {
                                                              seen_key = k;
                                                              return made;
                                                            }),
                 "k9");
  ASSERT_TRUE(overridden.ok());
  EXPECT_EQ(overridden->get(), made.get());
  EXPECT_EQ(seen_key, "k9");
}

// The key travels in the query, where the client's credential checks on headers cannot see
// it: the transport itself keeps it off plain http, redirects included.
TEST(DeveloperIDClient, KeyNeverTravelsOverPlainHTTP) {
  const struct {
    const char* url;
    bool sent;
  } cases[] = {
      {"https://developerid.example/v1/x", true},
      {"http://127.0.0.1:8080/v1/x", true},
      {"http://developerid.example/v1/x", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.url);
    auto recorder = std::make_shared<testsupport::RecordingTransport>(
        [](const httpx::Request&) { return testsupport::Answer(200); });
    APIKeyTransport t("k9", recorder);
    auto req = httpx::NewRequest("GET", tc.url);
    ASSERT_TRUE(req.ok());
    auto resp = t.RoundTrip(ctx::Context::Background(), *req);
    EXPECT_EQ(resp.ok(), tc.sent);
    ASSERT_EQ(recorder->seen.size(), tc.sent ? 1u : 0u);
    if (tc.sent) {
      EXPECT_EQ(recorder->seen[0].URL.Query().Get("key"), "k9");
    } else {
      EXPECT_EQ(resp.error().Message().find("k9"), std::string::npos);
    }
  }
}

// A redirect of a call takes the key along only within the call's origin.
TEST(DeveloperIDClient, KeyStaysWithTheCallsOrigin) {
  const struct {
    const char* target;
    const char* key;  // the key the redirected request carries
  } cases[] = {
      {"/v1/moved", "k9"},
      {"https://developerid.example:8443/v1/moved", ""},
      {"https://elsewhere.example/v1/moved", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.target);
    auto recorder = std::make_shared<testsupport::RecordingTransport>([&](const httpx::Request& req) {
      return req.URL.Path == "/v1/x" ? testsupport::Answer(302, tc.target) : testsupport::Answer(200);
    });
    httpx::Client client(std::make_shared<APIKeyTransport>("k9", recorder));
    auto resp = client.Get(ctx::Context::Background(), "https://developerid.example/v1/x");
    ASSERT_TRUE(resp.ok()) << resp.error().Message();
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].URL.Query().Get("key"), "k9");
    EXPECT_EQ(recorder->seen[1].URL.Query().Get("key"), tc.key);
  }
}

}  // namespace
}  // namespace vantor::developeridclient
