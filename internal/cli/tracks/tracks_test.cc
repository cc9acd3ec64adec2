#include "internal/cli/tracks/tracks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/jsonx/parse.h"
#include "internal/textx/format.h"
#include "testsupport/fake_backend.h"

namespace vantor::cli::tracks {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class TracksTest : public leaf::PlayCommandTest {
 protected:
  // Answers every track call with the body it was sent (or a fixed track for reads).
  void EchoTracks() {
    fake.OnPrefix("", kApps + "p/edits/E1/tracks").Handle([](const FakeGoogle::Request& r) {
      return FakeGoogle::JSON(r.Body.empty() ? R"({"track":"beta","releases":[]})" : r.Body);
    });
  }
};

TEST_F(TracksTest, EachLeafCallsItsMethod) {
  EchoTracks();
  env.WriteFile("releases.json", R"([{"status":"draft","versionCodes":["7"]}])");
  const std::vector<std::string> edit = {"--package", "p", "--edit", "E1"};
  struct Case {
    std::vector<std::string> args;
    std::string method, path, body;
  };
  const Case cases[] = {
      {{"list"}, "GET", "p/edits/E1/tracks", ""},
      {{"get", "--track", "beta"}, "GET", "p/edits/E1/tracks/beta", ""},
      {{"create", "--track", "qa"}, "POST", "p/edits/E1/tracks", R"({"track":"qa"})"},
      {{"update", "--track", "beta", "--releases", R"([{"versionCodes":["12"],"status":"completed"}])"},
       "PUT",
       "p/edits/E1/tracks/beta",
       R"({"releases":[{"status":"completed","versionCodes":["12"]}],"track":"beta"})"},
      {{"update", "--track", "beta", "--releases", "@" + env.Path("releases.json")},
       "PUT",
       "p/edits/E1/tracks/beta",
       R"({"releases":[{"status":"draft","versionCodes":["7"]}],"track":"beta"})"},
      // An empty list sends no releases; the track name goes out as typed.
      {{"patch", "--track", " a/b", "--releases", " [] "},
       "PATCH",
       "p/edits/E1/tracks/%20a%2Fb",
       R"({"track":" a/b"})"},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    RunResult r = Run(with(with({"tracks"}, tc.args), edit));
    ASSERT_EQ(r.code, 0) << tc.args[0] << ": " << r.err;
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u) << tc.args[0];
    EXPECT_EQ(reqs[0].Method, tc.method) << tc.args[0];
    EXPECT_EQ(reqs[0].Path, kApps + tc.path) << tc.args[0];
    EXPECT_EQ(textx::TrimSpace(reqs[0].Body), tc.body) << tc.args[0];
    if (!tc.body.empty()) {
      EXPECT_EQ(r.out, tc.body + "\n") << tc.args[0];
    }
  }
}

TEST_F(TracksTest, ReleaseMembersTakeTheAPIsSpelling) {
  EchoTracks();
  RunResult r = Run({"tracks", "update", "--package", "p", "--edit", "E1", "--track", "beta", "--releases",
                     R"([{"VersionCodes":["12"],"status":"completed"}])"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(textx::TrimSpace(APIRequests().at(0).Body),
            R"({"releases":[{"status":"completed","versionCodes":["12"]}],"track":"beta"})");
}

TEST_F(TracksTest, BadReleasesAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string releases, err;
  };
  std::vector<Case> cases = {
      {"[] []", "Error: invalid releases JSON: expected one JSON value\n"},
      {"@" + env.Path("missing.json"), "Error: invalid releases JSON: "},
      {"[{\"status\":", "Error: invalid releases JSON: "},
      {R"([{"versionCodes":[12]}])", "Error: invalid releases JSON: json: cannot unmarshal"},
      {R"([{"foo":1}])", "Error: invalid releases JSON: json: unknown field \"foo\""},
  };
  for (const Case& tc : cases) {
    RunResult r =
        Run({"tracks", "update", "--package", "p", "--edit", "E1", "--track", "beta", "--releases", tc.releases});
    EXPECT_EQ(r.code, 1) << tc.releases;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(textx::HasPrefix(r.err, tc.err)) << tc.releases << ": " << r.err;
  }
  EXPECT_TRUE(APIRequests().empty());
}

TEST_F(TracksTest, ChecksInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // list builds the service, resolves the package and only then wants an edit.
      {{"list", "--package", "p"}, "Error: --edit is required\n"},
      {{"list", "--edit", "E1"}, "Error: --package is required\n"},
      {{"get", "--edit", "E1"}, "Error: --track is required\n"},
      {{"create", "--package", "p", "--edit", "E1", "--track", "  "}, "Error: --track is required\n"},
      {{"update", "--track", "beta"}, "Error: --releases is required\n"},
      {{"patch", "--track", "beta", "--releases", "[bad"}, "Error: --package is required\n"},
      // The edit is checked before the JSON is read.
      {{"update", "--package", "p", "--track", "beta", "--releases", "[bad"}, "Error: --edit is required\n"},
      {{"releases", "list", "--package", "p"}, "Error: --track is required\n"},
  };
  for (const Case& tc : cases) {
    RunResult r = Run(with({"tracks"}, tc.args));
    EXPECT_EQ(r.code, 1) << tc.args[0];
    EXPECT_EQ(r.err, tc.err) << tc.args[0];
  }
  EXPECT_TRUE(fake.Requests().empty());

  // Without credentials list fails on them, while get stops at its own flag first.
  runner.UnsetEnv("VANTOR_OAUTH_TOKEN_PATH");
  RunResult list = Run({"tracks", "list", "--package", "p"});
  EXPECT_EQ(list.code, 3) << list.err;
  RunResult get = Run({"tracks", "get", "--package", "p", "--edit", "E1"});
  EXPECT_EQ(get.code, 1);
  EXPECT_EQ(get.err, "Error: --track is required\n");
}

TEST_F(TracksTest, GroupsWithoutLeafPrintTheirUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tracks"}, {"tracks", "frob"}, {"tracks", "releases"}, {"tracks", "releases", "x"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    const std::string usage = args.size() > 1 && args[1] == "releases" ? "vantor tracks releases <subcommand> [flags]"
                                                                       : "vantor tracks <subcommand> [flags]";
    EXPECT_EQ(r.err.rfind("USAGE\n  " + usage + "\n", 0), 0u) << r.err;
  }
}

TEST_F(TracksTest, ReleasesListEscapesEachSegmentOfItsParent) {
  fake.OnPrefix("GET", kApps).Reply(FakeGoogle::JSON(R"({"releases":[{"releaseName":"1.0","track":"beta"}]})"));
  struct Case {
    std::string track, path;
  } cases[] = {
      {"beta", "p/tracks/beta/releases"}, {"wear:beta", "p/tracks/wear:beta/releases"},
      {"a/b", "p/tracks/a%2Fb/releases"}, {"a/../b", "p/tracks/a%2F..%2Fb/releases"},
      {"x?y", "p/tracks/x%3Fy/releases"},
  };
  for (const Case& tc : cases) {
    fake.ClearRequests();
    RunResult r = Run({"tracks", "releases", "list", "--package", "p", "--track", tc.track});
    ASSERT_EQ(r.code, 0) << tc.track << ": " << r.err;
    EXPECT_EQ(r.out, R"({"releases":[{"releaseName":"1.0","track":"beta"}]})"
                     "\n");
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u) << tc.track;
    EXPECT_EQ(reqs[0].Path, kApps + tc.path);
    EXPECT_EQ(reqs[0].RawQuery, "alt=json&prettyPrint=false") << tc.track;
  }
}

TEST_F(TracksTest, ReleasesListWrapsItsFailureWithTheHint) {
  fake.On("GET", kApps + "p/tracks/gone/releases").Reply(FakeGoogle::GoogleError(404, "Track not found", "notFound"));
  RunResult r = Run({"tracks", "releases", "list", "--package", "p", "--track", "gone"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(textx::HasPrefix(r.err, "Error: list track releases: googleapi: Error 404: Track not found")) << r.err;
  EXPECT_TRUE(contains(r.err, "\n\nHint: Resource not found. Verify the package name and resource IDs are correct."))
      << r.err;
}

// The escaped parent reaches Google unchanged through the relay as well.
TEST(TracksRelay, EscapedParentSurvivesTheRelay) {
  playclient::clienttest::ClientEnv env;
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  backend.OnRelay([](const testsupport::FakeBackend::Request&) { return testsupport::FakeBackend::Answer{200, "{}"}; });
  testsupport::CommandRunner runner;
  runner.mode = testsupport::kRelay;
  RunResult r = runner.Run({"tracks", "releases", "list", "--package", "p", "--track", "a/b"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].google_path, "/androidpublisher/v3/applications/p/tracks/a%2Fb/releases");
}

// A Google 401 or 403 passed through the relay gets one hint, written for the relay program:
// the credential is the service account Corvane signs with, so neither `auth login` nor a
// service account or token of the user's own is named.
TEST(TracksRelay, AGoogleRefusalGetsOneHintOfTheRelay) {
  playclient::clienttest::ClientEnv env;
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  backend.OnRelay([](const testsupport::FakeBackend::Request& req) {
    if (req.google_path.find("/tracks/t401/") != std::string::npos) {
      return testsupport::FakeBackend::GoogleError(401, "Request had invalid authentication credentials.",
                                                   "UNAUTHENTICATED");
    }
    return testsupport::FakeBackend::GoogleError(403, "The caller does not have permission", "PERMISSION_DENIED");
  });
  testsupport::CommandRunner runner;
  runner.mode = testsupport::kRelay;
  struct Case {
    std::string track;
    int code;
    std::string hint;
  } cases[] = {
      {"t401", 3,
       "Your credentials are invalid or expired: Google refused the service account Corvane signs with for this "
       "Project. Tell the Team's owner; they replace the key in Corvane's Google Play settings."},
      {"t403", 13,
       "Google refused the service account Corvane signs with for this Project: it lacks the Play Console "
       "permission this needs (uploads usually need Release Manager). Tell the Team's owner; they grant it in Play "
       "Console (Users and permissions)."},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.track);
    RunResult r = runner.Run({"tracks", "releases", "list", "--package", "p", "--track", tc.track});
    EXPECT_EQ(r.code, tc.code);
    EXPECT_TRUE(textx::HasPrefix(r.err, "Error: list track releases: googleapi: Error ")) << r.err;
    EXPECT_TRUE(textx::HasSuffix(r.err, "\n\nHint: " + tc.hint + "\n")) << r.err;
    EXPECT_EQ(r.err.find("Hint:"), r.err.rfind("Hint:")) << r.err;
    for (const char* absent : {"auth login", "OAuth", "The service account lacks", "Check that the"}) {
      EXPECT_FALSE(contains(r.err, absent)) << absent << "\n" << r.err;
    }
  }
}

}  // namespace
}  // namespace vantor::cli::tracks
