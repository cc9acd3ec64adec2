#include "internal/preflight/permission_checks.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/preflight/checks_fixtures_test.h"
#include "internal/preflight/permission_tables.h"
#include "internal/preflight/scanners.h"

namespace vantor::preflight {
namespace {

using namespace checktest;  // NOLINT(google-build-using-namespace)
namespace zt = zipx::ziptest;

using Lines = std::vector<std::string>;

const std::string kBundleWatchFace = VANTOR_TESTDATA_DIR "/bundletool/watch-face-from-tool.aab";

Manifest withPermissions(int64_t target_sdk, std::vector<ManifestPermission> permissions) {
  Manifest m;
  m.TargetSdk = target_sdk;
  m.Permissions = std::move(permissions);
  return m;
}

// The permissions scanner over a manifest record built in code.
std::vector<Finding> scanRecord(Manifest m) {
  ScanFixture fx(Files{{.name = "resources.arsc", .data = "t"}});
  fx.ctx->manifest = std::move(m);
  return scanPermissions(*fx.ctx);
}

TEST(PermissionTablesTest, RowsAreConsistent) {
  EXPECT_EQ(restrictedPermissions().size(), 23u);
  EXPECT_EQ(sensitivePermissions().size(), 19u);
  EXPECT_EQ(deprecatedPermissions().size(), 5u);
  EXPECT_EQ(restrictedServices().size(), 4u);
  std::set<std::string_view> names;
  auto checkName = [&names](std::string_view name) {
    EXPECT_TRUE(names.insert(name).second) << "listed twice: " << name;
    // The byte search of undecodable manifests relies on short ASCII names.
    EXPECT_LT(name.size(), 0x80u) << name;
    for (char ch : name) EXPECT_TRUE(ch > 0x20 && ch < 0x7f) << name;
  };
  for (const permissionRow& row : restrictedPermissions()) {
    checkName(row.name);
    EXPECT_EQ(row.rule.Severity, "warning") << row.name;
    EXPECT_EQ(findRestrictedPermission(row.name), &row.rule);
    EXPECT_EQ(findSensitivePermission(row.name), nullptr);
    EXPECT_FALSE(row.rule.Ref.empty()) << row.name;
  }
  for (const permissionRow& row : sensitivePermissions()) {
    checkName(row.name);
    EXPECT_TRUE(row.rule.Severity == "info" || row.rule.Severity == "warning") << row.name;
    EXPECT_EQ(findSensitivePermission(row.name), &row.rule);
  }
  for (const deprecatedPermissionRow& row : deprecatedPermissions()) {
    checkName(row.name);
    EXPECT_EQ(findDeprecatedPermission(row.name), &row);
  }
  for (const restrictedServiceRow& row : restrictedServices()) {
    EXPECT_EQ(findRestrictedService(row.permission), &row);
    // Every restricted service's permission is itself a restricted permission.
    EXPECT_NE(findRestrictedPermission(row.permission), nullptr) << row.permission;
  }
  EXPECT_EQ(findRestrictedPermission("android.permission.READ_SMS "), nullptr);
  EXPECT_EQ(findSensitivePermission("android.permission.camera"), nullptr);
}

TEST(PermissionScannerTest, DeclaredPermissionsAgainstTheTables) {
  const permissionRow& restricted = restrictedPermissions()[0];
  const permissionRow& sensitive = sensitivePermissions().back();
  const deprecatedPermissionRow& deprecated = deprecatedPermissions()[0];
  const std::string camera = "android.permission.CAMERA";
  std::vector<Finding> got = scanRecord(withPermissions(35, {{camera, 0},
                                                             {std::string(restricted.name), 0},
                                                             {"org.app.CUSTOM", 0},
                                                             {std::string(deprecated.name), 0},
                                                             {std::string(sensitive.name), 0},
                                                             {"org.app.CUSTOM", 0},
                                                             {camera, 0},
                                                             {std::string(restricted.name), 0}}));
  const permissionRule& cam = *findSensitivePermission(camera);
  const std::string cam_line =
      "dangerous_permissions info: " + camera + " (" + std::string(cam.Reason) + ") [" + camera + "]";
  const std::string restricted_line = "dangerous_permissions warning: " + std::string(restricted.name) + " (" +
                                      std::string(restricted.rule.Reason) + ") [" + std::string(restricted.name) + "]";
  EXPECT_EQ(
      Brief(got),
      (Lines{cam_line, restricted_line,
             "deprecated_permission info: " + std::string(deprecated.name) +
                 " is deprecated: " + std::string(deprecated.reason) + " [" + std::string(deprecated.name) + "]",
             "dangerous_permissions " + std::string(sensitive.rule.Severity) + ": " + std::string(sensitive.name) +
                 " (" + std::string(sensitive.rule.Reason) + ") [" + std::string(sensitive.name) + "]",
             cam_line, restricted_line,
             "duplicate_permission info: declared more than once: " + camera + ", " + std::string(restricted.name) +
                 ", org.app.CUSTOM"}));
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0].Hint, cam.Hint);
  EXPECT_EQ(got[0].Ref, cam.Ref);
  EXPECT_EQ(got[1].Hint, restricted.rule.Hint);
  EXPECT_EQ(got[1].Ref, restricted.rule.Ref);
  EXPECT_EQ(got[2].Hint, "remove it; it grants nothing on supported Android versions");
  EXPECT_EQ(got[2].Ref, "");
  EXPECT_EQ(got[6].Hint, "usually a merged-manifest artifact from a library; harmless but worth tidying");
  EXPECT_EQ(got[6].Entry, "");

  // A permission of the policy group without a reference page keeps an empty ref.
  got = scanRecord(withPermissions(35, {{"android.permission.POST_NOTIFICATIONS", 0}}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Ref, "");
  EXPECT_EQ(Brief(scanRecord(withPermissions(35, {}))), Lines{});
}

TEST(PermissionScannerTest, LegacyStoragePermissions) {
  const std::string read = "android.permission.READ_EXTERNAL_STORAGE";
  const std::string write = "android.permission.WRITE_EXTERNAL_STORAGE";
  struct Case {
    int64_t target;
    std::vector<ManifestPermission> permissions;
    Lines want;
  } cases[] = {
      {33,
       {{read, 0}},
       {"legacy_storage_permission warning: READ_EXTERNAL_STORAGE is declared without android:maxSdkVersion on "
        "targetSdk 33 [" +
        read + "]"}},
      {32, {{read, 0}}, {}},
      {36, {{read, 32}}, {}},
      {30,
       {{write, 0}},
       {"legacy_storage_permission warning: WRITE_EXTERNAL_STORAGE is declared without android:maxSdkVersion on "
        "targetSdk 30 [" +
        write + "]"}},
      {29, {{write, 0}}, {}},
      {36, {{write, 28}}, {}},
      {0, {{read, 0}, {write, 0}}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Brief(checkStoragePermissions(withPermissions(c.target, c.permissions))), c.want) << c.target;
  }
  std::vector<Finding> got = checkStoragePermissions(withPermissions(33, {{write, 0}, {read, 0}}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Hint, "the permission does nothing from Android 11; add android:maxSdkVersion=\"28\" or remove it");
  EXPECT_EQ(got[1].Hint, "superseded by READ_MEDIA_* from Android 13; add android:maxSdkVersion=\"32\"");

  // uses-permission-sdk-23 entries never carry a maxSdkVersion, so they always count.
  ScanFixture fx(Files{{.name = "AndroidManifest.xml",
                        .data = BinaryXML(El{"manifest",
                                             {Package("org.app")},
                                             {El{"uses-sdk", {Int("targetSdkVersion", 30)}},
                                              Named("uses-permission-sdk-23", write, {Int("maxSdkVersion", 28)})}})}});
  ASSERT_TRUE(fx.ctx->manifest.has_value());
  EXPECT_EQ(Brief(scanPermissions(*fx.ctx)),
            Lines{"legacy_storage_permission warning: WRITE_EXTERNAL_STORAGE is declared without android:maxSdkVersion "
                  "on targetSdk 30 [" +
                  write + "]"});
}

TEST(PermissionScannerTest, Duplicates) {
  EXPECT_EQ(Brief(checkDuplicatePermissions({{"b", 1}, {"a", 1}})), Lines{});
  EXPECT_EQ(Brief(checkDuplicatePermissions({{"c", 2}, {"B", 3}, {"a", 2}, {"d", 1}})),
            Lines{"duplicate_permission info: declared more than once: B, a, c"});
}

TEST(PermissionScannerTest, WholeStringsInEachEncoding) {
  const std::string camera = "android.permission.CAMERA";
  const std::string fgs = "android.permission.FOREGROUND_SERVICE";
  const El manifest{"manifest",
                    {Package("org.app")},
                    {Named("uses-permission", camera), Named("uses-permission", fgs + "_DATA_SYNC"),
                     Named("uses-permission", "com.vendor.android.permission.CAMERA.EXTRA")}};
  for (const auto& [name, raw] : std::vector<std::pair<std::string, std::string>>{
           {"utf-8 pool", BinaryXML(manifest, true)},
           {"utf-16 pool", BinaryXML(manifest, false)},
           {"protocol buffers", ProtoXML(manifest)},
           {"text", "<uses-permission android:name=\"" + camera + "\"/><uses-permission android:name='" + fgs +
                        "_LOCATION'/>"}}) {
    EXPECT_TRUE(holdsWholeString(raw, camera)) << name;
    // The shorter name at the start of a longer one, or inside one, is not declared.
    EXPECT_FALSE(holdsWholeString(raw, fgs)) << name;
    EXPECT_FALSE(holdsWholeString(raw, "android.permission.CAMERA.EXTRA")) << name;
    EXPECT_FALSE(holdsWholeString(raw, "android.permission.RECORD_AUDIO")) << name;
  }
  EXPECT_FALSE(holdsWholeString("", camera));
  EXPECT_FALSE(holdsWholeString(camera, camera));                                        // bare bytes carry no boundary
  EXPECT_FALSE(holdsWholeString(std::string(1, char(camera.size())) + camera, camera));  // no key before the length
  EXPECT_FALSE(holdsWholeString("\"\"", ""));
}

TEST(PermissionScannerTest, UndecodableManifestUsesTheByteSearch) {
  const El manifest{
      "manifest",
      {Package("org.app")},
      {Named("uses-permission", "android.permission.READ_SMS"), Named("uses-permission", "android.permission.CAMERA"),
       Named("uses-permission", "android.permission.FOREGROUND_SERVICE_DATA_SYNC"),
       Named("uses-permission", "android.permission.CAMERA"),
       Named("uses-permission", "android.permission.GET_TASKS")}};
  const Lines want = {
      "dangerous_permissions info: android.permission.CAMERA (Camera access) [android.permission.CAMERA]",
      "dangerous_permissions warning: android.permission.READ_SMS (SMS permission group) [android.permission.READ_SMS]",
  };
  for (bool utf8 : {true, false}) {
    // A last chunk whose size runs past the end: the reader fails, the string pool remains.
    std::string raw = BinaryXML(manifest, utf8) + std::string("\x02\x01\x10\x00\xff\xff\x00\x00", 8);
    testenc::Put32Into(raw, 4, static_cast<uint32_t>(raw.size()));
    ScanFixture fx(Files{{.name = "AndroidManifest.xml", .data = raw}});
    ASSERT_FALSE(fx.ctx->manifest.has_value());
    std::vector<Finding> got = scanPermissions(*fx.ctx);
    EXPECT_EQ(Brief(got), want) << utf8;
    if (got.size() == 2) {
      EXPECT_EQ(got[1].Ref, findRestrictedPermission("android.permission.READ_SMS")->Ref);
    }
  }
  EXPECT_EQ(Brief(heuristicPermissionChecks("")), Lines{});
  ScanFixture none(Files{{.name = "classes.dex", .data = "dex"}});
  EXPECT_EQ(Brief(scanPermissions(*none.ctx)), Lines{});
}

// A real bundle's protocol-buffer manifest, damaged so that it no longer decodes: the byte
// search finds exactly the table permissions that the intact manifest declares.
TEST(PermissionScannerTest, ByteSearchOnARealBundleManifest) {
  auto archive = zipx::Archive::Open(kBundleWatchFace);
  ASSERT_TRUE(archive.ok()) << archive.error().Message();
  std::string raw;
  for (const auto& e : archive->entries()) {
    if (e.name == "base/manifest/AndroidManifest.xml") raw = archive->ReadAll(e, 1 << 20).value();
  }
  ScanFixture intact(Files{{.name = "base/manifest/AndroidManifest.xml", .data = raw}});
  ASSERT_TRUE(intact.ctx->manifest.has_value());
  std::set<std::string> want;
  for (const ManifestPermission& p : intact.ctx->manifest->Permissions) {
    if (findRestrictedPermission(p.Name) || findSensitivePermission(p.Name)) want.insert(p.Name);
  }
  ASSERT_FALSE(want.empty());

  raw += "\x0a\x7f";  // a field that announces more bytes than there are
  ScanFixture damaged(Files{{.name = "base/manifest/AndroidManifest.xml", .data = raw}});
  ASSERT_FALSE(damaged.ctx->manifest.has_value());
  Lines entries;
  for (const Finding& f : scanPermissions(*damaged.ctx)) entries.push_back(f.Entry);
  EXPECT_EQ(entries, Lines(want.begin(), want.end()));
}

}  // namespace
}  // namespace vantor::preflight
