#include "internal/reportingclient/service.h"

#include <gtest/gtest.h>

#include "internal/errkind/errors.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/runctx/context.h"

namespace vantor::reportingclient {
namespace {

using playclient::clienttest::ClientEnv;
using playclient::clienttest::ScopedMode;
using testsupport::FakeGoogle;

TEST(ReportingClient, StandaloneQueriesAreSentEvenUnderDryRun) {
  ClientEnv env;
  FakeGoogle fake;
  env.UseServiceAccount(fake);
  const std::string path = "/v1beta1/apps/com.x/crashRateMetricSet:query";
  fake.On("POST", path).Reply(FakeGoogle::JSON(R"({"rows":[]})"));
  const ctx::Context c = runctx::ContextWithDryRun(ctx::Context::Background());

  auto svc = NewService(c);
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  EXPECT_EQ((*svc)->BasePath, kBaseURL);
  EXPECT_EQ((*svc)->HTTPClient.Transport, (*svc)->API.HTTP.Transport);
  (*svc)->API.BasePath = fake.BaseURL();
  auto rows = (*svc)->API.Do(c, googleapi::Call("playdeveloperreporting.vitals.crashrate.query")
                                    .Path("name", "apps/com.x/crashRateMetricSet")
                                    .Body(jsonx::Value::EmptyObject()));
  ASSERT_TRUE(rows.ok()) << rows.error().Message();
  auto sent = fake.RequestsTo("POST", path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header.Get("Authorization"), "Bearer fake-access-token");
  EXPECT_EQ(playclient::clienttest::grantedScopes(fake), std::vector<std::string>{std::string(kReportingScope)});
}

TEST(ReportingClient, RelayModeUsesTheRelayUnderRetry) {
  ClientEnv env;
  ScopedMode relay(1);
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  backend.OnRelay([](const testsupport::FakeBackend::Request&) {
    return testsupport::FakeBackend::Answer{200, R"({"anomalies":[]})"};
  });
  const ctx::Context c = ctx::Context::Background();
  auto svc = NewService(c);
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  ASSERT_TRUE(
      (*svc)->API.Do(c, googleapi::Call("playdeveloperreporting.anomalies.list").Path("parent", "apps/com.x")).ok());
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].google_host, "playdeveloperreporting.googleapis.com");
  EXPECT_EQ(reqs[0].google_path, "/v1beta1/apps/com.x/anomalies");
}

TEST(ReportingClient, ConstructionFailuresAndTheFactory) {
  ClientEnv env;
  ScopedMode relay(1);
  env.WriteConfig("{");
  auto broken = NewService(ctx::Context::Background());
  ASSERT_FALSE(broken.ok());
  const auto* actionable = errs::As<errkind::ActionableError>(broken.error());
  ASSERT_NE(actionable, nullptr);
  EXPECT_EQ(actionable->Op, "failed to load config");
  EXPECT_EQ(actionable->Hint, playclient::kRelayConfigLoadHint);

  auto made = std::make_shared<Service>();
  auto overridden = NewService(runctx::ContextWithServiceFactory<Service>(ctx::Context::Background(),
                                                                          [&](const ctx::Context&) { return made; }));
  ASSERT_TRUE(overridden.ok());
  EXPECT_EQ(overridden->get(), made.get());

  env.WriteConfig("{}");
  env.env.Set("VANTOR_MAX_RETRIES", "31");
  auto retries = NewService(ctx::Context::Background());
  ASSERT_FALSE(retries.ok());
  EXPECT_EQ(retries.error().Message(),
            "apply HTTP retry policy: resolve retry settings: VANTOR_MAX_RETRIES must be between 0 and 30, got \"31\"");
}

TEST(ReportingClient, ItsCredentialChainHasItsOwnHints) {
  ClientEnv env;
  ScopedMode standalone(2);
  env.WriteFile("bad.json", "{\"type\":\"service_account\"}");
  env.env.Set("VANTOR_SERVICE_ACCOUNT_JSON", env.Path("bad.json"));
  auto bad = NewService(ctx::Context::Background());
  ASSERT_FALSE(bad.ok());
  const auto* auth = errs::As<errkind::AuthError>(bad.error());
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->Hint, "Ensure the file is a valid service account JSON with Play Developer Reporting access.");

  env.env.Set("VANTOR_SERVICE_ACCOUNT_JSON", env.Path("missing.json"));
  auto missing = NewService(ctx::Context::Background());
  ASSERT_FALSE(missing.ok());
  auth = errs::As<errkind::AuthError>(missing.error());
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->Hint, "Check that " + env.Path("missing.json") + " exists and is readable.");
}

}  // namespace
}  // namespace vantor::reportingclient
