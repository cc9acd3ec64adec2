#include "internal/googleapi/page_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/httpx/curl_transport.h"
#include "testsupport/fake_google.h"

namespace vantor::googleapi {
namespace {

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

}  // namespace
}  // namespace vantor::googleapi
