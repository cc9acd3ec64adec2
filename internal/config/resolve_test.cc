#include "internal/config/resolve.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testsupport/scoped.h"

namespace vantor::config {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testsupport::ScopedEnv;

TEST(ProfileName, Resolution) {
  ScopedEnv env;
  env.Unset("VANTOR_PROFILE");
  auto profile = [](const char* name) {
    Profile p;
    p.Name = name;
    return p;
  };
  Config two;
  two.Profiles = {profile("a"), profile("b")};
  EXPECT_EQ(ResolveProfileName(&two), "");
  EXPECT_EQ(ResolveProfileName(nullptr), "");
  Config one;
  one.Profiles = {profile(" only ")};
  EXPECT_EQ(ResolveProfileName(&one), " only ");
  two.DefaultProfile = " b ";
  EXPECT_EQ(ResolveProfileName(&two), "b");
  env.Set("VANTOR_PROFILE", " env ");
  EXPECT_EQ(ResolveProfileName(&two), "env");
}

TEST(StrictAuth, TruthValues) {
  ScopedEnv env;
  env.Unset("VANTOR_STRICT_AUTH");
  EXPECT_FALSE(StrictAuthEnabled());
  for (const char* yes : {"1", "t", "T", "TRUE", "true", " True "}) {
    env.Set("VANTOR_STRICT_AUTH", yes);
    EXPECT_TRUE(StrictAuthEnabled()) << yes;
  }
  for (const char* no : {"0", "false", "yes", "on", ""}) {
    env.Set("VANTOR_STRICT_AUTH", no);
    EXPECT_FALSE(StrictAuthEnabled()) << no;
  }
}

TEST(Timeouts, LookupOrder) {
  auto cfgWith = [](const char* timeout, const char* timeout_seconds) {
    Config cfg;
    cfg.Timeout = ParseDurationValue(timeout).value();
    cfg.TimeoutSeconds = ParseDurationValue(timeout_seconds).value();
    return cfg;
  };
  struct Case {
    const char* name;
    std::optional<std::string> env_duration, env_seconds;
    std::optional<Config> cfg;
    timex::Duration want;
  } cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, timex::Duration{0}},
      {"timeout_seconds", std::nullopt, std::nullopt, cfgWith("", "90"), seconds(90)},
      {"timeout wins", std::nullopt, std::nullopt, cfgWith("2m", "90"), minutes(2)},
      {"env 0 removes the config timeout", "0", std::nullopt, cfgWith("2m", ""), timex::Duration{0}},
      {"env negative kept", "-5s", std::nullopt, cfgWith("2m", ""), seconds(-5)},
      {"unparsable env falls through", "soon", "45", cfgWith("2m", ""), seconds(45)},
      {"env seconds with sign", std::nullopt, " +30 ", std::nullopt, seconds(30)},
      {"bad env seconds falls through", std::nullopt, "30s", cfgWith("", "90"), seconds(90)},
      {"env duration", " 1.5s ", "9", std::nullopt, std::chrono::milliseconds(1500)},
  };
  for (const auto& tc : cases) {
    ScopedEnv env;
    env.Unset("VANTOR_UPLOAD_TIMEOUT");
    env.Unset("VANTOR_UPLOAD_TIMEOUT_SECONDS");
    env.Unset("VANTOR_TIMEOUT");
    env.Unset("VANTOR_TIMEOUT_SECONDS");
    if (tc.env_duration) env.Set("VANTOR_TIMEOUT", *tc.env_duration);
    if (tc.env_seconds) env.Set("VANTOR_TIMEOUT_SECONDS", *tc.env_seconds);
    Timeouts t = ParseTimeouts(tc.cfg ? &*tc.cfg : nullptr);
    EXPECT_EQ(t.Request, tc.want) << tc.name;
    EXPECT_EQ(t.Upload, timex::Duration{0}) << tc.name;
  }
}

TEST(Timeouts, ContextsAreBoundedOnlyWithALimit) {
  ScopedEnv env;
  for (const char* name : {"VANTOR_TIMEOUT", "VANTOR_TIMEOUT_SECONDS", "VANTOR_UPLOAD_TIMEOUT_SECONDS"})
    env.Unset(name);
  env.Set("VANTOR_UPLOAD_TIMEOUT", "10m");
  ctx::Context base;
  auto [plain, cancel_plain] = ContextWithTimeout(base, nullptr);
  EXPECT_FALSE(plain.Deadline().has_value());
  cancel_plain();
  EXPECT_FALSE(plain.Done());

  auto [upload, cancel_upload] = ContextWithUploadTimeout(base, nullptr);
  ASSERT_TRUE(upload.Deadline().has_value());
  auto left = *upload.Deadline() - ctx::SteadyClock::now();
  EXPECT_GT(left, minutes(9));
  EXPECT_LE(left, minutes(10));
  cancel_upload();
  EXPECT_TRUE(upload.Done());

  // A command's own default bounds the call only when no request limit is configured.
  auto [fallback, cancel_fallback] = ContextWithTimeout(base, nullptr, minutes(3));
  ASSERT_TRUE(fallback.Deadline().has_value());
  EXPECT_LE(*fallback.Deadline() - ctx::SteadyClock::now(), minutes(3));
  cancel_fallback();
  env.Set("VANTOR_TIMEOUT", "1h");
  auto [configured, cancel_configured] = ContextWithTimeout(base, nullptr, minutes(3));
  ASSERT_TRUE(configured.Deadline().has_value());
  EXPECT_GT(*configured.Deadline() - ctx::SteadyClock::now(), minutes(59));
  cancel_configured();
}

// Clean-up after a cancel runs under a bound of its own: the request limit, 10 s at most.
TEST(Timeouts, CleanupHasABoundOfItsOwn) {
  struct Case {
    const char* name;
    const char* timeout;  // nullptr: none configured
    timex::Duration want;
  } cases[] = {
      {"none configured", nullptr, seconds(10)},
      {"a shorter limit", "2s", seconds(2)},
      {"a longer limit", "1h", seconds(10)},
      {"a limit too long for the clock", "2562047h", seconds(10)},
  };
  for (const Case& tc : cases) {
    ScopedEnv env;
    env.Unset("VANTOR_TIMEOUT_SECONDS");
    if (tc.timeout) {
      env.Set("VANTOR_TIMEOUT", tc.timeout);
    } else {
      env.Unset("VANTOR_TIMEOUT");
    }
    auto [command, cancel_command] = ctx::WithCancel(ctx::Context());
    cancel_command();
    auto [cleanup, release] = ContextForCleanup(command, nullptr);
    EXPECT_FALSE(cleanup.Done()) << tc.name;
    ASSERT_TRUE(cleanup.Deadline().has_value()) << tc.name;
    const auto left = *cleanup.Deadline() - ctx::SteadyClock::now();
    EXPECT_LE(left, tc.want) << tc.name;
    EXPECT_GT(left, tc.want - seconds(1)) << tc.name;
    release();
  }
}

}  // namespace
}  // namespace vantor::config
