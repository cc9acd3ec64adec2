#include "internal/workflow/definition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/workflow/state.h"
#include "testsupport/error_matchers.h"
#include "testsupport/scoped.h"

namespace vantor::workflow {
namespace {

using ::testing::ElementsAre;
using testsupport::HasMessage;
using testsupport::IsSuccess;

Definition mustParse(std::string_view json, const std::string& path = "/w/deploy.json") {
  auto def = ParseDefinition(json, path);
  EXPECT_THAT(def, IsSuccess());
  return def.ok() ? *def : Definition{};
}

std::vector<std::string> keys(const Definition& def) {
  std::vector<std::string> out;
  for (const auto& [k, wf] : def.Workflows) out.push_back(k);
  return out;
}

TEST(LoadDefinition, BothDocumentForms) {
  // The envelope: keys kept as written, names trimmed, a "name" inside has no effect.
  Definition env = mustParse(R"({"workflows": {" build ": {"name": "other", "steps": ["make"]}, "ship": {}}})");
  EXPECT_THAT(keys(env), ElementsAre(" build ", "ship"));
  EXPECT_EQ(env.Workflows[" build "].Name, "build");
  EXPECT_EQ(env.Workflows["ship"].Name, "ship");

  // The legacy form: its own name, else the file's base name.
  EXPECT_THAT(keys(mustParse(R"({"name": " rel ", "steps": []})")), ElementsAre("rel"));
  Definition legacy = mustParse("{}");
  EXPECT_THAT(keys(legacy), ElementsAre("deploy"));
  EXPECT_FALSE(legacy.Workflows["deploy"].Steps.has_value());
}

TEST(LoadDefinition, Failures) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      // An empty envelope, and a fault inside one, fail as a legacy workflow would.
      {R"({"workflows": {}})", R"(parse workflow JSON: json: unknown field "workflows")"},
      {R"({"workflows": {"a": {"steps": [{"runs": "x"}]}}})",
       R"(parse workflow JSON: json: unknown field "workflows")"},
      {R"({"steps": [{"runs": "x"}]})",
       R"(parse workflow JSON: step must be a string or object: json: unknown field "runs")"},
      {R"({"steps": [null]})", "parse workflow JSON: step must be a string or object, not null"},
      {R"({"steps": [{"run": "x", "retry": null}]})",
       "parse workflow JSON: retry must not be null; omit it or provide an explicit policy"},
      {R"({"steps": [{"run": "x", "timeout": null}]})",
       "parse workflow JSON: timeout must not be null; omit it or provide an explicit policy"},
      {R"({"steps": [5]})",
       "parse workflow JSON: step must be a string or object: json: cannot unmarshal number into stepAlias (want "
       "object)"},
      {R"({"steps": []} {})", "parse workflow JSON: trailing data"},
      {"", "parse workflow JSON: EOF"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(ParseDefinition(c.json, "/w/x.json"), HasMessage(c.message)) << c.json;
  }
}

TEST(LoadDefinition, StepForms) {
  Definition def = mustParse(R"({"steps": [
      " make test ",
      {"command": "make test", "condition": "CI"},
      {"Run": "a", "If": "X", "command": "b"},
      {"run": "x", "timeout": ""},
      {"run": "x", "retry": {"max_attempts": 3, "delay": "1s"}}]})");
  const std::vector<Step>& s = def.Workflows["deploy"].MainSteps();
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].Run, " make test ");
  EXPECT_EQ(s[1].Run, "make test");
  EXPECT_EQ(s[1].Command, "make test");
  EXPECT_EQ(s[1].If, "CI");
  EXPECT_EQ(s[2].Action(), "a");
  EXPECT_EQ(s[2].Predicate(), "X");
  EXPECT_FALSE(s[2].Timeout.has_value());
  ASSERT_TRUE(s[3].Timeout.has_value());
  EXPECT_EQ(*s[3].Timeout, "");
  ASSERT_TRUE(s[4].Retry.has_value());
  EXPECT_EQ(s[4].Retry->MaxAttempts, 3);
}

TEST(LoadDefinition, ReadsThroughTheFileLayer) {
  testsupport::TempDir dir("vantor-wfdef");
  std::string path = dir.Write("release.prod.json", R"({"steps": ["true"]})");
  auto def = LoadDefinition(ctx::Context(), path);
  ASSERT_THAT(def, IsSuccess());
  EXPECT_THAT(keys(*def), ElementsAre("release.prod"));
  EXPECT_THAT(LoadDefinition(ctx::Context(), dir.Join("missing.json")),
              HasMessage(::testing::StartsWith("load workflow: ")));
}

// A workflow file as editors save it: a byte-order mark is dropped; UTF-16 and a legacy
// encoding are refused naming the file and the byte, never run with U+FFFD in a command.
TEST(LoadDefinition, EncodingsOfTheFile) {
  testsupport::TempDir dir("vantor-wfdef-text");
  const std::string json = "{\"steps\": [\"echo Caf\xC3\xA9\"]}";
  const std::string bom = "\xEF\xBB\xBF";
  std::string path = dir.Write("w.json", bom + json);
  auto def = LoadDefinition(ctx::Context(), path);
  ASSERT_THAT(def, IsSuccess());
  EXPECT_EQ(def->Workflows.at("w").MainSteps()[0].Run, "echo Caf\xC3\xA9");

  const std::pair<std::string, std::string> refused[] = {
      {"{\"steps\": [\"echo Caf\xE9\"]}", "not valid UTF-8 (byte 0xe9 at offset 20); save it as UTF-8"},
      {std::string("\xFF\xFE{\0}\0", 6), "UTF-16 text (not UTF-8); save it as UTF-8"},
      {std::string("{\0}\0", 4), "UTF-16 text (not UTF-8); save it as UTF-8"},
  };
  for (const auto& [bytes, why] : refused) {
    path = dir.Write("w.json", bytes);
    EXPECT_THAT(LoadDefinition(ctx::Context(), path), HasMessage("load workflow: " + path + ": " + why)) << why;
  }
}

TEST(SelectWorkflow, Order) {
  Definition two = mustParse(R"({"workflows": {"b": {}, "a": {}}})");
  auto sel = SelectWorkflow(two, "b", "");
  ASSERT_THAT(sel, IsSuccess());
  EXPECT_EQ(sel->Name, "b");
  EXPECT_EQ(sel->Flow.Name, "b");
  EXPECT_THAT(SelectWorkflow(two, "b", "c"), HasMessage(R"(workflow "c" not found)"));
  EXPECT_THAT(SelectWorkflow(two, "x", ""), HasMessage("workflow name is required; available workflows: a, b"));
  EXPECT_THAT(SelectWorkflow(Definition{}, "", ""), HasMessage("workflow file must define at least one workflow"));

  Definition one = mustParse(R"({"workflows": {" build ": {}}})");
  auto only = SelectWorkflow(one, "release", "");
  ASSERT_THAT(only, IsSuccess());
  EXPECT_EQ(only->Name, " build ");
  EXPECT_THAT(SelectWorkflow(one, "", "build"), HasMessage(R"(workflow "build" not found)"));
}

TEST(PolicyDuration, Bounds) {
  for (const char* ok : {"1ns", "10s", "24h", "1.5h", "2h45m", "300\xC2\xB5s"}) {
    EXPECT_THAT(parsePolicyDuration(ok), IsSuccess()) << ok;
  }
  for (const char* bad : {"", "0s", "-1s", "25h", "24h0m1s", "1", "ten"}) {
    EXPECT_THAT(parsePolicyDuration(bad), HasMessage("must be a positive duration no greater than 24h0m0s")) << bad;
  }
}

TEST(EncodeDefinition, NormalisedCompactForm) {
  Definition def =
      mustParse(R"({"workflows": {"b": {"steps": [{"command": "x", "timeout": "", "retry": {"max_attempts": 2,
                                    "delay": "1s"}}]}, "a": {"description": "<d>", "params": [{"name": "P"}],
                                    "env": {"Z": "1", "A": "2"}, "steps": []}}})");
  EXPECT_EQ(jsonx::Marshal(EncodeDefinition(def)),
            R"({"workflows":{"a":{"name":"a","description":"\u003cd\u003e","params":[{"name":"P","required":false}],)"
            R"("env":{"A":"2","Z":"1"},"steps":[]},"b":{"name":"b","steps":[{"run":"x","command":"x",)"
            R"("retry":{"max_attempts":2,"delay":"1s"},"timeout":""}]}}})");
  auto fp = definitionFingerprint(def);
  ASSERT_THAT(fp, IsSuccess());
  EXPECT_THAT(*fp, ::testing::MatchesRegex("sha256:[0-9a-f]{64}"));
}

}  // namespace
}  // namespace vantor::workflow
