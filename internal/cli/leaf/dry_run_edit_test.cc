// Dry runs of the commands that read the store through an edit of their own, against the fake
// Play model holding an app that exists: the dry run opens no edit, so each is refused before
// any request (naming --edit where the command takes it), and with --edit each previews.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/textx/format.h"
#include "testsupport/fake_play.h"
#include "testsupport/scoped.h"

namespace vantor::cli::leaf {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::RunResult;

constexpr const char* kRefusal = "Error: a dry run cannot read through an edit it does not open";
constexpr const char* kEditHint = "give --edit with the id of an edit from vantor edits create";

class DryRunEditTest : public PlayCommandTest {
 protected:
  DryRunEditTest() {
    EXPECT_FALSE(play.Seed(R"({"apps":{"p":{
        "tracks":[{"track":"beta","releases":[{"status":"completed","versionCodes":["7"]}]},
                  {"track":"production","releases":[{"status":"inProgress","versionCodes":["6"],"userFraction":0.2}]}],
        "listings":[{"language":"en-US","title":"App","shortDescription":"Short","fullDescription":"Full"}]}},
      "edits":[{"id":"E1","package":"p"}]})"));
    work.Write("md/en-US/title.txt", "App");
  }

  testsupport::FakePlay play{fake};
  testsupport::TempDir work{"vantor-dry-run-edit"};
  testsupport::ScopedCwd cwd{work.Path()};
};

TEST_F(DryRunEditTest, ACommandReadingThroughItsOwnEditIsRefusedBeforeAnyRequest) {
  struct refusedCase {
    std::vector<std::string> args;
    bool takes_edit;
  };
  const std::vector<refusedCase> cases = {
      {{"listings", "locales"}, true},
      {{"metadata", "pull", "--dir", "out"}, false},
      {{"sync", "diff-listings", "--dir", "md"}, true},
      {{"sync", "export-listings", "--dir", "out"}, true},
      {{"sync", "export-images", "--dir", "out"}, true},
      {{"rollout", "halt"}, false},
      {{"rollout", "resume", "--rollout", "0.5"}, false},
      {{"rollout", "update", "--rollout", "0.5"}, false},
      {{"rollout", "complete"}, false},
      {{"promote", "--from", "beta", "--to", "production"}, false},
      // The wait polls the track through edits of its own.
      {{"release", "--bundle", "app.aab", "--track", "beta", "--wait"}, false},
      {{"publish", "track", "--bundle", "app.aab", "--track", "beta", "--wait"}, false},
  };
  for (const refusedCase& tc : cases) {
    std::vector<std::string> args = {"--dry-run"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    args.insert(args.end(), {"--package", "p"});
    SCOPED_TRACE(textx::Join(args, " "));
    fake.ClearRequests();
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(kRefusal));
    EXPECT_EQ(r.err.find(kEditHint) != std::string::npos, tc.takes_edit);
    EXPECT_THAT(r.err, Not(HasSubstr("Resource not found")));
    EXPECT_THAT(r.err, Not(HasSubstr("Creating edit")));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(APIRequests().empty());
    EXPECT_NE(::access(work.Join("out").c_str(), F_OK), 0);
  }
}

TEST_F(DryRunEditTest, GivenAnEditTheDryRunPreviews) {
  const std::vector<std::vector<std::string>> cases = {
      {"listings", "locales"},
      {"sync", "diff-listings", "--dir", "md"},
      {"sync", "export-listings", "--dir", "out"},
      {"sync", "export-images", "--dir", "out"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--dry-run"};
    args.insert(args.end(), c.begin(), c.end());
    args.insert(args.end(), {"--package", "p", "--edit", "E1"});
    SCOPED_TRACE(textx::Join(args, " "));
    fake.ClearRequests();
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("dry run cannot")));
    ASSERT_FALSE(APIRequests().empty());
    for (const auto& req : APIRequests()) {
      EXPECT_EQ(req.Method, "GET");
      EXPECT_THAT(req.Path, HasSubstr("/edits/E1"));
    }
  }
  EXPECT_THAT(Run({"--dry-run", "listings", "locales", "--package", "p", "--edit", "E1"}).out, HasSubstr("en-US"));
}

}  // namespace
}  // namespace vantor::cli::leaf
