#include "internal/preflight/manifest.h"

#include <gtest/gtest.h>

#include <tuple>

#include "internal/jsonx/encode.h"
#include "internal/preflight/fixtures_test.h"
#include "internal/preflight/manifest_json.h"
#include "internal/preflight/manifest_parse.h"

namespace vantor::preflight {
namespace {

using namespace testenc;  // NOLINT(google-build-using-namespace)

const std::string kAndroid(kAndroidNamespace);

Attr text(std::string name, std::string value, std::string ns = kAndroid) {
  return Attr{std::move(ns), std::move(name), std::move(value), 0, false, AttrString};
}
Attr typedInt(std::string name, int64_t v, std::string value) {
  return Attr{kAndroid, std::move(name), std::move(value), v, false, AttrInt};
}
Attr typedBool(std::string name, bool v) {
  return Attr{kAndroid, std::move(name), v ? "true" : "false", v ? -1 : 0, v, AttrBool};
}
Attr reference(std::string name, std::string value) {
  return Attr{kAndroid, std::move(name), std::move(value), 0, false, AttrReference};
}

Node el(std::string name, std::vector<Attr> attrs = {}, std::vector<Node> children = {}) {
  Node n;
  n.Name = std::move(name);
  n.Attrs = std::move(attrs);
  n.Children = std::move(children);
  return n;
}
Node named(std::string element, std::string name, std::vector<Attr> more = {}, std::vector<Node> children = {}) {
  more.insert(more.begin(), text("name", std::move(name)));
  return el(std::move(element), std::move(more), std::move(children));
}

TEST(ManifestTest, ReadsAttributesAsBooleansAndIntegers) {
  struct Case {
    Attr attr;
    std::optional<bool> want_bool;
    std::optional<int64_t> want_int;
  };
  const std::vector<Case> cases = {
      {typedBool("b", true), true, std::nullopt},  // its text "true" is no integer
      {Attr{kAndroid, "b", "1", 1, true, AttrBool}, true, 1},
      {typedInt("i", 0, "0"), false, 0},
      {typedInt("i", 42, "0x2a"), true, 42},
      {reference("r", "1"), std::nullopt, std::nullopt},
      {text("s", " TRUE\n"), true, std::nullopt},
      {text("s", "False"), false, std::nullopt},
      {text("s", " 1 "), true, 1},
      {text("s", "0"), false, 0},
      {text("s", "yes"), std::nullopt, std::nullopt},
      {text("s", " 42 "), std::nullopt, 42},
      {text("s", "+7"), std::nullopt, 7},
      {text("s", "-9223372036854775808"), std::nullopt, INT64_MIN},
      {text("s", "9223372036854775807"), std::nullopt, INT64_MAX},
      {text("s", "9223372036854775808"), std::nullopt, std::nullopt},
      {text("s", "0x2A"), std::nullopt, std::nullopt},
      {text("s", "1_000"), std::nullopt, std::nullopt},
      {text("s", "-"), std::nullopt, std::nullopt},
      {text("s", ""), std::nullopt, std::nullopt},
      {Attr{kAndroid, "u", "true", 0, false, AttrUntyped}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.attr.BoolValue(), c.want_bool) << DumpAttr(c.attr);
    EXPECT_EQ(c.attr.IntValue(), c.want_int) << DumpAttr(c.attr);
  }
}

TEST(ManifestTest, LooksUpAttributesAndChildren) {
  const Node n =
      el("e", {text("name", "plain", ""), text("name", "first"), text("name", "second"), text("x", "y", "urn:x")},
         {el("a"), el("b"), el("a", {text("k", "v")})});
  EXPECT_EQ(n.Plain("name")->Value, "plain");
  EXPECT_EQ(n.Android("name")->Value, "first");
  EXPECT_EQ(n.Attribute("urn:x", "x")->Value, "y");
  EXPECT_EQ(n.Attribute("urn:X", "x"), nullptr);
  EXPECT_EQ(n.Android("Name"), nullptr);
  ASSERT_EQ(n.ChildrenNamed("a").size(), 2u);
  EXPECT_EQ(n.ChildrenNamed("a")[1], &n.Children[2]);
  EXPECT_EQ(n.Child("a"), &n.Children[0]);
  EXPECT_EQ(n.Child("c"), nullptr);
  EXPECT_EQ(androidString(n.Child("c"), "k"), std::nullopt);  // a missing node finds nothing
  EXPECT_EQ(androidString(n.ChildrenNamed("a")[1], "k"), "v");
  EXPECT_EQ(androidBool(nullptr, "k"), std::nullopt);
  EXPECT_EQ(androidInt(&n, "missing"), std::nullopt);
}

TEST(ManifestTest, ConvertsTheTreeIntoTheRecord) {
  Node root =
      el("manifest",
         {text("package", "wrong.namespace"), text("package", "org.example.app", ""), text("versionCode", " 42 "),
          text("versionName", ""), text("testOnly", "TRUE")},
         {
             el("uses-permission-sdk-23",
                {text("name", "android.permission.CAMERA"), typedInt("maxSdkVersion", 28, "28")}),
             el("uses-sdk", {typedInt("minSdkVersion", 21, "21")}),
             el("uses-sdk", {typedInt("targetSdkVersion", 34, "34")}),  // ignored: only the first counts
             el("uses-permission", {text("name", "android.permission.INTERNET")}),
             el("uses-permission", {text("maxSdkVersion", "18")}),  // no name: dropped
             el("uses-permission",
                {text("name", "android.permission.READ_EXTERNAL_STORAGE"), text("maxSdkVersion", "28")}),
             el("uses-permission", {text("name", "android.permission.INTERNET")}),  // duplicates are kept
             el("uses-feature", {text("glEsVersion", "0x00020000")}),               // no name: skipped
             el("uses-feature", {text("name", "android.hardware.camera"), typedBool("required", false)}),
             el("uses-feature", {text("name", "android.hardware.nfc"), reference("required", "@0x7f010000")}),
             el("application",
                {text("name", ".App"), typedBool("debuggable", true), text("allowBackup", "false"),
                 reference("usesCleartextTraffic", "@0x7f050000"), reference("networkSecurityConfig", "@0x7f020000"),
                 text("extractNativeLibs", "0")},
                {
                    named("activity", ".First", {typedBool("exported", true)},
                          {el("intent-filter", {},
                              {named("action", "android.intent.action.MAIN"),
                               named("category", "android.intent.category.LAUNCHER")})}),
                    named("meta-data", "key.one", {text("value", "v1"), text("resource", "@xml/r")}),
                    named("service", ".Sync",
                          {text("foregroundServiceType", "location| camera||"),
                           text("permission", "android.permission.BIND_JOB_SERVICE")}),
                    named("meta-data", ""),  // no name: dropped
                    named("meta-data", "key.two"),
                    named("activity", ".Second", {},
                          {el("intent-filter", {}, {named("action", "android.intent.action.MAIN")}),
                           el("intent-filter", {}, {named("category", "android.intent.category.LAUNCHER")})}),
                    named("provider", ".Files", {typedBool("exported", true), typedBool("grantUriPermissions", true)}),
                    el("receiver", {text("exported", "maybe")}),
                    named("activity-alias", ".Alias", {typedInt("foregroundServiceType", 0x40, "0x40")}),
                    named("unknown-component", ".X"),
                }),
             el("application", {text("name", ".Second")}),
         });
  Manifest m = manifestFromNode(std::move(root));
  EXPECT_EQ(
      jsonx::Marshal(ToJSON(m)),
      R"({"package":"org.example.app","version_code":42,"min_sdk":21,"test_only":true,)"
      R"("permissions":[{"name":"android.permission.INTERNET"},)"
      R"({"name":"android.permission.READ_EXTERNAL_STORAGE","max_sdk":28},{"name":"android.permission.INTERNET"},)"
      R"({"name":"android.permission.CAMERA"}],)"
      R"("features":[{"name":"android.hardware.camera","required":false},{"name":"android.hardware.nfc"}],)"
      R"("application":{"present":true,"name":".App","debuggable":true,"allow_backup":false,)"
      R"("network_security_config":"@0x7f020000","extract_native_libs":false,)"
      R"("meta_data":[{"name":"key.one","value":"v1"},{"name":"key.two"}],)"
      R"("components":[)"
      R"({"kind":"activity","name":".First","exported":true,"has_intent_filter":true,"is_launcher":true},)"
      R"({"kind":"activity","name":".Second","has_intent_filter":true},)"
      R"({"kind":"activity-alias","name":".Alias","foreground_service_types":["0x40"]},)"
      R"({"kind":"service","name":".Sync","permission":"android.permission.BIND_JOB_SERVICE",)"
      R"("foreground_service_types":["location","camera"]},)"
      R"({"kind":"receiver","name":""},)"
      R"({"kind":"provider","name":".Files","exported":true,"grant_uri_permissions":true}]}})");
  EXPECT_EQ(m.Root.Name, "manifest");
  EXPECT_EQ(m.TargetSdk, 0);
  EXPECT_TRUE(m.HasPermission("android.permission.CAMERA"));
  EXPECT_FALSE(m.HasPermission("android.permission.camera"));
  EXPECT_EQ(m.MetaDataValue("key.two"), "");
  EXPECT_EQ(m.MetaDataValue("key.three"), std::nullopt);
}

// A typed flag value without raw text stands for the types of its bits; raw text, and a value
// with a bit that is no known type, are read as text.
TEST(ManifestTest, ReadsTypedServiceFlagsAsTypeNames) {
  using Types = std::vector<std::string>;
  struct Case {
    std::string name;
    Attr attr;
    Types want_text;
    Types want_names;
  };
  const std::vector<Case> cases = {
      {"hexadecimal flags", typedInt("foregroundServiceType", 0x9, "0x9"), {"0x9"}, {"dataSync", "location"}},
      {"decimal flags", typedInt("foregroundServiceType", 72, "72"), {"72"}, {"location", "camera"}},
      {"the highest and the lowest bits",
       typedInt("foregroundServiceType", 0x40003fff, "0x40003fff"),
       {"0x40003fff"},
       {"dataSync", "mediaPlayback", "phoneCall", "location", "connectedDevice", "mediaProjection", "camera",
        "microphone", "health", "remoteMessaging", "systemExempted", "shortService", "fileManagement",
        "mediaProcessing", "specialUse"}},
      {"no bit set", typedInt("foregroundServiceType", 0, "0x0"), {"0x0"}, {}},
      {"a bit outside the table", typedInt("foregroundServiceType", 0x4008, "0x4008"), {"0x4008"}, {"0x4008"}},
      {"bit 31 of a sign-extended value",
       typedInt("foregroundServiceType", -2147483647 - 1, "0x80000000"),
       {"0x80000000"},
       {"0x80000000"}},
      {"raw text beside the typed value",
       typedInt("foregroundServiceType", 0x9, "location|dataSync"),
       {"location", "dataSync"},
       {"location", "dataSync"}},
      {"untyped number text", text("foregroundServiceType", "0x8"), {"0x8"}, {"0x8"}},
  };
  for (const Case& c : cases) {
    const Component got = componentFromNode("service", named("service", ".S", {c.attr}));
    EXPECT_EQ(got.ForegroundServiceTypes, c.want_text) << c.name;
    EXPECT_EQ(got.ForegroundServiceTypeNames(), c.want_names) << c.name;
  }

  // Both manifest encodings: a bundle keeps the raw text beside the compiled flags; without it
  // the flags are read.
  auto service = [](const std::string& attr) {
    return PNode(PElement("manifest", {}, {PNode(PElement("application", {}, {PNode(PElement("service", {attr}))}))}));
  };
  for (const auto& [name, data, want] : std::vector<std::tuple<std::string, std::string, Types>>{
           {"proto flags",
            service(PAttr(kAndroid, "foregroundServiceType", std::nullopt, PItemPrimitive(7, 0x9))),
            {"dataSync", "location"}},
           {"proto flags with raw text",
            service(PAttr(kAndroid, "foregroundServiceType", "location|dataSync", PItemPrimitive(7, 0x9))),
            {"location", "dataSync"}},
       }) {
    auto m = parseManifestBytes(data);
    ASSERT_TRUE(m.ok()) << name << ": " << m.error().Message();
    ASSERT_EQ(m->Application.Components.size(), 1u) << name;
    EXPECT_EQ(m->Application.Components[0].ForegroundServiceTypeNames(), want) << name;
  }
}

TEST(ManifestTest, RootAttributeEdgeCases) {
  struct Case {
    Attr attr;
    int64_t version_code;
    std::optional<bool> test_only;
  };
  const std::vector<Case> cases = {
      {text("versionCode", "0x2A"), 0, std::nullopt},
      {typedInt("versionCode", 42, "0x2a"), 42, std::nullopt},
      {text("versionCode", "-3"), -3, std::nullopt},
      {reference("testOnly", "@0x7f010000"), 0, std::nullopt},
      {text("testOnly", "TRUE"), 0, true},
      {typedBool("testOnly", false), 0, false},
  };
  for (const Case& c : cases) {
    Manifest m = manifestFromNode(el("manifest", {c.attr}));
    EXPECT_EQ(m.VersionCode, c.version_code) << DumpAttr(c.attr);
    EXPECT_EQ(m.TestOnly, c.test_only) << DumpAttr(c.attr);
  }
  // Without an application element only "present" is written.
  EXPECT_EQ(jsonx::Marshal(ToJSON(manifestFromNode(el("manifest")))), R"({"application":{"present":false}})");
}

TEST(ManifestTest, ParseManifestBytesPicksTheReaderAndChecksTheRoot) {
  AxmlDoc ok_axml;
  ok_axml.Start("manifest", {AStr("", "package", "org.bin")}).End();
  AxmlDoc wrong_axml;
  wrong_axml.Start("Manifest").End();
  const std::string ok_proto = PNode(PElement("manifest", {PAttr("", "package", "org.proto")}));
  struct Case {
    std::string name;
    std::string data;
    std::string want;  // the package, or the failure
  };
  const std::vector<Case> cases = {
      {"binary XML", ok_axml.Build(), "org.bin"},
      {"protocol buffers", ok_proto, "org.proto"},
      {"empty", "", "manifest: empty"},
      // Short inputs starting with 3 go to the protocol-buffer reader, whose tag 3 is field 0.
      {"three bytes starting with 3", std::string("\x03\x00\x00", 3),
       "manifest: protoxml: bad tag: invalid field number"},
      {"seven bytes starting with 3", std::string("\x03\x00\x08\x00\x00\x00\x00", 7),
       "manifest: protoxml: bad tag: invalid field number"},
      {"binary reader failure", AxmlFile({PoolChunk({"x"}, true)}), "manifest: axml: no root element"},
      {"capitalised root", wrong_axml.Build(), R"(manifest: root element is "Manifest", want manifest)"},
      {"root name quoted with escapes", PNode(PElement("a\"b\n")),
       R"(manifest: root element is "a\"b\n", want manifest)"},
      {"text XML", "<manifest/>", "manifest: protoxml: bad field 7: mismatching end group marker"},
  };
  for (const Case& c : cases) {
    auto m = parseManifestBytes(c.data);
    EXPECT_EQ(m.ok() ? m->Package : m.error().Message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vantor::preflight
