#include "internal/bundleanalysis/analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "internal/jsonx/encode.h"
#include "internal/zipx/ziptest.h"

namespace vantor::bundleanalysis {
namespace {

using zipx::ziptest::Build;
using zipx::ziptest::FileDef;
using zipx::ziptest::TempFile;

TEST(BundleAnalysisParseSizeThreshold, Cases) {
  struct Case {
    std::string in;
    int64_t want;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"", 0, ""},
      {"  \t ", 0, ""},
      {"500k", 512000, ""},
      {" 2 MB ", 2097152, ""},
      {"2 M", 2097152, ""},
      {"1G", 1073741824, ""},
      {"3gb", 3221225472, ""},
      {"100", 100, ""},
      {"100B", 100, ""},
      {"100b", 100, ""},
      {"1 000K", 1024000, ""},
      {"1KKB", 1024, ""},  // "KB" and then one "K" come off
      {"KB", 0, "empty size value"},
      {"b", 0, "empty size value"},
      {"1.5M", 0, "invalid size \"1.5\""},
      {"1.5G", 0, "invalid size \"1.5\""},
      {"2MIB", 0, "invalid size \"2MI\""},
      {"1T", 0, "invalid size \"1T\""},
      {"-1K", 0, "invalid size \"-1\""},
      {"1\t000", 0, "invalid size \"1\\t000\""},
      {"1KK", 0, "invalid size \"1K\""},
      // The largest byte counts that fit, and the first ones that do not.
      {"9223372036854775807", INT64_MAX, ""},
      {"8589934591G", 9223372035781033984, ""},
      {"9223372036854775808", 0, "size \"9223372036854775808\" is too large: the limit is 9223372036854775807 bytes"},
      {"8589934592 gb", 0, "size \"8589934592 GB\" is too large: the limit is 9223372036854775807 bytes"},
      {"99999999999999999999999999K", 0,
       "size \"99999999999999999999999999K\" is too large: the limit is 9223372036854775807 bytes"},
      {"99999999999999999999999999X", 0, "invalid size \"99999999999999999999999999X\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("input: " + c.in);
    auto got = ParseSizeThreshold(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

TEST(BundleAnalysisRules, ModuleAndBucketOfEntries) {
  struct Case {
    const char* name;
    const char* module;
    const char* bucket;
  };
  const Case cases[] = {
      {"classes.dex", "apk", "dex"},
      {"AndroidManifest.xml", "apk", "manifest"},
      {"resources.arsc", "apk", "resources"},
      {"res/layout/main.xml", "res", "resources"},
      {"lib/arm64-v8a/libapp.so", "lib", "native"},
      {"assets/data.bin", "assets", "assets"},
      {"META-INF/CERT.RSA", "meta", "meta"},
      {"meta-inf/x.sf", "meta", "meta"},
      {"META-INF/kotlin.kotlin_module", "meta", "meta"},  // the meta rule comes first
      {"base/dex/classes.dex", "base", "dex"},
      {"base/manifest/AndroidManifest.xml", "base", "manifest"},
      {"base/resources.pb", "base", "resources"},
      {"base/lib/x86/libz.so", "base", "native"},
      {"base/res/lib/x.xml", "base", "native"},  // "/lib/" is tested before "/res/"
      {"feature/assets/a.png", "feature", "assets"},
      {"feature/root/kotlin/collections.kotlin_builtins", "feature", "kotlin"},
      {"kotlin/kotlin.kotlin_builtins", "kotlin", "kotlin"},
      {"base/root/x.kotlin_module", "base", "kotlin"},
      {"BundleConfig.pb", "apk", "other"},
      {"BUNDLE-METADATA/com.x/dependencies.pb", "BUNDLE-METADATA", "other"},
      {"/rooted/file", "apk", "other"},
      {"a//b/../c", "a", "other"},
      {"./top.txt", "apk", "other"},
      {"x/..", "apk", "other"},
      {"", "apk", "other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail::moduleForEntry(c.name), c.module) << c.name;
    EXPECT_EQ(detail::bucketForEntry(c.name), c.bucket) << c.name;
  }
}

struct Sized {
  std::string name;
  int64_t uncompressed, compressed, files;
  bool operator==(const Sized&) const = default;
};
std::vector<Sized> Modules(const Analysis& a) {
  std::vector<Sized> out;
  for (const auto& m : a.Modules) out.push_back({m.Name, m.UncompressedB, m.CompressedB, m.Files});
  return out;
}
std::vector<Sized> Buckets(const Analysis& a) {
  std::vector<Sized> out;
  for (const auto& b : a.Buckets) out.push_back({b.Bucket, b.UncompressedB, b.CompressedB, b.Files});
  return out;
}
void PrintTo(const Sized& s, std::ostream* os) {
  *os << s.name << "(" << s.uncompressed << "," << s.compressed << "," << s.files << ")";
}

TEST(BundleAnalysisAnalyze, ApkModulesBucketsAndLargestFiles) {
  // Stored entries: the compressed size equals the uncompressed one, which keeps sums exact.
  auto stored = [](const char* name, size_t n) {
    return FileDef{.name = name, .data = std::string(n, 'x'), .method = 0};
  };
  TempFile f(Build({
      stored("classes.dex", 4000),
      stored("AndroidManifest.xml", 300),
      stored("resources.arsc", 1000),
      stored("res/layout/main.xml", 200),
      {.name = "res/", .data = "", .method = 0, .external_attrs = 040755u << 16},
      stored("lib/arm64-v8a/libapp.so", 3000),
      stored("assets/data.bin", 500),
      stored("META-INF/CERT.RSA", 100),
  }));
  auto a = Analyze(f.path(), 3);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->Path, f.path());
  EXPECT_EQ(a->TotalFiles, 7);  // the directory counts nowhere
  EXPECT_EQ(a->TotalUncompressd, 9100);
  EXPECT_EQ(a->TotalCompressed, 9100);
  EXPECT_EQ(Modules(*a), (std::vector<Sized>{{"apk", 5300, 5300, 3},
                                             {"lib", 3000, 3000, 1},
                                             {"assets", 500, 500, 1},
                                             {"res", 200, 200, 1},
                                             {"meta", 100, 100, 1}}));
  EXPECT_EQ(Buckets(*a), (std::vector<Sized>{{"dex", 4000, 4000, 1},
                                             {"native", 3000, 3000, 1},
                                             {"resources", 1200, 1200, 2},
                                             {"assets", 500, 500, 1},
                                             {"manifest", 300, 300, 1},
                                             {"meta", 100, 100, 1}}));
  EXPECT_DOUBLE_EQ(a->Modules[0].CompressionRate, 1.0);
  ASSERT_EQ(a->LargestFiles.size(), 3u);
  EXPECT_EQ(a->LargestFiles[0].Name, "classes.dex");
  EXPECT_EQ(a->LargestFiles[0].Module, "apk");
  EXPECT_EQ(a->LargestFiles[1].Name, "lib/arm64-v8a/libapp.so");
  EXPECT_EQ(a->LargestFiles[2].Name, "resources.arsc");
}

TEST(BundleAnalysisAnalyze, JsonForms) {
  std::string text(20000, 'a');
  TempFile two(Build({{.name = "base/dex/classes.dex", .data = text, .method = 8},
                      {.name = "base/res/raw/empty", .data = "", .method = 0}}));
  auto a = Analyze(two.path(), 3);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  ASSERT_EQ(a->LargestFiles.size(), 2u);  // three asked for, two there
  const int64_t c = a->TotalCompressed;
  const std::string cs = std::to_string(c);
  EXPECT_EQ(
      jsonx::Marshal(ToJSON(*a)),
      "{\"path\":" + jsonx::Quote(two.path()) + ",\"total_compressed_bytes\":" + cs +
          ",\"total_uncompressed_bytes\":20000,\"total_files\":2," +
          "\"modules\":[{\"name\":\"base\",\"uncompressed_bytes\":20000,\"compressed_bytes\":" + cs +
          ",\"files\":2,\"compression_ratio\":" + jsonx::FormatFloat(static_cast<double>(c) / 20000) + "}]," +
          "\"buckets\":[{\"bucket\":\"dex\",\"uncompressed_bytes\":20000,\"compressed_bytes\":" + cs +
          ",\"files\":1},{\"bucket\":\"resources\",\"uncompressed_bytes\":0,\"compressed_bytes\":0,\"files\":1}]," +
          "\"largest_files\":[{\"name\":\"base/dex/classes.dex\",\"module\":\"base\",\"uncompressed_bytes\":20000,"
          "\"compressed_bytes\":" +
          cs +
          "},{\"name\":\"base/res/raw/empty\",\"module\":\"base\","
          "\"uncompressed_bytes\":0,\"compressed_bytes\":0}]}");

  // No largest entries asked for; a module of empty files has no ratio.
  TempFile empties(Build({{.name = "x/a", .data = "", .method = 0}}));
  auto b = Analyze(empties.path(), 0);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(jsonx::Marshal(ToJSON(b->Modules[0])),
            "{\"name\":\"x\",\"uncompressed_bytes\":0,\"compressed_bytes\":0,\"files\":1}");
  EXPECT_FALSE(ToJSON(*b).Has("largest_files"));

  // An archive without files.
  TempFile none(Build({{.name = "dir/", .data = "", .method = 0}}));
  auto e = Analyze(none.path(), 5);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(jsonx::Marshal(ToJSON(*e)), "{\"path\":" + jsonx::Quote(none.path()) +
                                            ",\"total_compressed_bytes\":0,\"total_uncompressed_bytes\":0,"
                                            "\"total_files\":0,\"buckets\":[]}");
  Analysis with_warning;
  with_warning.Warnings = {"w"};
  EXPECT_EQ(ToJSON(with_warning).Get("warnings"), jsonx::ArrayOf(std::vector<std::string>{"w"}));
  LargeFile no_module{"n", "", 1, 1};
  EXPECT_FALSE(ToJSON(no_module).Has("module"));
}

TEST(BundleAnalysisAnalyze, OpenFailures) {
  auto missing = Analyze("/nonexistent/app.aab", 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(),
            "open zip /nonexistent/app.aab: open /nonexistent/app.aab: no such file or directory");
  EXPECT_TRUE(errs::Is(missing.error(), errs::ErrNotExist));

  TempFile junk("not an archive at all, just text that is long enough");
  auto bad = Analyze(junk.path(), 0);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "open zip " + junk.path() + ": zip: not a valid zip file");

  // Damaged entry data is never read, so it does not disturb the analysis.
  TempFile damaged(Build({{.name = "a.dex", .data = "abc", .method = 8, .crc = 1}}));
  EXPECT_TRUE(Analyze(damaged.path(), 1).ok());
}

Analysis Make(std::string path, std::vector<std::tuple<std::string, int64_t, int64_t, int64_t>> modules,
              std::vector<std::tuple<std::string, int64_t, int64_t>> buckets) {
  Analysis a;
  a.Path = std::move(path);
  for (auto& [name, u, c, files] : modules) {
    a.Modules.push_back({name, u, c, files, 0});
    a.TotalUncompressd += u;
    a.TotalCompressed += c;
  }
  for (auto& [name, u, c] : buckets) a.Buckets.push_back({name, u, c, 1});
  return a;
}

TEST(BundleAnalysisCompare, DeltasFlagsAndOrder) {
  Analysis base = Make("old.aab", {{"base", 10000, 4000, 10}, {"gone", 500, 200, 2}, {"same", 70, 30, 1}},
                       {{"dex", 6000, 2000}, {"assets", 4570, 2230}});
  Analysis cand = Make("new.aab", {{"base", 9000, 3900, 10}, {"feature", 3000, 1000, 3}, {"same", 70, 30, 1}},
                       {{"dex", 6100, 2100}, {"assets", 2970, 1830}, {"native", 3000, 1000}});
  Diff d = Compare(base, cand, 0);
  EXPECT_EQ(d.Base, "old.aab");
  EXPECT_EQ(d.Candidate, "new.aab");
  EXPECT_EQ(d.DeltaUncompr, 12070 - 10570);
  EXPECT_EQ(d.DeltaCompressed, 4930 - 4230);
  EXPECT_FALSE(d.Regression);

  ASSERT_EQ(d.PerModule.size(), 4u);
  const ModuleDelta& added = d.PerModule[0];
  EXPECT_EQ(added.Module, "feature");
  EXPECT_EQ(std::tuple(added.DeltaUncompressed, added.DeltaCompressed, added.BaseUncompressed, added.CandUncompressed),
            std::tuple(int64_t{3000}, int64_t{1000}, int64_t{0}, int64_t{3000}));
  EXPECT_TRUE(added.AddedInCandidate);
  EXPECT_FALSE(added.RemovedInCandidate);
  EXPECT_EQ(d.PerModule[1].Module, "base");  // |-1000| before |-500|
  EXPECT_EQ(d.PerModule[1].DeltaUncompressed, -1000);
  EXPECT_EQ(d.PerModule[2].Module, "gone");
  EXPECT_TRUE(d.PerModule[2].RemovedInCandidate);
  EXPECT_EQ(d.PerModule[2].CandUncompressed, 0);
  EXPECT_EQ(d.PerModule[3].Module, "same");
  EXPECT_EQ(d.PerModule[3].DeltaUncompressed, 0);

  ASSERT_EQ(d.PerBucket.size(), 3u);
  EXPECT_EQ(d.PerBucket[0].Bucket, "native");
  EXPECT_EQ(d.PerBucket[1].Bucket, "assets");
  EXPECT_EQ(d.PerBucket[1].DeltaUncompressed, -1600);
  EXPECT_EQ(d.PerBucket[2].Bucket, "dex");
  EXPECT_EQ(d.PerBucket[2].BaseUncompressed, 6000);

  EXPECT_EQ(jsonx::Marshal(ToJSON(d.PerModule[0])),
            "{\"module\":\"feature\",\"delta_compressed_bytes\":1000,\"delta_uncompressed_bytes\":3000,"
            "\"base_uncompressed_bytes\":0,\"candidate_uncompressed_bytes\":3000,\"added_in_candidate\":true}");
  EXPECT_EQ(jsonx::Marshal(ToJSON(d.PerModule[2])),
            "{\"module\":\"gone\",\"delta_compressed_bytes\":-200,\"delta_uncompressed_bytes\":-500,"
            "\"base_uncompressed_bytes\":500,\"candidate_uncompressed_bytes\":0,\"removed_in_candidate\":true}");
  EXPECT_EQ(jsonx::Marshal(ToJSON(d.PerBucket[2])),
            "{\"bucket\":\"dex\",\"delta_compressed_bytes\":100,\"delta_uncompressed_bytes\":100,"
            "\"base_uncompressed_bytes\":6000,\"candidate_uncompressed_bytes\":6100}");
}

TEST(BundleAnalysisCompare, RegressionThreshold) {
  Analysis base = Make("a", {{"base", 10000, 5000, 1}}, {});
  auto grown = [](int64_t u, int64_t c) { return Make("b", {{"base", 10000 + u, 5000 + c, 1}}, {}); };
  struct Case {
    int64_t growth, compressed_growth, threshold;
    bool regression;
  };
  const Case cases[] = {
      {1024, 0, 1024, false},    // exactly at the threshold
      {1025, 0, 1024, true},     // one byte over
      {10, 5000, 100, false},    // compressed growth plays no part
      {999999, 0, 0, false},     // no threshold
      {999999, 0, -1, false},    // a negative threshold is none
      {-2000, -1000, 1, false},  // shrinking
  };
  for (const Case& c : cases) {
    Diff d = Compare(base, grown(c.growth, c.compressed_growth), c.threshold);
    EXPECT_EQ(d.Regression, c.regression) << c.growth << " vs " << c.threshold;
    EXPECT_EQ(d.ThresholdBytes, c.threshold);
  }

  Analysis x, y;
  x.Path = "x";
  y.Path = "y";
  Diff none = Compare(x, y, 0);
  EXPECT_EQ(jsonx::Marshal(ToJSON(none)),
            "{\"base\":\"x\",\"candidate\":\"y\",\"delta_compressed_bytes\":0,\"delta_uncompressed_bytes\":0,"
            "\"regression\":false}");
  Diff flagged = Compare(base, grown(2048, 10), 1024);
  EXPECT_EQ(jsonx::Marshal(ToJSON(flagged)),
            "{\"base\":\"a\",\"candidate\":\"b\",\"delta_compressed_bytes\":10,\"delta_uncompressed_bytes\":2048,"
            "\"per_module\":[{\"module\":\"base\",\"delta_compressed_bytes\":10,\"delta_uncompressed_bytes\":2048,"
            "\"base_uncompressed_bytes\":10000,\"candidate_uncompressed_bytes\":12048}],"
            "\"regression\":true,\"threshold_bytes\":1024}");
}

// Two bundles made by a real build tool; the expected sums were computed independently from
// their directory listings.
TEST(BundleAnalysisAnalyze, RealBundles) {
  const std::string dir = VANTOR_TESTDATA_DIR "/bundletool/";

  auto a = Analyze(dir + "install-time-permanent-modules.aab", 2);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(std::tuple(a->TotalFiles, a->TotalUncompressd, a->TotalCompressed),
            std::tuple(int64_t{564}, int64_t{2603258}, int64_t{1057998}));
  EXPECT_EQ(Modules(*a), (std::vector<Sized>{{"base", 2441409, 1001645, 547},
                                             {"meta", 145560, 48328, 3},
                                             {"java", 4868, 2172, 4},
                                             {"initialInstall", 4772, 2083, 4},
                                             {"BUNDLE-METADATA", 4168, 2684, 1},
                                             {"assets", 1931, 858, 4},
                                             {"apk", 550, 228, 1}}));
  EXPECT_EQ(Buckets(*a), (std::vector<Sized>{{"dex", 1416496, 597155, 3},
                                             {"resources", 990819, 392883, 502},
                                             {"meta", 145560, 48328, 3},
                                             {"kotlin", 33399, 12464, 14},
                                             {"manifest", 11923, 3873, 4},
                                             {"other", 4932, 3194, 36},
                                             {"assets", 129, 101, 2}}));
  ASSERT_EQ(a->LargestFiles.size(), 2u);
  EXPECT_EQ(a->LargestFiles[0].Name, "base/dex/classes.dex");
  EXPECT_EQ(a->LargestFiles[1].Name, "base/resources.pb");
  EXPECT_EQ(a->LargestFiles[1].CompressedB, 115542);

  auto b = Analyze(dir + "watch-face-from-tool.aab", 0);
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_EQ(Modules(*b), (std::vector<Sized>{{"runtime", 8043784, 3374708, 853},
                                             {"meta", 223978, 80504, 3},
                                             {"base", 92097, 73431, 18},
                                             {"apk", 9, 11, 1}}));
  EXPECT_EQ(Buckets(*b)[2], (Sized{"native", 1673600, 761143, 5}));

  Diff d = Compare(*a, *b, 5 << 20);
  EXPECT_EQ(d.DeltaUncompr, 8359868 - 2603258);
  EXPECT_TRUE(d.Regression);
  EXPECT_EQ(d.PerModule[0].Module, "runtime");
  EXPECT_TRUE(d.PerModule[0].AddedInCandidate);
  EXPECT_EQ(d.PerModule[1].Module, "base");
  EXPECT_EQ(d.PerModule[1].DeltaUncompressed, 92097 - 2441409);
}

}  // namespace
}  // namespace vantor::bundleanalysis
