#include "internal/googleapi/page_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "internal/httpx/curl_transport.h"
#include "testsupport/fake_google.h"
#include "testsupport/test_server.h"

namespace vantor::googleapi {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeGoogle;

TEST(Pagination, Guard) {
  PaginationGuard once = NewPaginationGuard();
  EXPECT_TRUE(once.Advance("  ").value());

  PaginationGuard repeat = NewPaginationGuard();
  EXPECT_FALSE(repeat.Advance("t1").value());
  auto again = repeat.Advance(" t1 ");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Message(), "pagination stopped: repeated page token after 2 pages");

  PaginationGuard long_walk = NewPaginationGuard();
  for (int i = 1; i < 1000; ++i) ASSERT_FALSE(long_walk.Advance("p" + std::to_string(i)).value()) << i;
  auto last = long_walk.Advance("p1000");
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error().Message(), "pagination stopped after reaching the 1000-page limit");

  PaginationGuard ends = NewPaginationGuard();
  for (int i = 1; i < 1000; ++i) ASSERT_FALSE(ends.Advance("p" + std::to_string(i)).value());
  EXPECT_TRUE(ends.Advance("").value());
}

// Pages of exactly page_bytes answer bytes each; page n of pages names the next one, the last
// none.
void servePages(FakeGoogle& fake, size_t page_bytes, int pages) {
  fake.On("GET", "/androidpublisher/v3/applications/p/reviews").Handle([=](const FakeGoogle::Request& r) {
    const int n = r.Query.Has("pageToken") ? std::stoi(r.Query.Get("pageToken")) : 1;
    std::string head = R"({"reviews":[)" + std::to_string(n) + R"(],"nextPageToken":")" +
                       (n < pages ? std::to_string(n + 1) : "") + R"(","pad":")";
    std::string body = head + std::string(page_bytes - head.size() - 2, 'x') + "\"}";
    return FakeGoogle::JSON(body);
  });
}

TEST(Pagination, AWalkReadsNoMoreAnswerBytesThanItsBudget) {
  FakeGoogle fake;
  Client api{httpx::Client(std::make_shared<httpx::CurlTransport>()), fake.BaseURL()};
  api.WalkAnswerBudget = int64_t{1} << 20;
  ctx::Context c;
  Call list = Call("androidpublisher.reviews.list").Path("packageName", "p");

  // Four pages of a quarter of the budget: the whole budget, still within it.
  servePages(fake, 256 << 10, 4);
  auto all = AllPageItems(c, api, list, "reviews");
  ASSERT_TRUE(all.ok()) << all.error().Message();
  EXPECT_EQ(all->size(), 4u);

  // One byte more on the fourth page: the walk fails there, with no further page asked for,
  // through Pages and through a walk of the caller's own alike.
  for (bool own_walk : {false, true}) {
    SCOPED_TRACE(own_walk);
    servePages(fake, (256 << 10) + 1, 20);
    fake.ClearRequests();
    PaginationGuard guard;
    errs::Error err;
    if (own_walk) {
      Call call = list;
      for (;;) {
        auto page = guard.Fetch(c, api, call);
        if (!page.ok()) {
          err = page.error();
          break;
        }
        call.Query("pageToken", page->Get("nextPageToken").string_value());
      }
    } else {
      PageOptions options;
      options.Guard = &guard;
      err = api.Pages(
          c, list, [](const jsonx::Value&) { return errs::Error(); }, options);
    }
    ASSERT_TRUE(errs::As<WalkBudgetError>(err)) << err.Message();
    EXPECT_EQ(err.Message(), "list answer exceeds 1 MiB over 4 pages; narrow the query");
    EXPECT_EQ(fake.Requests().size(), 4u);
  }
}

// A page whose declared length passes what is left of the walk's budget is refused on its
// headers, before any of it is read or decoded: its body, which breaks off after one byte,
// is never met.
TEST(Pagination, APageDeclaredPastTheBudgetIsRefusedBeforeItIsRead) {
  testsupport::TestServer server;
  server.server.Get("/androidpublisher/v3/applications/p/reviews",
                    [](const httplib::Request& req, httplib::Response& res) {
                      if (req.get_param_value("pageToken") == "2") {
                        res.set_content_provider(size_t{1} << 20, "application/json",
                                                 [](size_t, size_t, httplib::DataSink& sink) {
                                                   sink.write("{", 1);
                                                   return false;  // the connection drops here
                                                 });
                        return;
                      }
                      res.set_content(R"({"reviews":[1],"nextPageToken":"2"})", "application/json");
                    });
  Client api{httpx::Client(std::make_shared<httpx::CurlTransport>()), server.URL("/")};
  api.WalkAnswerBudget = int64_t{1} << 20;
  ctx::Context c;
  PaginationGuard guard;
  PageOptions options;
  options.Guard = &guard;
  int used = 0;
  errs::Error err = api.Pages(
      c, Call("androidpublisher.reviews.list").Path("packageName", "p"),
      [&](const jsonx::Value&) {
        ++used;
        return errs::Error();
      },
      options);
  ASSERT_TRUE(errs::As<WalkBudgetError>(err)) << err.Message();
  EXPECT_EQ(err.Message(), "list answer exceeds 1 MiB over 2 pages; narrow the query");
  EXPECT_EQ(used, 1);
}

// The page after a large page, and a page that could take the walk past its budget, are
// asked for only once the page before has been used, even when Guess would name them: the
// walk never holds two such pages at once. Small pages well within the budget still are.
TEST(Pagination, NoLargeOrBudgetPassingPageIsFetchedAhead) {
  FakeGoogle fake;
  Client api{httpx::Client(std::make_shared<httpx::CurlTransport>()), fake.BaseURL()};
  ctx::Context c;
  Call list = Call("androidpublisher.reviews.list").Path("packageName", "p");
  struct Case {
    const char* name;
    int64_t budget;
    size_t page_bytes;
    bool ahead;  // the next page is asked for while a page is used
  } cases[] = {
      {"small pages, ample budget", kWalkAnswerBudget, 4 << 10, true},
      {"pages of the fetch-ahead size", kWalkAnswerBudget, kFetchAheadAfterBytes, false},
      {"less budget left than one answer may take", int64_t{kMaxAnswerBytes} + (100 << 10), 200 << 10, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    servePages(fake, tc.page_bytes, 3);
    fake.ClearRequests();
    api.WalkAnswerBudget = tc.budget;
    PaginationGuard guard;
    std::string asked;  // per page used: the requests received while it was used
    PaginationGuard::Walk walk{
        .First = list,
        .Use = [&](jsonx::Value& page) -> errs::Result<std::optional<Call>> {
          const size_t n = static_cast<size_t>(page.Get("reviews").items()[0].Int64().value_or(0));
          // Time for a request sent ahead to arrive: waited out when none is sent.
          const auto until = std::chrono::steady_clock::now() + (tc.ahead ? 10s : 300ms);
          while (fake.Requests().size() == n && n < 3 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
          }
          asked += std::to_string(fake.Requests().size());
          const std::string next = page.Get("nextPageToken").string_value();
          if (next.empty()) return std::optional<Call>();
          return std::optional<Call>(Call(list).Query("pageToken", next));
        },
        .Guess = [&](std::string_view text) -> std::optional<Call> {
          std::string_view rest = text.substr(text.find("\"nextPageToken\":\"") + 17);
          std::string next(rest.substr(0, rest.find('"')));
          if (next.empty()) return std::nullopt;
          return Call(list).Query("pageToken", next);
        },
    };
    errs::Error err = guard.RunWalk(c, api, walk);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(asked, tc.ahead ? "233" : "123");
  }
}

// A walk whose Guess names the next page asks for it while Use runs; what the walk returns
// and the pages Use sees are those of the walk without guesses. A wrong guess costs one
// request, dropped; a failure of Use or of a page's decoding wins over the guessed fetch.
TEST(Pagination, AWalkAsksForTheGuessedPageAhead) {
  FakeGoogle fake;
  Client api{httpx::Client(std::make_shared<httpx::CurlTransport>()), fake.BaseURL()};
  ctx::Context c;
  bool break_three = false;  // page 3 is cut short after its token
  fake.On("GET", "/androidpublisher/v3/applications/p/reviews").Handle([&](const FakeGoogle::Request& r) {
    const std::string token = r.Query.Get("pageToken");
    if (token == "3" && break_three) return FakeGoogle::JSON(R"({"next":"4","reviews":[)");
    if (token == "boom") return FakeGoogle::GoogleError(500, "boom");
    const int n = token.empty() ? 1 : std::stoi(token);
    return FakeGoogle::JSON(R"({"reviews":[)" + std::to_string(n) + R"(],"next":")" +
                            (n < 4 ? std::to_string(n + 1) : "") + "\"}");
  });
  Call list = Call("androidpublisher.reviews.list").Path("packageName", "p");
  auto at = [&](std::string token) { return Call(list).Query("pageToken", std::move(token)); };

  struct Case {
    const char* name;
    std::function<std::optional<std::string>(std::string_view)> guess;  // the token guessed
    int fail_on;                                                        // Use fails on this page
    bool break_three;
    std::string want_seen, want_err, want_tokens;  // the tokens asked for, the first page with none
  };
  auto right = [](std::string_view text) -> std::optional<std::string> {
    const size_t at = text.find("\"next\":\"");
    if (at == std::string_view::npos) return std::nullopt;
    std::string token(text.substr(at + 8, text.find('"', at + 8) - at - 8));
    if (token.empty()) return std::nullopt;
    return token;
  };
  const Case cases[] = {
      {"no guesses", nullptr, 0, false, "1234", "", ",,2,3,4"},
      {"right guesses", right, 0, false, "1234", "", ",,2,3,4"},
      {"wrong guesses", [](std::string_view) { return std::string("3"); }, 0, false, "1234", "", ",,3,2,3,3,4,3"},
      {"Use fails while the guess is fetched", right, 2, false, "12", "stop at 2", ",,2,3"},
      {"a guessed fetch that fails is dropped with its page",
       [&](std::string_view text) -> std::optional<std::string> {
         return text.find("[2]") != std::string_view::npos ? std::optional<std::string>("boom") : right(text);
       },
       2, false, "12", "stop at 2", ",,2,boom"},
      {"a page that fails to decode while the guess is fetched", right, 0, true, "12", "unexpected EOF", ",,2,3,4"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fake.ClearRequests();
    break_three = tc.break_three;
    PaginationGuard guard;
    std::string seen;
    PaginationGuard::Walk walk{
        .First = list,
        .Use = [&](jsonx::Value& page) -> errs::Result<std::optional<Call>> {
          const std::string n = page.Get("reviews").items()[0].number_text();
          seen += n;
          if (std::to_string(tc.fail_on) == n) return errs::New("stop at " + n);
          const std::string next = page.Get("next").string_value();
          if (next.empty()) return std::optional<Call>();
          return std::optional<Call>(at(next));
        },
    };
    if (tc.guess) {
      walk.Guess = [&](std::string_view text) -> std::optional<Call> {
        auto token = tc.guess(text);
        if (!token) return std::nullopt;
        return at(*token);
      };
    }
    errs::Error err = guard.RunWalk(c, api, walk);
    EXPECT_EQ(err ? err.Message() : "", tc.want_err);
    EXPECT_EQ(seen, tc.want_seen);
    std::string tokens;
    for (const auto& r : fake.Requests()) tokens += "," + r.Query.Get("pageToken");
    EXPECT_EQ(tokens, tc.want_tokens);
  }
}

}  // namespace
}  // namespace vantor::googleapi
