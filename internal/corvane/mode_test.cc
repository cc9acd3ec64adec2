#include "internal/corvane/mode.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "internal/corvane/relay_error.h"
#include "testsupport/scoped.h"

namespace vantor::corvane {
namespace {

TEST(Mode, OverrideDecides) {
  // Tests link the test-build marker: standalone unless overridden.
  SetModeOverride(0);
  EXPECT_FALSE(Enabled());
  SetModeOverride(1);
  EXPECT_TRUE(Enabled());
  SetModeOverride(2);
  EXPECT_FALSE(Enabled());
  SetModeOverride(0);
}

TEST(Mode, ProjectIDShape) {
  EXPECT_TRUE(IsProjectID("123e4567-e89b-12d3-a456-426614174000"));
  EXPECT_TRUE(IsProjectID(" 123E4567-E89B-12D3-A456-426614174000\n"));
  EXPECT_FALSE(IsProjectID("123e4567e89b12d3a456426614174000"));
  EXPECT_FALSE(IsProjectID("123e4567-e89b-12d3-a456-42661417400"));
  EXPECT_FALSE(IsProjectID("123e4567-e89b-12d3-a456-4266141740001"));
  EXPECT_FALSE(IsProjectID("g23e4567-e89b-12d3-a456-426614174000"));
  EXPECT_FALSE(IsProjectID(""));
}

TEST(LiftGlobalFlags, RemovesAndExports) {
  const std::string id = "123e4567-e89b-12d3-a456-426614174000";
  testsupport::ScopedEnv env;  // the calls below export both
  env.Unset("VANTOR_ACCOUNT");
  env.Unset("VANTOR_PROJECT");
  auto r = LiftGlobalFlags(
      {"--account=sa@x.iam", "tracks", "list", "--project", id, "--package", "p", "--", "--account", "x"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (std::vector<std::string>{"tracks", "list", "--package", "p", "--", "--account", "x"}));
  EXPECT_STREQ(std::getenv("VANTOR_ACCOUNT"), "sa@x.iam");
  EXPECT_STREQ(std::getenv("VANTOR_PROJECT"), id.c_str());

  auto upper = LiftGlobalFlags({"-project=123E4567-E89B-12D3-A456-426614174000"});
  ASSERT_TRUE(upper.ok());
  EXPECT_STREQ(std::getenv("VANTOR_PROJECT"), "123E4567-E89B-12D3-A456-426614174000");

  auto cased = LiftGlobalFlags({"--Account", "x"});
  ASSERT_TRUE(cased.ok());
  EXPECT_EQ(cased.value(), (std::vector<std::string>{"--Account", "x"}));

  auto empty = LiftGlobalFlags({"---account="});
  ASSERT_TRUE(empty.ok());
  EXPECT_STREQ(std::getenv("VANTOR_ACCOUNT"), "");
}

TEST(LiftGlobalFlags, Failures) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"tracks", "--account"}, "--account needs a value."},
      {{"--project"}, "--project needs a value."},
      {{"--project="}, "--project expects a Project id (uuid), got \"\"."},
      {{"--project", " nope\t"}, "--project expects a Project id (uuid), got \"nope\"."},
  };
  for (const auto& tc : cases) {
    auto r = LiftGlobalFlags(tc.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), tc.message);
    auto* relay = AsRelayError(r.error());
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->Code, "corvane_unconfigured");
    EXPECT_EQ(relay->ExitCode(), 2);
  }
}

}  // namespace
}  // namespace vantor::corvane
