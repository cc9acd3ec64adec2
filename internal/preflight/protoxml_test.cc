#include "internal/preflight/protoxml.h"

#include <gtest/gtest.h>

#include "internal/preflight/fixtures_test.h"
#include "internal/preflight/manifest_parse.h"
#include "internal/zipx/zip.h"

namespace vantor::preflight {
namespace {

using namespace testenc;  // NOLINT(google-build-using-namespace)

const std::string kAndroid(kAndroidNamespace);

Node mustParse(const std::string& data) {
  auto root = parseProtoXML(data);
  EXPECT_TRUE(root.ok()) << root.error().Message();
  return root.ok() ? std::move(root.value()) : Node{};
}

std::string parseError(const std::string& data) {
  auto root = parseProtoXML(data);
  return root.ok() ? "<ok>" : root.error().Message();
}

// A document whose root element carries the one attribute.
std::string docWithAttr(const std::string& attr) { return PNode(PElement("manifest", {attr})); }

TEST(ProtoXMLTest, TypesAttributesFromTheirCompiledItems) {
  const std::string kFloat15("\x00\x00\xc0\x3f", 4);  // 1.5f
  // Unknown fields of every wire type, as an item may carry them.
  const std::string unknown = VarintField(15, 1) + Key(14, 1) + "12345678" + Key(13, 5) + "1234" + Key(12, 3) +
                              VarintField(1, 7) + Key(12, 4) + LenField(11, "x");
  struct Case {
    std::string name;
    std::string attr;
    std::string want;  // DumpAttr of the result
  };
  const std::vector<Case> cases = {
      {"raw text with a compiled boolean", PAttr(kAndroid, "a", "true", PItemPrimitive(8, 1)),
       "{" + kAndroid + "}a=\"true\" bool int=1 true"},
      {"decimal -5 as a ten-byte varint", PAttr("", "a", std::nullopt, PItemPrimitive(6, static_cast<uint64_t>(-5))),
       "a=\"-5\" int int=-5"},
      {"hexadecimal with all 32 bits set", PAttr("", "a", std::nullopt, PItemPrimitive(7, 0xffffffff)),
       "a=\"0xffffffff\" int int=4294967295"},
      {"hexadecimal keeps the low 32 bits", PAttr("", "a", std::nullopt, PItemPrimitive(7, 0x10000002aULL)),
       "a=\"0x2a\" int int=42"},
      {"boolean keeps the varint", PAttr("", "a", std::nullopt, PItemPrimitive(8, 2)), "a=\"true\" bool int=2 true"},
      {"boolean false", PAttr("", "a", std::nullopt, PItemPrimitive(8, 0)), "a=\"false\" bool int=0 false"},
      {"decimal keeps raw text", PAttr("", "a", " 42 ", PItemPrimitive(6, 42)), "a=\" 42 \" int int=42"},
      {"reference without raw text", PAttr("", "a", std::nullopt, PItemReference(0x7f010000)), "a=\"\" ref"},
      {"reference with raw text", PAttr("", "a", "@string/x", PItemReference(0x7f010000)), "a=\"@string/x\" ref"},
      {"string item", PAttr("", "a", std::nullopt, PItemString(2, "s")), "a=\"s\" string"},
      {"raw string item", PAttr("", "a", std::nullopt, PItemString(3, "r")), "a=\"r\" string"},
      {"styled string item, last text wins",
       PAttr("", "a", std::nullopt, LenField(4, LenField(1, "x") + LenField(1, "y"))), "a=\"y\" string"},
      {"string item does not replace raw text", PAttr("", "a", "raw", PItemString(2, "s")), "a=\"raw\" string"},
      {"raw text after the item replaces the filled text",
       LenField(2, "a") + LenField(6, PItemPrimitive(6, 3)) + LenField(3, "three"), "a=\"three\" int int=3"},
      {"float primitive is skipped, text makes a string", PAttr("", "a", "1.5", LenField(7, Key(3, 5) + kFloat15)),
       "a=\"1.5\" string"},
      {"float primitive without text stays untyped", PAttr("", "a", std::nullopt, LenField(7, Key(3, 5) + kFloat15)),
       "a=\"\" untyped"},
      {"no item with text", PAttr("", "a", "t"), "a=\"t\" string"},
      {"no item, no text", PAttr("", "a", std::nullopt), "a=\"\" untyped"},
      {"unknown fields everywhere are skipped",
       unknown + PAttr("", "a", std::nullopt, unknown + LenField(7, unknown + VarintField(6, 9))), "a=\"9\" int int=9"},
      {"known numbers with other wire types are ignored",
       PAttr("", "a", std::nullopt) + VarintField(3, 1) + Key(6, 5) + "abcd" +
           LenField(6, VarintField(7, 1) + VarintField(1, 5) + LenField(7, LenField(6, "x"))),
       "a=\"\" untyped"},
  };
  for (const Case& c : cases) {
    Node root = mustParse(docWithAttr(c.attr));
    ASSERT_EQ(root.Attrs.size(), 1u) << c.name;
    EXPECT_EQ(DumpAttr(root.Attrs[0]), c.want) << c.name;
  }
}

TEST(ProtoXMLTest, ReadsElementsAttributesAndChildrenInOrder) {
  // Namespace declarations, text children and source positions are present but unused;
  // the element field of a node repeats (the last one wins) and so does the name.
  const std::string ns_decl = LenField(1, LenField(1, "android") + LenField(2, kAndroid));
  const std::string element =
      ns_decl + LenField(3, "first-name") +
      PElement("manifest",
               {PAttr("", "package", "org.example"), PAttr(kAndroid, "versionCode", "3", PItemPrimitive(6, 3))},
               {PTextNode("\n  "),
                PNode(PElement("uses-sdk", {PAttr(kAndroid, "minSdkVersion", "21", PItemPrimitive(6, 21))})),
                PTextNode("\n  "), PNode(PElement("application", {}, {PNode(PElement("activity"))}))}) +
      LenField(5, LenField(3, VarintField(1, 4)));  // a child node with only a source position
  const std::string doc = PNode(PElement("ignored")) + PNode(element) + VarintField(4, 1);
  EXPECT_EQ(DumpTree(mustParse(doc)),
            "E: manifest\n"
            "  A: package=\"org.example\" string\n"
            "  A: {" +
                kAndroid +
                "}versionCode=\"3\" int int=3\n"
                "  E: uses-sdk\n"
                "    A: {" +
                kAndroid +
                "}minSdkVersion=\"21\" int int=21\n"
                "  E: application\n"
                "    E: activity\n");
}

// Elements nested `levels` deep (root = level 1) around the innermost element.
std::string nestedAround(int levels, std::string element) {
  for (int i = 1; i < levels; ++i) element = PElement("e", {}, {PNode(element)});
  return PNode(element);
}
// The same with an innermost element carrying attr.
std::string nested(int levels, const std::string& attr = "") {
  return nestedAround(levels,
                      PElement("e", attr.empty() ? std::vector<std::string>{} : std::vector<std::string>{attr}));
}

TEST(ProtoXMLTest, LimitsNesting) {
  Node root = mustParse(nested(50, PAttr("", "a", "text only")));
  int depth = 1;
  for (const Node* n = &root; !n->Children.empty(); n = &n->Children[0]) ++depth;
  EXPECT_EQ(depth, 50);
  EXPECT_EQ(parseError(nested(51)), "protoxml: nesting too deep");
  EXPECT_EQ(parseError(nested(50, PAttr("", "a", "1", PItemPrimitive(6, 1)))), "protoxml: nesting too deep");
  EXPECT_EQ(parseError(nested(49, PAttr("", "a", "1", PItemPrimitive(6, 1)))), "<ok>");
  // A text-only child node at the deepest node depth is read and dropped.
  EXPECT_EQ(parseError(nestedAround(50, PElement("e", {}, {PTextNode("t")}))), "<ok>");
}

// Two to four bytes name an empty element or attribute: without a bound, the 5 MiB a scan
// reads would build a tree of several hundred MB.
TEST(ProtoXMLTest, LimitsElementsAndAttributes) {
  const std::string child = LenField(5, PNode(PElement("e")));
  const std::string attr = LenField(4, PAttr("", "a", std::nullopt));
  struct Case {
    const char* what;
    size_t children, attrs;
    std::string want;
  } cases[] = {
      // The root counts as one element.
      {"children at the limit", kMaxProtoXMLItems - 1, 0, "<ok>"},
      {"one child more", kMaxProtoXMLItems, 0, "protoxml: more than 131072 elements and attributes"},
      {"attributes and children together", kMaxProtoXMLItems / 2, kMaxProtoXMLItems / 2,
       "protoxml: more than 131072 elements and attributes"},
  };
  for (const Case& c : cases) {
    std::string element = LenField(3, "manifest");
    element.reserve(element.size() + c.children * child.size() + c.attrs * attr.size());
    for (size_t i = 0; i < c.attrs; ++i) element += attr;
    for (size_t i = 0; i < c.children; ++i) element += child;
    EXPECT_EQ(parseError(PNode(element)), c.want) << c.what;
  }
}

TEST(ProtoXMLTest, RefusesWhatIsNotAnXMLNode) {
  const std::string truncated_attr = PElement("manifest") + Key(4, 2) + Varint(10) + "abc";
  struct Case {
    std::string name;
    std::string data;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", "", "not aapt2 protobuf XML"},
      {"a text-only node", PTextNode("hello"), "not aapt2 protobuf XML"},
      {"unrelated fields", VarintField(2, 150) + LenField(9, "zz"), "not aapt2 protobuf XML"},
      {"truncated attribute inside an element", PNode(truncated_attr),
       "protoxml: bad length-delimited field 4: unexpected EOF"},
      {"an error in an element that a later one would replace", PNode(truncated_attr) + PNode(PElement("manifest")),
       "protoxml: bad length-delimited field 4: unexpected EOF"},
      {"field number zero", std::string("\x02\x00", 2), "protoxml: bad tag: invalid field number"},
      {"truncated tag", "\x80", "protoxml: bad tag: unexpected EOF"},
      {"overflowing tag", std::string(10, '\xff') + "\x01", "protoxml: bad tag: variable length integer overflow"},
      {"field number beyond int32", Varint(uint64_t{1} << 34), "protoxml: bad tag: invalid field number"},
      {"truncated varint", Key(5, 0) + "\x80\x80", "protoxml: bad varint field 5: unexpected EOF"},
      {"overflowing varint", Key(5, 0) + std::string(9, '\xff') + "\x02",
       "protoxml: bad varint field 5: variable length integer overflow"},
      {"overlong length", Key(1, 2) + Varint(100) + "short", "protoxml: bad length-delimited field 1: unexpected EOF"},
      {"reserved wire type", Key(1, 6), "protoxml: bad field 1: cannot parse reserved wire type"},
      {"stray end group", Key(3, 4), "protoxml: bad field 3: mismatching end group marker"},
      {"mismatched end group", Key(3, 3) + Key(4, 4), "protoxml: bad field 3: mismatching end group marker"},
      {"unterminated group", Key(3, 3) + VarintField(1, 1), "protoxml: bad field 3: unexpected EOF"},
      {"truncated fixed32", Key(9, 5) + "abc", "protoxml: bad field 9: unexpected EOF"},
      {"truncated fixed64", Key(9, 1) + "abcdefg", "protoxml: bad field 9: unexpected EOF"},
      {"bad field inside a string wrapper", docWithAttr(PAttr("", "a", std::nullopt, LenField(2, Key(1, 7)))),
       "protoxml: bad field 1: cannot parse reserved wire type"},
      {"bad field inside a primitive", docWithAttr(PAttr("", "a", std::nullopt, LenField(7, Key(6, 0)))),
       "protoxml: bad varint field 6: unexpected EOF"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.data), c.want) << c.name;

  // The caller adds its prefix once and keeps the reader's failure as the cause.
  auto m = parseManifestBytes(PNode(truncated_attr));
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().Message(), "manifest: protoxml: bad length-delimited field 4: unexpected EOF");
  EXPECT_EQ(m.error().Unwrap().Message(), "protoxml: bad length-delimited field 4: unexpected EOF");
}

TEST(ProtoXMLTest, SkipsNestedGroups) {
  // Groups nest; skipping follows them to their matching end.
  const std::string group = Key(7, 3) + Key(8, 3) + VarintField(1, 1) + Key(8, 4) + Key(2, 1) + "12345678" + Key(7, 4);
  EXPECT_EQ(DumpTree(mustParse(group + PNode(group + PElement("manifest")))), "E: manifest\n");
  std::string deep;
  for (int i = 0; i < 10002; ++i) deep += Key(7, 3);
  EXPECT_EQ(parseError(deep), "protoxml: bad field 7: exceeded maximum recursion depth");
}

TEST(ProtoXMLTest, EachFieldHandsOverVarintsAndViews) {
  const std::string msg = VarintField(1, 300) + Key(2, 5) + "abcd" + LenField(3, "xyz");
  std::vector<std::string> seen;
  errs::Error err = eachField(msg, [&](const ProtoField& f) -> errs::Error {
    seen.push_back(std::to_string(f.number) + ":" + std::to_string(f.wire_type) + ":" + std::to_string(f.varint) + ":" +
                   std::string(f.bytes));
    return f.number == 3 ? errs::New("stop") : errs::Error();
  });
  EXPECT_EQ(err.Message(), "stop");
  EXPECT_EQ(seen, (std::vector<std::string>{"1:0:300:", "3:2:0:xyz"}));
}

// ---- Real app bundles ----

// The protocol-buffer manifest of the base module of one of the real bundles.
errs::Result<std::string> bundleManifest(const std::string& name) {
  auto archive = zipx::Archive::Open(VANTOR_TESTDATA_DIR "/bundletool/" + name);
  if (!archive.ok()) return archive.error();
  for (const zipx::Entry& e : archive->entries()) {
    if (e.name == "base/manifest/AndroidManifest.xml") return archive->ReadAll(e, 1 << 20);
  }
  return errs::New("no base manifest in " + name);
}

// Expectations checked by hand against `protoc --decode_raw` of the same entry.
TEST(ProtoXMLTest, ReadsARealBundleManifest) {
  auto data = bundleManifest("install-time-permanent-modules.aab");
  ASSERT_TRUE(data.ok()) << data.error().Message();
  auto m = parseManifestBytes(*data);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->Package, "com.google.android.samples.dynamicfeatures.ondemand");
  EXPECT_EQ(m->VersionCode, 1);
  EXPECT_EQ(m->VersionName, "1.0");
  EXPECT_EQ(m->MinSdk, 24);
  EXPECT_EQ(m->TargetSdk, 28);
  EXPECT_TRUE(m->Permissions.empty());
  const Application& app = m->Application;
  EXPECT_EQ(app.Name, "com.google.android.samples.dynamicfeatures.MyApplication");
  EXPECT_EQ(app.AllowBackup, true);
  EXPECT_EQ(app.ExtractNativeLibs, false);
  EXPECT_EQ(app.Debuggable, std::nullopt);
  ASSERT_EQ(app.Components.size(), 5u);
  EXPECT_TRUE(app.Components[0].IsLauncher);  // MAIN, VIEW and LAUNCHER in its first filter
  EXPECT_EQ(app.Components[1].Name, "com.google.android.play.core.missingsplits.PlayCoreMissingSplitsActivity");
  EXPECT_EQ(app.Components[1].Exported, false);
  EXPECT_FALSE(app.Components[3].IsLauncher);
  // Typed attributes: the dist:module flag, a resource reference with its raw text, an enum.
  const Node& root = m->Root;
  ASSERT_NE(root.Child("module"), nullptr);
  EXPECT_EQ(DumpAttr(root.Child("module")->Attrs.at(0)),
            "{http://schemas.android.com/apk/distribution}instant=\"true\" bool int=1 true");
  EXPECT_EQ(DumpAttr(*root.Child("application")->Android("icon")),
            "{" + kAndroid + "}icon=\"@mipmap/ic_launcher\" ref");
  EXPECT_EQ(DumpAttr(*root.Child("application")->ChildrenNamed("activity")[1]->Android("launchMode")),
            "{" + kAndroid + "}launchMode=\"singleInstance\" int int=3");
  EXPECT_EQ(DumpAttr(*root.Plain("platformBuildVersionName")), "platformBuildVersionName=\"9\" int int=9");
  // Text children (indentation) leave no trace: the first filter holds exactly three elements.
  EXPECT_EQ(root.Child("application")->Child("activity")->Child("intent-filter")->Children.size(), 3u);
}

TEST(ProtoXMLTest, ReadsAnotherRealBundleManifest) {
  auto data = bundleManifest("watch-face-from-tool.aab");
  ASSERT_TRUE(data.ok()) << data.error().Message();
  auto m = parseManifestBytes(*data);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->Package, "com.watchfacestudio.testinstall");
  EXPECT_EQ(m->VersionCode, 10000001);
  EXPECT_EQ(m->MinSdk, 30);
  EXPECT_EQ(m->TargetSdk, 0);  // no targetSdkVersion in this manifest
  ASSERT_EQ(m->Permissions.size(), 12u);
  EXPECT_EQ(m->Permissions.front().Name, "android.permission.WAKE_LOCK");
  EXPECT_EQ(m->Permissions.back().Name, "android.permission.REORDER_TASKS");
  EXPECT_TRUE(m->HasPermission("android.permission.BODY_SENSORS"));
  ASSERT_EQ(m->Features.size(), 1u);
  EXPECT_EQ(m->Features[0].Name, "android.hardware.type.watch");
  EXPECT_EQ(m->MetaDataValue("com.google.android.wearable.standalone"), "true");
  EXPECT_TRUE(m->Application.Components.empty());
  EXPECT_EQ(m->Root.ChildrenNamed("queries").size(), 2u);
  EXPECT_EQ(DumpAttr(*m->Root.Child("application")->Android("theme")),
            "{" + kAndroid + "}theme=\"@android:style/Theme.Translucent.NoTitleBar\" ref");
}

}  // namespace
}  // namespace vantor::preflight
