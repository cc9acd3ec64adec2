#include "internal/workflow/guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor::workflow {
namespace {

std::string refusal(const std::vector<GuardedValue>& values, const std::vector<std::string>& env,
                    const std::vector<std::string>& secrets = {}) {
  auto r = GuardStepValues(values, env, secrets);
  return r ? r->Message() : "";
}

constexpr const char* kEvil = "EVIL=a[$(touch F)]";

// Each value is read as arithmetic reads it: names that are variables of the environment are
// followed through their values, cycles included; only a value so reached that holds a
// subscript with an expansion stops the step, named by its chain, never by its value.
TEST(StepValueGuard, FollowsNamesAsArithmeticDoes) {
  const std::string chain =
      "value of IDX leads to EVIL (IDX -> EVIL), a variable of the step's environment whose value holds a subscript "
      "with an expansion, which shell arithmetic reading IDX would run; give IDX a value that names no variable, or "
      "leave EVIL out of the environment of the run";
  EXPECT_EQ(refusal({{"IDX", "EVIL"}}, {"IDX=EVIL", kEvil}), chain);
  // Anywhere in an expression, through any number of variables, whatever the cycles around.
  EXPECT_EQ(refusal({{"IDX", "1 + x * EVIL"}}, {"x=x", kEvil}),
            "value of IDX leads to EVIL (IDX -> EVIL), a variable of the step's environment whose value holds a "
            "subscript with an expansion, which shell arithmetic reading IDX would run; give IDX a value that names "
            "no variable, or leave EVIL out of the environment of the run");
  const std::string deep = refusal({{"P", "A"}}, {"A=B+A", "B=C", "C=A-EVIL", kEvil, "EVIL=1"});
  EXPECT_NE(deep.find("(P -> A -> B -> C -> EVIL)"), std::string::npos) << deep;
  EXPECT_EQ(deep.find("touch"), std::string::npos) << deep;
  // A backquote too, and a value that holds such a subscript itself.
  EXPECT_NE(refusal({{"IDX", "Q"}}, {"Q=x[`id`]"}), "");
  EXPECT_EQ(refusal({{"notes.text", "a[$(id)]"}}, {}),
            "value of notes.text holds a subscript with an expansion, which shell arithmetic would run");

  // Ordinary values: no name, names of no variable, names of harmless variables, cycles.
  EXPECT_EQ(refusal({{"VERSION", "1.2.3"}, {"TRACK", "production"}, {"BRANCH", "main"}, {"N", "010"}},
                    {kEvil, "main=1", "TRACK=production"}),
            "");
  EXPECT_EQ(refusal({{"A", "B"}, {"B", "A"}}, {"A=B", "B=A", "C=C"}), "");
  // ${#EVIL} is a length: EVIL's value is not evaluated.
  EXPECT_EQ(refusal({{"N", "${#EVIL}"}}, {kEvil}), "");
  // A name given twice in the environment: either value may be the one read.
  EXPECT_NE(refusal({{"IDX", "D"}}, {"D=1", "D=a[$x]"}), "");
}

// A value that is exactly the name of a variable holding a secret, or of one that steers the
// shell or its programs, is refused: a step could read or replace that variable through it.
TEST(StepValueGuard, NamesOfSecretsAndSteeringVariables) {
  const std::vector<std::string> env = {"GITHUB_TOKEN=ghp_x",
                                        "CI_RELEASE=abcd1234",
                                        "http_proxy=http://p",
                                        "LD_LIBRARY_PATH=/l",
                                        "DEPLOY_SSH_COMMAND=ssh",
                                        "PATH=/bin",
                                        "SHORT=ab"};
  EXPECT_EQ(refusal({{"PICK", "GITHUB_TOKEN"}}, env),
            "value of PICK is the name of GITHUB_TOKEN, a variable of the step's environment that holds a secret, "
            "which the step could read through it; give PICK a value that names no such variable");
  // A variable holding one of the tool's own credentials, whatever its name.
  EXPECT_NE(refusal({{"PICK", "CI_RELEASE"}}, env, {"abcd1234"}), "");
  EXPECT_EQ(refusal({{"PICK", "CI_RELEASE"}}, env), "");
  for (const char* name : {"http_proxy", "LD_LIBRARY_PATH", "DEPLOY_SSH_COMMAND", "PATH"}) {
    EXPECT_EQ(refusal({{"PICK", name}}, env),
              std::string("value of PICK is the name of ") + name +
                  ", a variable that steers the shell or the programs it starts, which the step could read or replace "
                  "through it; give PICK a value that names no such variable")
        << name;
  }
  // Variables the shell reads for itself count set or not; other names only when set.
  for (const char* name : {"IFS", "PS4", "BASH_ENV", "GLOBIGNORE", "CDPATH", "TMPDIR", "HOME"}) {
    EXPECT_NE(refusal({{"PICK", name}}, {}), "") << name;
  }
  for (const char* value : {"CORVANE_TEAM_TOKEN", "path", "Home", " PATH", "PATH ", "GITHUB_TOKEN2", "main"}) {
    EXPECT_EQ(refusal({{"PICK", value}}, env), "") << value;
  }
}

// The work stays linear in the environment: a chain of many variables, and a cycle of as many,
// are read once each.
TEST(StepValueGuard, LongChainsAndCycles) {
  std::vector<std::string> env;
  const int n = 20000;
  for (int i = 0; i < n; ++i) env.push_back("V" + std::to_string(i) + "=V" + std::to_string(i + 1) + "+V0");
  EXPECT_EQ(refusal({{"IDX", "V0"}}, env), "");
  env.push_back("V" + std::to_string(n) + "=a[$(id)]");
  auto r = GuardStepValues({{"IDX", "V0"}}, env);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Chain.size(), static_cast<size_t>(n + 2));
  EXPECT_EQ(r->Chain.back(), "V" + std::to_string(n));
}

}  // namespace
}  // namespace vantor::workflow
