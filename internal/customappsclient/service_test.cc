#include "internal/customappsclient/service.h"

#include <gtest/gtest.h>

#include "internal/playclient/client_fixtures_test.h"

namespace vantor::customappsclient {
namespace {

using playclient::clienttest::ClientEnv;
using playclient::clienttest::ScopedMode;

TEST(CustomAppsClient, RelayModeSendsThroughTheBackend) {
  ClientEnv env;
  ScopedMode relay(1);
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  backend.OnRelay([](const testsupport::FakeBackend::Request&) {
    return testsupport::FakeBackend::Answer{200, R"({"packageName":"com.x"})"};
  });
  const ctx::Context c = ctx::Context::Background();

  auto svc = NewService(c);
  ASSERT_TRUE(svc.ok()) << svc.error().Message();
  EXPECT_EQ((*svc)->Cfg, nullptr);
  auto created = (*svc)->API.Do(c, googleapi::Call("playcustomapp.accounts.customApps.create")
                                       .Path("account", "42")
                                       .Body(jsonx::Value::EmptyObject().AppendMember("title", "App")));
  ASSERT_TRUE(created.ok()) << created.error().Message();
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].google_host, "playcustomapp.googleapis.com");
  EXPECT_EQ(reqs[0].google_path, "/playcustomapp/v1/accounts/42/customApps");

  auto made = std::make_shared<Service>();
  auto overridden =
      NewService(runctx::ContextWithServiceFactory<Service>(c, [&](const ctx::Context&) { return made; }));
  ASSERT_TRUE(overridden.ok());
  EXPECT_EQ(overridden->get(), made.get());
}

}  // namespace
}  // namespace vantor::customappsclient
