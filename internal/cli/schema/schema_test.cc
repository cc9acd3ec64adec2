#include "internal/cli/schema/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/iox/writer.h"
#include "internal/jsonx/parse.h"
#include "internal/output/output.h"
#include "internal/textx/format.h"
#include "testsupport/command_runner.h"
#include "testsupport/scoped.h"

namespace vantor::cli::schema {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::RunResult;

// The figures come from the index the program carries, never from fixed numbers.
const apischema::Index& index() {
  auto loaded = apischema::Load();
  EXPECT_TRUE(loaded.ok());
  return **loaded;
}

class SchemaCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.Unset("VANTOR_DEFAULT_OUTPUT"); }

  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), "schema");
    return runner_.Run(args);
  }

  // The printed response, with the result count checked against the list.
  static jsonx::Value response(const RunResult& r) {
    EXPECT_EQ(r.code, 0) << r.err;
    auto v = jsonx::Parse(r.out);
    EXPECT_TRUE(v.ok()) << r.out;
    if (!v.ok()) return jsonx::Value();
    EXPECT_EQ(v->Get("count").Int64(), static_cast<int64_t>(v->Get("results").size()));
    return *v;
  }

  static std::vector<std::string> field(const jsonx::Value& resp, const char* key) {
    std::vector<std::string> out;
    for (const auto& x : resp.Get("results").items()) out.push_back(x.Get(key).string_value());
    return out;
  }

  testsupport::ScopedEnv env_;
  testsupport::CommandRunner runner_;
};

TEST_F(SchemaCommandTest, EndpointSearch) {
  size_t integrity = 0, publisher = 0;
  for (const auto& e : index().Endpoints) {
    integrity += e.API == "playintegrity";
    publisher += e.API == "androidpublisher";
  }
  jsonx::Value listed = response(Run({"--api", "playintegrity", "--list"}));
  EXPECT_EQ(listed.Get("count").Int64(), static_cast<int64_t>(integrity));
  EXPECT_EQ(listed.Get("api").string_value(), "playintegrity");
  EXPECT_FALSE(listed.Has("query"));

  // The API as typed; every endpoint of that API, by id.
  jsonx::Value all = response(Run({"--api", "AndroidPublisher", "--list"}));
  EXPECT_EQ(all.Get("api").string_value(), "AndroidPublisher");
  EXPECT_EQ(all.Get("count").Int64(), static_cast<int64_t>(publisher));
  std::vector<std::string> ids = field(all, "id");
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

  // A method of the supplement, found by its id.
  jsonx::Value enroll = response(Run({"androidpublisher.appsigning.enrollapp"}));
  EXPECT_EQ(enroll.Get("query").string_value(), "androidpublisher.appsigning.enrollapp");
  EXPECT_THAT(field(enroll, "id"), ::testing::ElementsAre("androidpublisher.appsigning.enrollapp"));

  jsonx::Value post = response(Run({"--api", "playintegrity", "--method", " post ", "decodeIntegrityToken"}));
  EXPECT_EQ(post.Get("method").string_value(), "POST");
  EXPECT_THAT(field(post, "id"), ::testing::Contains("playintegrity.decodeIntegrityToken"));

  jsonx::Value none = response(Run({"no", "such", "thing"}));
  EXPECT_EQ(Run({"no", "such", "thing"}).out, "{\"query\":\"no such thing\",\"count\":0,\"results\":[]}\n");
  EXPECT_EQ(none.Get("count").Int64(), 0);
}

TEST_F(SchemaCommandTest, TypeSearch) {
  jsonx::Value refund = response(Run({"--api", "androidpublisher", "--type", "OrdersReviewRefundRequest"}));
  EXPECT_THAT(field(refund, "name"), ::testing::ElementsAre("OrdersReviewRefundRequest"));
  EXPECT_TRUE(refund.Get("results")[0].Get("definition").is_object() ||
              refund.Get("results")[0].Get("definition").is_raw());

  // A substring in any letter case, across APIs, by API and then name.
  std::vector<std::string> want;
  for (const auto& t : index().Types)
    if (textx::ToLower(t.Name).find("order") != std::string::npos) want.push_back(t.API + "/" + t.Name);
  std::sort(want.begin(), want.end());
  jsonx::Value order = response(Run({"--type", "Order"}));
  std::vector<std::string> got;
  for (const auto& x : order.Get("results").items())
    got.push_back(x.Get("api").string_value() + "/" + x.Get("name").string_value());
  EXPECT_EQ(got, want);
  EXPECT_FALSE(want.empty());

  // --list-types ignores --method and lists every type of the API.
  size_t reporting = 0;
  for (const auto& t : index().Types) reporting += t.API == "playdeveloperreporting";
  jsonx::Value types = response(Run({"--api", "playdeveloperreporting", "--list-types", "--method", "GET"}));
  EXPECT_EQ(types.Get("count").Int64(), static_cast<int64_t>(reporting));
  EXPECT_FALSE(types.Has("method"));
}

TEST_F(SchemaCommandTest, RefusedRequests) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, 2, "schema query is required (or use --list or --list-types)"},
      {{"--list", "--list-types"}, 2, "--list and --list-types cannot be used together"},
      {{"--type", "Order", "--list"}, 2, "--type cannot be combined with --list or --list-types"},
      {{"--type", "Order", "--list-types"}, 2, "--type cannot be combined with --list or --list-types"},
      {{"--type", "Order", "--method", "GET"}, 2, "--method cannot be used with --type"},
      {{"--list-types", "word"}, 2, "unexpected arguments with type schema query"},
      {{"--list", "word"}, 2, "unexpected query with --list"},
      {{"--method", "FETCH", "x"}, 1, "invalid HTTP method \"FETCH\""},
      {{"--api", "play", "--list"}, 1, "unknown API \"play\""},
      {{"--api", "play", "--list-types"}, 1, "unknown API \"play\""},
      // The output check comes before every other.
      {{"--pretty", "--output", "table", "--list", "--list-types"}, 1, "--pretty is only valid with JSON output"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    const std::string label = textx::Join(c.args, " ");
    EXPECT_EQ(r.code, c.code) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_THAT(r.err, EndsWith("Error: " + c.message + "\n")) << label;
    if (c.code == 2) {
      EXPECT_THAT(r.err, StartsWith("USAGE\n  vantor schema [flags] [query]\n")) << label;
    } else {
      EXPECT_EQ(r.err, "Error: " + c.message + "\n") << label;
    }
  }
}

TEST_F(SchemaCommandTest, Tables) {
  // An endpoint without parameters shows 0 in the PARAMS column.
  const apischema::Endpoint* bare = nullptr;
  for (const auto& e : index().Endpoints)
    if (e.Parameters.empty()) bare = &e;
  ASSERT_NE(bare, nullptr);
  RunResult endpoints = Run({"--output", "table", bare->ID});
  ASSERT_EQ(endpoints.code, 0) << endpoints.err;
  EXPECT_THAT(endpoints.out, HasSubstr("│ API "));
  EXPECT_THAT(endpoints.out, HasSubstr("│ PARAMS │"));
  EXPECT_THAT(endpoints.out, HasSubstr(bare->ID));
  EXPECT_THAT(endpoints.out, HasSubstr("│ 0      │"));

  RunResult types = Run({"--output", "markdown", "--api", "playintegrity", "--type", "WriteDeviceRecallRequest"});
  ASSERT_EQ(types.code, 0) << types.err;
  EXPECT_THAT(types.out, StartsWith("| API | TYPE | KIND | DESCRIPTION |\n"));
  EXPECT_THAT(types.out, HasSubstr("\n| playintegrity | WriteDeviceRecallRequest | object | "));
}

TEST(TypeTable, DefinitionsThatDoNotDecodeGiveEmptyCells) {
  auto raw = [](const char* json) {
    auto v = jsonx::Value::Raw(json);
    EXPECT_TRUE(v.ok()) << json;
    return v.ok() ? *v : jsonx::Value();
  };
  TypeResponse resp;
  resp.Results = {{"a", "Good", raw(R"({"TYPE":"object","description":"Kept."})")},
                  {"a", "Bad", raw(R"({"type":7,"description":"Lost."})")},
                  {"a", "List", raw(R"(["not", "an", "object"])")}};
  SchemaCommand();  // registers the renderers
  iox::StringWriter w;
  ASSERT_FALSE(output::PrintMarkdownTo(w, resp));
  EXPECT_EQ(w.str(),
            "| API | TYPE | KIND | DESCRIPTION |\n| --- | --- | --- | --- |\n| a | Good | object | Kept. |\n"
            "| a | Bad |  |  |\n| a | List |  |  |\n");
}

}  // namespace
}  // namespace vantor::cli::schema
