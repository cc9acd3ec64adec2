#include "internal/elfx/elf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "internal/elfx/elftest.h"

namespace vantor::elfx {
namespace {

namespace et = elftest;

TEST(ElfTest, ReadsBothClassesAndByteOrders) {
  for (bool is64 : {true, false}) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << (is64 ? "64" : "32") << (big ? " big" : " little"));
      ProgHeader load = et::Load(0x4000);
      load.offset = 0x1000;
      load.vaddr = 0x2000;
      load.paddr = 0x3000;
      load.filesz = 0x123;
      load.memsz = 0x456;
      ProgHeader dynamic{.type = 2, .flags = 6, .align = 8};
      et::Object o = et::Build({.is64 = is64,
                                .big = big,
                                .machine = 0x28,
                                .progs = {load, dynamic},
                                .sections = {{.name = ".text"}, {.name = ".debug_info"}, {.name = ""}}});
      auto f = Parse(o.bytes);
      ASSERT_TRUE(f.ok()) << f.error().Message();
      EXPECT_EQ(f->elf_class, is64 ? Class::k64 : Class::k32);
      EXPECT_EQ(f->byte_order, big ? ByteOrder::kBig : ByteOrder::kLittle);
      EXPECT_EQ(f->type, 3);
      EXPECT_EQ(f->machine, 0x28);
      ASSERT_EQ(f->progs.size(), 2u);
      const ProgHeader& p = f->progs[0];
      EXPECT_EQ(p.type, kPTLoad);
      EXPECT_EQ(p.flags, 5u);
      EXPECT_EQ(p.offset, 0x1000u);
      EXPECT_EQ(p.vaddr, 0x2000u);
      EXPECT_EQ(p.paddr, 0x3000u);
      EXPECT_EQ(p.filesz, 0x123u);
      EXPECT_EQ(p.memsz, 0x456u);
      EXPECT_EQ(p.align, 0x4000u);
      EXPECT_EQ(f->progs[1].type, 2u);
      EXPECT_EQ(f->progs[1].flags, 6u);
      EXPECT_EQ(f->progs[1].align, 8u);
      std::vector<std::string_view> names;
      for (const Section& s : f->sections) names.push_back(s.name);
      EXPECT_EQ(names, (std::vector<std::string_view>{"", ".text", ".debug_info", "", ".shstrtab"}));
      EXPECT_EQ(f->sections.back().type, kSHTStrtab);
      EXPECT_EQ(f->sections.back().offset, o.names_offset);
    }
  }
}

TEST(ElfTest, RefusesMalformedHeadersAndTables) {
  struct Case {
    const char* name;
    bool is64;
    std::function<void(et::Object&, bool is64)> damage;
    std::string want;
  };
  auto put = [](et::Object& o, uint64_t off, uint64_t v, int n) { et::PutAt(o.bytes, off, v, n, false); };
  auto word = [](bool is64) { return is64 ? 8 : 4; };
  const uint64_t kHuge = 0xfffffffffffffff0ull;
  std::vector<Case> cases = {
      {"empty", true, [](et::Object& o, bool) { o.bytes.clear(); }, "elf: bad magic number"},
      {"text file", true, [](et::Object& o, bool) { o.bytes = "not an ELF object at all"; }, "elf: bad magic number"},
      {"magic only", true, [](et::Object& o, bool) { o.bytes.resize(4); }, "elf: truncated ELF header"},
      {"class", true, [](et::Object& o, bool) { o.bytes[4] = 3; }, "elf: unknown ELF class 3"},
      {"byte order", true, [](et::Object& o, bool) { o.bytes[5] = 0; }, "elf: unknown ELF data encoding 0"},
      {"ident version", true, [](et::Object& o, bool) { o.bytes[6] = 2; }, "elf: unknown ELF version 2"},
      {"header version", false, [&](et::Object& o, bool) { put(o, 20, 7, 4); }, "elf: mismatched ELF version 7"},
      {"64-bit header cut", true, [](et::Object& o, bool) { o.bytes.resize(60); }, "elf: truncated ELF header"},
      {"32-bit header cut", false, [](et::Object& o, bool) { o.bytes.resize(51); }, "elf: truncated ELF header"},
      {"program headers beyond the end", true,
       [&](et::Object& o, bool is64) { put(o, et::Offsets(is64).phoff, o.bytes.size() - 10, word(is64)); },
       "elf: program header table lies outside the file"},
      {"program header offset wraps", true,
       [&](et::Object& o, bool is64) { put(o, et::Offsets(is64).phoff, kHuge, word(is64)); },
       "elf: program header table lies outside the file"},
      {"absurd program header count", false,
       [&](et::Object& o, bool is64) { put(o, et::Offsets(is64).phnum, 0xfffe, 2); },
       "elf: program header table lies outside the file"},
      {"program header entries too small", true,
       [&](et::Object& o, bool is64) { put(o, et::Offsets(is64).phentsize, 55, 2); },
       "elf: invalid program header size 55"},
      {"section headers beyond the end", false,
       [&](et::Object& o, bool is64) { put(o, et::Offsets(is64).shoff, o.bytes.size(), word(is64)); },
       "elf: section header table lies outside the file"},
      {"absurd section count", true,
       [&](et::Object& o, bool is64) {
         put(o, et::Offsets(is64).shnum, 0xfeff, 2);
         put(o, et::Offsets(is64).shstrndx, 1, 2);
       },
       "elf: section header table lies outside the file"},
      {"section entries too small", false,
       [&](et::Object& o, bool is64) { put(o, et::Offsets(is64).shentsize, 39, 2); },
       "elf: invalid section header size 39"},
      {"sections counted without a table", true,
       [&](et::Object& o, bool is64) { put(o, et::Offsets(is64).shoff, 0, word(is64)); },
       "elf: 3 section headers but no section header table"},
      {"name table index out of range", true,
       [&](et::Object& o, bool is64) { put(o, et::Offsets(is64).shstrndx, 3, 2); },
       "elf: invalid section name table index 3"},
      {"name table of the wrong type", false, [&](et::Object& o, bool) { put(o, o.shoff + 2 * o.shentsize + 4, 1, 4); },
       "elf: section name table has type 1, not SHT_STRTAB"},
      {"name table beyond the end", true,
       [&](et::Object& o, bool) { put(o, o.shoff + 2 * o.shentsize + 24, o.bytes.size() - 4, 8); },
       "elf: section name table lies outside the file"},
      {"name table size wraps", false,
       [&](et::Object& o, bool) { put(o, o.shoff + 2 * o.shentsize + 20, 0xfffffff0u, 4); },
       "elf: section name table lies outside the file"},
      {"name index beyond the table", true, [&](et::Object& o, bool) { put(o, o.shoff + o.shentsize, 4096, 4); },
       "elf: bad section name index 4096"},
      {"name without a terminator", false,
       [&](et::Object& o, bool) {
         // Shrink the table so that ".shstrtab", the last name, loses its NUL.
         put(o, o.shoff + 2 * o.shentsize + 20, 1 + 6 + 9, 4);
       },
       "elf: bad section name index 7"},
      {"extended count too small", true,
       [&](et::Object& o, bool is64) {
         put(o, et::Offsets(is64).shnum, 0, 2);
         put(o, o.shoff + 32, 3, 8);
       },
       "elf: invalid extended section count 3"},
      {"extended numbering without a null section", true,
       [&](et::Object& o, bool is64) {
         put(o, et::Offsets(is64).shnum, 0, 2);
         put(o, o.shoff + 4, 1, 4);
       },
       "elf: initial section has type 1, not SHT_NULL"},
  };
  for (Case& c : cases) {
    et::Object o = et::Build({.is64 = c.is64, .progs = {et::Load(0x1000)}, .sections = {{.name = ".text"}}});
    c.damage(o, c.is64);
    auto f = Parse(o.bytes);
    ASSERT_FALSE(f.ok()) << c.name;
    EXPECT_EQ(f.error().Message(), c.want) << c.name;
  }
}

TEST(ElfTest, EveryTruncationFails) {
  // The section headers come last, so every proper prefix cuts something the reader needs.
  for (bool is64 : {true, false}) {
    et::Object o = et::Build(
        {.is64 = is64, .big = !is64, .progs = {et::Load(0x4000), et::Load(0x4000)}, .sections = {{.name = ".symtab"}}});
    ASSERT_TRUE(Parse(o.bytes).ok());
    for (size_t n = 0; n < o.bytes.size(); ++n) {
      // A copy of exactly n bytes, so that a read past the end is caught by sanitizers.
      std::string cut = o.bytes.substr(0, n);
      EXPECT_FALSE(Parse(cut).ok()) << n;
    }
  }
}

TEST(ElfTest, ExtendedNumbering) {
  // 0xff00 sections and more need the counts kept in section 0.
  std::vector<elftest::SectionSpec> many(0xff00, elftest::SectionSpec{.name = ".s"});
  many.back().name = ".debug_line";
  et::Object o = et::Build({.progs = {et::Load(0x4000)}, .sections = many, .extended = true});
  auto f = Parse(o.bytes);
  ASSERT_TRUE(f.ok()) << f.error().Message();
  ASSERT_EQ(f->sections.size(), 0xff02u);
  EXPECT_EQ(f->sections[0xff00].name, ".debug_line");
  EXPECT_EQ(f->sections.back().name, ".shstrtab");
  ASSERT_EQ(f->progs.size(), 1u);
  EXPECT_EQ(f->progs[0].align, 0x4000u);
}

TEST(ElfTest, SharedLongNamesAreSearchedOnce) {
  // 400000 sections whose names all run into one 8 MiB stretch without a NUL: searching the
  // table anew for each name would scan terabytes; one pass takes milliseconds.
  const uint32_t n = 400000;
  const size_t long_name = size_t{8} << 20;
  std::vector<elftest::SectionSpec> sections(n);
  const uint32_t extra_at = 1 + n + 10;  // the empty names, ".shstrtab" and its NUL
  for (uint32_t i = 0; i < n; ++i) sections[i].name_index = extra_at + (i * 7) % 1000;
  et::Object o = et::Build({.sections = sections, .names_extra = std::string(long_name, 'a') + '\0', .extended = true});
  const auto start = std::chrono::steady_clock::now();
  auto f = Parse(o.bytes);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(f.ok()) << f.error().Message();
  EXPECT_EQ(f->sections[1].name.size(), long_name);
  EXPECT_EQ(f->sections[2].name.size(), long_name - 7);
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

}  // namespace
}  // namespace vantor::elfx
