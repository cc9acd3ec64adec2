#include "internal/update/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/iox/writer.h"
#include "internal/jsonx/parse.h"
#include "internal/pathx/path.h"
#include "internal/runctx/context.h"
#include "internal/update/fake_release_test.h"
#include "testsupport/http_fakes.h"
#include "testsupport/scoped.h"
#include "testsupport/test_server.h"

namespace vantor::update {
namespace {

using updatetest::FakeRelease;
using updatetest::kAsset;
using updatetest::Sandbox;

TEST(UpdateVersionTest, CompareVersions) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"1.0.3", "1.0.2+corvane.1", 1},
      {"1.0.2", "1.0.2+corvane.1", 0},
      {"v1.0.2", "1.0.2", 0},
      {"1", "1.0.0", 0},
      {"1.2", "1.10", -1},
      {"2.0.0-rc.1", "2.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"10.0.0", "9.9.9", 1},
      {"garbage", "1.0.0", -1},
      {"1.0.0", "01.0.0", 1},
      {"x", "y", 0},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(compareVersions(tc.a, tc.b), tc.want) << tc.a << " vs " << tc.b;
    EXPECT_EQ(compareVersions(tc.b, tc.a), -tc.want) << tc.b << " vs " << tc.a;
  }
}

TEST(UpdateVersionTest, ReleaseVersionsAndStableReleases) {
  struct Case {
    const char* v;
    bool release;
  } cases[] = {
      {"1.0.2+corvane.1", true},
      {" v1.0.2 ", true},
      {"2.0.0-rc.1", true},
      {"1.2", true},
      {"1.0.2-5-gabc1234-dirty", false},
      {"1.0.2-5-gabc1234", false},
      {"1.0.2-dirty", false},
      {"dev", false},
      {"", false},
      {"1.2-rc.1", false},
      {"1.0.0-beta-gzz", true},
      {"vv1.0.0", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(IsReleaseVersion(tc.v), tc.release) << tc.v;

  auto rel = [](std::string tag, bool draft = false, bool prerelease = false) {
    Release r;
    r.TagName = std::move(tag);
    r.Draft = draft;
    r.Prerelease = prerelease;
    return r;
  };
  EXPECT_TRUE(validStableRelease(rel("v1.0.3")));
  EXPECT_TRUE(validStableRelease(rel("1.0.3")));
  EXPECT_FALSE(validStableRelease(rel("v2.0.0-rc.1")));
  EXPECT_FALSE(validStableRelease(rel("v1.0.3", true)));
  EXPECT_FALSE(validStableRelease(rel("v1.0.3", false, true)));
  EXPECT_FALSE(validStableRelease(rel("")));
}

TEST(UpdateVersionTest, Disabled) {
  testsupport::ScopedEnv env;
  for (auto [value, want] : std::initializer_list<std::pair<const char*, bool>>{
           {" TRUE ", true}, {"1", true}, {"yes", true}, {"0", false}, {"", false}, {"no", false}}) {
    env.Set("VANTOR_NO_UPDATE", value);
    EXPECT_EQ(Disabled(), want) << value;
  }
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() : sb(fake) {}

  errs::Result<std::optional<UpdateInfo>> Check(const std::string& current = "", bool force = false) {
    return CheckForUpdate(runctx::ContextWithClock(ctx::Context::Background(), clock), current, false, force);
  }

  FakeRelease fake;
  Sandbox sb;
  std::shared_ptr<timex::FixedClock> clock =
      std::make_shared<timex::FixedClock>(timex::Time::Date(2026, 3, 1, 12, 0, 0, 0));
};

TEST_F(UpdateCheckTest, InfoFromTheFeed) {
  auto r = Check("v1.0.2+corvane.1");
  ASSERT_TRUE(r.ok()) << r.error().Message();
  ASSERT_TRUE(r->has_value());
  const UpdateInfo& info = **r;
  EXPECT_EQ(info.CurrentVersion, "1.0.2+corvane.1");
  EXPECT_EQ(info.LatestVersion, "1.0.3");
  EXPECT_TRUE(info.IsNewer);
  EXPECT_EQ(info.ReleaseURL, "https://example.test/releases/v1.0.3");
  EXPECT_EQ(info.DownloadURL, fake.URL("/dl/") + kAsset);
  EXPECT_EQ(info.AssetName, kAsset);
  EXPECT_EQ(info.ChecksumURL, fake.URL("/dl/checksums.txt"));

  // The cache: compact JSON, private, in a private directory.
  struct stat st {};
  ASSERT_EQ(::stat(sb.CacheFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((sb.home + "/.cache/vantor").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string cache = Sandbox::Read(sb.CacheFile());
  EXPECT_EQ(cache.rfind(R"({"checked_at":"2026-03-01T12:00:00Z","release":{"tag_name":"v1.0.3","name":"Release",)"
                        R"("draft":false,"prerelease":false,"published_at":"2026-01-02T03:04:05Z","assets":[{"name":)",
                        0),
            0u)
      << cache;
  EXPECT_EQ(cache.find("failed"), std::string::npos);

  fake.tag = "v1.0.2";
  auto same = Check("1.0.2+corvane.1", true);
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE((*same)->IsNewer);
}

// The cache goes only under a home that exists: a missing home is never created, a relative
// one never used; the check still answers, from the feed each time.
TEST_F(UpdateCheckTest, TheCacheNeverCreatesAHome) {
  testsupport::ScopedEnv env;
  testsupport::ScopedCwd cwd(sb.root);
  const std::string missing = sb.root + "/missing";
  int hits = 0;
  for (const std::string& home : {missing, std::string("rel")}) {
    env.Set("HOME", home);
    auto r = Check();
    ASSERT_TRUE(r.ok()) << home << ": " << r.error().Message();
    ASSERT_TRUE(r->has_value()) << home;
    EXPECT_EQ((*r)->LatestVersion, "1.0.3") << home;
    EXPECT_EQ(fake.Hits("feed"), ++hits) << home;
  }
  struct stat st {};
  EXPECT_NE(::stat(missing.c_str(), &st), 0);
  EXPECT_NE(::stat("rel", &st), 0);
}

TEST_F(UpdateCheckTest, SuccessIsTrustedForADay) {
  ASSERT_TRUE(Check().ok());
  EXPECT_EQ(fake.Hits("feed"), 1);
  fake.tag = "v1.0.4";
  clock->Advance(std::chrono::hours(23));
  auto cached = Check();
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ((*cached)->LatestVersion, "1.0.3");
  EXPECT_EQ(fake.Hits("feed"), 1);
  clock->Advance(std::chrono::hours(1));
  auto fresh = Check();
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ((*fresh)->LatestVersion, "1.0.4");
  EXPECT_EQ(fake.Hits("feed"), 2);

  // An entry dated in the future is ignored; a forced check never reads the cache.
  clock->Advance(-std::chrono::hours(5));
  ASSERT_TRUE(Check().ok());
  EXPECT_EQ(fake.Hits("feed"), 3);
  ASSERT_TRUE(Check("", true).ok());
  EXPECT_EQ(fake.Hits("feed"), 4);
}

TEST_F(UpdateCheckTest, FailureSuppressesChecksForAnHour) {
  fake.feed_status = 500;
  auto r = Check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "GitHub API returned status 500");
  EXPECT_NE(Sandbox::Read(sb.CacheFile()).find(R"(,"failed":true})"), std::string::npos);
  fake.feed_status = 200;
  clock->Advance(std::chrono::minutes(59));
  auto quiet = Check();
  ASSERT_TRUE(quiet.ok());
  EXPECT_FALSE(quiet->has_value());
  EXPECT_EQ(fake.Hits("feed"), 1);
  clock->Advance(std::chrono::minutes(1));
  auto again = Check();
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->has_value());
  EXPECT_EQ(fake.Hits("feed"), 2);

  // A forced failure is not recorded: the success stays in the cache.
  fake.feed_status = 503;
  EXPECT_FALSE(Check("", true).ok());
  EXPECT_EQ(Sandbox::Read(sb.CacheFile()).find("failed"), std::string::npos);
}

TEST_F(UpdateCheckTest, NoCheckWithoutForce) {
  testsupport::ScopedEnv env;
  env.Set("VANTOR_NO_UPDATE", "true");
  auto disabled = Check();
  ASSERT_TRUE(disabled.ok());
  EXPECT_FALSE(disabled->has_value());
  EXPECT_TRUE(Check("", true).ok());  // force bypasses the switch
  env.Unset("VANTOR_NO_UPDATE");
  auto dev = Check("1.0.2-5-gabc1234-dirty");
  ASSERT_TRUE(dev.ok());
  EXPECT_FALSE(dev->has_value());
  auto skipped = CheckForUpdate(ctx::Context::Background(), "", true, true);
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped->has_value());
  EXPECT_EQ(fake.Hits("feed"), 1);
}

TEST_F(UpdateCheckTest, UnstableReleasesAreRefused) {
  for (std::string tag : {"v2.0.0-rc.1", "v1.0.3"}) {
    fake.tag = tag;
    fake.draft = tag == "v1.0.3";
    auto r = Check("", true);
    ASSERT_FALSE(r.ok()) << tag;
    EXPECT_EQ(r.error().Message(), "GitHub did not return a valid stable release");
  }
  fake.draft = false;
  fake.feed_body = R"({"tag_name": 5})";
  auto bad = Check("", true);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("cannot unmarshal number"), std::string::npos) << bad.error().Message();
}

TEST_F(UpdateCheckTest, ChecksumList) {
  const std::string d = std::string(64, 'a');
  struct Case {
    std::string list;
    std::string want;  // digest or failure text
  } cases[] = {
      {d + "  " + kAsset + "\n", d},
      {"0000  other\n" + std::string(64, 'B') + " *" + kAsset + "\r\n", std::string(64, 'b')},
      {"x y z " + std::string(kAsset) + "\n" + d + "  " + kAsset, d},
      {d + "  " + kAsset + "\n" + d + "  " + kAsset + "\n", std::string("duplicate checksum for ") + kAsset},
      {std::string(63, 'a') + "  " + kAsset + "\n", std::string("invalid SHA-256 checksum for ") + kAsset},
      {std::string(64, 'g') + "  " + kAsset + "\n", std::string("invalid SHA-256 checksum for ") + kAsset},
      {d + "  " + kAsset + "-other\n", std::string("checksum missing for ") + kAsset},
      {std::string((1 << 20) + 1, ' '), "checksums.txt exceeds size limit"},
  };
  for (const auto& tc : cases) {
    fake.checksums = tc.list;
    auto r = releaseChecksum(ctx::Context::Background(), fake.URL("/dl/checksums.txt"), kAsset);
    EXPECT_EQ(r.ok() ? *r : r.error().Message(), tc.want) << tc.list.substr(0, 80);
  }
  auto missing = releaseChecksum(ctx::Context::Background(), fake.URL("/dl/nothing"), kAsset);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "download checksums: HTTP 404");

  // The limit holds for the decoded list: 8 GiB of zeros compressed into 8 MB stop at 1 MiB.
  const testsupport::GzipZeros bomb(8192);
  testsupport::TestServer srv;
  srv.server.Get("/checksums.txt", [&](const httplib::Request&, httplib::Response& res) { bomb.Serve(res); });
  const auto start = std::chrono::steady_clock::now();
  auto bombed = releaseChecksum(ctx::Context::Background(), srv.URL("/checksums.txt"), kAsset);
  ASSERT_FALSE(bombed.ok());
  EXPECT_EQ(bombed.error().Message(), "checksums.txt exceeds size limit");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

class UpdateDownloadTest : public UpdateCheckTest {
 protected:
  UpdateInfo Info() {
    auto r = Check("", true);
    EXPECT_TRUE(r.ok() && r->has_value());
    return r.ok() && r->has_value() ? **r : UpdateInfo{};
  }
};

TEST_F(UpdateDownloadTest, VerifiedDownloadThenReplacement) {
  auto path = DownloadUpdate(ctx::Context::Background(), Info(), sb.bin);
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(pathx::Dir(*path), sb.bin);
  EXPECT_EQ(pathx::Base(*path).rfind(".vantor-update-", 0), 0u);
  EXPECT_EQ(Sandbox::Read(*path), fake.binary);
  ASSERT_TRUE(ApplyUpdate(*path, sb.exe).ok());
  EXPECT_EQ(Sandbox::Read(sb.exe), fake.binary);
  struct stat st {};
  ASSERT_EQ(::stat(sb.exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(Sandbox::List(sb.bin), std::vector<std::string>{"vantor"});

  // From another directory the file is copied in and then removed.
  std::string elsewhere = sb.root + "/download";
  std::filesystem::create_directories(elsewhere);
  fake.binary = "third-binary";
  auto other = DownloadUpdate(ctx::Context::Background(), Info(), elsewhere);
  ASSERT_TRUE(other.ok()) << other.error().Message();
  ASSERT_TRUE(ApplyUpdate(*other, sb.exe).ok());
  EXPECT_EQ(Sandbox::Read(sb.exe), "third-binary");
  EXPECT_TRUE(Sandbox::List(elsewhere).empty());
  EXPECT_EQ(Sandbox::List(sb.bin), std::vector<std::string>{"vantor"});
}

TEST_F(UpdateDownloadTest, TheFileIsStoredAsSent) {
  // A release file sent with a content encoding is stored as it came, never expanded on the
  // way to the disk: 64 MiB of zeros sent as 66 KB of gzip stay 66 KB, matching their digest.
  fake.binary = testsupport::GzipZeros(64).Bytes();
  fake.binary_encoding = "gzip";
  fake.checksums = hashx::Sum256Hex(fake.binary) + "  " + kAsset + "\n";
  auto path = DownloadUpdate(ctx::Context::Background(), Info(), sb.bin);
  ASSERT_TRUE(path.ok()) << path.error().Message();
  EXPECT_EQ(Sandbox::Read(*path), fake.binary);
}

TEST_F(UpdateDownloadTest, MismatchLeavesNothingBehind) {
  fake.checksums = hashx::Sum256Hex("something else") + "  " + kAsset + "\n";
  auto r = DownloadUpdate(ctx::Context::Background(), Info(), sb.bin);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), std::string("SHA-256 checksum mismatch for ") + kAsset);
  EXPECT_EQ(Sandbox::List(sb.bin), std::vector<std::string>{"vantor"});
  EXPECT_EQ(Sandbox::Read(sb.exe), "old-binary");
}

TEST_F(UpdateDownloadTest, RefusedBeforeAnyDownload) {
  UpdateInfo base = Info();
  const std::string other_host = "http://localhost:" + fake.Host().substr(fake.Host().find(':') + 1);
  struct Case {
    std::string name;
    std::string asset_url, checksum_url;
    bool allow_http;
    std::string want;
  } cases[] = {
      {"asset on another host", other_host + "/dl/" + kAsset, base.ChecksumURL, true,
       "refusing to download " + other_host + "/dl/" + kAsset + ": localhost:"},
      {"checksums on another host", base.DownloadURL, other_host + "/dl/checksums.txt", true,
       "refusing to download " + other_host + "/dl/checksums.txt: localhost:"},
      {"https elsewhere", "https://evil.example/dl/x", base.ChecksumURL, true,
       "refusing to download https://evil.example/dl/x: evil.example is not the release host"},
      {"plain http outside test builds", base.DownloadURL, base.ChecksumURL, false,
       "refusing to download " + base.ChecksumURL + ": release files must be fetched over https"},
      {"no checksum list", base.DownloadURL, "", true, "release is missing checksum metadata for this platform"},
      {"no asset", "", base.ChecksumURL, true, "no download URL available for this platform"},
  };
  const int before = fake.TotalHits();
  for (const auto& tc : cases) {
    sb.settings.AllowLoopbackHTTP = tc.allow_http;
    sb.Apply();
    UpdateInfo info = base;
    info.DownloadURL = tc.asset_url;
    info.ChecksumURL = tc.checksum_url;
    auto r = DownloadUpdate(ctx::Context::Background(), info, sb.bin);
    ASSERT_FALSE(r.ok()) << tc.name;
    EXPECT_EQ(r.error().Message().rfind(tc.want, 0), 0u) << tc.name << ": " << r.error().Message();
  }
  EXPECT_EQ(fake.TotalHits(), before);
  EXPECT_EQ(Sandbox::List(sb.bin), std::vector<std::string>{"vantor"});
  EXPECT_FALSE(DownloadUpdate(ctx::Context::Background(), std::nullopt, sb.bin).ok());

  // The release host with the https port spelled out is the same host.
  sb.settings.ReleaseHost = "github.com";
  sb.Apply();
  EXPECT_FALSE(checkReleaseAddress("https://github.com:443/o/r/releases/download/v1/x"));
  EXPECT_FALSE(checkReleaseAddress("https://GitHub.com/o/r"));
  EXPECT_TRUE(checkReleaseAddress("https://github.com:8443/o/r"));
  EXPECT_TRUE(checkReleaseAddress("https://github.com.evil.example/o/r"));
  EXPECT_TRUE(checkReleaseAddress("ftp://github.com/o/r"));
}

TEST(UpdateInstallTest, MethodsHintsAndMessage) {
  FakeRelease fake;
  Sandbox sb(fake);
  struct Case {
    std::string path;
    InstallMethod want;
  } cases[] = {
      {"/opt/homebrew/bin/vantor", InstallMethod::kHomebrew},
      {"/usr/local/Cellar/vantor/1.0.2/bin/vantor", InstallMethod::kHomebrew},
      {"/home/linuxbrew/.linuxbrew/bin/vantor", InstallMethod::kHomebrew},
      {"/src/vantor/build/vantor", InstallMethod::kSource},
      {"/src/vantor/build/sub/vantor", InstallMethod::kBinary},
      {"/usr/local/bin/vantor", InstallMethod::kBinary},
  };
  for (const auto& tc : cases) EXPECT_EQ(DetectInstallMethod(tc.path), tc.want) << tc.path;
  EXPECT_EQ(InstallHint(InstallMethod::kHomebrew), "brew upgrade corvane/tap/vantor");
  EXPECT_EQ(InstallHint(InstallMethod::kSource), "git -C /src/vantor pull && cmake --build /src/vantor/build");
  EXPECT_EQ(InstallHint(InstallMethod::kBinary), "vantor update");

  iox::StringWriter w;
  UpdateInfo info;
  info.CurrentVersion = "1.0.2";
  info.LatestVersion = "1.0.3";
  info.ReleaseURL = "https://example.test/r";
  EXPECT_FALSE(PrintUpdateMessageTo(w, info));
  EXPECT_FALSE(PrintUpdateMessageTo(w, std::nullopt));
  EXPECT_EQ(w.str(), "");
  info.IsNewer = true;
  EXPECT_FALSE(PrintUpdateMessageTo(w, info));
  EXPECT_EQ(w.str(),
            "\nA new version of vantor is available: 1.0.2 → 1.0.3\nUpdate with: vantor update\nRelease notes: "
            "https://example.test/r\n\n");
}

}  // namespace
}  // namespace vantor::update
