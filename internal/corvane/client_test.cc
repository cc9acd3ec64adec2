#include "internal/corvane/client.h"

#include <gtest/gtest.h>

#include "internal/corvane/relay_error.h"
#include "internal/httpx/curl_transport.h"
#include "internal/jsonx/encode.h"
#include "testsupport/fake_backend.h"
#include "testsupport/http_fakes.h"
#include "testsupport/scoped.h"
#include "testsupport/test_server.h"

namespace vantor::corvane {
namespace {

using testsupport::FakeBackend;
using FakeAnswer = FakeBackend::Answer;

const std::string kID = "123e4567-e89b-12d3-a456-426614174000";

TEST(RelayClient, NewClientReadsTheEnvironmentAndLimitsEachCall) {
  testsupport::ScopedEnv env;
  env.Set("CORVANE_BACKEND_URL", " https://corvane.example/ ");
  env.Set("CORVANE_TEAM_TOKEN", "t");
  Client c = NewClient();
  EXPECT_EQ(c.Config.BackendURL, "https://corvane.example");
  EXPECT_EQ(c.HTTP.Timeout, std::chrono::seconds(90));
  EXPECT_EQ(c.HTTP.Transport, nullptr);
}

TEST(RelayClient, LookupAppPathAndLenientAnswer) {
  FakeBackend backend("/base");
  backend.SetAppLookup("com%2Fodd",
                       FakeAnswer(200, R"({"PACKAGENAME":"com/odd","exists":true,"binding":"remembered","unknown":[1],
        "serviceAccount":{"id":"sa-1","clientEmail":"a@x","lastCheck":null},
        "accounts":[{"serviceAccount":{"id":"sa-1","clientEmail":"a@x"},"probe":"ok"},null]})"));
  Config settings;
  settings.BackendURL = backend.URL();
  settings.Token = "t";
  Client c(settings);

  auto lookup = c.LookupApp(ctx::Context::Background(), kID, "com/odd", "  ");
  ASSERT_TRUE(lookup.ok()) << lookup.error().Message();
  auto log = backend.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/teams/self/projects/" + kID + "/google-play/apps/com%2Fodd");
  EXPECT_EQ(log[0].query, "");
  // Written back in the backend's spelling; lastCheck null is kept, absent members left out.
  EXPECT_EQ(jsonx::Marshal(ToJSON(*lookup)),
            R"({"packageName":"com/odd","exists":true,"binding":"remembered",)"
            R"("serviceAccount":{"id":"sa-1","clientEmail":"a@x","lastCheck":null},)"
            R"("accounts":[{"serviceAccount":{"id":"sa-1","clientEmail":"a@x"},"probe":"ok"},)"
            R"({"serviceAccount":{"id":"","clientEmail":""},"probe":""}]})");

  // A project id of the wrong shape is refused before any request.
  backend.ClearRequests();
  auto unknown = c.LookupApp(ctx::Context::Background(), "not-a-project", "com.x", "");
  ASSERT_FALSE(unknown.ok());
  const RelayError* relay = AsRelayError(unknown.error());
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->Code, "corvane_unconfigured");
  EXPECT_TRUE(backend.Requests().empty());
}

TEST(RelayClient, AnswersThatCannotBeRead) {
  FakeBackend backend;
  Config settings;
  settings.BackendURL = backend.URL();
  settings.Token = "t";
  Client c(settings);
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"items":{}})",
       "Corvane answered something vantor cannot read (json: cannot unmarshal object into field items of "
       "serviceAccountList (want array))."},
      {R"({"items":[{"id":5}]})",
       "Corvane answered something vantor cannot read (json: cannot unmarshal number into field items.id of "
       "ServiceAccount (want string))."},
      {"", "Corvane answered something vantor cannot read (unexpected end of JSON input)."},
  };
  for (const auto& tc : cases) {
    backend.SetServiceAccounts(FakeAnswer(200, tc.body));
    auto got = c.ServiceAccounts(ctx::Context::Background());
    ASSERT_FALSE(got.ok()) << tc.body;
    EXPECT_EQ(got.error().Message(), tc.want);
    const RelayError* relay = AsRelayError(got.error());
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->Code, "corvane_bad_response");
    EXPECT_EQ(relay->ExitCode(), 1);
  }
}

TEST(RelayClient, HostileAnswers) {
  Config settings;
  settings.Token = "team-token";

  // A redirect away from the https backend (plain http on the same host, another host) is
  // refused: the Team token goes nowhere else.
  for (const char* target : {"http://backend.example/landing", "https://backend.example.evil/landing"}) {
    auto transport = std::make_shared<testsupport::RecordingTransport>([&](const httpx::Request& req) {
      return req.URL.Path == kServiceAccountsPath ? testsupport::Answer(302, target) : testsupport::Answer(200);
    });
    settings.BackendURL = "https://backend.example";
    auto got = Client(settings, httpx::Client(transport)).ServiceAccounts(ctx::Context::Background());
    ASSERT_FALSE(got.ok()) << target;
    const RelayError* relay = AsRelayError(got.error());
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->Code, "corvane_unreachable");
    EXPECT_NE(relay->Reason.find(textx::Sprintf("redirect to %q refused", target)), std::string::npos) << relay->Reason;
    // The backend answered: its address is what to check, not the network.
    EXPECT_EQ(relay->Status, 302);
    EXPECT_EQ(relay->Hint(),
              "Check CORVANE_BACKEND_URL: it must name the Corvane backend itself, which answers without redirecting.");
    EXPECT_EQ(relay->ExitCode(), 1);
    ASSERT_EQ(transport->seen.size(), 1u) << target;
    EXPECT_EQ(transport->seen[0].URL.String(), "https://backend.example/api/teams/self/google-play/service-accounts");
  }
  // Its target is written as URLs in error texts are, although a relay failure's text skips
  // the printer's URL redaction.
  {
    auto transport = std::make_shared<testsupport::RecordingTransport>([&](const httpx::Request&) {
      return testsupport::Answer(302, "https://elsewhere.example/landing?access_token=opaque-value-123&page=2");
    });
    auto got = Client(settings, httpx::Client(transport)).ServiceAccounts(ctx::Context::Background());
    ASSERT_FALSE(got.ok());
    const RelayError* relay = AsRelayError(got.error());
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->Code, "corvane_unreachable");
    EXPECT_EQ(relay->Reason.find("opaque-value-123"), std::string::npos) << relay->Reason;
    EXPECT_NE(relay->Reason.find("redirect to \"https://elsewhere.example/landing?access_token="), std::string::npos)
        << relay->Reason;
  }

  // An answer of gigabytes compressed into megabytes is read only up to the 4 MiB limit; a
  // backend that never answers ends with a time-out.
  std::atomic<bool> release{false};
  const testsupport::GzipZeros bomb(8192);
  testsupport::TestServer srv;
  srv.server.Get(std::string(kServiceAccountsPath),
                 [&](const httplib::Request&, httplib::Response& res) { bomb.Serve(res); });
  srv.server.Get(R"(/api/teams/self/projects/.*)", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 1000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    res.set_content("{}", "application/json");
  });
  settings.BackendURL = srv.URL();
  const auto start = std::chrono::steady_clock::now();
  auto bombed = Client(settings).ServiceAccounts(ctx::Context::Background());
  ASSERT_FALSE(bombed.ok());
  EXPECT_EQ(
      bombed.error().Message(),
      "Corvane answered something vantor cannot read (invalid character '\\x00' looking for beginning of value).");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  httpx::CurlTransportOptions quick;
  quick.LowSpeedTime = std::chrono::milliseconds(300);
  auto stalled = Client(settings, httpx::Client(std::make_shared<httpx::CurlTransport>(quick)))
                     .LookupApp(ctx::Context::Background(), kID, "com.x", "");
  release.store(true);
  ASSERT_FALSE(stalled.ok());
  const RelayError* relay = AsRelayError(stalled.error());
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(relay->Code, "corvane_unreachable");
  EXPECT_NE(relay->Reason.find("net/http: timeout awaiting response headers (under 1 B/s for 300ms)"),
            std::string::npos)
      << relay->Reason;
}

}  // namespace
}  // namespace vantor::corvane
