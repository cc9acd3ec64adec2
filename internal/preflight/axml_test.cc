#include "internal/preflight/axml.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "internal/preflight/fixtures_test.h"
#include "internal/preflight/manifest_parse.h"
#include "testsupport/scoped.h"

namespace vantor::preflight {
namespace {

using namespace testenc;  // NOLINT(google-build-using-namespace)

const std::string kAndroid(kAndroidNamespace);

Node mustParse(const std::string& data) {
  auto root = parseAXML(data);
  EXPECT_TRUE(root.ok()) << root.error().Message();
  return root.ok() ? std::move(root.value()) : Node{};
}

std::string parseError(const std::string& data) {
  auto root = parseAXML(data);
  return root.ok() ? "<ok>" : root.error().Message();
}

TEST(AXMLTest, TypesAttributesFromTheirResourceValues) {
  struct Case {
    std::string name;
    AxAttr attr;
    std::string want;  // DumpAttr of the result
  };
  const std::vector<Case> cases = {
      {"reference without raw text", ATyped("", "a", 0x01, 0x10), R"(a="@0x00000010" ref)"},
      {"reference keeps raw text", ATyped("", "a", 0x01, 0x7f020000, "@xml/x"), R"(a="@xml/x" ref)"},
      {"theme attribute", ATyped("", "a", 0x02, 0x01010036), R"(a="@0x01010036" ref)"},
      {"string from the pool", AStr("", "a", "text"), R"(a="text" string)"},
      {"null keeps raw text untyped", ATyped("", "a", 0x00, 0, "raw"), R"(a="raw" untyped)"},
      {"float stays untyped", ATyped("", "a", 0x04, 0x4019999a, "2.4"), R"(a="2.4" untyped)"},
      {"dimension without text", ATyped("", "a", 0x05, 0x1f401), R"(a="" untyped)"},
      {"decimal -1", ATyped("", "a", 0x10, 0xffffffff), R"(a="-1" int int=-1)"},
      {"decimal keeps raw text", ATyped("", "a", 0x10, 29, "29"), R"(a="29" int int=29)"},
      {"hexadecimal all bits", ATyped("", "a", 0x11, 0xffffffff), R"(a="0xffffffff" int int=-1)"},
      {"hexadecimal without leading zeros", ATyped("", "a", 0x11, 0x20000), R"(a="0x20000" int int=131072)"},
      {"boolean true as Android writes it", ATyped("", "a", 0x12, 0xffffffff), R"(a="true" bool int=-1 true)"},
      {"boolean false", ATyped("", "a", 0x12, 0), R"(a="false" bool int=0 false)"},
      {"colour with raw text", ATyped("", "a", 0x1c, 0xff00ff00, "#0f0"), R"(a="#0f0" string)"},
      {"colour without raw text", ATyped("", "a", 0x1c, 0xff00ff00), R"(a="" untyped)"},
  };
  for (bool utf8 : {true, false}) {
    for (const Case& c : cases) {
      AxmlDoc doc(utf8);
      doc.Start("manifest", {c.attr}).End();
      Node root = mustParse(doc.Build());
      ASSERT_EQ(root.Attrs.size(), 1u) << c.name;
      EXPECT_EQ(DumpAttr(root.Attrs[0]), c.want) << c.name << (utf8 ? " (UTF-8)" : " (UTF-16)");
    }
  }
}

TEST(AXMLTest, ReadsTreeWithNamespacesInBothPoolEncodings) {
  for (bool utf8 : {true, false}) {
    AxmlDoc doc(utf8);
    doc.Namespace("android", kAndroid).Namespace("x", "urn:x");
    doc.Start("manifest", {AStr("", "package", "org.example.ä"), ATyped(kAndroid, "versionCode", 0x10, 7)})
        .Start("application", {AStr("urn:x", "name", "in x"), AStr(kAndroid, "name", "in android")})
        .Start("activity", {AStr(kAndroid, "label", "日本 🚀")})
        .End()
        .End()
        .Start("uses-sdk")
        .End()
        .End();
    EXPECT_EQ(DumpTree(mustParse(doc.Build())),
              "E: manifest\n"
              "  A: package=\"org.example.ä\" string\n"
              "  A: {" +
                  kAndroid +
                  "}versionCode=\"7\" int int=7\n"
                  "  E: application\n"
                  "    A: {urn:x}name=\"in x\" string\n"
                  "    A: {" +
                  kAndroid +
                  "}name=\"in android\" string\n"
                  "    E: activity\n"
                  "      A: {" +
                  kAndroid +
                  "}label=\"日本 🚀\" string\n"
                  "  E: uses-sdk\n")
        << (utf8 ? "UTF-8" : "UTF-16");
  }
}

TEST(AXMLTest, DecodesPoolStringLengthForms) {
  const std::string long300(300, 'x');
  // UTF-8: 300 bytes need the two-byte length 0x81 0x2C.
  const std::string utf8_entry = Utf8Entry(long300);
  ASSERT_EQ(utf8_entry.substr(2, 2), std::string("\x81\x2c"));
  EXPECT_EQ(decodeUTF8String(utf8_entry, 0), long300);
  // UTF-16: 0x8000 units need the two-unit length.
  const std::vector<uint16_t> many(0x8001, 'y');
  EXPECT_EQ(decodeUTF16String(Utf16Entry(many), 0), std::string(0x8001, 'y'));
  // Surrogate pairs join; unpaired halves become U+FFFD.
  EXPECT_EQ(decodeUTF16String(Utf16Entry({0xd83d, 0xde80, 'a'}), 0), "🚀a");
  EXPECT_EQ(decodeUTF16String(Utf16Entry({'a', 0xdc00, 0xd800}), 0), "a\uFFFD\uFFFD");
  EXPECT_EQ(decodeUTF16String(Utf16Entry({0xd800, 'b'}), 0), "\uFFFDb");
  // Strings that do not fit are empty, whatever is cut off.
  EXPECT_EQ(decodeUTF8String(utf8_entry.substr(0, 100), 0), "");
  EXPECT_EQ(decodeUTF8String(std::string("\x05\x85", 2), 0), "");
  EXPECT_EQ(decodeUTF8String("\x81", 0), "");
  EXPECT_EQ(decodeUTF8String("ab", 5), "");
  EXPECT_EQ(decodeUTF16String(std::string("\x03\x00\x61\x00", 4), 0), "");
  EXPECT_EQ(decodeUTF16String(std::string("\x00\x80\x01", 3), 0), "");
  EXPECT_EQ(decodeUTF16String("\x01", 0), "");
}

TEST(AXMLTest, PoolLookupsOutOfRangeGiveEmptyText) {
  // Index 5 of a two-string pool, an offset beyond the chunk and the all-ones index.
  std::string pool = PoolChunk({"manifest", "a"}, true);
  std::string bad_offset = pool;
  bad_offset[28 + 4] = '\x7f';  // second string's offset far beyond the chunk
  for (const std::string& p : {pool, bad_offset}) {
    const std::string doc =
        AxmlFile({p, StartChunk(0, {RawAttr{kNoIndex, 1, 5, 0x03, 1}, RawAttr{1, kNoIndex, kNoIndex, 0x03, 9}})});
    Node root = mustParse(doc);
    ASSERT_EQ(root.Attrs.size(), 2u);
    EXPECT_EQ(root.Name, "manifest");
    EXPECT_EQ(root.Attrs[0].Value, p == pool ? "a" : "");  // raw index 5 is empty; string data index 1
    EXPECT_EQ(root.Attrs[1].Name, "");
  }
}

TEST(AXMLTest, WalksChunksAsTheyCome) {
  const std::string pool_ab = PoolChunk({"first", "second"}, true);
  const std::string pool_cd = PoolChunk({"third", "fourth"}, false);
  struct Case {
    std::string name;
    std::string data;
    std::string want;
  };
  std::string trailing = AxmlFile({pool_ab, StartChunk(0, {})});
  trailing += "1234567";  // fewer than 8 bytes after the last chunk
  std::string cut = AxmlFile({pool_ab, StartChunk(0, {}), StartChunk(1, {})});
  Put32Into(cut, 4, static_cast<uint32_t>(cut.size() - StartChunk(1, {}).size()));
  std::string zero_total = AxmlFile({pool_ab, StartChunk(0, {}), StartChunk(1, {})});
  Put32Into(zero_total, 4, 0);
  std::string large_total = zero_total;
  Put32Into(large_total, 4, 1u << 30);
  const std::vector<Case> cases = {
      {"elements before any pool have empty names; a later pool applies after it",
       AxmlFile({StartChunk(0, {}), pool_ab, StartChunk(1, {}), EndChunk(), pool_cd, StartChunk(0, {})}),
       "E: \n  E: second\n  E: third\n"},
      {"an end at depth zero is ignored; a second top-level element is dropped",
       AxmlFile({pool_ab, EndChunk(), StartChunk(0, {}), EndChunk(), EndChunk(), StartChunk(1, {}), StartChunk(0, {})}),
       "E: first\n"},
      {"unclosed elements need no end", AxmlFile({pool_ab, StartChunk(0, {}), StartChunk(1, {}), StartChunk(0, {})}),
       "E: first\n  E: second\n    E: first\n"},
      {"unknown chunk types are skipped",
       AxmlFile({pool_ab, Chunk(0x0104, 8, "cdata..."), StartChunk(0, {}), Chunk(0x7777, 8, "")}), "E: first\n"},
      {"trailing bytes are ignored", trailing, "E: first\n"},
      {"a smaller total size hides later chunks", cut, "E: first\n"},
      {"a total size of zero is ignored", zero_total, "E: first\n  E: second\n"},
      {"a total size beyond the data is ignored", large_total, "E: first\n  E: second\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(DumpTree(mustParse(c.data)), c.want) << c.name;
}

TEST(AXMLTest, RefusesMalformedStructures) {
  const std::string pool = PoolChunk({"manifest"}, true);
  std::string short_pool = Chunk(0x0001, 28, std::string(16, '\0'));  // 24 bytes
  std::string big_count = Chunk(0x0001, 28, std::string(24, '\0'));   // 32 bytes, 8 slots
  Put32Into(big_count, 8, 9);
  std::string short_table = big_count;
  Put32Into(short_table, 8, 2);  // needs 28 + 8 bytes
  std::string bad_header = AxmlFile({pool});
  Put16Into(bad_header, 2, 4);
  std::string header_past_end = AxmlFile({});
  Put16Into(header_past_end, 2, 9);
  std::string small_chunk = AxmlFile({pool, StartChunk(0, {})});
  Put32Into(small_chunk, 8 + pool.size() + 4, 4);
  std::string long_chunk = AxmlFile({pool, StartChunk(0, {})});
  Put32Into(long_chunk, 8 + 4, static_cast<uint32_t>(pool.size() + 1000));
  std::string short_start = Chunk(0x0102, 16, std::string(16, '\0'));  // needs 16 + 20 bytes
  struct Case {
    std::string name;
    std::string data;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", "", "not binary AXML"},
      {"seven bytes", std::string("\x03\x00\x08\x00\x00\x00\x00", 7), "not binary AXML"},
      {"wrong type", std::string("\x02\x00\x08\x00\x00\x00\x00\x00", 8), "not binary AXML"},
      {"header size below 8", bad_header, "axml: bad header size 4"},
      {"header size beyond the data", header_past_end, "axml: bad header size 9"},
      {"chunk size below 8", small_chunk, "axml: bad chunk size 4 at offset " + std::to_string(8 + pool.size())},
      {"chunk past the end", long_chunk, "axml: bad chunk size " + std::to_string(pool.size() + 1000) + " at offset 8"},
      {"string pool too small", AxmlFile({short_pool}), "axml: string pool too small"},
      {"string count beyond capacity", AxmlFile({big_count}), "axml: string count 9 exceeds chunk capacity"},
      {"offset table cut short", AxmlFile({short_table}), "axml: truncated string offset table"},
      {"start element cut short", AxmlFile({pool, short_start}), "axml: truncated start element"},
      {"overlapping attribute records", AxmlFile({pool, StartChunk(0, {RawAttr{}, RawAttr{}}, 10)}),
       "axml: truncated start element"},
      {"only a string pool", AxmlFile({pool}), "axml: no root element"},
      {"no chunks", AxmlFile({}), "axml: no root element"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.data), c.want) << c.name;
}

TEST(AXMLTest, StopsAtAttributeRecordsPastTheChunk) {
  const std::string pool = PoolChunk({"manifest", "a", "b"}, true);
  std::string start = StartChunk(0, {RawAttr{kNoIndex, 1, 1, 0x03, 1}, RawAttr{kNoIndex, 2, 2, 0x03, 2}});
  Put16Into(start, 16 + 12, 5);  // count 5, only two records present
  Node root = mustParse(AxmlFile({pool, start}));
  ASSERT_EQ(root.Attrs.size(), 2u);
  EXPECT_EQ(root.Attrs[1].Name, "b");
  // A wider stride skips the extra bytes of each record.
  root = mustParse(
      AxmlFile({pool, StartChunk(0, {RawAttr{kNoIndex, 1, 1, 0x03, 1}, RawAttr{kNoIndex, 2, 2, 0x03, 2}}, 28)}));
  EXPECT_EQ(DumpTree(root), "E: manifest\n  A: a=\"a\" string\n  A: b=\"b\" string\n");
}

TEST(AXMLTest, BoundsTheTextCopiedOutOfOnePool) {
  // One 100 000-character string named by three fields of every attribute: a 200 KB file
  // that would expand into gigabytes of copies.
  std::vector<RawAttr> attrs(400, RawAttr{0, 0, 0, 0x03, 0});
  std::string data =
      AxmlFile({PoolChunkOfEntries({Utf16Entry(std::vector<uint16_t>(100000, 'z'))}, false), StartChunk(0, attrs)});
  EXPECT_EQ(parseError(data), "axml: decoded text exceeds 67108864 bytes");
}

TEST(AXMLTest, DeepNestingNeitherRecursesNorFails) {
  std::vector<std::string> chunks{PoolChunk({"e"}, true)};
  const std::string start = StartChunk(0, {});
  std::string data = AxmlFile(chunks);
  data.reserve(data.size() + 300000 * start.size());
  for (int i = 0; i < 300000; ++i) data += start;
  Put32Into(data, 4, static_cast<uint32_t>(data.size()));
  Node root = mustParse(data);
  Node copy = root;  // copying and destroying must not recurse either
  int depth = 0;
  for (const Node* n = &copy; !n->Children.empty(); n = &n->Children[0]) ++depth;
  EXPECT_EQ(depth, 299999);
}

// ---- Real binary XML compiled by aapt (testdata/aapt/make-fixture.sh) ----

// Unquotes one of aapt's "..." texts starting at s[pos]; pos moves past the closing quote.
std::string aaptQuoted(const std::string& s, size_t& pos) {
  std::string out;
  for (++pos; pos < s.size() && s[pos] != '"'; ++pos) {
    if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
    out.push_back(s[pos]);
  }
  ++pos;
  return out;
}

// What the tree dump should say for the `aapt dump xmltree` listing: the element structure,
// each attribute's namespace (from its prefix), name and data as aapt decoded them, typed
// by the rules for resource values.
std::string expectedDumpFromXmltree(const std::string& listing) {
  std::map<std::string, std::string> uris;
  std::string out;
  size_t base_indent = std::string::npos;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t indent = line.find_first_not_of(' ');
    const std::string body = line.substr(indent);
    if (body.rfind("N: ", 0) == 0) {
      const size_t eq = body.find('=');
      uris[body.substr(3, eq - 3)] = body.substr(eq + 1);
      continue;
    }
    if (base_indent == std::string::npos) base_indent = indent;
    const std::string pad((indent - base_indent) / 2 * 2, ' ');
    if (body.rfind("E: ", 0) == 0) {
      std::string name = body.substr(3, body.find(" (line=") - 3);
      if (const size_t colon = name.find(':'); colon != std::string::npos) name = name.substr(colon + 1);
      out += pad + "E: " + name + "\n";
      continue;
    }
    // A: [prefix:]name[(0xid)]=value
    Attr a;
    const size_t eq = body.find('=');
    std::string qname = body.substr(3, eq - 3);
    if (const size_t paren = qname.find('('); paren != std::string::npos) qname = qname.substr(0, paren);
    if (const size_t colon = qname.find(':'); colon != std::string::npos) {
      a.Namespace = uris[qname.substr(0, colon)];
      qname = qname.substr(colon + 1);
    }
    a.Name = qname;
    size_t pos = eq + 1;
    std::optional<std::string> text;
    int type = 0x03;
    uint32_t data = 0;
    if (body[pos] == '"') {
      text = aaptQuoted(body, pos);
    } else if (body[pos] == '@') {
      type = 0x01;
      const size_t end = body.find(' ', pos);
      data = static_cast<uint32_t>(
          std::stoul(body.substr(pos + 3, end == std::string::npos ? end : end - pos - 3), nullptr, 16));
      pos = end == std::string::npos ? body.size() : end;
    } else {  // (type 0xT)0xD
      const size_t close = body.find(')', pos);
      type = std::stoi(body.substr(pos + 8, close - pos - 8), nullptr, 16);
      size_t end = body.find(' ', close);
      if (end == std::string::npos) end = body.size();
      data = static_cast<uint32_t>(std::stoul(body.substr(close + 1, end - close - 1), nullptr, 16));
      pos = end;
    }
    if (const size_t raw = body.find("(Raw: ", pos); raw != std::string::npos) {
      size_t p = raw + 6;
      a.Value = aaptQuoted(body, p);
    } else if (text) {
      a.Value = *text;  // a pool string without raw text
    }
    StringPool none;  // the text is known already
    applyResValue(a, static_cast<uint8_t>(type), data, none);
    out += pad + "A: " + DumpAttr(a) + "\n";
  }
  return out;
}

TEST(AXMLTest, MatchesAaptOnARealManifest) {
  const std::string dir = VANTOR_TESTDATA_DIR "/aapt/";
  const std::string data = testsupport::ReadFileOrEmpty(dir + "manifest.axml");
  const std::string listing = testsupport::ReadFileOrEmpty(dir + "manifest.xmltree.txt");
  ASSERT_FALSE(data.empty()) << "missing " << dir << "manifest.axml (run make-fixture.sh)";
  ASSERT_FALSE(listing.empty());
  Node root = mustParse(data);
  EXPECT_EQ(DumpTree(root), expectedDumpFromXmltree(listing));

  auto m = parseManifestBytes(data);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->Package, "org.vantor.fixture");
  EXPECT_EQ(m->VersionCode, 42);
  EXPECT_EQ(m->VersionName, "1.2.3-ß");
  EXPECT_EQ(m->MinSdk, 21);
  EXPECT_EQ(m->TargetSdk, 29);
  EXPECT_EQ(m->Application.NetworkSecurityConfig, "@0x7f020000");
  EXPECT_EQ(m->Application.Debuggable, true);
  EXPECT_EQ(m->Application.AllowBackup, false);
  ASSERT_EQ(m->Application.Components.size(), 5u);
  EXPECT_TRUE(m->Application.Components[0].IsLauncher);
  const Component& sync = m->Application.Components[2];
  EXPECT_EQ(sync.Name, ".Sync");
  EXPECT_EQ(sync.ForegroundServiceTypes, std::vector<std::string>{"0x9"});
}

// Services whose android:foregroundServiceType aapt wrote as integer flags without raw text.
TEST(AXMLTest, MatchesAaptOnTypedServiceFlags) {
  const std::string dir = VANTOR_TESTDATA_DIR "/aapt/";
  const std::string data = testsupport::ReadFileOrEmpty(dir + "services.axml");
  const std::string listing = testsupport::ReadFileOrEmpty(dir + "services.xmltree.txt");
  ASSERT_FALSE(data.empty()) << "missing " << dir << "services.axml (run make-fixture.sh)";
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(DumpTree(mustParse(data)), expectedDumpFromXmltree(listing));
}

}  // namespace
}  // namespace vantor::preflight
