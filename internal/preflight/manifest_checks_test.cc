#include "internal/preflight/manifest_checks.h"

#include <gtest/gtest.h>

#include "internal/preflight/checks_fixtures_test.h"
#include "internal/preflight/manifest_parse.h"
#include "internal/preflight/scanners.h"
#include "testsupport/scoped.h"

namespace vantor::preflight {
namespace {

using namespace checktest;  // NOLINT(google-build-using-namespace)
namespace zt = zipx::ziptest;

using Lines = std::vector<std::string>;

Component component(std::string kind, std::string name, std::optional<bool> exported = std::nullopt,
                    bool intent_filter = false) {
  Component c;
  c.Kind = std::move(kind);
  c.Name = std::move(name);
  c.Exported = exported;
  c.HasIntentFilter = intent_filter;
  return c;
}

Manifest withComponents(int64_t target_sdk, std::vector<Component> components) {
  Manifest m;
  m.TargetSdk = target_sdk;
  m.Application.Present = true;
  m.Application.Components = std::move(components);
  return m;
}

ManifestPermission permission(std::string name) { return ManifestPermission{std::move(name), 0}; }

// A decodable APK manifest with a resource table.
std::string goodManifest() {
  return BinaryXML(El{"manifest",
                      {Package("org.vantor.app"), Int("versionCode", 3)},
                      {El{"uses-sdk", {Int("minSdkVersion", 24), Int("targetSdkVersion", 35)}}, El{"application"}}});
}

TEST(ManifestScannerTest, MissingOrUnreadableManifestIsTheOnlyFinding) {
  const std::vector<std::vector<zt::FileDef>> archives = {
      {{.name = "classes.dex", .data = "dex"}},
      // An entry whose checksum does not match reads as no bytes.
      {{.name = "AndroidManifest.xml", .data = goodManifest(), .crc = 1}},
      {{.name = "base/manifest/AndroidManifest.xml", .data = ""}},
  };
  for (const auto& files : archives) {
    ScanFixture fx(files);
    std::vector<Finding> got = scanManifest(*fx.ctx);
    ASSERT_EQ(got.size(), 1u) << files[0].name;
    EXPECT_EQ(got[0].Check, "manifest");
    EXPECT_EQ(got[0].Severity, "error");
    EXPECT_EQ(got[0].Message, "AndroidManifest.xml not found");
    EXPECT_EQ(got[0].Hint,
              "the archive must contain base/manifest/AndroidManifest.xml (AAB) or AndroidManifest.xml (APK)");
    EXPECT_EQ(got[0].Entry, "");
    EXPECT_EQ(got[0].Ref, "");
  }
}

TEST(ManifestScannerTest, ResourceTable) {
  const std::string manifest = goodManifest();
  const std::string missing = "resources error: resource table not found (base/resources.pb or resources.arsc)";
  struct Case {
    const char* name;
    std::vector<zt::FileDef> files;
    Lines want;
  } cases[] = {
      {"apk with table",
       {{.name = "AndroidManifest.xml", .data = manifest}, {.name = "resources.arsc", .data = "t"}},
       {}},
      {"bundle base table",
       {{.name = "base/manifest/AndroidManifest.xml", .data = manifest}, {.name = "base/resources.pb", .data = "t"}},
       {}},
      {"table only in a feature module",
       {{.name = "base/manifest/AndroidManifest.xml", .data = manifest}, {.name = "feature/resources.pb", .data = "t"}},
       {}},
      {"apk without table", {{.name = "AndroidManifest.xml", .data = manifest}}, {missing}},
      // A root resources.pb is neither the base table nor a module's.
      {"root resources.pb",
       {{.name = "base/manifest/AndroidManifest.xml", .data = manifest}, {.name = "resources.pb", .data = "t"}},
       {missing}},
  };
  for (const Case& c : cases) {
    ScanFixture fx(c.files);
    EXPECT_EQ(Brief(scanManifest(*fx.ctx)), c.want) << c.name;
  }
  ScanFixture fx(Files{{.name = "AndroidManifest.xml", .data = manifest}});
  std::vector<Finding> got = checkResourceTable(*fx.ctx);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Hint, "the upload does not look like a complete app bundle or APK");
}

TEST(ManifestScannerTest, UndecodableManifestFallsBackToByteHeuristics) {
  // Binary XML whose chunks are cut short: the reader fails, the bytes remain.
  std::string raw = std::string("\x03\x00\x08\x00\xff\x00\x00\x00", 8) + "debuggable" + std::string("\x00\x01", 2) +
                    "usesCleartextTraffic=\"true\"";
  auto decoded = parseManifestBytes(raw);
  ASSERT_FALSE(decoded.ok());
  ScanFixture fx(Files{{.name = "AndroidManifest.xml", .data = raw}, {.name = "resources.arsc", .data = "t"}});
  std::vector<Finding> got = scanManifest(*fx.ctx);
  EXPECT_EQ(Brief(got), (Lines{"manifest_undecodable warning: AndroidManifest.xml could not be decoded (" +
                                   decoded.error().Message() + "); falling back to heuristic checks",
                               "debuggable error: android:debuggable appears to be true",
                               "cleartext_traffic warning: android:usesCleartextTraffic appears to be true"}));
  EXPECT_EQ(got[0].Hint, "structured manifest checks are unavailable for this build");
  EXPECT_EQ(got[1].Hint, "release builds must not be debuggable");
  EXPECT_EQ(got[2].Hint, "prefer HTTPS");
}

TEST(ManifestScannerTest, ByteHeuristics) {
  auto bytes = [](std::string s) { return s; };
  const std::string one("\x01", 1);
  struct Case {
    const char* name;
    std::string raw;
    Lines want;
  } cases[] = {
      {"marker five bytes after the word", "debuggable" + std::string(4, '\0') + one, {"debuggable"}},
      {"marker six bytes after the word", "debuggable" + std::string(5, '\0') + one, {}},
      {"far marker but the text form elsewhere",
       "debuggable" + std::string(5, '\0') + one + "debuggable=\"true\"",
       {"debuggable"}},
      // Only the first occurrence of the word is looked at for the marker.
      {"marker after a later occurrence", "debuggable......debuggable" + one, {}},
      {"false in text", bytes("testOnly=\"false\" usesCleartextTraffic=\"false\""), {}},
      {"all three, in rule order",
       "usesCleartextTraffic=\"true\" testOnly" + one + " debuggable=\"true\"",
       {"debuggable", "test_only", "cleartext_traffic"}},
      {"no words", "\x01\x01=\"true\"", {}},
  };
  for (const Case& c : cases) {
    Lines checks;
    for (const Finding& f : heuristicManifestChecks(c.raw)) checks.push_back(f.Check);
    EXPECT_EQ(checks, c.want) << c.name;
  }
  std::vector<Finding> all = heuristicManifestChecks("testOnly=\"true\"");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Message, "manifest appears to set android:testOnly=true");
  EXPECT_EQ(all[0].Hint, "remove testOnly before uploading");
  EXPECT_EQ(all[0].Severity, "error");

  EXPECT_FALSE(containsNearby("abc", "", "x", 4));
  EXPECT_FALSE(containsNearby("abc", "a", "", 4));
  EXPECT_FALSE(containsNearby("abc", "z", "c", 4));
  EXPECT_TRUE(containsNearby("ab", "a", "b", 0));  // the marker's own length counts
  EXPECT_FALSE(containsNearby("abc", "a", "c", 0));
  EXPECT_TRUE(containsNearby("abc", "a", "c", 1));
  EXPECT_TRUE(containsNearby("ab", "a", "b", 100));  // the window is cut at the end of the data
}

TEST(ManifestChecksTest, Identity) {
  auto identity = [](std::string package, bool application, int64_t version_code, int64_t min_sdk, int64_t target_sdk) {
    Manifest m;
    m.Package = std::move(package);
    m.Application.Present = application;
    m.VersionCode = version_code;
    m.MinSdk = min_sdk;
    m.TargetSdk = target_sdk;
    return Brief(checkManifestIdentity(m));
  };
  const std::string placeholder =
      "package_name error: package name \"com.example.app\" uses a reserved placeholder prefix";
  EXPECT_EQ(identity("com.example.app", true, 1, 21, 35), Lines{placeholder});
  for (const char* ok : {"com.examples.app", "android", "org.example.app", "com.exampleapp"}) {
    EXPECT_EQ(identity(ok, true, 1, 21, 35), Lines{}) << ok;
  }
  for (const char* bad : {"com.android", "com.example", "android.app", "com.android.x"}) {
    EXPECT_EQ(identity(bad, true, 1, 21, 35).size(), 1u) << bad;
  }
  EXPECT_EQ(identity("com.example.\"q\"\n", true, 1, 0, 0),
            Lines{"package_name error: package name \"com.example.\\\"q\\\"\\n\" uses a reserved placeholder prefix"});
  EXPECT_EQ(identity("", false, 0, 26, 24),
            (Lines{"package_name error: manifest declares no package name",
                   "application error: manifest has no <application> element",
                   "version_code warning: versionCode is missing or not a positive integer",
                   "sdk_range error: minSdkVersion 26 is greater than targetSdkVersion 24"}));
  EXPECT_EQ(identity("org.app", true, -5, 26, 0),
            Lines{"version_code warning: versionCode is missing or not a positive integer"});

  Manifest m;
  m.Package = "com.example.app";
  m.VersionCode = 0;
  std::vector<Finding> got = checkManifestIdentity(m);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Hint, "Play rejects applicationIds under com.example, com.android, or android");
  EXPECT_EQ(got[1].Hint, "");
  EXPECT_EQ(got[2].Hint, "Play requires a versionCode strictly greater than any previously uploaded build");
}

TEST(ManifestChecksTest, SecurityFlags) {
  Manifest all;
  all.TargetSdk = 30;
  all.TestOnly = true;
  all.Application.Debuggable = true;
  all.Application.UsesCleartextTraffic = true;
  all.Application.AllowBackup = true;
  all.Application.RequestLegacyExternalStorage = true;
  std::vector<Finding> got = checkManifestSecurityFlags(all);
  EXPECT_EQ(Brief(got),
            (Lines{"debuggable error: android:debuggable is true", "test_only error: android:testOnly is true",
                   "cleartext_traffic warning: android:usesCleartextTraffic is true",
                   "allow_backup warning: android:allowBackup is true",
                   "legacy_storage warning: requestLegacyExternalStorage is set but targetSdk 30 ignores it"}));
  const Lines hints = {
      "release builds must not be debuggable; Play rejects debuggable uploads",
      "remove testOnly; it is set by `gradlew installDebug` style builds and blocks Play upload",
      "prefer HTTPS everywhere; cleartext traffic weakens transport security",
      "app data can be extracted via adb backup on some devices; set false or supply a backup rules file",
      "scoped storage is mandatory from Android 11; migrate off legacy external storage",
  };
  for (size_t i = 0; i < got.size() && i < hints.size(); ++i) {
    EXPECT_EQ(got[i].Hint, hints[i]);
    EXPECT_EQ(got[i].Ref, "");
    EXPECT_EQ(got[i].Entry, "");
  }

  Manifest with_config = all;
  with_config.TargetSdk = 29;
  with_config.Application.NetworkSecurityConfig = "@xml/network";
  got = checkManifestSecurityFlags(with_config);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(Brief({got[2]}), Lines{"cleartext_traffic info: android:usesCleartextTraffic is true"});
  EXPECT_EQ(got[2].Hint,
            "a network security config is present, which may already restrict cleartext to specific domains");
  EXPECT_EQ(got[3].Check, "allow_backup");  // no legacy_storage at target 29

  Manifest off;
  off.TargetSdk = 35;
  off.TestOnly = false;
  off.Application.Debuggable = false;
  off.Application.UsesCleartextTraffic = false;
  off.Application.AllowBackup = false;
  off.Application.RequestLegacyExternalStorage = false;
  EXPECT_EQ(Brief(checkManifestSecurityFlags(off)), Lines{});
  EXPECT_EQ(Brief(checkManifestSecurityFlags(Manifest{})), Lines{});
}

TEST(ManifestChecksTest, ExportedComponents) {
  Component launcher = component("activity", ".Main", true, true);
  launcher.IsLauncher = true;
  Component guarded = component("service", ".Guarded", true);
  guarded.Permission = "org.app.BIND";
  Component provider = component("provider", ".Files", true);
  provider.GrantURIPermissions = true;
  Component guarded_provider = provider;
  guarded_provider.Permission = "org.app.READ";
  const std::vector<Component> components = {
      launcher,
      component("activity", ".Share", true, true),
      component("activity", ".Hidden", false, true),
      component("activity-alias", ".Alias", true, true),
      component("service", "", true),
      guarded,
      component("receiver", ".Boot", std::nullopt, true),
      provider,
      guarded_provider,
  };
  std::vector<Finding> got = checkExportedComponents(withComponents(31, components));
  EXPECT_EQ(Brief(got),
            (Lines{
                "exported_component info: activity .Share is exported without a permission guard [.Share]",
                "exported_component warning: activity-alias .Alias is exported without a permission guard [.Alias]",
                "exported_component warning: service (unnamed service) is exported without a permission guard "
                "[(unnamed service)]",
                "exported_undeclared error: receiver .Boot has an intent filter but no android:exported [.Boot]",
                "exported_component warning: provider .Files is exported without a permission guard [.Files]",
                "exported_provider error: provider .Files is exported and grants URI permissions [.Files]",
            }));
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].Hint, "any installed app can reach this component; add android:permission or set exported=false");
  EXPECT_EQ(got[0].Ref, "");
  EXPECT_EQ(got[3].Hint, "Android 12+ refuses to install apps whose filtered components omit android:exported");
  EXPECT_EQ(got[3].Ref, kExportedAttributeURL);
  EXPECT_EQ(got[5].Hint, "an exported provider with grantUriPermissions can leak private files to any app");

  // At target 30 a filtered component without android:exported gives nothing at all.
  got = checkExportedComponents(withComponents(30, {component("activity", ".Open", std::nullopt, true)}));
  EXPECT_EQ(Brief(got), Lines{});
  got = checkExportedComponents(withComponents(0, {component("activity", ".Open", std::nullopt, true)}));
  EXPECT_EQ(Brief(got), Lines{});
}

TEST(ManifestChecksTest, ForegroundServiceTypes) {
  const std::string prefix = "android.permission.FOREGROUND_SERVICE_";
  auto service = [](std::string name, std::vector<std::string> types, std::string kind = "service") {
    Component c = component(std::move(kind), std::move(name));
    c.ForegroundServiceTypes = std::move(types);
    return c;
  };
  auto check = [&](int64_t target, std::vector<Component> components, std::vector<std::string> permissions) {
    Manifest m = withComponents(target, std::move(components));
    for (std::string& p : permissions) m.Permissions.push_back(permission(std::move(p)));
    return Brief(checkForegroundServiceTypes(m));
  };
  const std::string missing_location =
      "foreground_service_type error: service .Sync declares foregroundServiceType \"location\" without "
      "android.permission.FOREGROUND_SERVICE_LOCATION [.Sync]";
  const auto sync = service(".Sync", {"dataSync", "location"});
  EXPECT_EQ(check(34, {sync}, {prefix + "DATA_SYNC"}), Lines{missing_location});
  EXPECT_EQ(check(33, {sync}, {prefix + "DATA_SYNC"}), Lines{});
  EXPECT_EQ(check(0, {sync}, {prefix + "DATA_SYNC"}), Lines{missing_location});
  EXPECT_EQ(check(34, {service(".Short", {"shortService"})}, {}), Lines{});
  // A type held as hexadecimal text demands a permission named after that text.
  EXPECT_EQ(check(34, {service(".Hex", {"0x40"})}, {}),
            Lines{"foreground_service_type error: service .Hex declares foregroundServiceType \"0x40\" without "
                  "android.permission.FOREGROUND_SERVICE_0X40 [.Hex]"});
  // The message keeps an empty name as it stands; other kinds are not checked for permissions.
  EXPECT_EQ(check(34, {service("", {"camera"}), service(".A", {"camera"}, "activity")}, {prefix + "CAMERA"}), Lines{});
  EXPECT_EQ(check(34, {service("", {"camera"})}, {}),
            Lines{"foreground_service_type error: service  declares foregroundServiceType \"camera\" without "
                  "android.permission.FOREGROUND_SERVICE_CAMERA"});

  // Declared typed permissions that no component's types use.
  EXPECT_EQ(
      check(34, {service(".Sync", {"dataSync"})},
            {prefix + "DATA_SYNC", prefix + "MEDIA_PLAYBACK", "android.permission.FOREGROUND_SERVICE", prefix}),
      (Lines{"foreground_service_unused info: android.permission.FOREGROUND_SERVICE_MEDIA_PLAYBACK is declared but "
             "no service uses that foregroundServiceType",
             "foreground_service_unused info: android.permission.FOREGROUND_SERVICE_ is declared but no service "
             "uses that foregroundServiceType"}));
  // The type may come from a component of any kind.
  EXPECT_EQ(check(34, {service(".Player", {"mediaPlayback"}, "activity")}, {prefix + "MEDIA_PLAYBACK"}), Lines{});

  Manifest m = withComponents(34, {sync});
  m.Permissions = {permission(prefix + "DATA_SYNC"), permission(prefix + "SPECIAL_USE")};
  std::vector<Finding> got = checkForegroundServiceTypes(m);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Hint,
            "Android 14 throws SecurityException at startForeground() when the type permission is missing");
  EXPECT_EQ(got[0].Ref, kForegroundServiceTypesURL);
  EXPECT_EQ(got[1].Hint, "remove the permission or add the matching android:foregroundServiceType");
  EXPECT_EQ(got[1].Entry, "");
  EXPECT_EQ(got[1].Ref, "");
}

// A real APK manifest as aapt compiles it: each foregroundServiceType is an integer flag value
// without raw text (location 0x8, location|dataSync 0x9, mediaProjection 0x20). The checks see
// the type names, so only the truly missing permission and the truly unused one are reported.
TEST(ManifestChecksTest, TypedServiceFlagsOfARealAaptManifest) {
  const std::string path = VANTOR_TESTDATA_DIR "/aapt/services.axml";
  const std::string data = testsupport::ReadFileOrEmpty(path);
  ASSERT_FALSE(data.empty()) << "missing " << path << " (run make-fixture.sh)";
  auto m = parseManifestBytes(data);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->TargetSdk, 34);
  std::vector<std::vector<std::string>> types;
  for (const Component& c : m->Application.Components) types.push_back(c.ForegroundServiceTypeNames());
  EXPECT_EQ(types,
            (std::vector<std::vector<std::string>>{{"location"}, {"dataSync", "location"}, {"mediaProjection"}}));
  EXPECT_EQ(Brief(checkForegroundServiceTypes(*m)),
            (Lines{"foreground_service_type error: service .Projector declares foregroundServiceType "
                   "\"mediaProjection\" without android.permission.FOREGROUND_SERVICE_MEDIA_PROJECTION [.Projector]",
                   "foreground_service_unused info: android.permission.FOREGROUND_SERVICE_MEDIA_PLAYBACK is declared "
                   "but no service uses that foregroundServiceType"}));

  // A flag value with a bit outside the known types is still checked by its text.
  Component odd = component("service", ".Odd");
  odd.ForegroundServiceTypes = {"0x4008"};
  odd.ForegroundServiceFlags = 0x4008;
  Manifest with_odd = withComponents(34, {odd});
  with_odd.Permissions = {permission("android.permission.FOREGROUND_SERVICE_LOCATION")};
  EXPECT_EQ(Brief(checkForegroundServiceTypes(with_odd)),
            (Lines{"foreground_service_type error: service .Odd declares foregroundServiceType \"0x4008\" without "
                   "android.permission.FOREGROUND_SERVICE_0X4008 [.Odd]",
                   "foreground_service_unused info: android.permission.FOREGROUND_SERVICE_LOCATION is declared but no "
                   "service uses that foregroundServiceType"}));
}

TEST(ManifestChecksTest, CamelToScreamingSnake) {
  const std::pair<std::string, std::string> cases[] = {
      {"dataSync", "DATA_SYNC"},
      {"mediaPlayback", "MEDIA_PLAYBACK"},
      {"location", "LOCATION"},
      {"DataSync", "DATA_SYNC"},
      {"0x40", "0X40"},
      {"", ""},
      {"remoteMessaging", "REMOTE_MESSAGING"},
      {"\xc3\xa4xY", "\xc3\xa4X_Y"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(camelToScreamingSnake(in), want) << in;
}

// The scanner on decoded manifests: checks in their order, after the resource table.
TEST(ManifestScannerTest, RunsTheStructuredChecksInOrder) {
  const El manifest{"manifest",
                    {Package("com.example.app")},
                    {El{"uses-sdk", {Int("minSdkVersion", 21), Int("targetSdkVersion", 34)}},
                     Named("uses-permission", "android.permission.FOREGROUND_SERVICE_DATA_SYNC"),
                     El{"application",
                        {Bool("debuggable", true)},
                        {Named("activity", ".Open", {}, {El{"intent-filter", {}, {Named("action", "org.app.OPEN")}}}),
                         Named("service", ".Sync", {Str("foregroundServiceType", "dataSync|location")})}}}};
  const Lines want = {
      "resources error: resource table not found (base/resources.pb or resources.arsc)",
      "package_name error: package name \"com.example.app\" uses a reserved placeholder prefix",
      "version_code warning: versionCode is missing or not a positive integer",
      "debuggable error: android:debuggable is true",
      "exported_undeclared error: activity .Open has an intent filter but no android:exported [.Open]",
      "foreground_service_type error: service .Sync declares foregroundServiceType \"location\" without "
      "android.permission.FOREGROUND_SERVICE_LOCATION [.Sync]",
  };
  // The same findings whichever encoding the manifest arrives in.
  for (const auto& [where, bytes] :
       std::vector<std::pair<std::string, std::string>>{{"AndroidManifest.xml", BinaryXML(manifest, true)},
                                                        {"AndroidManifest.xml", BinaryXML(manifest, false)},
                                                        {"base/manifest/AndroidManifest.xml", ProtoXML(manifest)}}) {
    ScanFixture fx(Files{{.name = where, .data = bytes}});
    ASSERT_TRUE(fx.ctx->manifest.has_value()) << where;
    EXPECT_EQ(Brief(scanManifest(*fx.ctx)), want) << where;
  }
}

}  // namespace
}  // namespace vantor::preflight
