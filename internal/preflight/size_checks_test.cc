#include "internal/preflight/size_checks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/jsonx/parse.h"
#include "internal/preflight/preflight_run_test.h"
#include "internal/preflight/scan.h"
#include "internal/zipx/ziptest.h"

namespace vantor::preflight {
namespace {

namespace zt = zipx::ziptest;

constexpr int64_t MiB = int64_t{1} << 20;

// An entry as the central directory records it; the archive itself holds no data for it.
struct FakeEntry {
  std::string name;
  int64_t compressed = 0;
  int64_t uncompressed = -1;  // -1: same as compressed
};

// An archive of stored entries whose central-directory sizes are then overwritten: the size
// checks read nothing else, so large archives cost nothing to make. An entry of up to 64 KiB
// holds that many bytes, so that no two entries claim the same data (the reader refuses
// that); a larger one is empty and claims data past the end of the file, which only a read
// of it would notice.
std::string fakeArchive(const std::vector<FakeEntry>& entries) {
  std::vector<zt::FileDef> files;
  for (const FakeEntry& e : entries) {
    const size_t held = e.compressed <= (64 << 10) ? static_cast<size_t>(e.compressed) : 0;
    files.push_back({.name = e.name, .data = std::string(held, 'x'), .method = 0});
  }
  std::string zip = zt::Build(files);
  size_t at = 0;
  for (const FakeEntry& e : entries) {
    at = zip.find(std::string("PK\x01\x02", 4), at);
    if (at == std::string::npos) ADD_FAILURE() << "central header of " << e.name << " not found";
    if (at == std::string::npos) return zip;
    auto put32 = [&zip](size_t off, uint64_t v) {
      for (int i = 0; i < 4; ++i) zip[off + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put32(at + 20, static_cast<uint64_t>(e.compressed));
    put32(at + 24, static_cast<uint64_t>(e.uncompressed < 0 ? e.compressed : e.uncompressed));
    at += 46;
  }
  return zip;
}

Report scanFake(const std::vector<FakeEntry>& entries, Options opts = {}) {
  zt::TempFile file(fakeArchive(entries), ".aab");
  opts.Only = {"size"};
  auto r = Scan(ctx::Context(), file.path(), opts);
  EXPECT_TRUE(r.ok()) << r.error().Message();
  return r.ok() ? *r : Report{};
}

std::vector<std::string> checks(const Report& r) {
  std::vector<std::string> out;
  for (const Finding& f : r.Findings) out.push_back(f.Severity + " " + f.Check);
  return out;
}

TEST(SizeChecksTest, HumanBytes) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1126, "1.1 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},  // the whole quotient 1023 keeps the unit K
      {1048576, "1.0 MB"},
      {209715200, "200.0 MB"},
      {int64_t{3} << 30, "3.0 GB"},
      {int64_t{1} << 40, "1.0 TB"},
      {int64_t{1} << 50, "1024.0 TB"},  // T is the last unit
      {INT64_MAX, "8388608.0 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

TEST(SizeChecksTest, Buckets) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"classes.dex", "dex"},
      {"base/res/raw/extra.dex", "dex"},  // the suffix wins over the folder
      {"lib/arm64-v8a/libapp.SO", "native"},
      {"base/res/drawable/a.png", "resources"},
      {"res/layout/main.xml", "resources"},
      {"Assets/Big.BIN", "assets"},
      {"base/assets/x", "assets"},
      {"resources.arsc", "resource-table"},
      {"base/resources.pb", "resource-table"},
      {"META-INF/CERT.RSA", "meta-inf"},
      {"META-\xc4\xb0NF/MANIFEST.MF", "meta-inf"},  // U+0130 lowers to "i"
      {"base/META-INF/x", "other"},
      {"myres/x", "other"},
      {"BundleConfig.pb", "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(sizeBucket(c.name), c.want) << c.name;
}

TEST(SizeChecksTest, BundleSizeThresholds) {
  struct Case {
    const char* name;
    int64_t limit;  // 0: the default
    int64_t total;
    std::vector<std::string> want;
    std::string message;  // of the first finding, when given
  } cases[] = {
      {"at the default limit",
       0,
       200 * MiB,
       {"warning bundle_size", "info size_breakdown", "info largest_entries"},
       "compressed size 200.0 MB is approaching the 200.0 MB limit"},
      {"one byte over",
       0,
       200 * MiB + 1,
       {"error bundle_size", "info size_breakdown", "info largest_entries"},
       "compressed size 200.0 MB exceeds the 200.0 MB limit"},
      {"at the warning line", 0, 150 * MiB, {"info size_breakdown", "info largest_entries"}, ""},
      {"over half the limit", 0, 101 * MiB, {"info size_breakdown", "info largest_entries"}, ""},
      {"small", 0, 100 * MiB, {}, ""},
      {"over a lower limit",
       100 * MiB,
       120 * MiB,
       {"error bundle_size", "info size_breakdown", "info largest_entries"},
       "compressed size 120.0 MB exceeds the 100.0 MB limit"},
      {"the warning line does not move",
       500 * MiB,
       160 * MiB,
       {"warning bundle_size", "info size_breakdown", "info largest_entries"},
       "compressed size 160.0 MB is approaching the 500.0 MB limit"},
      {"under both lines", 300 * MiB, 140 * MiB, {}, ""},
  };
  for (const Case& c : cases) {
    // Two entries, as totals of several entries are what the scan adds up.
    Report r =
        scanFake({{"assets/a.bin", c.total / 2}, {"assets/b.bin", c.total - c.total / 2}}, {.MaxBundleBytes = c.limit});
    EXPECT_EQ(r.TotalSize, c.total) << c.name;
    EXPECT_EQ(checks(r), c.want) << c.name;
    if (!c.message.empty() && !r.Findings.empty()) {
      EXPECT_EQ(r.Findings[0].Message, c.message) << c.name;
    }
  }

  const std::string note = "this is the archive's compressed size, an approximation of the generated download";
  auto error = checkBundleSize(2, 1);
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0].Hint,
            "move large assets to Play Asset Delivery or split them into dynamic feature modules; " + note);
  EXPECT_EQ(error[0].Ref, kAssetDeliveryURL);
  auto warning = checkBundleSize(kBundleSizeWarningBytes + 1, INT64_MAX);
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0].Hint, "install rates fall as download size grows; " + note);
  EXPECT_EQ(warning[0].Ref, "");
}

TEST(SizeChecksTest, BreakdownAndLargestEntries) {
  Report r = scanFake({{"classes.dex", 300},
                       {"lib/arm64-v8a/libapp.so", 500},
                       {"res/a.png", 100},
                       {"assets/b.bin", 100},
                       {"resources.arsc", 50},
                       {"META-INF/CERT.RSA", 20},
                       {"other.txt", 5},
                       {"classes2.dex", 200}},
                      {.MaxBundleBytes = 2000});
  ASSERT_EQ(checks(r), (std::vector<std::string>{"info size_breakdown", "info largest_entries"}));
  // Equal totals come in name order, equal entries in archive order.
  EXPECT_EQ(r.Findings[0].Message,
            "compressed size by category: dex 500 B, native 500 B, assets 100 B, resources 100 B, resource-table 50 B, "
            "meta-inf 20 B, other 5 B");
  EXPECT_EQ(r.Findings[0].Hint, "");
  EXPECT_EQ(r.Findings[1].Message,
            "largest entries: lib/arm64-v8a/libapp.so (500 B), classes.dex (300 B), classes2.dex (200 B), res/a.png "
            "(100 B), assets/b.bin (100 B)");
  EXPECT_EQ(r.Findings[1].Hint, "compress or lazily download these assets to cut install size");

  std::vector<zipx::Entry> few(2);
  few[0].name = "a";
  few[0].compressed_size = 1;
  few[1].name = "b";
  few[1].compressed_size = 2;
  auto largest = largestEntries(few, 5);
  ASSERT_EQ(largest.size(), 2u);
  EXPECT_EQ(largest[0]->name, "b");
  EXPECT_EQ(largestEntries(few, 0).size(), 0u);
  // Half the limit rounds down: 3 is above 5/2.
  EXPECT_EQ(checkPayloadBreakdown(few, 3, 5).size(), 2u);
  EXPECT_EQ(checkPayloadBreakdown(few, 2, 5).size(), 0u);
}

TEST(SizeChecksTest, DexBudgetAndCount) {
  auto dexFiles = [](int n) {
    std::vector<FakeEntry> out;
    for (int i = 1; i <= n; ++i) out.push_back({i == 1 ? "classes.dex" : "classes" + std::to_string(i) + ".dex", 10});
    return out;
  };
  EXPECT_EQ(checks(scanFake(dexFiles(20))), std::vector<std::string>{});
  Report many = scanFake(dexFiles(21));
  ASSERT_EQ(checks(many), std::vector<std::string>{"warning dex"});
  EXPECT_EQ(many.Findings[0].Message, "21 dex files in the build");
  EXPECT_EQ(many.Findings[0].Entry, "");
  EXPECT_EQ(many.Findings[0].Hint,
            "enable R8 full mode and check for unused dependencies; heavy multidex slows cold start on older devices");

  // The budget is on the uncompressed size; equal to it is within it.
  std::vector<FakeEntry> entries = {{"base/dex/classes.dex", 10, 64 * MiB},
                                    {"base/dex/classes2.dex", 10, 64 * MiB + 1},
                                    {"CLASSES3.DEX", 10, 100 * MiB},  // not a dex file: the suffix is case-sensitive
                                    {"feature/dex/classes.dex", 10, 65 * MiB}};
  for (int i = 0; i < 20; ++i) entries.push_back({"extra/c" + std::to_string(i) + ".dex", 1});
  Report budget = scanFake(entries);
  ASSERT_EQ(checks(budget), (std::vector<std::string>{"warning dex", "warning dex", "warning dex"}));
  EXPECT_EQ(budget.Findings[0].Message, "base/dex/classes2.dex is 64.0 MB uncompressed, over the 64.0 MB budget");
  EXPECT_EQ(budget.Findings[0].Entry, "base/dex/classes2.dex");
  EXPECT_EQ(budget.Findings[1].Message, "feature/dex/classes.dex is 65.0 MB uncompressed, over the 64.0 MB budget");
  EXPECT_EQ(budget.Findings[2].Message, "23 dex files in the build");

  Report lower = scanFake(entries, {.MaxDexBytes = 65 * MiB});
  EXPECT_EQ(lower.Findings.size(), 1u);
}

TEST(SizeChecksTest, ThroughThePreflightCommand) {
  zt::TempFile file(fakeArchive({{"assets/big.bin", 3 * MiB}, {"classes.dex", 1000, 5000}}), ".apk");
  auto r = runtest::RunPreflight(
      {"--file", file.path(), "--only", "size", "--max-size", "2M", "--max-dex", "4K", "--output", "json"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  auto v = jsonx::Parse(r.out);
  ASSERT_TRUE(v.ok()) << r.out;
  EXPECT_EQ(v->Get("total_size_bytes").Int64(), 3 * MiB + 1000);
  std::vector<std::string> got;
  for (const auto& f : v->Get("findings").items()) {
    got.push_back(f.Get("scanner").string_value() + " " + f.Get("check").string_value() + " " +
                  f.Get("severity").string_value() + ": " + f.Get("message").string_value());
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "size bundle_size error: compressed size 3.0 MB exceeds the 2.0 MB limit",
                     "size dex warning: classes.dex is 4.9 KB uncompressed, over the 4.0 KB budget",
                     "size size_breakdown info: compressed size by category: assets 3.0 MB, dex 1000 B",
                     "size largest_entries info: largest entries: assets/big.bin (3.0 MB), classes.dex (1000 B)",
                 }));
}

}  // namespace
}  // namespace vantor::preflight
