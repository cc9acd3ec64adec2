#include "internal/elfx/elf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <sstream>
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


// What Parse gave, in one text: the failure, or every field of the object.
std::string describe(const errs::Result<File>& f) {
  if (!f.ok()) return "failure: " + f.error().Message();
  std::ostringstream out;
  out << int(f->elf_class) << " " << int(f->byte_order) << " " << f->type << " " << f->machine << "\n";
  for (const ProgHeader& p : f->progs) {
    out << "prog " << p.type << " " << p.flags << " " << p.offset << " " << p.vaddr << " " << p.paddr << " "
        << p.filesz << " " << p.memsz << " " << p.align << "\n";
  }
  for (const Section& s : f->sections) {
    out << "section " << s.name << " " << s.type << " " << s.flags << " " << s.offset << " " << s.size << " "
        << s.link << " " << s.info << "\n";
  }
  return out.str();
}

// Gives an object to a Collector in chunks of the given size, then puts each stretch Parse
// reports missing, as a reader that reads the object again would. The description of the
// result, the number of stretches put, and whether the collector failed before the end.
struct Collected {
  std::string result;
  int rounds = 0;
  bool failed_early = false;
  uint64_t given_when_failed = 0;
};
Collected collect(const std::string& bytes, size_t chunk, uint64_t window) {
  Collector c(bytes.size(), window);
  Collected out;
  for (size_t at = 0; at < bytes.size() && !c.failed(); at += chunk) c.Add(std::string_view(bytes).substr(at, chunk));
  out.failed_early = c.failed();
  out.given_when_failed = c.given();
  Span missing;
  auto f = c.Parse(&missing);
  for (; !f.ok() && errs::Is(f.error(), ErrNotRead) && out.rounds < 8; ++out.rounds) {
    EXPECT_FALSE(out.failed_early);
    EXPECT_LE(missing.offset + missing.length, bytes.size());
    c.Put(missing.offset, bytes.substr(missing.offset, missing.length));
    f = c.Parse(&missing);
  }
  out.result = describe(f);
  return out;
}

// Gathered a chunk at a time, an object parses as it does whole: the same fields, or the same
// failure, whatever the chunk size, and a failure the collector decides early is Parse's.
TEST(CollectorTest, GathersWhatParseReads) {
  std::vector<std::pair<std::string, std::string>> objects;
  for (bool is64 : {true, false}) {
    for (bool big : {false, true}) {
      et::Object o = et::Build({.is64 = is64,
                                .big = big,
                                .progs = {et::Load(0x4000), {.type = 2, .align = 8}},
                                .sections = {{.name = ".text"}, {.name = ".symtab"}}});
      const std::string name = std::string(is64 ? "64" : "32") + (big ? " big" : " little");
      objects.push_back({name, o.bytes});
      // Every single damaged byte, and every truncation.
      for (size_t i = 0; i < o.bytes.size(); ++i) {
        std::string damaged = o.bytes;
        damaged[i] = static_cast<char>(damaged[i] ^ (i % 2 ? 0xff : 0x01));
        objects.push_back({name + " damaged at " + std::to_string(i), damaged});
        objects.push_back({name + " cut at " + std::to_string(i), o.bytes.substr(0, i)});
      }
    }
  }
  objects.push_back({"no tables", et::Build({}).bytes.substr(0, 64)});
  std::vector<elftest::SectionSpec> many(0xff00, elftest::SectionSpec{.name = ".s"});
  objects.push_back(
      {"extended numbering", et::Build({.progs = {et::Load(0x4000)}, .sections = many, .extended = true}).bytes});
  for (const auto& [name, bytes] : objects) {
    const std::string whole = describe(Parse(bytes));
    for (size_t chunk : {size_t{1}, size_t{13}, size_t{64}, size_t{65536}}) {
      if (chunk < 64 && bytes.size() > 100000) continue;
      for (uint64_t window : {uint64_t{0}, uint64_t{1} << 20}) {
        const Collected got = collect(bytes, chunk, window);
        EXPECT_EQ(got.result, whole) << name << ", chunks of " << chunk << ", window " << window;
      }
    }
  }
}

// The section-name table is found in the window before the section headers, however far
// from the start both lie; outside the window it is reported missing, once. A file that is
// not an object, or whose tables lie beyond its end, fails at its first bytes.
TEST(CollectorTest, KeepsTheHeadersAndTheWindowOnly) {
  std::mt19937 random(7);
  auto filler = [&](size_t n) {
    std::string s(n, '\0');
    for (char& ch : s) ch = static_cast<char>(random());
    return s;
  };
  const std::string far = filler(size_t{3} << 20);
  const et::Object near_names =
      et::Build({.progs = {et::Load(0x1000)}, .sections = {{.name = ".debug_info"}}, .before_names = far});
  const et::Object far_names =
      et::Build({.progs = {et::Load(0x1000)}, .sections = {{.name = ".debug_info"}}, .after_names = far});
  const std::string whole_near = describe(Parse(near_names.bytes)), whole_far = describe(Parse(far_names.bytes));
  ASSERT_NE(whole_near.find("section .debug_info"), std::string::npos) << whole_near;
  ASSERT_NE(whole_far.find("section .debug_info"), std::string::npos) << whole_far;

  Collected got = collect(near_names.bytes, 65536, 4096);
  EXPECT_EQ(got.result, whole_near);
  EXPECT_EQ(got.rounds, 0);
  got = collect(far_names.bytes, 65536, 4096);
  EXPECT_EQ(got.result, whole_far);
  EXPECT_EQ(got.rounds, 1);
  got = collect(far_names.bytes, 65536, far.size() + 64);
  EXPECT_EQ(got.result, whole_far);
  EXPECT_EQ(got.rounds, 0);

  // Decided by the first chunk.
  std::string beyond = near_names.bytes;
  beyond.resize(beyond.size() - 1);
  for (const std::string& bytes : {far, beyond}) {
    got = collect(bytes, 65536, 4096);
    EXPECT_TRUE(got.failed_early);
    EXPECT_EQ(got.given_when_failed, 65536u);
    EXPECT_EQ(got.result, describe(Parse(bytes)));
  }
}

}  // namespace
}  // namespace vantor::elfx
