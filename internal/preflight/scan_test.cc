#include "internal/preflight/scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal/jsonx/encode.h"
#include "internal/preflight/scan_context.h"
#include "internal/preflight/scanners.h"
#include "internal/preflight/size_checks.h"
#include "internal/preflight/target_sdk_policy.h"
#include "internal/zipx/ziptest.h"

namespace vantor::preflight {
namespace {

namespace zt = zipx::ziptest;

const std::string kSampleAPK = VANTOR_SOURCE_DIR "/examples/sample.apk";

// The binary manifest that aapt compiled into the sample APK.
std::string sampleManifest() {
  auto archive = zipx::Archive::Open(kSampleAPK);
  if (!archive.ok()) return {};
  for (const auto& e : archive->entries()) {
    if (e.name != "AndroidManifest.xml") continue;
    auto data = archive->ReadAll(e, 1 << 20);
    return data.ok() ? *data : std::string();
  }
  return {};
}

std::vector<std::string> skipReasons(const Report& r) {
  std::vector<std::string> out;
  for (const ScannerRun& s : r.Scanners) out.push_back(s.Skipped ? s.Reason : "ran");
  return out;
}

TEST(ScanTest, SelectsScannersWithOnlySkipAndOptions) {
  zt::TempFile file(zt::Build({{.name = "AndroidManifest.xml", .data = sampleManifest()}}));
  const std::string only = "not selected by --only";
  struct Case {
    const char* name;
    Options opts;
    std::vector<std::string> want;  // per registry entry: "ran" or the skip reason
  } cases[] = {
      {"defaults", {}, {"ran", "ran", "ran", "no --listings-dir provided", "ran", "ran", "ran", "ran", "ran"}},
      {"only two, any case and blanks",
       {.Only = {"Manifest, permissions"}},
       {"ran", "ran", only, only, only, only, only, only, only}},
      {"empty piece between commas",
       {.Only = {"manifest,,size"}},
       {"ran", only, only, only, only, only, only, only, "ran"}},
      {"skip wins over only",
       {.Only = {"size"}, .Skip = {"size"}},
       {only, only, only, only, only, only, only, only, "excluded by --skip"}},
      {"secrets and metadata asked for but disabled",
       {.SkipSecretScan = true, .Only = {"secrets", "metadata"}},
       {only, only, only, "no --listings-dir provided", "--skip-secrets", only, only, only, only}},
      {"listings dir enables metadata",
       {.ListingsDir = "/nonexistent",
        .Skip = {"manifest,permissions,native_libs,secrets,billing,privacy,policy,size"}},
       {"excluded by --skip", "excluded by --skip", "excluded by --skip", "ran", "excluded by --skip",
        "excluded by --skip", "excluded by --skip", "excluded by --skip", "excluded by --skip"}},
  };
  for (const Case& c : cases) {
    auto r = Scan(ctx::Context(), file.path(), c.opts);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
    EXPECT_EQ(skipReasons(*r), c.want) << c.name;
    std::vector<std::string> ran;
    for (size_t i = 0; i < c.want.size(); ++i) {
      if (c.want[i] == "ran") ran.push_back(ScannerIDs()[i]);
    }
    EXPECT_EQ(r->Checks, ran) << c.name;
  }
}

TEST(ScanTest, FailsBeforeOpeningTheArchive) {
  const std::string missing = "/nonexistent/app.aab";
  struct Case {
    Options opts;
    std::string want;
  } cases[] = {
      {{.Only = {"manifest, sizes"}},
       "unknown scanner \"sizes\" (known: [manifest permissions native_libs metadata secrets billing privacy policy "
       "size])"},
      {{.Skip = {"SIZE,Bogus"}},
       "unknown scanner \"bogus\" (known: [manifest permissions native_libs metadata secrets "
       "billing privacy policy size])"},
      {{.AppType = "phone", .Only = {"sizes"}}, "--app-type must be mobile, wear, automotive, tv, xr or private"},
      {{.MinTargetSDK = -1}, "--min-target-sdk must be non-negative"},
      {{}, "open bundle: open /nonexistent/app.aab: no such file or directory"},
  };
  for (const Case& c : cases) {
    auto r = Scan(ctx::Context(), missing, c.opts);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

TEST(ScanTest, RefusesATruncatedArchive) {
  std::string zip = zt::Build({{.name = "AndroidManifest.xml", .data = sampleManifest()}});
  zt::TempFile file(zip.substr(0, zip.size() - 10));
  auto r = Scan(ctx::Context(), file.path(), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "open bundle: zip: not a valid zip file");
  EXPECT_TRUE(errs::Is(r.error(), zipx::ErrFormat));
}

// Crafted archives are refused when opened, before any entry is read: a thousand dex entries
// over one compressed stream, a named pipe in place of the file, and a directory claim of
// 4 GiB.
TEST(ScanTest, RefusesCraftedArchivesWhenOpening) {
  std::vector<zt::FileDef> dex;
  for (int i = 0; i < 1000; ++i) {
    dex.push_back(
        {.name = "classes" + std::to_string(i) + ".dex", .data = "dex\n035", .method = 0, .local_header_offset = 0});
  }
  zt::TempFile overlapping(zt::Build(dex), ".apk");
  const std::string fifo = overlapping.path() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  zt::TempFile claim(uint64_t{1} << 32, zt::EndRecord(0xffff, 0xffffffff, 1), ".aab");
  struct Case {
    std::string path, want;
  } cases[] = {
      {overlapping.path(), "open bundle: zip: overlapping entries"},
      {fifo, "open bundle: open " + fifo + ": not a regular file"},
      {claim.path(), "open bundle: zip: central directory of 4294967295 bytes is over the 8388608-byte limit"},
  };
  for (const Case& c : cases) {
    auto r = Scan(ctx::Context(), c.path, {});
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  ::unlink(fifo.c_str());
}

// Reads beyond the scan's budget are passed over, and the scan says so with one error under
// the scanner that ran out.
TEST(ScanTest, ReadBudgetEndsTheReadsWithAFinding) {
  // Dex files of zeros inflate about a thousandfold.
  zt::TempFile file(zt::Build({{.name = "AndroidManifest.xml", .data = sampleManifest()},
                               {.name = "classes.dex", .data = std::string(1 << 20, '\0')},
                               {.name = "classes2.dex", .data = std::string(1 << 20, '\0')}}));
  auto budgetFindings = [&]() {
    auto r = Scan(ctx::Context(), file.path(), {});
    std::vector<Finding> out;
    if (!r.ok()) {
      ADD_FAILURE() << r.error().Message();
      return out;
    }
    for (const Finding& f : r->Findings) {
      if (f.Check == "scan_budget") out.push_back(f);
    }
    EXPECT_EQ(r->Package, "org.vantor.sample");  // the manifest fitted in the budget
    return out;
  };
  EXPECT_TRUE(budgetFindings().empty());

  auto restore = replaceScanBudgetFloorForTesting(64 << 10);
  std::vector<Finding> found = budgetFindings();
  restore();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Scanner, "secrets");
  EXPECT_EQ(found[0].Severity, SeverityError);
  const uint64_t size = std::filesystem::file_size(file.path());
  EXPECT_EQ(found[0].Message, "archive content inflates past the " +
                                  humanBytes(static_cast<int64_t>((64 << 10) + 16 * size)) + " read budget of a " +
                                  humanBytes(static_cast<int64_t>(size)) + " archive; later reads were skipped");
  EXPECT_EQ(found[0].Hint, "a real build of this size never inflates this far; check how the archive was produced");
}

// Large entries are inflated and searched side by side; the report must not show it. The
// archive mixes large and small entries with secrets at their starts, their ends and across
// chunk boundaries, dex files with SDK signatures, a damaged large entry, and one scan whose
// budget runs out part way.
TEST(ScanTest, ThreadsGiveTheReportOfOneThread) {
  auto filler = [](size_t n, char seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 23);
    return s;
  };
  const std::string aws = "AKIAABCDEFGHIJKLMNOP", jwt = "eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.c2lnbmF0dXJlMTIz";
  const std::string stripe = "sk_live_" + std::string(24, 'Z'), firebase = "demo-app.firebaseio.com";
  std::vector<zt::FileDef> files = {{.name = "AndroidManifest.xml", .data = sampleManifest()}};
  for (int i = 0; i < 12; ++i) {
    std::string data = filler(400000 + 100000 * static_cast<size_t>(i), static_cast<char>(i));
    if (i % 3 == 0) data.replace(0, aws.size(), aws);
    if (i % 4 == 1) data.replace(data.size() - jwt.size(), jwt.size(), jwt);
    if (i % 5 == 2 && data.size() > (1 << 20))
      data.replace((1 << 20) - 10, stripe.size(), stripe);  // across a chunk end
    const bool dex = i % 4 == 3;
    if (dex) data.replace(1000, 30, "Lcom/revenuecat/purchases/Xyz;");
    files.push_back({.name = dex ? "classes" + std::to_string(i + 2) + ".dex" : "assets/big" + std::to_string(i),
                     .data = data,
                     .method = static_cast<uint16_t>(i == 1 ? 0 : 8)});
    files.push_back({.name = "assets/small" + std::to_string(i), .data = i % 2 ? firebase : "plain"});
  }
  files.push_back({.name = "classes.dex", .data = filler(400000, 'x') + "Lcom/applovin/sdk/"});
  for (const char* lib : {"lib/arm64-v8a/libone.so", "lib/armeabi-v7a/libtwo.so", "lib/x86_64/libthree.so"}) {
    files.push_back({.name = lib, .data = filler(600000, lib[4])});  // not ELF: read, then uninspectable
  }
  files.push_back({.name = "assets/damaged", .data = filler(500000, 'd') + aws, .crc = 1});
  zt::TempFile file(zt::Build(files));

  // On threads, and with the large entries inflated whole or all of them streamed.
  auto report = [&](unsigned threads, bool whole = true) {
    auto restore = replaceScanThreadsForTesting(threads);
    auto limits =
        zipx::replaceWholeInflateLimitsForTesting(whole ? zipx::kWholeEntryBytes : 0, zipx::kWholeInflateBytes);
    auto r = Scan(ctx::Context(), file.path(), {});
    limits();
    restore();
    EXPECT_TRUE(r.ok()) << r.error().Message();
    return r.ok() ? jsonx::Marshal(ToJSON(*r)) : std::string();
  };
  const std::string one = report(1);
  EXPECT_NE(one.find("aws_access_key pattern matched"), std::string::npos) << one;
  EXPECT_NE(one.find("stripe_secret_key"), std::string::npos) << one;
  EXPECT_NE(one.find("RevenueCat"), std::string::npos) << one;
  EXPECT_EQ(report(8), one);
  EXPECT_EQ(report(8, false), one);
  EXPECT_EQ(report(1, false), one);

  // The stored entry makes the file some 500 KB: a budget of 16 times that runs out part way.
  auto floor = replaceScanBudgetFloorForTesting(0);
  const std::string cut = report(1);
  EXPECT_NE(cut.find("scan_budget"), std::string::npos) << cut;
  EXPECT_EQ(report(8), cut);
  EXPECT_EQ(report(8, false), cut);
  floor();
}

// Bundles a real build tool made, intact and with their largest code entry damaged, give the
// same report whether their large entries are inflated whole or streamed.
TEST(ScanTest, RealBundlesReportTheSameInflatedWholeOrStreamed) {
  struct Case {
    std::string name;
    std::string file;
    std::string entry;  // damaged at compressed byte `at` (from the end when negative)
    long at = 0;
  };
  const std::string dir = VANTOR_TESTDATA_DIR "/bundletool/";
  const Case cases[] = {
      {"intact small bundle", "install-time-permanent-modules.aab", "", 0},
      {"intact watch face", "watch-face-from-tool.aab", "", 0},
      {"dex damaged in the middle", "watch-face-from-tool.aab", "runtime/dex/classes.dex", 700000},
      {"dex damaged at its start", "watch-face-from-tool.aab", "runtime/dex/classes.dex", 0},
      {"dex damaged at its end", "watch-face-from-tool.aab", "runtime/dex/classes.dex", -2},
      {"resources damaged", "watch-face-from-tool.aab", "runtime/resources.pb", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ifstream in(dir + c.file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty());
    if (!c.entry.empty()) {
      zt::TempFile original(bytes);
      auto a = zipx::Archive::Open(original.path());
      ASSERT_TRUE(a.ok()) << a.error().Message();
      const zipx::Entry* e = nullptr;
      for (const zipx::Entry& x : a->entries()) {
        if (x.name == c.entry) e = &x;
      }
      ASSERT_NE(e, nullptr);
      ASSERT_GE(e->uncompressed_size, uint64_t{1} << 20);  // large enough to be inflated whole
      const uint64_t at = *a->DataOffset(*e) + (c.at < 0 ? e->compressed_size + c.at : c.at);
      bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    }
    zt::TempFile file(bytes, ".aab");
    auto report = [&](bool whole) {
      auto limits =
          zipx::replaceWholeInflateLimitsForTesting(whole ? zipx::kWholeEntryBytes : 0, zipx::kWholeInflateBytes);
      auto r = Scan(ctx::Context(), file.path(), {});
      limits();
      EXPECT_TRUE(r.ok()) << r.error().Message();
      return r.ok() ? jsonx::Marshal(ToJSON(*r)) : std::string();
    };
    const std::string streamed = report(false);
    EXPECT_NE(streamed, "");
    EXPECT_EQ(report(true), streamed);
  }
}

TEST(ScanTest, ReadsTheSampleAPK) {
  auto r = Scan(ctx::Context(), kSampleAPK, {});
  ASSERT_TRUE(r.ok()) << r.error().Message();
  EXPECT_EQ(r->Format, "apk");
  EXPECT_EQ(r->Package, "org.vantor.sample");
  EXPECT_EQ(r->VersionCode, 1);
  EXPECT_EQ(r->VersionName, "1.0.0");
  EXPECT_EQ(r->MinSdk, 24);
  EXPECT_EQ(r->TargetSdk, 36);
  EXPECT_EQ(r->TargetSDKPolicy.AppType, "mobile");
  EXPECT_EQ(r->TargetSDKPolicy.Minimum, 36);
  ASSERT_EQ(r->Scanners.size(), 9u);
}

TEST(ScanTest, BuildsTheContextFromTheDirectory) {
  const std::string manifest = sampleManifest();
  ASSERT_FALSE(manifest.empty());
  struct Case {
    const char* name;
    std::vector<zt::FileDef> files;
    std::string format;
    bool decoded;
  } cases[] = {
      {"bundle config alone", {{.name = "BundleConfig.pb", .data = "x"}}, "aab", false},
      // An empty bundle manifest falls back to the root one.
      {"empty bundle manifest",
       {{.name = "base/manifest/AndroidManifest.xml", .data = ""}, {.name = "AndroidManifest.xml", .data = manifest}},
       "aab",
       true},
      {"apk", {{.name = "AndroidManifest.xml", .data = manifest, .method = 0}}, "apk", true},
      {"no manifest", {{.name = "classes.dex", .data = "dex\n035"}}, "unknown", false},
      {"undecodable manifest",
       {{.name = "AndroidManifest.xml", .data = std::string("\x03\x00garbage", 9)}},
       "apk",
       false},
  };
  for (const Case& c : cases) {
    zt::TempFile file(zt::Build(c.files));
    auto archive = zipx::Archive::Open(file.path());
    ASSERT_TRUE(archive.ok()) << c.name;
    scanContext ctx(file.path(), {}, std::move(archive).value());
    EXPECT_EQ(ctx.format, c.format) << c.name;
    EXPECT_EQ(ctx.manifest.has_value(), c.decoded) << c.name;
    if (c.decoded) {
      EXPECT_EQ(ctx.manifest->Package, "org.vantor.sample") << c.name;
    }
    // Raw bytes that do not decode keep the failure for the manifest scanner.
    EXPECT_EQ(!c.decoded && !ctx.manifestRaw.empty(), bool(ctx.manifestErr)) << c.name;
  }
}

TEST(ScanTest, DuplicatesCountInTotalsWhileLookupsSeeTheLast) {
  std::string big(100000, 'a');
  std::string zip = zt::Build({{.name = "assets/a.txt", .data = "first"},
                               {.name = "assets/a.txt", .data = "second", .method = 0},
                               {.name = "assets/big.txt", .data = big}});
  zt::TempFile file(zip);
  auto archive = zipx::Archive::Open(file.path());
  ASSERT_TRUE(archive.ok());
  int64_t sum = 0;
  for (const auto& e : archive->entries()) sum += static_cast<int64_t>(e.compressed_size);
  scanContext ctx(file.path(), {}, std::move(archive).value());
  EXPECT_EQ(ctx.totalCompressed, sum);
  EXPECT_EQ(ctx.totalUncompressed, 5 + 6 + 100000);
  EXPECT_EQ(ctx.read("assets/a.txt", 100), "second");
  EXPECT_EQ(ctx.files().size(), 3u);

  auto r = Scan(ctx::Context(), file.path(), {});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->TotalSize, sum);
  EXPECT_LT(r->TotalSize, static_cast<int64_t>(zip.size()));
  EXPECT_EQ(r->Format, "unknown");
  EXPECT_EQ(r->Package, "");
}

TEST(ScanTest, ReadsAreBoundedAndQuietOnFailure) {
  std::string data(300000, 'x');
  data += "tail";
  zt::TempFile file(zt::Build({{.name = "big.bin", .data = data},
                               {.name = "bad.bin", .data = "payload", .crc = 0x1234},
                               {.name = "stored.bin", .data = "0123456789", .method = 0}}));
  auto archive = zipx::Archive::Open(file.path());
  ASSERT_TRUE(archive.ok());
  scanContext ctx(file.path(), {.MaxScanBytesPerEntry = -3, .MaxDexScanBytes = 7}, std::move(archive).value());
  EXPECT_EQ(ctx.read("big.bin", 10), std::string(10, 'x'));
  EXPECT_EQ(ctx.read("big.bin", 1 << 20), data);
  EXPECT_EQ(ctx.read("stored.bin", 4), "0123");
  EXPECT_EQ(ctx.read("bad.bin", 1 << 20), "");  // checksum mismatch at the end
  EXPECT_EQ(ctx.read("missing.bin", 1 << 20), "");
  EXPECT_EQ(ctx.read(nullptr, 10), "");
  EXPECT_EQ(ctx.maxEntryBytes(), 5 << 20);
  EXPECT_EQ(ctx.maxDexScanBytes(), 7);
  EXPECT_TRUE(ctx.hasEntry("big.bin"));
  EXPECT_FALSE(ctx.hasEntry("big"));
  EXPECT_TRUE(ctx.hasEntrySuffix("d.bin"));
  EXPECT_TRUE(ctx.anyEntryContains("tored"));
  EXPECT_FALSE(ctx.anyEntryContains("dex"));
}

TEST(ScanTest, NativeLibABIs) {
  struct Case {
    const char* name;
    std::optional<std::string> abi;
  } cases[] = {
      {"lib/arm64-v8a/libfoo.so", "arm64-v8a"}, {"base/lib/x86_64/libbar.so", "x86_64"},
      {"feature/lib/x86/libbar.so", "x86"},     {"lib/libz.so", std::nullopt},
      {"lib//libz.so", std::nullopt},           {"lib/armeabi-v7a/", "armeabi-v7a"},
      {"assets/lib.txt", std::nullopt},         {"base/dex/classes.dex", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(nativeLibABI(c.name), c.abi) << c.name;

  zt::TempFile file(zt::Build({{.name = "lib/x86/a.so", .data = "1"},
                               {.name = "lib/arm64-v8a/b.so", .data = "2"},
                               {.name = "lib/x86/readme.txt", .data = "3"},
                               {.name = "lib/c.so", .data = "4"}}));
  auto archive = zipx::Archive::Open(file.path());
  ASSERT_TRUE(archive.ok());
  scanContext ctx(file.path(), {}, std::move(archive).value());
  auto libs = ctx.nativeLibs();
  ASSERT_EQ(libs.size(), 2u);
  ASSERT_EQ(libs["x86"].size(), 2u);
  EXPECT_EQ(libs["x86"][0]->name, "lib/x86/a.so");
  EXPECT_EQ(libs["x86"][1]->name, "lib/x86/readme.txt");
  EXPECT_EQ(libs["arm64-v8a"].size(), 1u);
}

TEST(ScanTest, FindingsAreFiledUnderTheRegistryIDAndCounted) {
  std::vector<registeredScanner> registry = scannerRegistry();
  ASSERT_EQ(registry.front().id, "manifest");
  registry.front().run = [](scanContext&) {
    return std::vector<Finding>{{.Scanner = "other", .Check = "a", .Severity = "warning", .Message = "m1"},
                                {.Check = "b", .Severity = "error", .Message = "m2", .Entry = "e"},
                                {.Check = "c", .Severity = "critical", .Message = "m3"}};
  };
  ASSERT_EQ(registry.back().id, "size");
  registry.back().run = [](scanContext&) {
    return std::vector<Finding>{{.Check = "d", .Severity = "info", .Message = "m4"}};
  };
  zt::TempFile file(zt::Build({{.name = "x", .data = "y"}}));
  auto r = scanWith(ctx::Context(), file.path(), {}, registry);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->Findings.size(), 4u);
  EXPECT_EQ(r->Findings[0].Scanner, "manifest");
  EXPECT_EQ(r->Findings[3].Scanner, "size");
  EXPECT_EQ(r->Errors, 1);
  EXPECT_EQ(r->Warnings, 1);
  EXPECT_EQ(r->Infos, 1);  // "critical" counts nowhere
  EXPECT_EQ(r->Scanners[0].Findings, 3);
  EXPECT_EQ(r->Scanners[8].Findings, 1);
  EXPECT_EQ(r->FindingsFor("manifest").size(), 3u);
  EXPECT_TRUE(r->FindingsFor("permissions").empty());
  EXPECT_TRUE(r->HasErrors());
  for (const char* s : {"info", "warning", "error", "bogus"}) EXPECT_TRUE(r->AtOrAbove(s)) << s;

  // The built-in registry is untouched and runs the real scanners.
  auto again = Scan(ctx::Context(), file.path(), {});
  ASSERT_TRUE(again.ok());
  for (const Finding& f : again->Findings) EXPECT_NE(f.Message.substr(0, 1), "m") << f.Message;
}

TEST(ScanTest, AtOrAboveRanksSeverities) {
  Report warn_only;
  warn_only.Findings = {{.Severity = "warning"}};
  EXPECT_TRUE(warn_only.AtOrAbove("info"));
  EXPECT_TRUE(warn_only.AtOrAbove("warning"));
  EXPECT_FALSE(warn_only.AtOrAbove("error"));
  EXPECT_FALSE(Report{}.AtOrAbove("bogus"));
  Report odd;
  odd.Findings = {{.Severity = "fatal"}};
  EXPECT_TRUE(odd.AtOrAbove(""));
  EXPECT_FALSE(odd.AtOrAbove("info"));
}

TEST(ScanTest, ReportJSON) {
  zt::TempFile file(zt::Build({{.name = "x", .data = "y"}}));
  auto all_skipped =
      Scan(ctx::Context(), file.path(),
           {.Skip = {"manifest,permissions,native_libs,metadata,secrets", "billing,privacy,policy,size"}});
  ASSERT_TRUE(all_skipped.ok());
  all_skipped->Path = "app.aab";
  std::string json = jsonx::Marshal(ToJSON(*all_skipped));
  EXPECT_EQ(
      json.substr(0, json.find("\"scanners\"")),
      "{\"path\":\"app.aab\",\"format\":\"unknown\",\"target_sdk_policy\":{\"app_type\":\"mobile\",\"minimum\":36,"
      "\"effective_date\":\"2026-08-31\",\"source\":\"https://developer.android.com/google/play/requirements/"
      "target-sdk\"},\"findings\":null,\"infos\":0,\"warnings\":0,\"errors\":0,");
  EXPECT_NE(json.find("{\"id\":\"size\",\"findings\":0,\"skipped\":true,\"reason\":\"excluded by --skip\"}],"
                      "\"checks_run\":null,\"total_size_bytes\":"),
            std::string::npos)
      << json;

  Report r;
  r.Path = "a.apk";
  r.Format = "apk";
  r.Package = "p";
  r.VersionCode = 3;
  r.VersionName = "v";
  r.MinSdk = 21;
  r.TargetSdk = 35;
  r.TargetSDKPolicy = {.AppType = "private",
                       .Minimum = 30,
                       .EffectiveDate = "d",
                       .Source = "s",
                       .Override = true,
                       .Exempt = true,
                       .DetectedFrom = "f"};
  r.Findings = {{.Scanner = "size",
                 .Check = "dex",
                 .Severity = "warning",
                 .Message = "<big> & co",
                 .Entry = "e",
                 .Hint = "h",
                 .Ref = "r"}};
  r.Warnings = 1;
  r.Scanners = {{.ID = "size", .Findings = 1}};
  r.Checks = {"size"};
  r.TotalSize = 9;
  EXPECT_EQ(
      jsonx::Marshal(ToJSON(r)),
      "{\"path\":\"a.apk\",\"format\":\"apk\",\"package\":\"p\",\"version_code\":3,\"version_name\":\"v\","
      "\"min_sdk\":21,\"target_sdk\":35,\"target_sdk_policy\":{\"app_type\":\"private\",\"minimum\":30,"
      "\"effective_date\":\"d\",\"source\":\"s\",\"override\":true,\"exempt\":true,\"detected_from\":\"f\"},"
      "\"findings\":[{\"scanner\":\"size\",\"check\":\"dex\",\"severity\":\"warning\",\"message\":"
      "\"\\u003cbig\\u003e \\u0026 co\",\"entry\":\"e\",\"hint\":\"h\",\"ref\":\"r\"}],\"infos\":0,\"warnings\":1,"
      "\"errors\":0,\"scanners\":[{\"id\":\"size\",\"findings\":1}],\"checks_run\":[\"size\"],"
      "\"total_size_bytes\":9}");
}

TEST(ScanTest, TargetSDKPolicy) {
  auto feature = [](std::string name, std::optional<bool> required) {
    ManifestFeature f;
    f.Name = std::move(name);
    f.Required = required;
    return f;
  };
  Manifest tv_and_watch;
  tv_and_watch.Features = {feature("android.software.leanback", std::nullopt),
                           feature("android.hardware.type.watch", true)};
  Manifest optional_watch;
  optional_watch.Features = {feature("android.hardware.type.watch", false)};
  struct Case {
    const char* name;
    Options opts;
    const Manifest* manifest;
    std::string app_type;
    int64_t minimum;
    bool override_, exempt;
    std::string detected_from;
  } cases[] = {
      {"default", {}, nullptr, "mobile", 36, false, false, ""},
      {"given in capitals", {.AppType = " TV "}, &tv_and_watch, "tv", 34, false, false, ""},
      {"table order decides", {}, &tv_and_watch, "wear", 35, false, false, "android.hardware.type.watch"},
      {"optional feature ignored", {}, &optional_watch, "mobile", 36, false, false, ""},
      {"private is exempt", {.AppType = "private"}, nullptr, "private", 0, false, true, ""},
      {"override ends exemption", {.MinTargetSDK = 30, .AppType = "private"}, nullptr, "private", 30, true, false, ""},
  };
  for (const Case& c : cases) {
    auto p = targetSDKPolicy(c.opts, c.manifest);
    ASSERT_TRUE(p.ok()) << c.name;
    EXPECT_EQ(p->AppType, c.app_type) << c.name;
    EXPECT_EQ(p->Minimum, c.minimum) << c.name;
    EXPECT_EQ(p->Override, c.override_) << c.name;
    EXPECT_EQ(p->Exempt, c.exempt) << c.name;
    EXPECT_EQ(p->DetectedFrom, c.detected_from) << c.name;
    EXPECT_EQ(p->EffectiveDate, "2026-08-31") << c.name;
  }
  // A bad app type is reported before a negative minimum.
  auto bad = targetSDKPolicy({.MinTargetSDK = -1, .AppType = "phone"}, nullptr);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "--app-type must be mobile, wear, automotive, tv, xr or private");
}

}  // namespace
}  // namespace vantor::preflight
