#include "internal/checksclient/service.h"

#include <gtest/gtest.h>

#include "internal/corvane/relay_error.h"
#include "internal/dryrun/dry_run.h"
#include "internal/errkind/errors.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/playclient/credentials.h"
#include "internal/runctx/context.h"

namespace vantor::checksclient {
namespace {

using playclient::clienttest::ClientEnv;
using playclient::clienttest::ScopedMode;
using testsupport::FakeGoogle;

TEST(ChecksClient, RelayModeRefusesBeforeAnythingElseEvenUnderDryRun) {
  ClientEnv env;
  ScopedMode relay(1);
  env.WriteConfig("{}");
  env.env.Set("VANTOR_MAX_RETRIES", "31");
  auto svc = NewService(runctx::ContextWithDryRun(ctx::Context::Background()));
  ASSERT_FALSE(svc.ok());
  const corvane::RelayError* relay_err = corvane::AsRelayError(svc.error());
  ASSERT_NE(relay_err, nullptr);
  EXPECT_EQ(relay_err->Code, "google_play_host_not_relayed");
  EXPECT_EQ(relay_err->Reason, "The Checks API is not reachable through Corvane.");
  EXPECT_TRUE(relay_err->Local);
  EXPECT_EQ(relay_err->Status, 0);
}

TEST(ChecksClient, StandaloneWithTheTestBaseURLAndVantorServiceAccount) {
  ClientEnv env;
  ScopedMode standalone(2);
  FakeGoogle fake;
  // Only the Checks chain reads VANTOR_SERVICE_ACCOUNT.
  env.env.Set("VANTOR_SERVICE_ACCOUNT", env.WriteServiceAccountKey(fake.TokenURL()));
  env.env.Set(std::string(kTestBaseURLVariable), fake.URL());
  fake.On("GET", "/v1alpha/accounts/a1/apps").Reply(FakeGoogle::JSON(R"({"apps":[]})"));
  const ctx::Context c = ctx::Context::Background();

  auto svc = NewService(c);
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  EXPECT_EQ((*svc)->API.BasePath, fake.BaseURL());
  ASSERT_TRUE((*svc)->API.Do(c, googleapi::Call("checks.accounts.apps.list").Path("parent", "accounts/a1")).ok());
  auto sent = fake.RequestsTo("GET", "/v1alpha/accounts/a1/apps");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header.Get("Authorization"), "Bearer fake-access-token");
  EXPECT_EQ(playclient::clienttest::grantedScopes(fake), std::vector<std::string>{std::string(kChecksScope)});

  auto play = playclient::resolveCredentials(c, nullptr, {});
  ASSERT_FALSE(play.ok());
  EXPECT_EQ(play.error().Message().rfind("authentication failed: no credentials found", 0), 0u);

  env.env.Set(std::string(kTestBaseURLVariable), "https://10.0.0.5/");
  auto remote = NewService(c);
  ASSERT_FALSE(remote.ok());
  EXPECT_EQ(remote.error().Message(),
            "VANTOR_TEST_CHECKS_BASE_URL must point at a loopback host; \"https://10.0.0.5/\" would receive the OAuth "
            "access token");
}

TEST(ChecksClient, DryRunAnswersWritesLocally) {
  ClientEnv env;
  ScopedMode standalone(2);
  FakeGoogle fake;
  env.UseServiceAccount(fake);
  env.env.Set(std::string(kTestBaseURLVariable), fake.URL());
  // The previews go to the process's standard error, not to the context's error writer.
  auto context_err = std::make_shared<iox::StringWriter>();
  const ctx::Context c =
      runctx::ContextWithDryRun(runctx::ContextWithIO(ctx::Context::Background(), nullptr, context_err));
  auto svc = NewService(c);
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  auto* dry = dynamic_cast<dryrun::DryRunTransport*>((*svc)->API.HTTP.Transport.get());
  ASSERT_NE(dry, nullptr);
  EXPECT_EQ(dry->Writer, iox::Stderr());
  auto op = (*svc)->API.Do(c, googleapi::Call("checks.accounts.repos.scans.generate")
                                  .Path("parent", "accounts/a1/repos/r1")
                                  .Body(jsonx::Value::EmptyObject()));
  ASSERT_TRUE(op.ok()) << op.error().Message();
  EXPECT_TRUE(fake.RequestsTo("POST", "/v1alpha").empty());
  EXPECT_EQ(context_err->str(), "");
}

TEST(ChecksClient, ConstructionFailuresAndTheFactory) {
  ClientEnv env;
  ScopedMode relay(1);
  env.WriteConfig("[");
  auto made = std::make_shared<Service>();
  auto overridden = NewService(runctx::ContextWithServiceFactory<Service>(ctx::Context::Background(),
                                                                          [&](const ctx::Context&) { return made; }));
  ASSERT_TRUE(overridden.ok());
  EXPECT_EQ(overridden->get(), made.get());

  auto broken = NewService(ctx::Context::Background());
  ASSERT_FALSE(broken.ok());
  const auto* actionable = errs::As<errkind::ActionableError>(broken.error());
  ASSERT_NE(actionable, nullptr);
  EXPECT_EQ(actionable->Op, "failed to load config");
  EXPECT_EQ(actionable->Hint, playclient::kRelayConfigLoadHint);

  ScopedMode standalone(2);
  env.WriteConfig(R"({"profiles":[{"name":"p","type":"json"}]})");
  auto bad_type = NewService(ctx::Context::Background());
  ASSERT_FALSE(bad_type.ok());
  const auto* auth = errs::As<errkind::AuthError>(bad_type.error());
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->Hint, "Use one of: service_account, service-account, serviceaccount.");
}

TEST(ChecksClient, ResolveAccount) {
  ClientEnv env;
  config::Config cfg;
  cfg.ChecksAccount = " acct-cfg ";
  EXPECT_EQ(ResolveAccount("", nullptr), "");
  EXPECT_EQ(ResolveAccount("   ", &cfg), "acct-cfg");
  env.env.Set("VANTOR_CHECKS_ACCOUNT", " acct-env ");
  EXPECT_EQ(ResolveAccount("   ", &cfg), "acct-env");
  EXPECT_EQ(ResolveAccount(" acct-flag ", &cfg), "acct-flag");
}

}  // namespace
}  // namespace vantor::checksclient
