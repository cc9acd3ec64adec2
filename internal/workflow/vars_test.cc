#include "internal/workflow/vars.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/jsonx/parse.h"
#include "testsupport/error_matchers.h"
#include "testsupport/scoped.h"

namespace vantor::workflow {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using testsupport::HasMessage;
using testsupport::IsSuccess;

TEST(Interpolate, LookupOrderAndDefaults) {
  testsupport::ScopedEnv env;
  env.Set("WF_SET", "from-env");
  env.Set("WF_EMPTY", "");
  env.Unset("WF_UNSET");
  const Variables vars{{"WF_SET", {"", false}}, {"a.b", {"out", false}}};
  struct Case {
    const char* text;
    const char* want;  // nullptr: fails
  } cases[] = {
      {"[{{ .WF_SET }}]", "[]"},  // an empty variable hides the environment
      {"{{.a.b}}-{{ .a.b | default \"x\" }}", "out-out"},
      {"{{ .WF_EMPTY | default \"a b\" }}", "a b"},
      {"{{ .WF_UNSET | default \"\" }}|", "|"},
      {"{{ .build-id }} {{ HOME }}", "{{ .build-id }} {{ HOME }}"},  // no placeholders
      {"{{ .WF_EMPTY }}", nullptr},
      {"{{ .WF_UNSET |default \"\" }}", nullptr},  // an empty default only in the exact spelling
  };
  for (const Case& c : cases) {
    auto r = Interpolate(c.text, vars, InsertMode::kLiteral);
    if (c.want == nullptr) {
      EXPECT_FALSE(r.ok()) << c.text;
    } else {
      ASSERT_THAT(r, IsSuccess()) << c.text;
      EXPECT_EQ(r->Text, c.want) << c.text;
    }
  }
  EXPECT_THAT(Interpolate("{{ .A }} {{ .WF_UNSET }} {{ .B }}", vars, InsertMode::kLiteral),
              HasMessage(R"(undefined variable "A")"));
}

TEST(Interpolate, EnvironmentValuesAreMaskedInTheRecord) {
  testsupport::ScopedEnv env;
  env.Set("WF_TOKEN", "s3cr3t");
  auto cmd = Interpolate("deploy --token {{ .WF_TOKEN }} --to {{ .T }}", Variables{{"T", {"prod", false}}},
                         InsertMode::kShell);
  ASSERT_THAT(cmd, IsSuccess());
  EXPECT_EQ(cmd->Text, "deploy --token s3cr3t --to prod");
  EXPECT_EQ(cmd->Display, "deploy --token *** --to prod");
  EXPECT_TRUE(cmd->Secret);

  // A "with" value built from it stays secret wherever it goes later.
  auto sub = buildWorkflowStepVars(Variables{}, {{"AUTH", "Bearer {{ .WF_TOKEN }}"}, {"Z", "{{ .AUTH }}"}});
  ASSERT_THAT(sub, IsSuccess());
  EXPECT_TRUE(sub->at("AUTH").Secret);
  EXPECT_TRUE(sub->at("Z").Secret);  // entries are set in ascending key order
  auto later = Interpolate("curl -H {{ .AUTH }}", *sub, InsertMode::kShell);
  ASSERT_THAT(later, IsSuccess());
  EXPECT_EQ(later->Text, "curl -H 'Bearer s3cr3t'");
  EXPECT_EQ(later->Display, "curl -H ***");
}

TEST(WorkflowVars, PrepareAndWith) {
  Workflow wf;
  wf.Env = {{"FOO", "env"}, {"KEEP", "k"}};
  wf.Params = {{"FOO", false, "dflt"}, {"CH", false, "beta"}, {"REQ", true, ""}};
  EXPECT_THAT(prepareWorkflowVars(PlainVariables({{"FOO", "param"}, {"REQ", "  "}}), wf),
              HasMessage(R"(required parameter "REQ" is missing)"));
  auto vars = prepareWorkflowVars(PlainVariables({{"FOO", "param"}, {"REQ", "r"}, {"EXTRA", "x"}}), wf);
  ASSERT_THAT(vars, IsSuccess());
  std::map<std::string, std::string> plain;
  for (const auto& [k, v] : *vars) plain[k] = v.Value;
  EXPECT_THAT(plain, ElementsAre(Pair("CH", "beta"), Pair("EXTRA", "x"), Pair("FOO", "param"), Pair("KEEP", "k"),
                                 Pair("REQ", "r")));

  EXPECT_THAT(buildWorkflowStepVars(*vars, {{"P", "{{ .NOPE }}"}}),
              HasMessage(R"(interpolate workflow param "P": undefined variable "NOPE")"));
}

TEST(EnvSlice, VariablesReplaceInheritedEntries) {
  testsupport::ScopedEnv env;
  env.Set("WF_SHADOW", "old");
  std::vector<std::string> slice = buildEnvSlice(Variables{{"WF_SHADOW", {"new", false}}, {"s.out", {"1", false}}});
  EXPECT_EQ(std::count(slice.begin(), slice.end(), "WF_SHADOW=old"), 0);
  EXPECT_EQ(std::count(slice.begin(), slice.end(), "WF_SHADOW=new"), 1);
  EXPECT_EQ(slice.back(), "s.out=1");
}

TEST(StepOutputs, PathsAndValues) {
  const std::string out =
      "  {\"summary\": {\"status\": \"pass\", \"n\": 1.50, \"ok\": true, \"none\": null,"
      " \"list\": [2, {\"b\": \"<\", \"a\": 1}]}, \"\": {\"\": \"e\"}}\nlog line\n";
  auto values = extractStepOutputs(out, {{"status", "$.summary.status"},
                                         {"n", "$.summary.n"},
                                         {"ok", "$.summary.ok"},
                                         {"none", "$.summary.none"},
                                         {"list", "$.summary.list"},
                                         {"empty", "$.."}});
  ASSERT_THAT(values, IsSuccess());
  EXPECT_THAT(*values, ElementsAre(Pair("empty", "e"), Pair("list", "[2,{\"a\":1,\"b\":\"\\u003c\"}]"),
                                   Pair("n", "1.50"), Pair("none", ""), Pair("ok", "true"), Pair("status", "pass")));

  auto doc = jsonx::Parse(R"({"summary": {"status": "pass"}})");
  ASSERT_THAT(doc, IsSuccess());
  auto summary = readJSONPath(*doc, "$.summary");
  ASSERT_THAT(summary, IsSuccess());
  EXPECT_EQ(*summary, R"({"status":"pass"})");
  EXPECT_THAT(readJSONPath(*doc, "$.summary.status.x"),
              HasMessage(R"(path "$.summary.status.x" does not resolve to an object at "x")"));
  EXPECT_THAT(readJSONPath(*doc, "$.summary.gone"), HasMessage(R"(path "$.summary.gone" is missing field "gone")"));
  EXPECT_THAT(readJSONPath(*doc, " $.summary"), HasMessage(R"(unsupported output path " $.summary")"));

  EXPECT_THAT(extractStepOutputs("", {{"a", "$.a"}}), HasMessage("parse step stdout for outputs: EOF"));
  EXPECT_THAT(extractStepOutputs("{\"a\": 1}", {{"a", "$.a"}, {"b", "$.b"}}),
              HasMessage(R"(extract output "b": path "$.b" is missing field "b")"));
}

TEST(StepOutputs, CollectedUnderSanitizedNames) {
  std::vector<StepResult> steps(3);
  steps[0].Name = "build";
  steps[0].Outputs = {{"version", "1"}};
  steps[1].Name = " deploy app/x:y ";
  steps[1].Outputs = {{"url", "u"}};
  steps[2].Name = "build";
  steps[2].Outputs = {{"version", "2"}};
  EXPECT_THAT(collectOutputs(steps), ElementsAre(Pair("build.version", "2"), Pair("deploy_app_x_y.url", "u")));
  EXPECT_TRUE(collectOutputs({}).empty());
  EXPECT_EQ(sanitizePathSegment("  "), "step");
  EXPECT_EQ(sanitizePathSegment("a.b\\c"), "a.b_c");
}

TEST(Truthy, Values) {
  for (const char* yes : {"1", "y", "on", "YES", " true ", "TRUE "}) EXPECT_TRUE(isTruthy(yes)) << yes;
  for (const char* no : {"", "0", "no", "false", "t", "yes please"}) EXPECT_FALSE(isTruthy(no)) << no;
}

}  // namespace
}  // namespace vantor::workflow
