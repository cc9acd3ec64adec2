// The runtime's service factories reach the NewService of each client package.
#include "internal/cli/runtime/runtime.h"

#include <gtest/gtest.h>

#include "internal/appsigningclient/service.h"
#include "internal/checksclient/service.h"
#include "internal/customappsclient/service.h"
#include "internal/developeridclient/service.h"
#include "internal/gamesclient/service.h"
#include "internal/integrityclient/service.h"
#include "internal/playclient/client_fixtures_test.h"
#include "internal/playclient/service.h"
#include "internal/reportingclient/service.h"

namespace vantor::cli::runtime {
namespace {

// The service of a construction, or null when it failed.
template <class S>
const S* made(const errs::Result<std::shared_ptr<S>>& r) {
  return r.ok() ? r->get() : nullptr;
}

template <class S>
std::function<errs::Result<std::shared_ptr<S>>(const ctx::Context&)> returning(std::shared_ptr<S> svc) {
  return [svc](const ctx::Context&) -> errs::Result<std::shared_ptr<S>> { return svc; };
}

TEST(ClientFactories, RuntimeOverridesWinOverABrokenConfigurationInEitherMode) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    playclient::clienttest::ClientEnv env;
    playclient::clienttest::ScopedMode scoped(mode);
    env.WriteConfig("not json");
    Runtime rt;
    auto play = std::make_shared<playclient::Service>();
    auto reporting = std::make_shared<reportingclient::Service>();
    auto games = std::make_shared<gamesclient::Service>();
    auto custom = std::make_shared<customappsclient::Service>();
    auto checks = std::make_shared<checksclient::Service>();
    auto integrity = std::make_shared<integrityclient::Service>();
    auto signing = std::make_shared<appsigningclient::Service>();
    auto devid = std::make_shared<developeridclient::Service>();
    rt.serviceFactories.Set<playclient::Service>(returning(play));
    rt.serviceFactories.Set<reportingclient::Service>(returning(reporting));
    rt.serviceFactories.Set<gamesclient::Service>(returning(games));
    rt.serviceFactories.Set<customappsclient::Service>(returning(custom));
    rt.serviceFactories.Set<checksclient::Service>(returning(checks));
    rt.serviceFactories.Set<integrityclient::Service>(returning(integrity));
    rt.serviceFactories.Set<appsigningclient::Service>(returning(signing));
    rt.serviceFactories.Set<developeridclient::Service>(
        [devid](const ctx::Context&, const std::string&) -> errs::Result<std::shared_ptr<developeridclient::Service>> {
          return devid;
        });
    auto c = rt.ApplyRootContext(ctx::Context::Background());
    ASSERT_TRUE(c.ok());

    EXPECT_EQ(made(playclient::NewService(*c)), play.get());
    EXPECT_EQ(made(reportingclient::NewService(*c)), reporting.get());
    EXPECT_EQ(made(gamesclient::NewService(*c)), games.get());
    EXPECT_EQ(made(customappsclient::NewService(*c)), custom.get());
    EXPECT_EQ(made(checksclient::NewService(*c)), checks.get());
    EXPECT_EQ(made(integrityclient::NewService(*c)), integrity.get());
    EXPECT_EQ(made(appsigningclient::NewService(*c)), signing.get());
    EXPECT_EQ(made(developeridclient::NewService(*c, "key")), devid.get());
  }
}

}  // namespace
}  // namespace vantor::cli::runtime
