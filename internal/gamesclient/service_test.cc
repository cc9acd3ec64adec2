#include "internal/gamesclient/service.h"

#include <gtest/gtest.h>

#include "internal/playclient/client_fixtures_test.h"
#include "internal/playclient/credentials.h"

namespace vantor::gamesclient {
namespace {

using playclient::clienttest::ClientEnv;
using playclient::clienttest::ScopedMode;
using testsupport::FakeGoogle;

TEST(GamesClient, BothAPIsShareOneClientWithBothScopes) {
  ClientEnv env;
  ScopedMode standalone(2);
  FakeGoogle fake;
  env.UseServiceAccount(fake);
  fake.On("GET", "/games/v1configuration/applications/app1/achievements").Reply(FakeGoogle::JSON("{}"));
  const ctx::Context c = ctx::Context::Background();

  auto svc = NewService(c);
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  EXPECT_EQ((*svc)->Configuration.BasePath, kConfigurationBaseURL);
  EXPECT_EQ((*svc)->Management.BasePath, kManagementBaseURL);
  EXPECT_EQ((*svc)->Configuration.HTTP.Transport, (*svc)->Management.HTTP.Transport);
  (*svc)->Configuration.BasePath = fake.BaseURL();
  ASSERT_TRUE(
      (*svc)
          ->Configuration
          .Do(c, googleapi::Call("gamesConfiguration.achievementConfigurations.list").Path("applicationId", "app1"))
          .ok());
  EXPECT_EQ(playclient::clienttest::grantedScopes(fake),
            std::vector<std::string>{std::string(playclient::kAndroidPublisherScope) + " " + std::string(kGamesScope)});

  auto made = std::make_shared<Service>();
  auto overridden =
      NewService(runctx::ContextWithServiceFactory<Service>(c, [&](const ctx::Context&) { return made; }));
  ASSERT_TRUE(overridden.ok());
  EXPECT_EQ(overridden->get(), made.get());
}

TEST(GamesClient, ResolveApplicationID) {
  ClientEnv env;
  config::Config cfg;
  cfg.GamesApplicationID = " 123 ";
  EXPECT_EQ(ResolveApplicationID("", nullptr), "");
  EXPECT_EQ(ResolveApplicationID(" ", &cfg), "123");
  env.env.Set("VANTOR_GAMES_APP_ID", " 456 ");
  EXPECT_EQ(ResolveApplicationID("", &cfg), "456");
  EXPECT_EQ(ResolveApplicationID(" 789 ", &cfg), "789");
}

}  // namespace
}  // namespace vantor::gamesclient
