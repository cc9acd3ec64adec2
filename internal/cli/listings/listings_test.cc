// listings against the stateful fake Play model: the bodies of update and patch, the video
// check, the order of the refusals, and the temporary edit of locales.
#include "internal/cli/listings/listings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/textx/format.h"
#include "testsupport/fake_backend.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::listings {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

constexpr const char* kSeed = R"({"apps":{"p":{"listings":[{"language":"fr-FR"},{"language":"en-US","title":"Old",)"
                              R"("shortDescription":"S","video":"youtu.be/old"},{"language":"de-DE"}]}},)"
                              R"("edits":[{"id":"E1","package":"p"}]})";

class ListingsTest : public leaf::PlayCommandTest {
 protected:
  ListingsTest() { EXPECT_FALSE(play.Seed(kSeed)); }

  // The en-US listing in the edit's working copy, members sorted.
  jsonx::Value Listing() const {
    const jsonx::Value state = play.State();
    for (const jsonx::Value& l : state.Get("edits")[0].Get("app").Get("listings").items()) {
      if (l.Get("language").string_value() == "en-US") return jsonx::Value(l).SortKeys();
    }
    return {};
  }

  testsupport::FakePlay play{fake};
};

TEST_F(ListingsTest, UpdateSendsEveryFieldPatchOnlyTheGivenOnes) {
  const std::vector<std::string> target = {"--package", "p", "--edit", "E1", "--locale", "en-US"};
  struct Case {
    std::vector<std::string> args;
    std::string method, body, after;
  } cases[] = {
      {{"update", "--title", "X"},
       "PUT",
       R"({"fullDescription":"","shortDescription":"","title":"X","video":""})",
       R"({"language":"en-US","title":"X"})"},
      {{"patch", "--video", ""},
       "PATCH",
       R"({"video":""})",
       R"({"language":"en-US","shortDescription":"S","title":"Old"})"},
      {{"patch"}, "PATCH", "{}", R"({"language":"en-US","shortDescription":"S","title":"Old","video":"youtu.be/old"})"},
      // Values go as typed; output flags never enter the body.
      {{"patch", "--short-description", " s ", "--pretty=false", "--full-description", "F"},
       "PATCH",
       R"({"fullDescription":"F","shortDescription":" s "})",
       R"({"fullDescription":"F","language":"en-US","shortDescription":" s ","title":"Old","video":"youtu.be/old"})"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(textx::Join(tc.args, " "));
    ASSERT_FALSE(play.Seed(kSeed));
    fake.ClearRequests();
    RunResult r = Run(with(with({"listings"}, tc.args), target));
    ASSERT_EQ(r.code, 0) << r.err;
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method + " " + reqs[0].Path, tc.method + " " + kApps + "p/edits/E1/listings/en-US");
    EXPECT_EQ(textx::TrimSpace(reqs[0].Body), tc.body);
    EXPECT_EQ(jsonx::Marshal(Listing()), tc.after);
    EXPECT_EQ(r.out, tc.after + "\n");
  }
}

TEST(ListingsVideo, ValidateVideoURL) {
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {
      {"", true},
      {"youtu.be/abc", true},
      {"https://www.youtube.com/watch?v=abc&t=3", true},
      {"http://youtube.com/watch?v=a_B-9", true},
      {"www.youtu.be/x", true},
      {"youtu.be/x/anything after", true},
      {"https://YOUTU.BE/x", false},
      {"https://youtube.com/watch?v=", false},
      {"https://m.youtube.com/watch?v=abc", false},
      {"ftp://youtu.be/abc", false},
      {"youtu.be/?x", false},
      {" youtu.be/abc", false},
  };
  for (const Case& tc : cases) {
    errs::Error err = ValidateVideoURL(tc.value);
    EXPECT_EQ(!err, tc.ok) << tc.value;
    if (err) {
      EXPECT_EQ(err.Message(),
                "invalid YouTube URL: " + tc.value + " (expected youtube.com/watch?v=... or youtu.be/...)");
    }
  }
}

TEST_F(ListingsTest, RefusalsComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"update", "--package", "p", "--edit", "E1", "--locale", "en-US", "--video", "https://YOUTU.BE/x"},
       "Error: invalid YouTube URL: https://YOUTU.BE/x (expected youtube.com/watch?v=... or youtu.be/...)\n"},
      {{"patch", "--package", "p", "--edit", "E1", "--locale", "en-US", "--video", "https://youtube.com/watch?v="},
       "Error: invalid YouTube URL: https://youtube.com/watch?v= (expected youtube.com/watch?v=... or "
       "youtu.be/...)\n"},
      // The locale first, then the package and only then the edit; the video comes last.
      {{"update", "--package", "p", "--video", "x"}, "Error: --locale is required\n"},
      {{"patch", "--locale", "en-US", "--edit", "E1"}, "Error: --package is required\n"},
      {{"patch", "--locale", "en-US", "--package", "p", "--video", "x"}, "Error: --edit is required\n"},
      {{"get", "--package", "p", "--edit", "E1", "--locale", " "}, "Error: --locale is required\n"},
      {{"list", "--package", "p"}, "Error: --edit is required\n"},
      {{"delete-all", "--package", "p", "--edit", "E1"}, "Error: --confirm is required\n"},
      {{"delete", "--locale", " ", "--confirm"}, "Error: --locale is required\n"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(textx::Join(tc.args, " "));
    RunResult r = Run(with({"listings"}, tc.args));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, tc.err);
  }
  EXPECT_TRUE(APIRequests().empty());

  // A missing confirmation is found before any configuration is read: a configuration file
  // that cannot be parsed does not matter yet.
  env.WriteConfig("{not json");
  RunResult r = Run({"listings", "delete", "--locale", "en-US"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Error: --confirm is required\n");
  EXPECT_NE(Run({"listings", "delete", "--locale", "en-US", "--confirm"}).err, "Error: --confirm is required\n");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(ListingsTest, DeletesPrintNull) {
  RunResult r = Run({"listings", "delete", "--package", "p", "--edit", "E1", "--locale", "en-US", "--confirm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_TRUE(Listing().is_null());
  r = Run({"listings", "delete-all", "--package", "p", "--edit", "E1", "--confirm"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Method + " " + reqs[0].Path, "DELETE " + kApps + "p/edits/E1/listings/en-US");
  EXPECT_EQ(reqs[1].Method + " " + reqs[1].Path, "DELETE " + kApps + "p/edits/E1/listings");
  EXPECT_TRUE(play.State().Get("edits")[0].Get("app").Get("listings").empty());
}

TEST_F(ListingsTest, LocalesReadsInATemporaryEditUnlessGivenOne) {
  RunResult r = Run({"listings", "locales", "--package", "p"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"locales":["de-DE","en-US","fr-FR"],"total":3})"
                   "\n");
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Method + " " + reqs[0].Path, "POST " + kApps + "p/edits");
  EXPECT_EQ(reqs[1].Method + " " + reqs[1].Path, "GET " + kApps + "p/edits/edit-1/listings");
  EXPECT_EQ(reqs[2].Method + " " + reqs[2].Path, "DELETE " + kApps + "p/edits/edit-1");
  EXPECT_EQ(play.Edits().back().Status, "deleted");

  fake.ClearRequests();
  r = Run({"listings", "locales", "--package", "p", "--edit", " E1 "});
  ASSERT_EQ(r.code, 0) << r.err;
  reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Method + " " + reqs[0].Path, "GET " + kApps + "p/edits/E1/listings");

  // A failing list leaves the temporary edit in place, to be looked at.
  fake.OnRegex("GET", kApps + "p/edits/edit-[0-9]+/listings").Reply(FakeGoogle::GoogleError(400, "bad"));
  fake.ClearRequests();
  r = Run({"listings", "locales", "--package", "p"});
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "");
  reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Method, "GET");
  EXPECT_EQ(play.Edits().back().Status, "open");

  // A failed insert names the temporary edit.
  fake.On("POST", kApps + "p/edits").Reply(FakeGoogle::GoogleError(403, "denied"));
  r = Run({"listings", "locales", "--package", "p"});
  EXPECT_EQ(r.code, 13);
  EXPECT_TRUE(textx::HasPrefix(r.err, "Error: creating temporary edit: googleapi: Error 403: denied")) << r.err;
}

TEST_F(ListingsTest, GroupWithoutLeafPrintsItsUsage) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"listings"}, {"listings", "frob"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(textx::HasPrefix(r.err, "USAGE\n  vantor listings <subcommand> [flags]\n")) << r.err;
  }
}

// The main path through the relay.
TEST(ListingsRelay, UpdateThroughTheRelay) {
  playclient::clienttest::ClientEnv env;
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  backend.OnRelay([](const testsupport::FakeBackend::Request&) {
    return testsupport::FakeBackend::Answer{200, R"({"language":"en-US","title":"X"})"};
  });
  testsupport::CommandRunner runner;
  runner.mode = testsupport::kRelay;
  RunResult r =
      runner.Run({"listings", "update", "--package", "p", "--edit", "E1", "--locale", "en-US", "--title", "X"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"language":"en-US","title":"X"})"
                   "\n");
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].google_path, "/androidpublisher/v3/applications/p/edits/E1/listings/en-US");
}

}  // namespace
}  // namespace vantor::cli::listings
