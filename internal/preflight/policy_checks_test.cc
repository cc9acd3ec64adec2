#include <gtest/gtest.h>

#include "internal/preflight/checks_fixtures_test.h"
#include "internal/preflight/permission_checks.h"
#include "internal/preflight/permission_tables.h"
#include "internal/preflight/scanners.h"
#include "internal/preflight/sdk_index.h"
#include "internal/preflight/target_sdk_policy.h"

namespace vantor::preflight {
namespace {

using namespace checktest;  // NOLINT(google-build-using-namespace)
namespace zt = zipx::ziptest;

using Lines = std::vector<std::string>;

Manifest withSdks(int64_t min_sdk, int64_t target_sdk) {
  Manifest m;
  m.MinSdk = min_sdk;
  m.TargetSdk = target_sdk;
  return m;
}

TEST(PolicyChecksTest, TargetSDKFloor) {
  ManifestFeature watch;
  watch.Name = "android.hardware.type.watch";
  Manifest wear = withSdks(24, 34);
  wear.Features = {watch};
  struct Case {
    const char* name;
    Options opts;
    Manifest manifest;
    Lines want;
  } cases[] = {
      {"mobile below the minimum",
       {},
       withSdks(24, 35),
       {"target_sdk error: targetSdkVersion 35 is below the Play minimum of 36 for mobile submissions (effective "
        "2026-08-31)"}},
      {"mobile at the minimum", {}, withSdks(24, 36), {}},
      {"wear detected from the manifest",
       {},
       wear,
       {"target_sdk error: targetSdkVersion 34 is below the Play minimum of 35 for wear submissions (effective "
        "2026-08-31)"}},
      {"app type given", {.AppType = " TV "}, withSdks(24, 34), {}},
      {"unknown target",
       {},
       withSdks(24, 0),
       {"target_sdk warning: targetSdkVersion could not be determined from the manifest"}},
      {"private is exempt even without a target", {.AppType = "private"}, withSdks(24, 0), {}},
      {"a zero minimum is no override", {.MinTargetSDK = 0, .AppType = "private"}, withSdks(24, 1), {}},
      {"override ends the exemption",
       {.MinTargetSDK = 30, .AppType = "private"},
       withSdks(24, 29),
       {"target_sdk error: targetSdkVersion 29 is below the Play minimum of 30 for private submissions (effective "
        "2026-08-31)"}},
      {"old minimum SDK, whatever the exemption",
       {.AppType = "private"},
       withSdks(20, 0),
       {"min_sdk info: minSdkVersion 20 supports devices below Android 5.0"}},
      {"minimum SDK 21", {}, withSdks(21, 36), {}},
      {"unknown minimum SDK", {}, withSdks(0, 36), {}},
  };
  for (const Case& c : cases) {
    ScanFixture fx(Files{{.name = "AndroidManifest.xml", .data = "x"}}, c.opts);
    fx.ctx->manifest = c.manifest;
    EXPECT_EQ(Brief(checkTargetSDKFloor(*fx.ctx)), c.want) << c.name;
  }

  ScanFixture fx(Files{{.name = "AndroidManifest.xml", .data = "x"}});
  fx.ctx->manifest = withSdks(1, 0);
  std::vector<Finding> got = checkTargetSDKFloor(*fx.ctx);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Hint, "Play requires an explicit target API level; check your <uses-sdk> or Gradle configuration");
  EXPECT_EQ(got[0].Ref, kTargetAPIGuideURL);
  EXPECT_EQ(got[1].Hint,
            "these versions have negligible share and no security updates; raising minSdk cuts build and test cost");
  EXPECT_EQ(got[1].Ref, "");
  fx.ctx->manifest = withSdks(24, 30);
  got = checkTargetSDKFloor(*fx.ctx);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Hint, "Play blocks uploads below the current target API requirement; raise targetSdk and retest");
  EXPECT_EQ(got[0].Ref, kTargetAPIGuideURL);
  EXPECT_EQ(got[0].Entry, "");
  fx.ctx->manifest.reset();
  EXPECT_EQ(Brief(checkTargetSDKFloor(*fx.ctx)), Lines{});
}

TEST(PolicyChecksTest, UploadFormat) {
  struct Case {
    std::string entry;
    Lines want;
  } cases[] = {
      {"AndroidManifest.xml", {"upload_format info: scanned artifact is an APK"}},
      {"base/manifest/AndroidManifest.xml", {}},
      {"classes.dex", {}},
  };
  for (const Case& c : cases) {
    ScanFixture fx(Files{{.name = c.entry, .data = "x"}});
    std::vector<Finding> got = checkUploadFormat(*fx.ctx);
    EXPECT_EQ(Brief(got), c.want) << c.entry;
    if (!got.empty()) {
      EXPECT_EQ(got[0].Hint,
                "new apps on Play must be published as Android App Bundles; APKs are accepted only for existing apps "
                "and internal sharing");
      EXPECT_EQ(got[0].Ref, kAppBundleGuideURL);
    }
  }
}

TEST(PolicyChecksTest, RestrictedServices) {
  auto component = [](std::string kind, std::string name, std::string permission) {
    Component c;
    c.Kind = std::move(kind);
    c.Name = std::move(name);
    c.Permission = std::move(permission);
    return c;
  };
  const restrictedServiceRow& admin = *findRestrictedService("android.permission.BIND_DEVICE_ADMIN");
  Manifest m;
  m.Application.Components = {
      component("activity", ".Main", ""),
      component("service", ".Guarded", "org.app.BIND"),
      component("receiver", ".Admin", "android.permission.BIND_DEVICE_ADMIN"),
      component("receiver", "", "android.permission.BIND_DEVICE_ADMIN"),
  };
  ScanFixture fx(Files{{.name = "AndroidManifest.xml", .data = "x"}});
  fx.ctx->manifest = m;
  std::vector<Finding> got = checkRestrictedServices(*fx.ctx);
  EXPECT_EQ(Brief(got), (Lines{"restricted_service warning: .Admin declares a device admin receiver [.Admin]",
                               "restricted_service warning:  declares a device admin receiver"}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Hint, admin.Hint);
  EXPECT_EQ(got[0].Ref, admin.Ref);
  // Every row is recognised, whatever the component's kind.
  for (const restrictedServiceRow& row : restrictedServices()) {
    fx.ctx->manifest->Application.Components = {component("provider", "p", std::string(row.permission))};
    EXPECT_EQ(Brief(checkRestrictedServices(*fx.ctx)),
              Lines{"restricted_service warning: p declares a " + std::string(row.Label) + " [p]"});
  }
  fx.ctx->manifest.reset();
  EXPECT_EQ(Brief(checkRestrictedServices(*fx.ctx)), Lines{});
}

TEST(PolicyChecksTest, FamiliesExposureWhenAnAdsSDKIsPresent) {
  std::string_view ads_prefix;
  for (const knownSDK& sdk : knownSDKs()) {
    if (sdk.category == kSDKAds && !sdk.dex_prefixes.empty()) {
      ads_prefix = sdk.dex_prefixes.front();
      break;
    }
  }
  ASSERT_FALSE(ads_prefix.empty()) << "the SDK table lists no ads SDK";
  const std::string dex = std::string("dex\n035\0", 8) + std::string(64, '\x01') + std::string(ads_prefix) + "AdView;";
  ScanFixture with_ads(Files{{.name = "AndroidManifest.xml", .data = "x"}, {.name = "classes.dex", .data = dex}});
  std::vector<Finding> got = checkFamiliesExposure(*with_ads.ctx);
  EXPECT_EQ(Brief(got), Lines{"families_policy info: app serves ads"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(
      got[0].Hint,
      "if the app targets children, ads must come from a Google-certified ad SDK and no personalised ads or AD_ID "
      "may be used");
  EXPECT_EQ(got[0].Ref, kFamiliesAdsURL);

  ScanFixture without(Files{{.name = "AndroidManifest.xml", .data = "x"}, {.name = "classes.dex", .data = "dex\n035"}});
  EXPECT_EQ(Brief(checkFamiliesExposure(*without.ctx)), Lines{});
}

TEST(PolicyChecksTest, ScannerOrder) {
  Manifest m = withSdks(20, 35);
  Component vpn;
  vpn.Kind = "service";
  vpn.Name = ".Tunnel";
  vpn.Permission = "android.permission.BIND_VPN_SERVICE";
  m.Application.Components = {vpn};
  ScanFixture fx(Files{{.name = "AndroidManifest.xml", .data = "x"}});
  fx.ctx->manifest = m;
  Lines checks;
  for (const Finding& f : scanPolicy(*fx.ctx)) checks.push_back(f.Check);
  EXPECT_EQ(checks, (Lines{"target_sdk", "min_sdk", "upload_format", "restricted_service"}));
}

}  // namespace
}  // namespace vantor::preflight
