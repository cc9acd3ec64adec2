// details against the stateful fake Play model: which body each form of input sends, and the
// refusals before any request.
#include "internal/cli/details/details.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/encode.h"
#include "internal/textx/format.h"
#include "testsupport/fake_backend.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::details {
namespace {

using leaf::kApps;
using testsupport::RunResult;

constexpr const char* kSeed =
    R"({"edits":[{"id":"E1","package":"p","app":{"details":{"contactEmail":"old@x.com","defaultLanguage":"en-US"}}}]})";

class DetailsTest : public leaf::PlayCommandTest {
 protected:
  DetailsTest() { EXPECT_FALSE(play.Seed(kSeed)); }

  RunResult Details(const std::string& leaf, std::vector<std::string> args) {
    args.insert(args.begin(), {"details", leaf, "--package", "p", "--edit", "E1"});
    return Run(args);
  }

  // The edit's details, members sorted.
  std::string Stored() const {
    jsonx::Value details = play.State().Get("edits")[0].Get("app").Get("details");
    return jsonx::Marshal(details.SortKeys());
  }

  testsupport::FakePlay play{fake};
};

TEST_F(DetailsTest, EachInputSendsItsBody) {
  env.WriteFile("details.json", R"({"contactWebsite":"https://x.example"})");
  struct Case {
    std::string leaf;
    std::vector<std::string> args;
    std::string method, body, after;
  } cases[] = {
      {"patch", {"--contact-phone", "  "}, "PATCH", "{}", R"({"contactEmail":"old@x.com","defaultLanguage":"en-US"})"},
      {"update", {}, "PUT", "{}", "{}"},
      // The document wins over the field flags, given or not.
      {"update",
       {"--json", R"({"contactEmail":"a@b.c"})", "--contact-website", "w"},
       "PUT",
       R"({"contactEmail":"a@b.c"})",
       R"({"contactEmail":"a@b.c"})"},
      {"patch",
       {"--json", "@" + env.Path("details.json"), "--contact-email", "ignored@x.com"},
       "PATCH",
       R"({"contactWebsite":"https://x.example"})",
       R"({"contactEmail":"old@x.com","contactWebsite":"https://x.example","defaultLanguage":"en-US"})"},
      // Field values go as typed.
      {"patch",
       {"--contact-email", " a@b.c ", "--default-language", "de-DE"},
       "PATCH",
       R"({"contactEmail":" a@b.c ","defaultLanguage":"de-DE"})",
       R"({"contactEmail":" a@b.c ","defaultLanguage":"de-DE"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.leaf + " " + textx::Join(tc.args, " "));
    ASSERT_FALSE(play.Seed(kSeed));
    fake.ClearRequests();
    RunResult r = Details(tc.leaf, tc.args);
    ASSERT_EQ(r.code, 0) << r.err;
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method + " " + reqs[0].Path, tc.method + " " + kApps + "p/edits/E1/details");
    EXPECT_EQ(textx::TrimSpace(reqs[0].Body), tc.body);
    EXPECT_EQ(Stored(), tc.after);
    EXPECT_EQ(r.out, tc.after + "\n");
  }
}

TEST_F(DetailsTest, GetReadsTheEdit) {
  RunResult r = Details("get", {});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"contactEmail":"old@x.com","defaultLanguage":"en-US"})"
                   "\n");
}

TEST_F(DetailsTest, RefusalsComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the start of stderr
  } cases[] = {
      {{"update", "--package", "p", "--edit", "E1", "--json", R"({"contactEmail":"a@b.c","foo":1})"},
       "Error: invalid JSON: json: unknown field \"foo\"\n"},
      {{"patch", "--package", "p", "--edit", "E1", "--json", R"({} {})"}, "Error: invalid JSON: "},
      {{"patch", "--package", "p", "--edit", "E1", "--json", "@"}, "Error: invalid JSON: "},
      {{"get", "--package", "p", "--edit", " "}, "Error: --edit is required\n"},
      {{"update", "--edit", "E1"}, "Error: --package is required\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(textx::Join(tc.args, " "));
    std::vector<std::string> args = {"details"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(textx::HasPrefix(r.err, tc.err)) << r.err;
  }
  EXPECT_TRUE(APIRequests().empty());
}

// A JSON file saved by another editor: a UTF-8 byte-order mark is no part of the JSON, and a
// file in another encoding is refused, naming it, rather than sent with U+FFFD in its texts.
TEST_F(DetailsTest, AJSONFileIsTheUsersText) {
  env.WriteFile("latin1.json", "{\"contactEmail\":\"caf\xE9@x.com\"}");
  env.WriteFile("utf16.json", std::string("\xFF\xFE{\0}\0", 6));
  const std::string latin1 = env.Path("latin1.json");
  const std::string utf16 = env.Path("utf16.json");
  for (const std::string& path : {latin1, utf16}) {
    RunResult r = Details("patch", {"--json", "@" + path});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: invalid JSON: " + path +
                         (path == latin1 ? ": not valid UTF-8 (byte 0xe9 at offset 20); save it as UTF-8\n"
                                         : ": UTF-16 text (not UTF-8); save it as UTF-8\n"));
  }
  EXPECT_TRUE(APIRequests().empty());

  env.WriteFile("marked.json", "\xEF\xBB\xBF{\"contactEmail\":\"caf\xC3\xA9@x.com\"}");
  RunResult r = Details("patch", {"--json", "@" + env.Path("marked.json")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Stored(), "{\"contactEmail\":\"caf\xC3\xA9@x.com\",\"defaultLanguage\":\"en-US\"}");
}

TEST(DetailsRelay, PatchThroughTheRelay) {
  playclient::clienttest::ClientEnv env;
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  backend.OnRelay([](const testsupport::FakeBackend::Request& r) {
    return testsupport::FakeBackend::Answer{200, r.body};
  });
  testsupport::CommandRunner runner;
  runner.mode = testsupport::kRelay;
  RunResult r = runner.Run({"details", "patch", "--package", "p", "--edit", "E1", "--contact-email", "a@b.c"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"contactEmail":"a@b.c"})"
                   "\n");
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].google_path, "PATCH /androidpublisher/v3/applications/p/edits/E1/details");
}

}  // namespace
}  // namespace vantor::cli::details
