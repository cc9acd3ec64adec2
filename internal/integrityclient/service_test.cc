#include "internal/integrityclient/service.h"

#include <gtest/gtest.h>

#include "internal/playclient/client_fixtures_test.h"
#include "internal/runctx/context.h"

namespace vantor::integrityclient {
namespace {

using playclient::clienttest::ClientEnv;
using playclient::clienttest::ScopedMode;
using testsupport::FakeGoogle;

TEST(IntegrityClient, UsesTheIntegrityScopeAndTheDryRunLayer) {
  ClientEnv env;
  ScopedMode standalone(2);
  FakeGoogle fake;
  env.UseServiceAccount(fake);
  const std::string path = "/v1/com.x:decodeIntegrityToken";
  fake.On("POST", path).Reply(FakeGoogle::JSON(R"({"tokenPayloadExternal":{}})"));
  const ctx::Context c = ctx::Context::Background();
  auto call = googleapi::Call("playintegrity.decodeIntegrityToken")
                  .Path("packageName", "com.x")
                  .Body(jsonx::Value::EmptyObject().AppendMember("integrityToken", "t"));

  auto svc = NewService(c);
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  EXPECT_EQ((*svc)->API.BasePath, kBaseURL);
  (*svc)->API.BasePath = fake.BaseURL();
  ASSERT_TRUE((*svc)->API.Do(c, call).ok());
  EXPECT_EQ(fake.RequestsTo("POST", path).size(), 1u);
  EXPECT_EQ(playclient::clienttest::grantedScopes(fake), std::vector<std::string>{std::string(kPlayIntegrityScope)});

  auto err = std::make_shared<iox::StringWriter>();
  const ctx::Context dry = runctx::ContextWithDryRun(runctx::ContextWithIO(c, nullptr, err));
  auto dry_svc = NewService(dry);
  ASSERT_TRUE(dry_svc.ok()) << dry_svc.error().Message();
  (*dry_svc)->API.BasePath = fake.BaseURL();
  ASSERT_TRUE((*dry_svc)->API.Do(dry, call).ok());
  EXPECT_EQ(fake.RequestsTo("POST", path).size(), 1u);
  EXPECT_NE(err->str().find("[DRY RUN] POST " + fake.URL(path)), std::string::npos) << err->str();

  auto made = std::make_shared<Service>();
  auto overridden =
      NewService(runctx::ContextWithServiceFactory<Service>(c, [&](const ctx::Context&) { return made; }));
  ASSERT_TRUE(overridden.ok());
  EXPECT_EQ(overridden->get(), made.get());
}

}  // namespace
}  // namespace vantor::integrityclient
