#include "internal/playclient/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/corvane/relay_error.h"
#include "internal/corvane/transport.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/error.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/playclient/credentials.h"
#include "internal/playclient/retry.h"
#include "internal/playclient/service.h"
#include "internal/runctx/context.h"
#include "testsupport/scoped.h"

namespace vantor::playclient {
namespace {

using clienttest::ClientEnv;
using clienttest::ScopedMode;
using ::testing::HasSubstr;

constexpr const char* kTracksPath = "/androidpublisher/v3/applications/com.example.app/edits/e1/tracks";
constexpr const char* kEditsPath = "/androidpublisher/v3/applications/com.example.app/edits";

googleapi::Call listTracks() {
  return googleapi::Call("androidpublisher.edits.tracks.list")
      .Path("packageName", "com.example.app")
      .Path("editId", "e1");
}

googleapi::Call insertEdit() {
  return googleapi::Call("androidpublisher.edits.insert")
      .Path("packageName", "com.example.app")
      .Body(jsonx::Value::EmptyObject());
}

ctx::Context dryRunContext(const std::shared_ptr<iox::StringWriter>& err) {
  return runctx::ContextWithDryRun(runctx::ContextWithIO(ctx::Context::Background(), nullptr, err));
}

TEST(PlayClient, StandaloneDryRunAnswersWritesLocallyWhileReadsReachTheAPIWithAToken) {
  ClientEnv env;
  testsupport::FakeGoogle fake;
  env.UseServiceAccount(fake);
  env.env.Set("VANTOR_API_BASE_URL", fake.BaseURL());
  fake.On("GET", kTracksPath).Reply(testsupport::FakeGoogle::JSON(R"({"tracks":[{"track":"beta"}]})"));
  auto err = std::make_shared<iox::StringWriter>();
  const ctx::Context c = dryRunContext(err);

  auto svc = NewService(c);
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  EXPECT_EQ((*svc)->Cfg, nullptr);
  EXPECT_EQ((*svc)->API.BasePath, fake.BaseURL());

  auto tracks = (*svc)->API.Do(c, listTracks());
  ASSERT_TRUE(tracks.ok()) << tracks.error().Message();
  auto reads = fake.RequestsTo("GET", kTracksPath);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].Header.Get("Authorization"), "Bearer fake-access-token");
  EXPECT_EQ(clienttest::grantedScopes(fake), std::vector<std::string>{std::string(kAndroidPublisherScope)});

  auto edit = (*svc)->API.Do(c, insertEdit());
  ASSERT_TRUE(edit.ok()) << edit.error().Message();
  EXPECT_EQ(jsonx::Marshal(*edit), "{}");
  EXPECT_TRUE(fake.RequestsTo("POST", kEditsPath).empty());
  EXPECT_THAT(err->str(), HasSubstr("[DRY RUN] POST " + fake.URL(kEditsPath)));
  EXPECT_THAT(err->str(), HasSubstr("[DRY RUN] No changes were made."));
}

TEST(PlayClient, RelayModeSendsReadsThroughTheBackendAndDryRunStopsWrites) {
  ClientEnv env;
  ScopedMode relay(1);
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  backend.OnRelay([](const testsupport::FakeBackend::Request&) {
    return testsupport::FakeBackend::Answer{200, R"({"tracks":[]})"};
  });
  auto err = std::make_shared<iox::StringWriter>();
  const ctx::Context c = dryRunContext(err);

  auto svc = NewService(c);
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  ASSERT_TRUE((*svc)->API.Do(c, listTracks()).ok());
  ASSERT_TRUE((*svc)->API.Do(c, insertEdit()).ok());

  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].google_host, "androidpublisher.googleapis.com");
  EXPECT_EQ(reqs[0].google_path, kTracksPath);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer team-token");
  EXPECT_THAT(err->str(),
              HasSubstr("[DRY RUN] POST https://androidpublisher.googleapis.com" + std::string(kEditsPath)));
}

// The API answers a read with a redirect. The client's own credential goes only to the
// origin the call was made to: at another origin (another port here) the request arrives
// without Authorization, in both modes; within the origin the access token follows. A
// redirect that the relay backend answers is not followed.
TEST(PlayClient, CredentialsStayWithTheCallsOriginAcrossRedirects) {
  using testsupport::FakeGoogle;
  const std::string moved = "/moved/tracks";
  struct Case {
    const char* name;
    int mode;
    bool through_backend;    // the API's Google host, reached through the relay
    bool same_origin;        // the redirect stays on the API's server
    const char* first_auth;  // Authorization of the first request, where the fake sees it
    const char* moved_auth;  // Authorization of the redirected request
  };
  const Case cases[] = {
      {"standalone, another port", testsupport::kStandalone, false, false, "Bearer fake-access-token", ""},
      {"standalone, same origin", testsupport::kStandalone, false, true, "Bearer fake-access-token",
       "Bearer fake-access-token"},
      {"relay, loopback API, another port", testsupport::kRelay, false, false, "", ""},
      {"relay, through the backend, to a loopback port", testsupport::kRelay, true, false, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientEnv env;
    ScopedMode mode(c.mode);
    FakeGoogle api, elsewhere;
    testsupport::FakeBackend backend;
    FakeGoogle& target = c.same_origin ? api : elsewhere;
    target.On("GET", moved).Reply(FakeGoogle::JSON(R"({"tracks":[{"track":"beta"}]})"));
    api.On("GET", kTracksPath).Reply(FakeGoogle::Empty(302).WithHeader("Location", target.URL(moved)));
    backend.OnRelay([&](const testsupport::FakeBackend::Request&) {
      return testsupport::FakeBackend::Answer{302, "", {{"Location", target.URL(moved)}}};
    });
    if (c.mode == testsupport::kStandalone) {
      env.UseServiceAccount(api);
    } else {
      env.UseBackend(backend);
    }
    if (!c.through_backend) env.env.Set("VANTOR_API_BASE_URL", api.BaseURL());
    const ctx::Context bg = ctx::Context::Background();

    auto svc = NewService(bg);
    ASSERT_TRUE(svc.ok()) << svc.error().Message();
    auto tracks = (*svc)->API.Do(bg, listTracks());
    if (c.through_backend) {
      // The backend's answer is the answer: a redirect it sends is not followed at all.
      ASSERT_FALSE(tracks.ok());
      ASSERT_NE(corvane::AsRelayError(tracks.error()), nullptr) << tracks.error().Message();
      EXPECT_EQ(corvane::AsRelayError(tracks.error())->Code, "corvane_bad_response");
      EXPECT_TRUE(target.RequestsTo("GET", moved).empty());
      ASSERT_EQ(backend.Requests().size(), 1u);
      EXPECT_EQ(backend.Requests()[0].Header("Authorization"), "Bearer team-token");
      continue;
    }
    ASSERT_TRUE(tracks.ok()) << tracks.error().Message();
    EXPECT_EQ(jsonx::Marshal(*tracks), R"({"tracks":[{"track":"beta"}]})");
    if (c.first_auth != nullptr) {
      auto first = api.RequestsTo("GET", kTracksPath);
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(first[0].Header.Get("Authorization"), c.first_auth);
    } else {
      ASSERT_EQ(backend.Requests().size(), 1u);
      EXPECT_EQ(backend.Requests()[0].Header("Authorization"), "Bearer team-token");
    }
    auto arrived = target.RequestsTo("GET", moved);
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].Header.Get("Authorization"), c.moved_auth);
  }
}

// A resumable upload's session URL (the Location of the opening POST) is the upload's own
// credential. Chunks sent to a session on another origin carry no Authorization; on the
// API's origin they keep the access token. Through the relay, a session on a Google host
// goes back through the backend with the Team token (the backend's own credential), and one
// on a loopback host is reached directly, without it.
TEST(PlayClient, UploadSessionsKeepTheTokenToTheirOrigin) {
  using testsupport::FakeBackend;
  using testsupport::FakeGoogle;
  const std::string session = "/session/1";
  const std::string google_session =
      "https://androidpublisher.googleapis.com/upload/androidpublisher/v3/applications/com.example.app/edits/e1/"
      "apks?uploadType=resumable&upload_id=u1";
  struct Case {
    const char* name;
    // Standalone: the API on a loopback base; relay: its Google host, through the backend.
    int mode;
    bool same_origin;     // the session is on the API's server
    bool google_session;  // (relay) the session is on the Google host
    const char* chunk_auth;
  };
  const Case cases[] = {
      {"standalone, session on another port", testsupport::kStandalone, false, false, ""},
      {"standalone, session on the API's origin", testsupport::kStandalone, true, false, "Bearer fake-access-token"},
      {"relay, session on a loopback port", testsupport::kRelay, false, false, ""},
      {"relay, session on the Google host", testsupport::kRelay, false, true, "Bearer team-token"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ClientEnv env;
    ScopedMode mode(tc.mode);
    FakeGoogle api, elsewhere;
    FakeBackend backend;
    FakeGoogle& target = tc.same_origin ? api : elsewhere;
    const std::string location = tc.google_session ? google_session : target.URL(session);
    // The session stores the first 1000 bytes, then completes.
    const FakeGoogle::Answer stored = FakeGoogle::Empty(308).WithHeader("Range", "bytes=0-999");
    target.On("PUT", session).Reply(stored).Then(FakeGoogle::JSON(R"({"versionCode":7})"));
    api.Intercept([&](FakeGoogle::Request& r) -> std::optional<FakeGoogle::Answer> {
      if (r.Method != "POST" || r.Query.Get("uploadType") != "resumable") return std::nullopt;
      return FakeGoogle::JSON("{}").WithHeader("Location", location);
    });
    int chunks_at_backend = 0;
    backend.OnRelay([&](const FakeBackend::Request& r) {
      if (r.method == "POST") return FakeBackend::Answer{200, "{}", {{"Location", location}}};
      if (++chunks_at_backend == 1) return FakeBackend::Answer{308, "", {{"Range", "bytes=0-999"}}};
      return FakeBackend::Answer{200, R"({"versionCode":7})"};
    });
    if (tc.mode == testsupport::kStandalone) {
      env.UseServiceAccount(api);
      env.env.Set("VANTOR_API_BASE_URL", api.BaseURL());
    } else {
      env.UseBackend(backend);
    }
    env.WriteFile("app.apk", std::string(1500, 'a'));
    const ctx::Context bg = ctx::Context::Background();

    auto svc = NewService(bg);
    ASSERT_TRUE(svc.ok()) << svc.error().Message();
    (*svc)->API.ChunkSize = 1000;
    auto uploaded = (*svc)->API.Upload(
        bg,
        googleapi::Call("androidpublisher.edits.apks.upload")
            .Path("packageName", "com.example.app")
            .Path("editId", "e1"),
        googleapi::Media{.Path = env.Path("app.apk"), .ContentType = "application/vnd.android.package-archive"});
    ASSERT_TRUE(uploaded.ok()) << uploaded.error().Message();
    EXPECT_EQ(jsonx::Marshal(*uploaded), R"({"versionCode":7})");

    std::vector<std::string> auth;
    if (tc.google_session) {
      for (const auto& r : backend.Requests()) {
        if (r.method == "PUT") auth.push_back(r.Header("Authorization"));
      }
    } else {
      for (const auto& r : target.RequestsTo("PUT", session)) auth.push_back(r.Header.Get("Authorization"));
    }
    EXPECT_EQ(auth, (std::vector<std::string>{tc.chunk_auth, tc.chunk_auth}));
  }
}

TEST(PlayClient, ConstructionFailures) {
  struct Case {
    const char* name;
    const char* config;  // written to config.json when not null
    const char* var;     // set to value when not null
    const char* value;
    int mode;  // 1 relay, 2 standalone
    std::string want;
  };
  const Case cases[] = {
      {"no credentials", nullptr, nullptr, nullptr, 2, "authentication failed: no credentials found"},
      {"broken configuration", "{\"package_name\":", nullptr, nullptr, 1, "failed to load config: "},
      {"retry settings", nullptr, "VANTOR_MAX_RETRIES", "31", 1,
       "apply HTTP retry policy: resolve retry settings: VANTOR_MAX_RETRIES must be between 0 and 30, got \"31\""},
      {"remote base URL", nullptr, "VANTOR_API_BASE_URL", "https://10.0.0.5/", 1,
       "VANTOR_API_BASE_URL must point at a loopback host; \"https://10.0.0.5/\" would receive the OAuth access token"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ClientEnv env;
    ScopedMode mode(tc.mode);
    if (tc.config) env.WriteConfig(tc.config);
    if (tc.var) env.env.Set(tc.var, tc.value);
    auto svc = NewService(ctx::Context::Background());
    ASSERT_FALSE(svc.ok());
    EXPECT_EQ(svc.error().Message().rfind(tc.want, 0), 0u) << svc.error().Message();
  }

  // The configuration failure is an ActionableError carrying the hint; the relay program's
  // names no init command, which it does not have.
  for (int m : {1, 2}) {
    ClientEnv env;
    ScopedMode mode(m);
    env.WriteConfig("not json");
    auto client = NewAuthenticatedClient(ctx::Context::Background());
    ASSERT_FALSE(client.ok());
    const auto* actionable = errs::As<errkind::ActionableError>(client.error());
    ASSERT_NE(actionable, nullptr);
    EXPECT_EQ(actionable->Op, "failed to load config");
    EXPECT_EQ(actionable->Hint, m == 1 ? kRelayConfigLoadHint : kConfigLoadHint);
  }
  EXPECT_EQ(std::string(kRelayConfigLoadHint).find("vantor"), std::string::npos);
}

TEST(PlayClient, NoConfigurationGivesTheDefaultRetryLayer) {
  ClientEnv env;
  ScopedMode relay(1);
  auto client = NewAuthenticatedClient(ctx::Context::Background());
  ASSERT_TRUE(client.ok()) << client.error().Message();
  EXPECT_EQ(client->Cfg, nullptr);
  auto* retry = dynamic_cast<retryTransport*>(client->HTTP.Transport.get());
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->maxRetries, 3);
  EXPECT_EQ(retry->baseDelay, std::chrono::seconds(1));
  EXPECT_NE(dynamic_cast<corvane::Transport*>(retry->base.get()), nullptr);
}

// Services and some CI runners start programs without HOME, and a bare uid has no home in
// the password database either: there is then no global configuration file, and with every
// setting from the environment the client is built in both modes.
TEST(PlayClient, NoHomeDirectoryIsNoConfiguration) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    ClientEnv env;
    ScopedMode scoped_mode(mode);
    testsupport::FakeGoogle fake;
    testsupport::FakeBackend backend;
    env.UseServiceAccount(fake);
    env.UseBackend(backend);
    env.env.Unset("VANTOR_CONFIG_PATH");
    env.env.Set("HOME", "");
    testsupport::ScopedPasswordHome no_password_home;
    testsupport::ScopedCwd cwd(env.Path("."));
    auto client = NewAuthenticatedClient(ctx::Context::Background());
    ASSERT_TRUE(client.ok()) << client.error().Message();
    EXPECT_EQ(client->Cfg, nullptr);
  }
}

TEST(PlayClient, AFactoryInTheContextStandsInForEverything) {
  ClientEnv env;
  ScopedMode relay(1);
  env.WriteConfig("broken");
  auto made = std::make_shared<Service>();
  int calls = 0;
  runctx::ServiceFactory<Service> factory = [&](const ctx::Context&) -> errs::Result<std::shared_ptr<Service>> {
    ++calls;
    return made;
  };
  auto svc = NewService(runctx::ContextWithServiceFactory<Service>(ctx::Context::Background(), factory));
  ASSERT_TRUE(svc.ok());
  EXPECT_EQ(svc->get(), made.get());

  const errs::Error refusal = errs::New("factory refused");
  auto failed = NewService(runctx::ContextWithServiceFactory<Service>(
      ctx::Context::Background(),
      [&](const ctx::Context&) -> errs::Result<std::shared_ptr<Service>> { return refusal; }));
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(errs::Is(failed.error(), refusal));
  EXPECT_EQ(calls, 1);
}

TEST(PlayClient, SandboxBaseURL) {
  struct Case {
    const char* value;
    const char* want;  // the base URL, or the failure's message
    bool ok;
  };
  const Case cases[] = {
      {"", "", true},
      {"   ", "", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", true},
      {" http://LOCALHOST/api/ ", "http://LOCALHOST/api/", true},
      {"http://[::1]:9000", "http://[::1]:9000/", true},
      {"http://[::ffff:127.0.0.2]/", "http://[::ffff:127.0.0.2]/", true},
      {"HTTPS://127.9.9.9", "HTTPS://127.9.9.9/", true},
      {"https://10.0.0.5/",
       "VANTOR_API_BASE_URL must point at a loopback host; \"https://10.0.0.5/\" would receive the OAuth access token",
       false},
      {"http://evil-localhost/",
       "VANTOR_API_BASE_URL must point at a loopback host; \"http://evil-localhost/\" would receive the OAuth access "
       "token",
       false},
      {"127.0.0.1:8080", "VANTOR_API_BASE_URL must be an http or https URL on a loopback host, got \"127.0.0.1:8080\"",
       false},
      {"localhost:8080", "VANTOR_API_BASE_URL must be an http or https URL on a loopback host, got \"localhost:8080\"",
       false},
      {"ftp://127.0.0.1/",
       "VANTOR_API_BASE_URL must be an http or https URL on a loopback host, got \"ftp://127.0.0.1/\"", false},
      {"http:///path", "VANTOR_API_BASE_URL must be an http or https URL on a loopback host, got \"http:///path\"",
       false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.value);
    testsupport::ScopedEnv env;
    env.Set("VANTOR_API_BASE_URL", tc.value);
    auto got = sandboxBaseURL();
    if (tc.ok) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, tc.want);
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error().Message(), tc.want);
    }
  }
}

TEST(PlayClient, UpdateAppStoreHostedAppPostsTheBodyUnchangedToTheLoopbackBase) {
  ClientEnv env;
  ScopedMode relay(1);  // loopback requests bypass the relay
  testsupport::FakeGoogle fake;
  env.env.Set("VANTOR_API_BASE_URL", fake.URL());  // no trailing "/"
  const std::string path = "/androidpublisher/v3/appstore/com.example%2Fstore/apps:update";
  fake.On("POST", path)
      .Reply(testsupport::FakeGoogle::JSON(R"( {"packageName":"com.x", "versionCode": 1.50, "tags":[ "a" ]} )"))
      .Then(testsupport::FakeGoogle::Empty(200))
      .Then(testsupport::FakeGoogle::GoogleError(403, "The caller does not have permission", "forbidden"));
  const ctx::Context c = ctx::Context::Background();
  auto svc = NewService(c);
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  const std::string body = "{ \"packageName\" : \"com.x\",\n \"extra\": {\"k\": \"\\u00e9\"} }";

  auto answer = (*svc)->UpdateAppStoreHostedApp(c, "com.example/store", body);
  ASSERT_TRUE(answer.ok()) << answer.error().Message();
  ASSERT_EQ(answer->size(), 3u);
  EXPECT_EQ(answer->at("versionCode").raw_text(), "1.50");
  EXPECT_EQ(jsonx::Marshal(answer->at("tags")), R"(["a"])");
  auto sent = fake.RequestsTo("POST", path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Body, body);
  EXPECT_EQ(sent[0].Header.Get("Content-Type"), "application/json");

  auto empty = (*svc)->UpdateAppStoreHostedApp(c, "com.example/store", body);
  ASSERT_TRUE(empty.ok()) << empty.error().Message();
  EXPECT_TRUE(empty->empty());

  auto refused = (*svc)->UpdateAppStoreHostedApp(c, "com.example/store", body);
  ASSERT_FALSE(refused.ok());
  const auto* api_err = errs::As<googleapi::Error>(refused.error());
  ASSERT_NE(api_err, nullptr);
  EXPECT_EQ(api_err->Code, 403);

  // Under --dry-run the layer answers with an empty object; nothing is sent.
  auto err = std::make_shared<iox::StringWriter>();
  const ctx::Context dry = dryRunContext(err);
  auto dry_svc = NewService(dry);
  ASSERT_TRUE(dry_svc.ok());
  auto dry_answer = (*dry_svc)->UpdateAppStoreHostedApp(dry, "com.example/store", body);
  ASSERT_TRUE(dry_answer.ok()) << dry_answer.error().Message();
  EXPECT_TRUE(dry_answer->empty());
  EXPECT_EQ(fake.RequestsTo("POST", path).size(), 3u);
  EXPECT_THAT(err->str(), HasSubstr("[DRY RUN] POST " + fake.URL("/androidpublisher/v3/appstore/")));

  Service bare;
  auto missing = bare.UpdateAppStoreHostedApp(c, "com.x", "{}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "missing authenticated HTTP client");
}

}  // namespace
}  // namespace vantor::playclient
