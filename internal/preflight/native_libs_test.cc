#include "internal/preflight/native_libs.h"

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/elfx/elftest.h"
#include "internal/jsonx/parse.h"
#include "internal/preflight/fixtures_test.h"
#include "internal/preflight/preflight_run_test.h"
#include "internal/preflight/scan.h"
#include "internal/preflight/scanners.h"
#include "internal/preflight/sdk_fixtures_test.h"
#include "internal/textx/format.h"
#include "internal/zipx/ziptest.h"
#include "testsupport/scoped.h"

namespace vantor::preflight {
namespace {

namespace zt = zipx::ziptest;
namespace et = elfx::elftest;

constexpr const char* kFixtureSource = "int vantor_fixture_value(int x) { return x * 3 + 1; }\n";

// Shared libraries for the host, built once by gcc from kFixtureSource.
struct Libraries {
  std::string page4k;   // stripped, segments aligned to 4 KB
  std::string page16k;  // stripped, segments aligned to 16 KB
  std::string debug;    // -g: .debug_* sections and .symtab, 16 KB
  std::string symtab;   // not stripped, no -g: .symtab only, 16 KB
};

const Libraries& libraries() {
  static const Libraries* libs = [] {
    testsupport::TempDir dir("vantor-elf");
    const std::string src = dir.Write("fixture.c", kFixtureSource);
    auto build = [&](const std::string& name, const std::string& flags) {
      const std::string out = dir.Join(name);
      const std::string cmd = "gcc -shared -fPIC " + flags + " -o " + out + " " + src;
      std::string bytes;
      if (std::system(cmd.c_str()) == 0) bytes = testsupport::ReadFileOrEmpty(out);
      return bytes;
    };
    return new Libraries{
        build("4k.so", "-s -Wl,-z,max-page-size=4096"), build("16k.so", "-s -Wl,-z,max-page-size=16384"),
        build("debug.so", "-g -Wl,-z,max-page-size=16384"), build("symtab.so", "-Wl,-z,max-page-size=16384")};
  }();
  return *libs;
}

// A binary manifest with the given target SDK and, when set, android:extractNativeLibs.
std::string manifest(int target_sdk, std::optional<bool> extract = std::nullopt) {
  using namespace testenc;  // NOLINT(google-build-using-namespace)
  const std::string ns(kAndroidNamespace);
  std::vector<AxAttr> app;
  if (extract) app.push_back(ATyped(ns, "extractNativeLibs", 0x12, *extract ? 0xffffffff : 0));
  return AxmlDoc()
      .Namespace("android", ns)
      .Start("manifest", {AStr("", "package", "org.vantor.native")})
      .Start("uses-sdk", {ATyped(ns, "minSdkVersion", 0x10, 24), ATyped(ns, "targetSdkVersion", 0x10, target_sdk)})
      .End()
      .Start("application", app)
      .End()
      .End()
      .Build();
}

// The native_libs findings of a scan, one line each: "severity check entry: message".
std::vector<std::string> scanLines(const std::vector<zt::FileDef>& files) {
  zt::TempFile file(zt::Build(files), ".apk");
  auto r = Scan(ctx::Context(), file.path(), {.Only = {"native_libs"}});
  if (!r.ok()) return {"scan failed: " + r.error().Message()};
  std::vector<std::string> out;
  for (const Finding& f : r->Findings) {
    out.push_back(f.Severity + " " + f.Check + (f.Entry.empty() ? "" : " " + f.Entry) + ": " + f.Message);
  }
  return out;
}

class NativeLibsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Libraries& l = libraries();
    ASSERT_FALSE(l.page4k.empty() || l.page16k.empty() || l.debug.empty() || l.symtab.empty())
        << "gcc could not build the fixture libraries";
  }
  const Libraries& libs = libraries();
};

TEST_F(NativeLibsTest, ReadsAlignmentAndDebugSectionsOfRealLibraries) {
  EXPECT_EQ(isPageAligned(libs.page4k, kPageAlignment).value(), false);
  EXPECT_EQ(isPageAligned(libs.page16k, kPageAlignment).value(), true);
  EXPECT_EQ(isPageAligned(libs.page4k, 4096).value(), true);
  EXPECT_FALSE(hasDebugSections(libs.page4k));
  EXPECT_FALSE(hasDebugSections(libs.page16k));
  EXPECT_TRUE(hasDebugSections(libs.debug));
  EXPECT_TRUE(hasDebugSections(libs.symtab));  // a symbol table alone counts
}

TEST(IsPageAlignedTest, HandMadeObjects) {
  struct Case {
    const char* name;
    std::string data;
    std::optional<bool> aligned;  // nullopt: fails
    std::string err;
  } cases[] = {
      {"empty", "", std::nullopt, "empty file"},
      {"not ELF", "hello", std::nullopt, "elf: bad magic number"},
      {"32-bit is not looked at", et::Build({.is64 = false, .progs = {et::Load(0x1000)}}).bytes, true, ""},
      {"64-bit big-endian aligned", et::Build({.big = true, .progs = {et::Load(0x4000), et::Load(0x10000)}}).bytes,
       true, ""},
      {"the first short segment decides", et::Build({.progs = {et::Load(0x4000), et::Load(0x1000), et::Load(0)}}).bytes,
       false, ""},
      {"other segment types are ignored", et::Build({.progs = {{.type = 2, .align = 8}, et::Load(0x4000)}}).bytes, true,
       ""},
      {"no loadable segment", et::Build({.progs = {{.type = 2, .align = 8}}}).bytes, std::nullopt,
       "no PT_LOAD segments"},
  };
  for (const Case& c : cases) {
    auto r = isPageAligned(c.data, kPageAlignment);
    ASSERT_EQ(r.ok(), c.aligned.has_value()) << c.name;
    if (c.aligned) {
      EXPECT_EQ(*r, *c.aligned) << c.name;
    } else {
      EXPECT_EQ(r.error().Message(), c.err) << c.name;
    }
  }
  EXPECT_FALSE(hasDebugSections(""));
  EXPECT_FALSE(hasDebugSections(et::Build({.sections = {{.name = ".debug"}, {.name = ".symtab2"}}}).bytes));
  EXPECT_TRUE(hasDebugSections(et::Build({.is64 = false, .big = true, .sections = {{.name = ".debug_line"}}}).bytes));
  // A name table that cannot be read makes the object unreadable, not unstripped.
  EXPECT_FALSE(
      hasDebugSections(et::Build({.sections = {{.name = ".symtab"}, {.name = "x", .name_index = 1000}}}).bytes));
}

TEST_F(NativeLibsTest, PageAlignmentSeverityFollowsTheTargetSdk) {
  const std::string error_hint =
      "required for apps targeting Android 15+; rebuild with NDK r28+ or -Wl,-z,max-page-size=16384";
  const std::string warning_hint = "rebuild with NDK r28+, or pass -Wl,-z,max-page-size=16384 to the linker";
  struct Case {
    const char* name;
    std::optional<std::string> manifest;
    std::string severity;
    std::string hint;
  } cases[] = {
      {"target 35", manifest(35), "error", error_hint},
      {"target 34", manifest(34), "warning", warning_hint},
      {"undecodable manifest", std::string("\x03\x00garbage", 9), "warning", warning_hint},
      {"no manifest", std::nullopt, "warning", warning_hint},
  };
  for (const Case& c : cases) {
    std::vector<zt::FileDef> files = {
        {.name = "lib/x86_64/libz4k.so", .data = libs.page4k},
        {.name = "lib/arm64-v8a/libok.so", .data = libs.page16k},
        {.name = "lib/arm64-v8a/liba4k.so", .data = libs.page4k, .method = 0},
        {.name = "lib/armeabi-v7a/libold.so", .data = libs.page4k},  // 32-bit ABIs are not checked
    };
    if (c.manifest) files.push_back({.name = "AndroidManifest.xml", .data = *c.manifest});
    zt::TempFile file(zt::Build(files), ".apk");
    auto r = Scan(ctx::Context(), file.path(), {.Only = {"native_libs"}});
    ASSERT_TRUE(r.ok()) << c.name;
    ASSERT_EQ(r->Findings.size(), 2u) << c.name;
    // Sorted by entry name, whatever the ABI.
    const char* entries[] = {"lib/arm64-v8a/liba4k.so", "lib/x86_64/libz4k.so"};
    for (int i = 0; i < 2; ++i) {
      const Finding& f = r->Findings[i];
      EXPECT_EQ(f.Scanner, "native_libs");
      EXPECT_EQ(f.Check, "page_alignment");
      EXPECT_EQ(f.Severity, c.severity) << c.name;
      EXPECT_EQ(f.Message, "shared library is not aligned for 16 KB memory pages");
      EXPECT_EQ(f.Entry, entries[i]);
      EXPECT_EQ(f.Hint, c.hint) << c.name;
      EXPECT_EQ(f.Ref, kPageSizesURL);
    }
  }
}

TEST_F(NativeLibsTest, ABICoverage) {
  struct Case {
    std::vector<std::string> abis;
    std::vector<std::string> want;
  } cases[] = {
      {{"armeabi-v7a"}, {"error native_libs: native libraries present (armeabi-v7a) but arm64-v8a is missing"}},
      {{"arm64-v8a", "x86"}, {"info native_abi: x86 is shipped without x86_64"}},
      {{"x86", "arm64-v8a", "x86_64"}, {}},
      {{"arm64-v8a", "armeabi-v7a"}, {}},
      {{"x86", "armeabi", "armeabi-v7a"},
       {"error native_libs: native libraries present (armeabi, armeabi-v7a, x86) but arm64-v8a is missing",
        "info native_abi: x86 is shipped without x86_64", "warning native_abi: armeabi (ARMv5) libraries are shipped"}},
  };
  for (const Case& c : cases) {
    std::vector<zt::FileDef> files;
    for (const std::string& abi : c.abis) files.push_back({.name = "lib/" + abi + "/libapp.so", .data = libs.page16k});
    EXPECT_EQ(scanLines(files), c.want) << testing::PrintToString(c.abis);
  }
  // Any entry makes its ABI present, and module folders of a bundle count.
  EXPECT_EQ(scanLines({{.name = "feature/lib/x86/notes.txt", .data = "x"},
                       {.name = "base/lib/arm64-v8a/README", .data = "x"}}),
            std::vector<std::string>{"info native_abi: x86 is shipped without x86_64"});
}

TEST_F(NativeLibsTest, UnstrippedLibrariesInEveryABI) {
  const auto dsize = std::to_string(libs.debug.size()), ssize = std::to_string(libs.symtab.size());
  EXPECT_EQ(scanLines({
                {.name = "lib/x86/libdebug.so", .data = libs.debug},
                {.name = "lib/arm64-v8a/libdebug.so", .data = libs.debug},
                {.name = "lib/arm64-v8a/libplain.so", .data = libs.page16k},
                {.name = "lib/arm64-v8a/libsym.so", .data = libs.symtab, .method = 0},
                {.name = "lib/arm64-v8a/libupper.SO", .data = libs.debug},  // not a shared library
            }),
            (std::vector<std::string>{
                "info native_abi: x86 is shipped without x86_64",
                "warning unstripped_library lib/arm64-v8a/libdebug.so: shared library ships debug symbols (" + dsize +
                    " bytes uncompressed)",
                "warning unstripped_library lib/arm64-v8a/libsym.so: shared library ships debug symbols (" + ssize +
                    " bytes uncompressed)",
                "warning unstripped_library lib/x86/libdebug.so: shared library ships debug symbols (" + dsize +
                    " bytes uncompressed)",
            }));
}

TEST_F(NativeLibsTest, LibrariesThatCannotBeInspected) {
  const std::string info = "info page_alignment: %d shared librar(y/ies) could not be inspected for page alignment";
  auto count = [&](int n) { return textx::Sprintf(info, n); };
  // Three non-ELF files under a 64-bit ABI: counted once, never symbol-checked.
  EXPECT_EQ(scanLines({{.name = "lib/x86_64/liba.so", .data = "not an ELF"},
                       {.name = "lib/x86_64/libb.so", .data = ""},
                       {.name = "lib/x86_64/libc.so", .data = libs.debug.substr(0, 1000)},
                       {.name = "lib/arm64-v8a/notes.txt", .data = "a text file makes the ABI present"}}),
            std::vector<std::string>{count(3)});

  // Bigger than 64 MiB: neither read for alignment nor for symbols, though the bytes within
  // the limit would give both findings.
  std::string big = libs.debug;
  big.resize((70 << 20), '\0');
  EXPECT_EQ(scanLines({{.name = "lib/arm64-v8a/libbig.so", .data = big},
                       {.name = "lib/arm64-v8a/libnoload.so", .data = et::Build({.progs = {{.type = 2}}}).bytes},
                       {.name = "lib/arm64-v8a/lib32.so",
                        .data = et::Build({.is64 = false, .progs = {et::Load(4096)}}).bytes},
                       {.name = "lib/arm64-v8a/libbad.so", .data = libs.page4k, .crc = 1}}),
            std::vector<std::string>{count(3)});
}

TEST_F(NativeLibsTest, ExtractNativeLibsAndTheOrderOfChecks) {
  EXPECT_EQ(scanLines({{.name = "AndroidManifest.xml", .data = manifest(35, true)},
                       {.name = "lib/x86_64/libdebug.so", .data = libs.debug},
                       {.name = "lib/x86_64/liba4k.so", .data = libs.page4k},
                       {.name = "lib/x86_64/libjunk.so", .data = "junk"}}),
            (std::vector<std::string>{
                "error native_libs: native libraries present (x86_64) but arm64-v8a is missing",
                "error page_alignment lib/x86_64/liba4k.so: shared library is not aligned for 16 KB memory pages",
                "info page_alignment: 1 shared librar(y/ies) could not be inspected for page alignment",
                "warning unstripped_library lib/x86_64/libdebug.so: shared library ships debug symbols (" +
                    std::to_string(libs.debug.size()) + " bytes uncompressed)",
                "warning extract_native_libs: android:extractNativeLibs is true",
            }));
  const std::vector<std::string> none;
  // No native libraries: no finding at all, extractNativeLibs included.
  EXPECT_EQ(scanLines({{.name = "AndroidManifest.xml", .data = manifest(35, true)}}), none);
  EXPECT_EQ(scanLines({{.name = "AndroidManifest.xml", .data = manifest(35, false)},
                       {.name = "lib/arm64-v8a/libok.so", .data = libs.page16k}}),
            none);
  EXPECT_EQ(scanLines({{.name = "AndroidManifest.xml", .data = manifest(35)},
                       {.name = "lib/arm64-v8a/libok.so", .data = libs.page16k}}),
            none);
}

TEST_F(NativeLibsTest, ThroughThePreflightCommand) {
  for (int target : {35, 34}) {
    zt::TempFile file(zt::Build({{.name = "AndroidManifest.xml", .data = manifest(target)},
                                 {.name = "lib/arm64-v8a/libapp.so", .data = libs.page4k}}),
                      ".apk");
    auto r = runtest::RunPreflight({"--file", file.path(), "--only", "native_libs", "--output", "json"});
    EXPECT_EQ(r.code, target == 35 ? 1 : 0) << "errors fail the run under the default --fail-on";
    EXPECT_EQ(r.err, "");
    auto v = jsonx::Parse(r.out);
    ASSERT_TRUE(v.ok()) << r.out;
    EXPECT_EQ(v->Get("target_sdk").Int64(), target);
    const auto& findings = v->Get("findings").items();
    ASSERT_EQ(findings.size(), 1u) << r.out;
    const auto& f = findings[0];
    EXPECT_EQ(f.Get("scanner").string_value(), "native_libs");
    EXPECT_EQ(f.Get("check").string_value(), "page_alignment");
    EXPECT_EQ(f.Get("severity").string_value(), target == 35 ? "error" : "warning");
    EXPECT_EQ(f.Get("entry").string_value(), "lib/arm64-v8a/libapp.so");
    EXPECT_EQ(f.Get("ref").string_value(), kPageSizesURL);
    EXPECT_EQ(v->Get(target == 35 ? "errors" : "warnings").Int64(), 1);
  }
}

// Libraries are read for their headers, which lie at the start and, with the section names,
// at the end of a real library, a long way off: the findings are those of the whole bytes,
// stored or deflated, with the section-name table near the section headers or far before
// them, cut short, or with content that does not check out.
TEST(NativeLibsReadTest, FindingsOfLibrariesReadForTheirHeaders) {
  std::mt19937 random(72);
  std::string filler(size_t{3} << 20, '\0');
  for (char& ch : filler) ch = static_cast<char>(random() % 16);  // compressible, like code
  const et::Layout layout{.progs = {et::Load(0x1000)}, .sections = {{.name = ".text"}, {.name = ".symtab"}}};
  et::Layout near = layout, far = layout;
  near.before_names = filler;  // the name table right before the section headers
  far.after_names = filler;    // the name table megabytes before them
  const std::string near_lib = et::Build(near).bytes, far_lib = et::Build(far).bytes;
  ASSERT_EQ(isPageAligned(near_lib, kPageAlignment).value(), false);
  ASSERT_TRUE(hasDebugSections(near_lib) && hasDebugSections(far_lib));
  const std::string cut = near_lib.substr(0, near_lib.size() - 1);  // section headers past the end
  ASSERT_FALSE(isPageAligned(cut, kPageAlignment).ok());
  ASSERT_FALSE(hasDebugSections(cut));

  auto misaligned = [](const std::string& entry) {
    return "warning page_alignment " + entry + ": shared library is not aligned for 16 KB memory pages";
  };
  auto unstripped = [](const std::string& entry, const std::string& bytes) {
    return "warning unstripped_library " + entry + ": shared library ships debug symbols (" +
           std::to_string(bytes.size()) + " bytes uncompressed)";
  };
  for (uint16_t method : {uint16_t{0}, uint16_t{8}}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(scanLines({{.name = "lib/arm64-v8a/libnear.so", .data = near_lib, .method = method},
                         {.name = "lib/arm64-v8a/libfar.so", .data = far_lib, .method = method},
                         {.name = "lib/x86_64/libnear.so", .data = near_lib, .method = method, .data_descriptor = true},
                         {.name = "lib/arm64-v8a/libcut.so", .data = cut, .method = method},
                         {.name = "lib/arm64-v8a/libcrc.so", .data = far_lib, .method = method, .crc = 7},
                         {.name = "lib/x86_64/libcrc.so", .data = near_lib, .method = method, .crc = 7}}),
              (std::vector<std::string>{
                  misaligned("lib/arm64-v8a/libfar.so"),
                  misaligned("lib/arm64-v8a/libnear.so"),
                  misaligned("lib/x86_64/libnear.so"),
                  "info page_alignment: 3 shared librar(y/ies) could not be inspected for page alignment",
                  unstripped("lib/arm64-v8a/libnear.so", near_lib),
                  unstripped("lib/arm64-v8a/libfar.so", far_lib),
                  unstripped("lib/x86_64/libnear.so", near_lib),
              }));
  }
  // A deflated entry that ends before its recorded size, where its headers would lie.
  const std::string deflated = zt::Deflate(near_lib);
  EXPECT_EQ(
      scanLines(
          {{.name = "lib/arm64-v8a/libshort.so", .data = near_lib, .raw = deflated.substr(0, deflated.size() / 2)}}),
      std::vector<std::string>{
          "info page_alignment: 1 shared librar(y/ies) could not be inspected for page alignment"});
}

// A library that is not an ELF object is read no further than its first bytes, however
// large; one that is is read to its end, once for both checks, which checks its content.
TEST(NativeLibsReadTest, ReadsNoMoreThanTheChecksNeed) {
  std::mt19937 random(16);
  std::string junk(size_t{8} << 20, '\0');
  for (char& ch : junk) ch = static_cast<char>(random() % 16);
  for (uint16_t method : {uint16_t{0}, uint16_t{8}}) {
    sdktest::ContextFixture junk_libs({{.name = "lib/arm64-v8a/libjunk.so", .data = junk, .method = method},
                                       {.name = "lib/armeabi-v7a/libjunk.so", .data = junk, .method = method}});
    EXPECT_EQ(scanNativeLibs(*junk_libs.ctx).size(), 1u);  // one library could not be inspected
    EXPECT_LE(junk_libs.ctx->bytesRead(), uint64_t{256} << 10) << method;

    const std::string lib = et::Build({.progs = {et::Load(0x4000)}, .before_names = junk}).bytes;
    sdktest::ContextFixture elf_lib({{.name = "lib/arm64-v8a/libelf.so", .data = lib, .method = method}});
    EXPECT_EQ(scanNativeLibs(*elf_lib.ctx).size(), 0u);
    EXPECT_GE(elf_lib.ctx->bytesRead(), lib.size()) << method;
    EXPECT_LE(elf_lib.ctx->bytesRead(), lib.size() + (uint64_t{64} << 10)) << method;
  }
}

}  // namespace
}  // namespace vantor::preflight
