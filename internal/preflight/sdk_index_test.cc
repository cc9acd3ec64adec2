#include "internal/preflight/sdk_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "internal/preflight/scan.h"
#include "internal/preflight/sdk_fixtures_test.h"

namespace vantor::preflight {
namespace {

namespace zt = zipx::ziptest;
using sdktest::ContextFixture;
using sdktest::DexWith;

// A stream over bytes in memory that records every read request; it hands out at most
// max_read bytes at a time and fails once fail_after bytes were delivered.
struct memoryStream {
  std::string data;
  size_t max_read = SIZE_MAX;
  size_t fail_after = SIZE_MAX;
  size_t pos = 0;
  std::vector<size_t> requests{};

  streamReader reader() {
    return [this](char* buf, size_t n) -> errs::Result<size_t> {
      requests.push_back(n);
      if (pos >= fail_after) return errs::New("unexpected EOF");
      size_t k = std::min({n, max_read, data.size() - pos});
      std::memcpy(buf, data.data() + pos, k);
      pos += k;
      return k;
    };
  }
};

std::set<size_t> search(memoryStream& s, const std::vector<std::string>& patterns, int64_t limit) {
  return searchStream(s.reader(), patterns, limit);
}

TEST(SDKIndexTest, TableIsWellFormed) {
  auto table = knownSDKs();
  ASSERT_EQ(table.size(), 56u);
  std::set<std::string_view> ids;
  std::vector<std::string_view> all_prefixes;
  for (const knownSDK& row : table) {
    EXPECT_TRUE(ids.insert(row.id).second) << "duplicate " << row.id;
    EXPECT_FALSE(row.name.empty()) << row.id;
    EXPECT_TRUE(row.category == kSDKBilling || row.category == kSDKPayment || row.category == kSDKTracking ||
                row.category == kSDKAds)
        << row.id;
    EXPECT_FALSE(row.dex_prefixes.empty()) << row.id;
    EXPECT_TRUE(row.entry_fragments.empty()) << row.id;
    for (std::string_view p : row.dex_prefixes) {
      // A type descriptor prefix: "L", a package path, and "/" (or ";" for a whole class).
      EXPECT_TRUE(p.starts_with("L") && (p.ends_with("/") || p.ends_with(";"))) << p;
      EXPECT_EQ(p.find('.'), std::string_view::npos) << p;
      all_prefixes.push_back(p);
    }
  }
  // No signature lies inside another, so a hit names exactly one SDK.
  for (std::string_view a : all_prefixes) {
    for (std::string_view b : all_prefixes) {
      if (a != b) {
        EXPECT_EQ(b.find(a), std::string_view::npos) << a << " inside " << b;
      }
    }
  }
  EXPECT_EQ(table.front().id, "google_play_billing");
  EXPECT_EQ(sdkNameByID("google_play_billing"), "Google Play Billing Library");
  EXPECT_EQ(sdkNameByID("paypal"), "PayPal");
  EXPECT_EQ(sdkNameByID("no_such_sdk"), "no_such_sdk");
}

// Each signature of each row, alone in a classes.dex, detects exactly that row.
TEST(SDKIndexTest, DetectsEveryRowBySignature) {
  size_t checked = 0;
  for (const knownSDK& row : knownSDKs()) {
    for (std::string_view prefix : row.dex_prefixes) {
      ContextFixture f({{.name = "classes.dex", .data = DexWith({std::string(prefix)})}});
      EXPECT_EQ(detectSDKs(*f.ctx), std::set<std::string>{std::string(row.id)}) << prefix;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 59u);
  // The package alone, without the descriptor's "L" or its trailing "/", is no signature.
  ContextFixture near(
      {{.name = "classes.dex",
        .data = DexWith({"com/stripe/android/", "Lcom/stripe/androidx;", "Lcom/facebook/FacebookSdkX;"})}});
  EXPECT_TRUE(detectSDKs(*near.ctx).empty());
}

// The search of the whole table is the one built with the program: a scan builds none, and
// every scan shares it.
TEST(SDKIndexTest, TheTableSearchIsBuiltOnce) {
  ContextFixture f({{.name = "classes.dex", .data = DexWith({"Lcom/adjust/sdk/"})}});
  ContextFixture g({{.name = "classes2.dex", .data = DexWith({"Lcom/braze/"})}});
  const sdkDexPlan& plan = f.ctx->sdkPlan();
  EXPECT_EQ(plan.built, nullptr);
  ASSERT_NE(plan.search, nullptr);
  EXPECT_EQ(plan.search, g.ctx->sdkPlan().search);
  EXPECT_EQ(plan.owners.size(), 59u);
  EXPECT_EQ(f.ctx->sdkIndex(), std::set<std::string>{"adjust"});
  EXPECT_EQ(g.ctx->sdkIndex(), std::set<std::string>{"braze"});
}

TEST(SDKIndexTest, SearchesOnlyDexEntriesUpToTheLimit) {
  // A stored entry of 2 MiB whose checksum is wrong: every byte read before the failed check
  // counts.
  std::string damaged = DexWith({"Lcom/tapjoy/"});
  const size_t mib = size_t{1} << 20;
  damaged.resize(2 * mib, '\0');
  damaged.replace(2 * mib - 20, 12, "Lcom/inmobi/");
  std::string late = DexWith({"Lcom/chartboost/"});
  late.insert(0, 5000, '\0');  // beyond the limit below
  ContextFixture f({{.name = "classes.dex", .data = DexWith({"Lcom/stripe/android/", "Lcom/google/android/gms/ads/"})},
                    {.name = "assets/notes.txt", .data = DexWith({"Lcom/applovin/"})},
                    {.name = "CLASSES.DEX", .data = DexWith({"Lcom/adyen/checkout/"})},
                    {.name = "classes.dex.bak", .data = DexWith({"Lcom/vungle/"})},
                    {.name = "feature/dex/classes2.dex", .data = DexWith({"Lcom/braze/", "Lcom/paypal/checkout/"})},
                    {.name = "classes3.dex", .data = damaged, .method = 0, .crc = 0x1234},
                    {.name = "classes4.dex", .data = late}},
                   {.MaxDexScanBytes = 4096});
  EXPECT_EQ(f.ctx->sdkIndex(), (std::set<std::string>{"admob", "braze", "paypal", "stripe", "tapjoy"}));
  // Names come in table order, whatever the order of detection.
  EXPECT_EQ(f.ctx->sdksInCategory("payment"), (std::vector<std::string>{"Stripe", "PayPal"}));
  EXPECT_EQ(f.ctx->sdksInCategory("ads"), (std::vector<std::string>{"Google Mobile Ads (AdMob)", "Tapjoy"}));
  EXPECT_TRUE(f.ctx->sdksInCategory("Ads").empty());
  EXPECT_TRUE(f.ctx->hasSDK("braze"));
  EXPECT_FALSE(f.ctx->hasSDK("chartboost"));

  // With the default limit, the damaged entry's last read is searched before its failed check
  // ends the search, and the late signature is found.
  ContextFixture g(
      {{.name = "classes3.dex", .data = damaged, .method = 0, .crc = 0x1234}, {.name = "classes4.dex", .data = late}});
  EXPECT_EQ(g.ctx->sdkIndex(), (std::set<std::string>{"chartboost", "inmobi", "tapjoy"}));
}

TEST(SDKIndexTest, SearchStreamReadsInBoundedChunks) {
  const size_t mib = kSearchChunkBytes;
  memoryStream s;
  s.data.assign(3 * mib, 'x');
  s.data.replace(mib - 5, 10, "0123456789");  // straddles the first two reads
  s.data.replace(3 * mib - 4, 4, "tail");
  EXPECT_EQ(search(s, {"0123456789", "absent"}, INT64_MAX), (std::set<size_t>{0}));
  EXPECT_EQ(s.requests, (std::vector<size_t>{mib, mib, mib, mib}));  // the last one meets the end

  // A limit ending one byte short of a pattern hides it; reads never pass the limit.
  s = memoryStream{.data = s.data};
  EXPECT_EQ(search(s, {"tail"}, 3 * mib - 1), (std::set<size_t>{}));
  EXPECT_EQ(s.requests, (std::vector<size_t>{mib, mib, mib - 1}));
  s = memoryStream{.data = s.data};
  EXPECT_EQ(search(s, {"tail"}, 3 * mib), (std::set<size_t>{0}));

  // Reading stops as soon as every pattern was found.
  s = memoryStream{.data = s.data};
  EXPECT_EQ(search(s, {"0123456789", "xxx"}, INT64_MAX), (std::set<size_t>{0, 1}));
  EXPECT_EQ(s.requests.size(), 2u);

  // A small limit needs no more than a buffer of its size.
  s = memoryStream{.data = "abcdef"};
  EXPECT_EQ(search(s, {"cd", "ef"}, 4), (std::set<size_t>{0}));
  EXPECT_EQ(s.requests, (std::vector<size_t>{4}));
}

TEST(SDKIndexTest, SearchStreamEdgeCases) {
  memoryStream s{.data = "abc"};
  EXPECT_TRUE(search(s, {}, 100).empty());
  EXPECT_TRUE(search(s, {"", ""}, 100).empty());
  EXPECT_TRUE(search(s, {"a"}, 0).empty());
  EXPECT_TRUE(s.requests.empty());  // none of these read anything

  // An empty pattern beside others is found once any byte was read, as a window test would.
  s = memoryStream{.data = "abc"};
  EXPECT_EQ(search(s, {"", "bc", "cb"}, 100), (std::set<size_t>{0, 1}));
  s = memoryStream{.data = ""};
  EXPECT_TRUE(search(s, {"", "bc"}, 100).empty());

  // A failing read ends the search with what was found before it.
  s = memoryStream{.data = "one two three", .max_read = 5, .fail_after = 5};
  EXPECT_EQ(search(s, {"one", "two"}, 100), (std::set<size_t>{0}));

  // Overlapping and nested patterns, duplicates, and bytes of every value.
  s = memoryStream{.data = std::string("xabcdex\xff\x00\xfe", 10), .max_read = 1};
  EXPECT_EQ(search(s, {"abcd", "bc", "cde", "bc", "abce", std::string("\xff\x00\xfe", 3), "e"}, 100),
            (std::set<size_t>{0, 1, 2, 3, 5, 6}));
}

// The automaton against a plain substring test, on data and patterns over a two-letter
// alphabet (many overlaps and shared suffixes), read in pieces of random sizes.
TEST(SDKIndexTest, SearchStreamAgreesWithSubstringSearch) {
  std::mt19937 rng(7);
  auto text = [&rng](size_t n) {
    std::string s(n, 'a');
    for (char& ch : s) ch = (rng() & 1) ? 'a' : 'b';
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> patterns;
    const size_t count = 1 + rng() % 12;
    for (size_t i = 0; i < count; ++i) patterns.push_back(text(1 + rng() % 9));
    memoryStream s{.data = text(rng() % 200), .max_read = 1 + rng() % 17};
    const int64_t limit = static_cast<int64_t>(rng() % 220);
    std::set<size_t> want;
    const std::string examined = s.data.substr(0, static_cast<size_t>(limit));
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (examined.find(patterns[i]) != std::string::npos) want.insert(i);
    }
    ASSERT_EQ(search(s, patterns, limit), want) << "round " << round << " data " << s.data;
  }
}

TEST(SDKIndexTest, DetectionRunsOncePerScan) {
  zt::TempFile file(zt::Build({{.name = "classes.dex", .data = DexWith({"Lcom/stripe/android/", "Lcom/adjust/sdk/"})},
                               {.name = "classes2.dex", .data = DexWith({"Lcom/unity3d/ads/"})}}));
  // Billing and privacy both ask (and the policy scanner may too): one detection.
  int64_t before = sdkDetectionRuns();
  auto r = Scan(ctx::Context(), file.path(), {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(sdkDetectionRuns() - before, 1);
  EXPECT_EQ(r->FindingsFor("billing").size(), 1u);
  EXPECT_EQ(r->FindingsFor("privacy").size(), 2u);

  // Scanners that do not ask leave the dex entries unread.
  before = sdkDetectionRuns();
  ASSERT_TRUE(Scan(ctx::Context(), file.path(), {.Only = {"manifest,size"}}).ok());
  EXPECT_EQ(sdkDetectionRuns() - before, 0);

  // Callers on several threads share one detection.
  auto archive = zipx::Archive::Open(file.path());
  ASSERT_TRUE(archive.ok());
  scanContext ctx(file.path(), {}, std::move(archive).value());
  before = sdkDetectionRuns();
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> seen(8);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&ctx, &seen, i] { seen[i] = ctx.sdksInCategory(i % 2 ? "ads" : "tracking"); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sdkDetectionRuns() - before, 1);
  EXPECT_EQ(seen[0], std::vector<std::string>{"Adjust"});
  EXPECT_EQ(seen[1], std::vector<std::string>{"Unity Ads"});
}

// Throughput of the dex search. Run with
//   ./build/vantor_tests --gtest_also_run_disabled_tests --gtest_filter='*SearchThroughput*'
TEST(SDKIndexTest, DISABLED_SearchThroughput) {
  std::vector<std::string> patterns;
  for (const knownSDK& row : knownSDKs()) {
    for (std::string_view p : row.dex_prefixes) patterns.emplace_back(p);
  }
  const multiPatternSearch matcher(patterns);
  const size_t size = size_t{100} << 20;

  std::mt19937_64 rng(1);
  std::string random(size, '\0');
  for (size_t i = 0; i + 8 <= size; i += 8) {
    uint64_t v = rng();
    std::memcpy(&random[i], &v, 8);
  }
  // Descriptor-dense content, like a dex string section: type names that share the
  // signatures' leading bytes ("Lcom/") but match none of them.
  std::string dense;
  dense.reserve(size);
  const char* words[] = {"example", "android", "google", "app", "ui", "data", "network", "model", "internal"};
  while (dense.size() < size) {
    dense += "Lcom/";
    for (int depth = 0; depth < 3; ++depth) dense += std::string(words[rng() % 9]) + "/";
    dense += "Class" + std::to_string(rng() % 1000) + ";";
    dense.push_back(static_cast<char>(rng() % 32));
  }
  dense.resize(size);

  for (const auto& [label, data] :
       {std::pair<const char*, const std::string*>{"random bytes", &random}, {"descriptor-dense", &dense}}) {
    memoryStream s{.data = *data};
    auto start = std::chrono::steady_clock::now();
    auto found = matcher.Search(s.reader(), INT64_MAX);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(found.empty());
    std::printf("search, %s: %zu MiB in %.3f s = %.0f MiB/s\n", label, size >> 20, secs, (size >> 20) / secs);
  }

  // The whole detection over a 100 MiB classes.dex in an archive (stored and deflated).
  dense.replace(size - 40, 25, "Lcom/smaato/sdk/Banner;\x01\x01");
  for (uint16_t method : {uint16_t{0}, uint16_t{8}}) {
    ContextFixture f({{.name = "classes.dex", .data = dense, .method = method}},
                     {.MaxDexScanBytes = int64_t{200} << 20});
    auto start = std::chrono::steady_clock::now();
    auto hits = detectSDKs(*f.ctx);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(hits, std::set<std::string>{"smaato"});
    std::printf("detectSDKs over a %s 100 MiB classes.dex: %.3f s = %.0f MiB/s\n", method ? "deflated" : "stored", secs,
                (size >> 20) / secs);
  }
}

}  // namespace
}  // namespace vantor::preflight
