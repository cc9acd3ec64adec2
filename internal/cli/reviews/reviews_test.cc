// reviews against the stateful fake Play model: the query of one page, the walk of
// --paginate by start index, and the refusals before any request.
#include "internal/cli/reviews/reviews.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/cli/leaf/play_fixture_test.h"
#include "internal/cli/runtime/runtime.h"
#include "internal/httpx/curl_transport.h"
#include "internal/jsonx/parse.h"
#include "internal/playclient/service.h"
#include "internal/textx/format.h"
#include "testsupport/fake_backend.h"
#include "testsupport/fake_play.h"

namespace vantor::cli::reviews {
namespace {

using leaf::kApps;
using testsupport::FakeGoogle;
using testsupport::RunResult;

// The seed of n reviews "r1".."rn" of package p.
std::string seedReviews(int n) {
  std::string list;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) list += ",";
    list += R"({"reviewId":"r)" + std::to_string(i) + R"(","comments":[{"userComment":{"text":"t"}}]})";
  }
  return R"({"reviews":{"p":[)" + list + "]}}";
}

class ReviewsTest : public leaf::PlayCommandTest {
 protected:
  // The startIndex of each list request, "-" where it was absent.
  std::vector<std::string> StartIndexes() const {
    std::vector<std::string> out;
    for (const auto& r : APIRequests()) out.push_back(r.Query.Has("startIndex") ? r.Query.Get("startIndex") : "-");
    return out;
  }

  // Runs the commands with a service on the fake whose page walks may read budget bytes of
  // answers; the budget can be changed through the service returned.
  std::shared_ptr<playclient::Service> WithWalkBudget(int64_t budget) {
    auto svc = std::make_shared<playclient::Service>();
    svc->API = googleapi::Client(httpx::Client(std::make_shared<httpx::CurlTransport>()), fake.BaseURL());
    svc->API.WalkAnswerBudget = budget;
    runner.hook = [svc](runtime::Runtime& rt) {
      rt.serviceFactories.Set<playclient::Service>(
          [svc](const ctx::Context&) -> errs::Result<std::shared_ptr<playclient::Service>> { return svc; });
    };
    return svc;
  }

  testsupport::FakePlay play{fake};
};

TEST_F(ReviewsTest, PaginateWalksByStartIndex) {
  struct Case {
    int reviews;
    std::vector<std::string> args;
    std::vector<std::string> starts;
    size_t printed;  // 0: null
  } cases[] = {
      {120, {}, {"0", "50", "100"}, 120},
      {100, {}, {"0", "50", "100"}, 100},
      {0, {}, {"0"}, 0},
      {7, {"--max-results", "3", "--start-index", "2"}, {"2", "5"}, 5},
      // Without a page size the walk ends only at an empty page.
      {7, {"--max-results", "0"}, {"0"}, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.reviews) + " " + textx::Join(tc.args, " "));
    ASSERT_FALSE(play.Seed(seedReviews(tc.reviews)));
    fake.ClearRequests();
    std::vector<std::string> args = {"reviews", "list", "--package", "p", "--paginate"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(StartIndexes(), tc.starts);
    auto printed = jsonx::Parse(r.out);
    ASSERT_TRUE(printed.ok()) << r.out;
    if (tc.printed == 0) {
      EXPECT_EQ(r.out, "null\n");
    } else {
      ASSERT_EQ(printed->size(), tc.printed);
      EXPECT_EQ((*printed)[0].Get("reviewId").string_value(), "r" + std::to_string(1 + std::stoi(tc.starts[0])));
    }
    for (const auto& req : APIRequests()) {
      EXPECT_EQ(req.Path, kApps + "p/reviews");
      EXPECT_TRUE(req.Query.Has("maxResults"));
    }
  }
}

TEST_F(ReviewsTest, OnePageSendsTheStartIndexOnlyAboveZero) {
  ASSERT_FALSE(play.Seed(seedReviews(3)));
  struct Case {
    std::vector<std::string> args;
    std::string query;
  } cases[] = {
      {{"--start-index", "0"}, "alt=json&maxResults=50&prettyPrint=false"},
      {{"--start-index", "20"}, "alt=json&maxResults=50&prettyPrint=false&startIndex=20"},
      {{"--max-results", "-1", "--translation-language", " de "},
       "alt=json&maxResults=-1&prettyPrint=false&translationLanguage=+de+"},
      {{"--translation-language", " "}, "alt=json&maxResults=50&prettyPrint=false"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(textx::Join(tc.args, " "));
    fake.ClearRequests();
    std::vector<std::string> args = {"reviews", "list", "--package", "p"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    auto reqs = APIRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].RawQuery, tc.query);
  }
  fake.ClearRequests();
  RunResult r = Run({"reviews", "list", "--package", "p", "--max-results", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(textx::HasPrefix(r.out, R"({"pageInfo":{"resultPerPage":2,"totalResults":3},"reviews":[)")) << r.out;
}

TEST_F(ReviewsTest, AFailedPagePrintsNothing) {
  ASSERT_FALSE(play.Seed(seedReviews(5)));
  fake.On("GET", kApps + "p/reviews").Handle([](const FakeGoogle::Request& r) {
    if (r.Query.Get("startIndex") == "4") return FakeGoogle::GoogleError(400, "bad");
    return FakeGoogle::JSON(R"({"reviews":[{"reviewId":"a"},{"reviewId":"b"}]})");
  });
  RunResult r = Run({"reviews", "list", "--package", "p", "--paginate", "--max-results", "2"});
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(APIRequests().size(), 3u);
}

TEST_F(ReviewsTest, PaginateHasNoPageLimit) {
  ASSERT_FALSE(play.Seed(seedReviews(1005)));
  RunResult r = Run({"reviews", "list", "--package", "p", "--paginate", "--max-results", "1"});
  ASSERT_EQ(r.code, 0) << r.err;
  auto printed = jsonx::Parse(r.out);
  ASSERT_TRUE(printed.ok()) << r.out.substr(0, 200);
  ASSERT_EQ(printed->size(), 1005u);
  EXPECT_EQ((*printed)[1004].Get("reviewId").string_value(), "r1005");
  EXPECT_EQ(APIRequests().size(), 1006u);  // the last page is empty

  // A server that never runs out of pages: the walk's budget of answer bytes ends it, after
  // more than a thousand pages.
  std::string page = R"({"reviews":[{"reviewId":"a","comments":[{"userComment":{"text":")";
  page += std::string(1000 - page.size() - 7, 't') + R"("}}]}]})";
  ASSERT_EQ(page.size(), 1000u);
  fake.On("GET", kApps + "p/reviews").Reply(FakeGoogle::JSON(page));
  WithWalkBudget(1 << 20);
  fake.ClearRequests();
  r = Run({"reviews", "list", "--package", "p", "--paginate", "--max-results", "1"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  const size_t pages = (1 << 20) / page.size() + 1;  // the last one goes past the budget
  EXPECT_EQ(r.err, "Error: list answer exceeds 1 MiB over " + std::to_string(pages) + " pages; narrow the query\n");
  EXPECT_EQ(APIRequests().size(), pages);
}

TEST_F(ReviewsTest, PaginateStopsAtTheAnswerBudget) {
  // 40 reviews of about 40 KB: pages of four are about 160 KB, so the seventh page takes the
  // walk past a budget of 1 MiB.
  std::string list;
  for (int i = 1; i <= 40; ++i) {
    if (i > 1) list += ",";
    list += R"({"reviewId":"r)" + std::to_string(i) + R"(","comments":[{"userComment":{"text":")" +
            std::string(40000, 'w') + R"("}}]})";
  }
  ASSERT_FALSE(play.Seed(R"({"reviews":{"p":[)" + list + "]}}"));
  auto svc = WithWalkBudget(1 << 20);
  fake.ClearRequests();
  RunResult r = Run({"reviews", "list", "--package", "p", "--paginate", "--max-results", "4"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: list answer exceeds 1 MiB over 7 pages; narrow the query\n");
  EXPECT_EQ(StartIndexes(), (std::vector<std::string>{"0", "4", "8", "12", "16", "20", "24"}));

  // The same walk within the budget prints every review.
  svc->API.WalkAnswerBudget = 2 << 20;
  r = Run({"reviews", "list", "--package", "p", "--paginate", "--max-results", "4"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(jsonx::Parse(r.out)->size(), 40u);
}

TEST_F(ReviewsTest, ADenseAnswerIsRefusedNotBuilt) {
  // Two million elements in 4 MB would take 80 MB decoded.
  std::string dense = R"({"reviews":[0)";
  while (dense.size() < (4 << 20)) dense += ",0";
  fake.On("GET", kApps + "p/reviews").Reply(FakeGoogle::JSON(dense + "]}"));
  for (bool paginate : {false, true}) {
    SCOPED_TRACE(paginate);
    std::vector<std::string> args = {"reviews", "list", "--package", "p"};
    if (paginate) args.push_back("--paginate");
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: list answer too large to decode; narrow the query\n");
  }
}

TEST_F(ReviewsTest, GetAndReply) {
  ASSERT_FALSE(play.Seed(seedReviews(2)));
  RunResult r = Run({"reviews", "get", "--package", "p", "--review", "r2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"comments":[{"userComment":{"text":"t"}}],"reviewId":"r2"})"
                   "\n");
  r = Run({"reviews", "reply", "--package", "p", "--review", "r2", "--text", " Thanks "});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(textx::HasPrefix(r.out, R"({"result":{"lastEdited":{"seconds":")")) << r.out;
  auto reqs = APIRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Method + " " + reqs[1].Path, "POST " + kApps + "p/reviews/r2:reply");
  EXPECT_EQ(textx::TrimSpace(reqs[1].Body), R"({"replyText":" Thanks "})");
  EXPECT_EQ(Run({"reviews", "get", "--package", "p", "--review", "gone"}).code, 4);
}

TEST_F(ReviewsTest, RefusalsComeBeforeCredentials) {
  env.env.Unset("VANTOR_OAUTH_TOKEN_PATH");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"reply", "--review", "R", "--text", " "}, "Error: --text is required\n"},
      {{"reply", "--review", " ", "--text", " "}, "Error: --review is required\n"},
      {{"get", "--package", "p"}, "Error: --review is required\n"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"reviews"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, tc.err);
  }
  // list needs only the service and the package, so it meets the missing credentials.
  EXPECT_EQ(Run({"reviews", "list", "--package", "p"}).code, 3);
  EXPECT_TRUE(fake.Requests().empty());
}

TEST(ReviewsRelay, ListThroughTheRelay) {
  playclient::clienttest::ClientEnv env;
  testsupport::FakeBackend backend;
  env.UseBackend(backend);
  backend.OnRelay([](const testsupport::FakeBackend::Request&) {
    return testsupport::FakeBackend::Answer{200, R"({"reviews":[{"reviewId":"a"}]})"};
  });
  testsupport::CommandRunner runner;
  runner.mode = testsupport::kRelay;
  RunResult r = runner.Run({"reviews", "list", "--package", "p", "--paginate"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, R"([{"reviewId":"a"}])"
                   "\n");
  auto reqs = backend.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].google_path, "/androidpublisher/v3/applications/p/reviews");
}

}  // namespace
}  // namespace vantor::cli::reviews
