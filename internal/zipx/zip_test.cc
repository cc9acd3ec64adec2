#include "internal/zipx/zip.h"

#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "internal/zipx/ziptest.h"

namespace vantor::zipx {
namespace {

using ziptest::Build;
using ziptest::FileDef;
using ziptest::Options;
using ziptest::TempFile;

// Compressible but not trivially repetitive content of n bytes.
std::string Text(size_t n) {
  std::string s;
  s.reserve(n);
  uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245 + 12345;
    s += "line " + std::to_string((x >> 16) % 1000) + " of the sample\n";
  }
  s.resize(n);
  return s;
}

const Entry* Find(const Archive& a, const std::string& name) {
  for (const Entry& e : a.entries()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::string ReadWhole(const Archive& a, const std::string& name) {
  const Entry* e = Find(a, name);
  if (!e) return "<missing>";
  auto r = a.ReadAll(*e, 1 << 30);
  return r.ok() ? *r : "<error: " + r.error().Message() + ">";
}

TEST(ZipxArchive, ReadsStoredDeflatedAndDescriptorEntries) {
  std::string big = Text(300000);
  TempFile f(Build(
      {
          {.name = "assets/", .data = "", .method = 0, .external_attrs = 040755u << 16},
          {.name = "a.txt", .data = "hello, world\n", .method = 0},
          {.name = "big.txt", .data = big, .method = 8},
          {.name = "dd-sig.txt", .data = "descriptor with signature", .method = 8, .data_descriptor = true},
          {.name = "dd-nosig.txt",
           .data = "descriptor without signature",
           .method = 0,
           .data_descriptor = true,
           .descriptor_signature = false},
          {.name = "empty", .data = "", .method = 8},
          {.name = "dosdir", .data = "", .method = 0, .creator_version = 0x0014, .external_attrs = 0x10},
      },
      {.comment = "built by the test"}));
  auto a = Archive::Open(f.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->comment(), "built by the test");
  ASSERT_EQ(a->entries().size(), 7u);

  const Entry& dir = a->entries()[0];
  EXPECT_EQ(dir.name, "assets/");
  EXPECT_TRUE(dir.IsDir());
  EXPECT_TRUE(a->entries()[6].IsDir());  // DOS directory attribute, no trailing slash
  EXPECT_FALSE(a->entries()[1].IsDir());

  const Entry& b = a->entries()[2];
  EXPECT_EQ(b.method, kMethodDeflate);
  EXPECT_EQ(b.uncompressed_size, big.size());
  EXPECT_LT(b.compressed_size, b.uncompressed_size);
  EXPECT_EQ(b.crc32, ziptest::Crc32(big));
  DosTime t = b.Modified();
  EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
            std::vector<int>({2024, 1, 1, 12, 0, 0}));

  EXPECT_TRUE(a->entries()[3].HasDataDescriptor());
  EXPECT_EQ(ReadWhole(*a, "a.txt"), "hello, world\n");
  EXPECT_EQ(ReadWhole(*a, "big.txt"), big);
  EXPECT_EQ(ReadWhole(*a, "dd-sig.txt"), "descriptor with signature");
  EXPECT_EQ(ReadWhole(*a, "dd-nosig.txt"), "descriptor without signature");
  EXPECT_EQ(ReadWhole(*a, "empty"), "");
}

TEST(ZipxArchive, DataOffsetFindsAlignedStoredData) {
  std::string lib(5000, 'L');
  TempFile f(Build({{.name = "lib/arm64-v8a/libx.so", .data = "x", .method = 8},
                    {.name = "lib/arm64-v8a/liba.so", .data = lib, .method = 0, .align = 16384}}));
  auto a = Archive::Open(f.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  auto off = a->DataOffset(a->entries()[1]);
  ASSERT_TRUE(off.ok()) << off.error().Message();
  EXPECT_EQ(*off % 16384, 0u);
  EXPECT_GT(*off, a->entries()[1].local_header_offset);
  // The offset is the real position of the bytes in the file.
  FILE* fp = fopen(f.path().c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  fseek(fp, static_cast<long>(*off), SEEK_SET);
  std::string got(lib.size(), '\0');
  ASSERT_EQ(fread(got.data(), 1, got.size(), fp), got.size());
  fclose(fp);
  EXPECT_EQ(got, lib);
}

TEST(ZipxArchive, Zip64RecordsAndLeadingStub) {
  std::string big = Text(70000);
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64 ? "zip64" : "classic");
    TempFile f(Build({{.name = "one", .data = "first", .method = 0},
                      {.name = "two", .data = big, .method = 8, .data_descriptor = true}},
                     {.comment = "c", .zip64 = zip64, .prefix = std::string(1000, '#')}));
    auto a = Archive::Open(f.path());
    ASSERT_TRUE(a.ok()) << a.error().Message();
    ASSERT_EQ(a->entries().size(), 2u);
    EXPECT_EQ(a->entries()[0].local_header_offset, 1000u);
    EXPECT_EQ(a->entries()[1].uncompressed_size, big.size());
    EXPECT_EQ(ReadWhole(*a, "one"), "first");
    EXPECT_EQ(ReadWhole(*a, "two"), big);
  }
}

TEST(ZipxArchive, CommentWithEndSignatureInside) {
  // A fake end record inside the comment must not be taken for the real one.
  std::string fake = "PK\x05\x06";
  fake += std::string(16, '\0');
  fake += "\x03";
  fake += '\0';
  // Short comments, and long ones whose end record lies beyond the last few KiB of the file
  // (the fake one near the end, its comment running past the end of the file).
  for (const std::string& comment : {"before " + fake + "after", std::string(5000, 'c') + fake + "after",
                                     std::string(60000, 'c') + fake + std::string(3000, 'd')}) {
    TempFile f(Build({{.name = "x", .data = "data", .method = 0}}, {.comment = comment}));
    auto a = Archive::Open(f.path());
    ASSERT_TRUE(a.ok()) << a.error().Message();
    EXPECT_EQ(a->entries().size(), 1u);
    EXPECT_EQ(a->comment(), comment);
  }
}

TEST(ZipxArchive, StreamsInSmallPiecesWithReadersSideBySide) {
  std::string one = Text(200000), two = Text(150001);
  TempFile f(Build({{.name = "one", .data = one, .method = 8}, {.name = "two", .data = two, .method = 0}}));
  auto a = std::make_unique<Archive>(std::move(Archive::Open(f.path())).value());
  auto r1 = a->OpenEntry(a->entries()[0]);
  auto r2 = a->OpenEntry(a->entries()[1]);
  ASSERT_TRUE(r1.ok() && r2.ok());
  a.reset();  // readers keep the file open on their own
  std::string got1, got2;
  char buf[777];
  bool end1 = false, end2 = false;
  while (!end1 || !end2) {
    for (auto [r, got, end] : {std::tuple{&*r1, &got1, &end1}, std::tuple{&*r2, &got2, &end2}}) {
      if (*end) continue;
      auto n = r->Read(buf, sizeof buf);
      ASSERT_TRUE(n.ok()) << n.error().Message();
      got->append(buf, *n);
      *end = *n == 0;
    }
  }
  EXPECT_EQ(got1, one);
  EXPECT_EQ(got2, two);
  EXPECT_TRUE(r1->done());
  EXPECT_EQ(r1->bytes_read(), one.size());
}

TEST(ZipxArchive, BoundedReads) {
  std::string big = Text(100000);
  TempFile f(Build({{.name = "big", .data = big, .method = 8},
                    {.name = "bad", .data = "0123456789", .method = 8, .crc = 1},
                    {.name = "exact", .data = "0123456789", .method = 0}}));
  auto a = Archive::Open(f.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  const Entry& e = a->entries()[0];

  auto refused = a->ReadAll(e, 99999);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "zip: entry \"big\" is 100000 bytes, over the 99999-byte limit");
  auto whole = a->ReadAll(e, 100000);
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  EXPECT_EQ(*whole, big);

  auto prefix = a->ReadPrefix(e, 1000);
  ASSERT_TRUE(prefix.ok());
  EXPECT_EQ(*prefix, big.substr(0, 1000));

  // A damaged entry cut short by the limit reads without failure; read to its end it fails.
  auto cut = a->ReadPrefix(a->entries()[1], 4);
  ASSERT_TRUE(cut.ok()) << cut.error().Message();
  EXPECT_EQ(*cut, "0123");
  auto full = a->ReadPrefix(a->entries()[1], 100);
  ASSERT_FALSE(full.ok());
  EXPECT_TRUE(errs::Is(full.error(), ErrChecksum));

  // An entry exactly as long as the limit is delivered whole and checked.
  auto exact = a->ReadPrefix(a->entries()[2], 10);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(*exact, "0123456789");
}

// Once the archive's stop context ends, a reader opened before stops at its next read, in the
// middle of an entry, and no entry opens any more; a context that has not ended changes nothing.
TEST(ZipxArchive, ReadsEndWithTheStopContext) {
  std::string big = Text(300000);
  TempFile f(Build({{.name = "deflated", .data = big, .method = 8}, {.name = "stored", .data = big, .method = 0}}));
  auto a = Archive::Open(f.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  for (const Entry& e : a->entries()) {
    auto [c, cancel] = ctx::WithCancel(ctx::Context::Background());
    a->SetStop(c);
    EXPECT_EQ(ReadWhole(*a, e.name), big);
    auto r = a->OpenEntry(e);
    ASSERT_TRUE(r.ok()) << e.name;
    char buf[1000];
    ASSERT_TRUE(r->Read(buf, sizeof buf).ok()) << e.name;
    cancel();
    auto cut = r->Read(buf, sizeof buf);
    ASSERT_FALSE(cut.ok()) << e.name;
    EXPECT_TRUE(errs::Is(cut.error(), ctx::Canceled())) << e.name;
    EXPECT_FALSE(r->done());
    auto opened = a->OpenEntry(e);
    ASSERT_FALSE(opened.ok()) << e.name;
    EXPECT_TRUE(errs::Is(opened.error(), ctx::Canceled())) << e.name;
  }
}

TEST(ZipxArchive, LastBytesComeBeforeTheFailedCheck) {
  // A reader gets every byte of a damaged entry; the failure comes with the next read.
  TempFile f(Build({{.name = "stored", .data = "key=AKIA", .method = 0, .crc = 1},
                    {.name = "deflated", .data = "key=AKIA", .method = 8, .crc = 1},
                    {.name = "too short", .data = "key=AKIA", .method = 8, .uncompressed_size = 7}}));
  auto a = Archive::Open(f.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  for (const Entry& e : a->entries()) {
    SCOPED_TRACE(e.name);
    auto r = a->OpenEntry(e);
    ASSERT_TRUE(r.ok());
    char buf[64];
    auto n = r->Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok()) << n.error().Message();
    EXPECT_EQ(std::string(buf, *n), std::string("key=AKIA").substr(0, e.uncompressed_size));
    EXPECT_FALSE(r->done());
    auto next = r->Read(buf, sizeof buf);
    ASSERT_FALSE(next.ok());
    EXPECT_TRUE(errs::Is(next.error(), e.name == "too short" ? ErrFormat : ErrChecksum)) << next.error().Message();
    // Read whole or up to exactly its size, the entry still fails.
    EXPECT_FALSE(a->ReadPrefix(e, e.uncompressed_size).ok());
  }
}

TEST(ZipxArchive, DamagedEntriesFailOnReadOnly) {
  std::string text = Text(5000);
  std::string deflated = ziptest::Deflate(text);
  std::string corrupt = deflated;
  corrupt[0] = static_cast<char>(0xff);  // reserved block type
  struct Case {
    const char* what;
    FileDef entry;
    std::string want;
  };
  std::vector<Case> cases = {
      {"bad crc", {.name = "e", .data = text, .method = 8, .crc = 0xdeadbeef}, "zip: checksum error"},
      {"bad crc stored", {.name = "e", .data = text, .method = 0, .crc = 0xdeadbeef}, "zip: checksum error"},
      {"descriptor crc",
       {.name = "e", .data = text, .method = 8, .data_descriptor = true, .crc = 7},
       "zip: checksum error"},
      {"unknown method", {.name = "e", .data = text, .method = 12}, "zip: unsupported compression algorithm"},
      {"header outside file",
       {.name = "e", .data = text, .method = 8, .local_header_offset = 1u << 30},
       "zip: not a valid zip file"},
      {"header not a header",
       {.name = "e", .data = text, .method = 8, .local_header_offset = 2},
       "zip: not a valid zip file"},
      {"size recorded too large",
       {.name = "e", .data = text, .method = 8, .uncompressed_size = 5001},
       "unexpected EOF"},
      {"size recorded too small",
       {.name = "e", .data = text, .method = 8, .uncompressed_size = 4999},
       "zip: not a valid zip file"},
      {"stored sizes differ",
       {.name = "e", .data = text, .method = 0, .uncompressed_size = 4000},
       "zip: not a valid zip file"},
      {"deflate cut short",
       {.name = "e", .data = text, .method = 8, .raw = deflated.substr(0, deflated.size() / 2)},
       "unexpected EOF"},
      {"corrupt deflate", {.name = "e", .data = text, .method = 8, .raw = corrupt}, "flate: corrupt input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile f(Build({c.entry, {.name = "fine", .data = "ok", .method = 8}}));
    auto a = Archive::Open(f.path());
    ASSERT_TRUE(a.ok()) << a.error().Message();  // the directory itself is sound
    auto r = a->ReadAll(a->entries()[0], 1 << 20);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message().substr(0, c.want.size()), c.want);
    EXPECT_EQ(ReadWhole(*a, "fine"), "ok");
  }
}

// What a reader delivers and how it ends, read n bytes at a time.
std::string Outcome(const Archive& a, const Entry& e, size_t n) {
  auto r = a.OpenEntry(e);
  if (!r.ok()) return "<open: " + r.error().Message() + ">";
  std::string out, buf(n, '\0');
  for (;;) {
    auto got = r->Read(buf.data(), n);
    if (!got.ok()) return out + "<error: " + got.error().Message() + ">";
    if (*got == 0) return out + "<end>";
    out.append(buf.data(), *got);
  }
}

// The last bytes of an entry are inflated with room to spare beyond its recorded size; a reader
// sees the same bytes and the same failure, at the same offset, as with no room beyond it.
TEST(ZipxArchive, RoomBeyondTheEndChangesNoOutcome) {
  const std::string text = Text(3000);
  const std::string deflated = ziptest::Deflate(text);
  std::vector<FileDef> defs;
  for (uint64_t size : {uint64_t{2990}, uint64_t{3000}, uint64_t{2000}}) {
    // Damage each of the last bytes of the stream in turn, then none.
    for (size_t back = 0; back <= 24; ++back) {
      std::string raw = deflated;
      if (back > 0) raw[raw.size() - back] = static_cast<char>(raw[raw.size() - back] ^ 0x5a);
      defs.push_back({.name = std::to_string(size) + "-" + std::to_string(back),
                      .data = text,
                      .method = 8,
                      .uncompressed_size = size,
                      .raw = raw});
    }
  }
  // The text as one stored block that is not the last, then a block of the reserved type
  // (corrupt right after the text) or an empty last block.
  std::string stored = std::string(1, '\0') + static_cast<char>(text.size() & 0xff) +
                       static_cast<char>(text.size() >> 8) + static_cast<char>(~text.size() & 0xff) +
                       static_cast<char>((~text.size() >> 8) & 0xff) + text;
  for (std::string tail : {std::string("\xff"), std::string("\x03\x00", 2)}) {
    for (uint64_t size : {uint64_t{3000}, uint64_t{2990}}) {
      defs.push_back({.name = "stored-" + std::to_string(size) + "-" + std::to_string(tail.size()),
                      .data = text,
                      .method = 8,
                      .uncompressed_size = size,
                      .raw = stored + tail});
    }
  }
  TempFile f(Build(defs));
  auto a = Archive::Open(f.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  std::set<std::string> endings;
  for (const Entry& e : a->entries()) {
    for (size_t n : {size_t{64} << 10, size_t{e.uncompressed_size} + 1, size_t{700}}) {
      std::string none;
      {
        auto restore = replaceInflateEndSlackForTesting(0);
        none = Outcome(*a, e, n);
        restore();
      }
      EXPECT_EQ(Outcome(*a, e, n), none) << e.name << " in reads of " << n;
      endings.insert(none.substr(std::min(none.size(), size_t{e.uncompressed_size})));
    }
  }
  // The cases reach the end check, a corrupt stream and a recorded size that is too small.
  EXPECT_TRUE(endings.count("<end>")) << endings.size();
  EXPECT_TRUE(endings.count("<error: zip: not a valid zip file>"));
  EXPECT_TRUE(std::any_of(endings.begin(), endings.end(),
                          [](const std::string& s) { return s.starts_with("<error: flate: corrupt input"); }));
}

// An entry inflated whole in one call, into a buffer of its own (an entry of a MiB or more)
// or straight into a reader's buffer that holds it all, reads exactly as the stream reads it:
// the same bytes, the same failure at the same offset, the same use of the read budget.
void expectWholeInflationChangesNoOutcome(const std::string& text) {
  const std::string deflated = ziptest::Deflate(text);
  auto flip = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x5a);
    return s;
  };
  // The text as stored blocks inside a deflate stream: damage to its bytes is not seen by the
  // inflation, only by the CRC-32.
  std::string stored;
  for (size_t at = 0; at < text.size(); at += 0xffff) {
    const size_t n = std::min<size_t>(0xffff, text.size() - at);
    stored += static_cast<char>(at + n == text.size() ? 1 : 0);
    for (size_t v : {n, ~n & 0xffff}) {
      stored += static_cast<char>(v & 0xff);
      stored += static_cast<char>((v >> 8) & 0xff);
    }
    stored += text.substr(at, n);
  }
  const std::vector<FileDef> defs = {
      {.name = "intact", .data = text},
      {.name = "descriptor", .data = text, .data_descriptor = true},
      {.name = "no-descriptor-signature", .data = text, .data_descriptor = true, .descriptor_signature = false},
      {.name = "stored-blocks", .data = text, .raw = stored},
      {.name = "trailing-bytes", .data = text, .raw = deflated + "trailing"},
      {.name = "size-too-small", .data = text, .uncompressed_size = text.size() - 1},
      {.name = "size-too-large", .data = text, .uncompressed_size = text.size() + 1},
      {.name = "wrong-crc", .data = text, .crc = ziptest::Crc32(text) ^ 1},
      {.name = "wrong-crc-descriptor", .data = text, .data_descriptor = true, .crc = ziptest::Crc32(text) ^ 1},
      {.name = "no-crc", .data = text, .crc = 0},
      {.name = "damaged-stored-byte", .data = text, .raw = flip(stored, stored.size() / 2)},
      {.name = "damaged-middle", .data = text, .raw = flip(deflated, deflated.size() / 2)},
      {.name = "damaged-end", .data = text, .raw = flip(deflated, deflated.size() - 3)},
      {.name = "cut-short", .data = text, .raw = deflated.substr(0, deflated.size() - 100)},
      {.name = "reserved-block-type", .data = text, .raw = std::string(1, deflated[0] | 0x06) + deflated.substr(1)},
      {.name = "damaged-stored-length", .data = text, .raw = flip(stored, (text.size() > 0xffff ? 5 + 0xffff : 0) + 3)},
  };
  TempFile f(Build(defs));
  const uint64_t unlimited = std::numeric_limits<uint64_t>::max();
  std::set<std::string> endings;
  for (const FileDef& d : defs) {
    auto a = Archive::Open(f.path());
    ASSERT_TRUE(a.ok()) << a.error().Message();
    const Entry* e = Find(*a, d.name);
    ASSERT_NE(e, nullptr);
    for (uint64_t budget : {unlimited, e->uncompressed_size, e->uncompressed_size - 5000}) {
      for (size_t n : {size_t{64} << 10, size_t{700}, size_t{text.size()}}) {
        SCOPED_TRACE(d.name + " in reads of " + std::to_string(n) + ", budget " + std::to_string(budget));
        auto outcome = [&](uint64_t entry_limit) {
          auto limits = replaceWholeInflateLimitsForTesting(entry_limit, kWholeInflateBytes);
          auto b = Archive::Open(f.path());
          b->SetReadBudget(budget);
          const Entry* be = Find(*b, d.name);
          std::string out = Outcome(*b, *be, n);
          out += " delivered " + std::to_string(b->bytes_delivered()) + (b->budget_exhausted() ? " exhausted" : "");
          limits();
          return std::pair(out, b->whole_inflates());
        };
        const auto [streamed, none] = outcome(0);
        const auto [whole, wholes] = outcome(kWholeEntryBytes);
        EXPECT_EQ(none, 0u);
        EXPECT_EQ(whole, streamed);
        // Intact data within the budget is inflated whole when it is large or the reads hold
        // it all; anything else is streamed.
        const bool clean = streamed.find("<end>") != std::string::npos && budget >= e->uncompressed_size;
        const bool whole_wanted = text.size() >= (1u << 20) || n >= e->uncompressed_size;
        EXPECT_EQ(wholes, clean && whole_wanted ? 1u : 0u)
            << streamed.substr(std::min(streamed.size(), text.size() - 10));
        // The text holds no "<": what follows the first is the ending.
        if (budget == unlimited) endings.insert(streamed.substr(streamed.find('<')));
      }
    }
  }
  // The cases reach the checksum, a corrupt stream, an early end and a size that is too small.
  EXPECT_TRUE(endings.count("<error: zip: checksum error> delivered " + std::to_string(text.size()))) << endings.size();
  EXPECT_TRUE(endings.count("<error: zip: not a valid zip file> delivered " + std::to_string(text.size() - 1)));
  EXPECT_TRUE(std::any_of(endings.begin(), endings.end(),
                          [](const std::string& s) { return s.starts_with("<error: flate: corrupt input"); }));
  EXPECT_TRUE(std::any_of(endings.begin(), endings.end(),
                          [](const std::string& s) { return s.starts_with("<error: unexpected EOF>"); }));
}

TEST(ZipxArchive, WholeInflationChangesNoOutcome) {
  for (size_t size : {size_t{1300000}, size_t{9000}}) {
    SCOPED_TRACE(size);
    expectWholeInflationChangesNoOutcome(Text(size));
  }
}

// Entries below the smallest size, above the per-entry limit, beyond what the caller means to
// read or beyond the process's allowance are streamed, with the same content.
TEST(ZipxArchive, WholeInflationStaysWithinItsLimits) {
  const std::string big = Text(3 << 20), small = Text(900 << 10);
  TempFile f(Build({{.name = "big", .data = big}, {.name = "small", .data = small}}));
  auto a = Archive::Open(f.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  const Entry& eb = *Find(*a, "big");
  const Entry& es = *Find(*a, "small");
  struct Case {
    std::string name;
    uint64_t entry_limit, total_limit;
    const Entry* entry;
    uint64_t will_read;
    uint64_t wholes;
  };
  const uint64_t all = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {"within the limits", kWholeEntryBytes, kWholeInflateBytes, &eb, all, 1},
      {"read to exactly its size", kWholeEntryBytes, kWholeInflateBytes, &eb, big.size(), 1},
      {"under the smallest size", kWholeEntryBytes, kWholeInflateBytes, &es, all, 0},
      {"over the entry limit", big.size() - 1, kWholeInflateBytes, &eb, all, 0},
      {"over the allowance", kWholeEntryBytes, big.size(), &eb, all, 0},
      {"only its start read", kWholeEntryBytes, kWholeInflateBytes, &eb, big.size() - 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto limits = replaceWholeInflateLimitsForTesting(c.entry_limit, c.total_limit);
    const uint64_t before = a->whole_inflates();
    auto r = a->OpenEntry(*c.entry, c.will_read);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    std::string out(c.entry->uncompressed_size + 1, '\0');
    size_t have = 0;
    for (;;) {
      auto got = r->Read(out.data() + have, std::min<size_t>(out.size() - have, 100000));
      ASSERT_TRUE(got.ok()) << got.error().Message();
      if (*got == 0) break;
      have += *got;
    }
    out.resize(have);
    EXPECT_TRUE(r->done());
    EXPECT_EQ(out, c.entry == &eb ? big : small);
    EXPECT_EQ(a->whole_inflates() - before, c.wholes);
    limits();
  }

  // While one whole buffer is held, a second that does not fit beside it is streamed; once
  // the first is read to its end, its memory is free again.
  auto limits = replaceWholeInflateLimitsForTesting(kWholeEntryBytes, 5 << 20);
  char byte;
  const uint64_t before = a->whole_inflates();
  auto first = a->OpenEntry(eb);
  ASSERT_TRUE(first->Read(&byte, 1).ok());
  auto second = a->OpenEntry(eb);
  ASSERT_TRUE(second->Read(&byte, 1).ok());
  EXPECT_EQ(a->whole_inflates() - before, 1u);
  first = a->OpenEntry(es);  // the first reader goes away
  auto third = a->ReadAll(eb, big.size());
  ASSERT_TRUE(third.ok()) << third.error().Message();
  EXPECT_EQ(*third, big);
  EXPECT_EQ(a->whole_inflates() - before, 2u);
  limits();
}

TEST(ZipxArchive, RefusesBrokenDirectories) {
  std::string good = Build({{.name = "a", .data = Text(3000), .method = 8}, {.name = "b", .data = "bb", .method = 0}},
                           {.comment = "zz"});
  std::string good64 = Build({{.name = "a", .data = "aa", .method = 8}}, {.zip64 = true});
  auto with = [](std::string s, size_t at, char c) {
    s[at] = c;
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"empty file", ""},
      {"not a zip", "just some text that is long enough to hold an end record, but has none"},
      {"cut in the end record", good.substr(0, good.size() - 10)},
      {"cut in the directory", good.substr(0, good.size() - 40)},
      {"only the data", good.substr(0, good.size() / 2)},
      {"comment longer than the file", with(good, good.size() - 4, 'z')},
      {"directory offset outside the file",
       Build({{.name = "a", .data = "aa", .method = 0}}, {.directory_offset = 1u << 20})},
      {"count disagrees", Build({{.name = "a", .data = "aa", .method = 0}}, {.records = 2})},
      {"zip64 record missing", with(good64, good64.size() - 22 - 20 - 56, 'X')},
      {"zip64 count disagrees", Build({{.name = "a", .data = "aa", .method = 0}}, {.zip64 = true, .records = 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile f(c.bytes);
    auto a = Archive::Open(f.path());
    ASSERT_FALSE(a.ok());
    EXPECT_TRUE(errs::Is(a.error(), ErrFormat)) << a.error().Message();
  }
  // An empty archive is valid.
  TempFile empty(Build({}));
  auto a = Archive::Open(empty.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_TRUE(a->entries().empty());
}

TEST(ZipxArchive, SystemFailuresKeepTheirTexts) {
  auto missing = Archive::Open("/nonexistent/x.aab");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Message(), "open /nonexistent/x.aab: no such file or directory");
  EXPECT_TRUE(errs::Is(missing.error(), errs::ErrNotExist));
}

// A named pipe without a writer would block a plain open for ever; it, a directory and a
// device are refused at once.
TEST(ZipxArchive, RefusesWhatIsNotARegularFile) {
  TempFile placeholder("");
  const std::string fifo = placeholder.path() + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/"), std::string("/dev/zero")}) {
    auto a = Archive::Open(path);
    ASSERT_FALSE(a.ok()) << path;
    EXPECT_EQ(a.error().Message(), "open " + path + ": not a regular file");
    EXPECT_TRUE(errs::Is(a.error(), ErrNotRegular));
  }
  ::unlink(fifo.c_str());
}

// The directory is bounded before anything is allocated for it, whatever the file's size.
TEST(ZipxArchive, BoundsTheDirectory) {
  // Four GiB of hole whose end record claims all of it as the directory.
  TempFile huge(uint64_t{1} << 32, ziptest::EndRecord(0xffff, 0xffffffff, 1));
  auto a = Archive::Open(huge.path());
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Message(), "zip: central directory of 4294967295 bytes is over the 8388608-byte limit");

  TempFile over(kMaxDirectoryBytes + 1, ziptest::EndRecord(1, kMaxDirectoryBytes + 1, 0));
  a = Archive::Open(over.path());
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Message(), "zip: central directory of 8388609 bytes is over the 8388608-byte limit");

  // A ZIP64 count over the limit is refused before the directory is parsed.
  TempFile claim64(Build({{.name = "a", .data = "aa", .method = 0}}, {.zip64 = true, .records = kMaxEntries + 1}));
  a = Archive::Open(claim64.path());
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().Message(), "zip: more than 131072 entries");

  // The classic record keeps only 16 bits of the count: the headers themselves are counted.
  // Minimal headers (name "a", no local header behind them) up to the limit open; one more
  // does not.
  std::string header(46, '\0');
  header.replace(0, 4, "PK\x01\x02");
  header[28] = 1;
  header += "a";
  for (uint64_t count : {kMaxEntries, kMaxEntries + 1}) {
    std::string dir;
    dir.reserve(count * header.size());
    for (uint64_t i = 0; i < count; ++i) dir += header;
    TempFile f(dir + ziptest::EndRecord(count, static_cast<uint32_t>(dir.size()), 0));
    a = Archive::Open(f.path());
    if (count == kMaxEntries) {
      ASSERT_TRUE(a.ok()) << a.error().Message();
      EXPECT_EQ(a->entries().size(), kMaxEntries);
    } else {
      ASSERT_FALSE(a.ok());
      EXPECT_EQ(a.error().Message(), "zip: more than 131072 entries");
    }
  }
}

TEST(ZipxArchive, RefusesOverlappingEntries) {
  // A thousand entries over one local header: each would inflate the same stream anew.
  std::vector<FileDef> shared;
  for (int i = 0; i < 1000; ++i) {
    shared.push_back({.name = "classes" + std::to_string(i) + ".dex", .data = Text(2000), .local_header_offset = 0});
  }
  // A header and its data hidden inside another entry's stored data.
  const std::string inner = Build({{.name = "b", .data = "payload", .method = 0}});
  const std::string inner_entry = inner.substr(0, 30 + 1 + 7);  // local header, name, data
  std::vector<FileDef> nested = {{.name = "a", .data = inner_entry, .method = 0},
                                 {.name = "b", .data = "payload", .method = 0, .local_header_offset = 30 + 1}};
  for (const auto& files : {shared, nested}) {
    TempFile f(Build(files));
    auto a = Archive::Open(f.path());
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().Message(), "zip: overlapping entries");
    EXPECT_TRUE(errs::Is(a.error(), ErrOverlap));
  }
  // Data descriptors, alignment padding and a leading stub sit between the data, not in it;
  // empty entries share no bytes even where a damaged size would place them inside others.
  TempFile fine(Build({{.name = "d", .data = Text(3000), .data_descriptor = true},
                       {.name = "s", .data = Text(100), .method = 0, .align = 4096},
                       {.name = "e", .data = ""},
                       {.name = "z", .data = "", .method = 0, .local_header_offset = 0}},
                      {.prefix = "#!stub\n"}));
  auto a = Archive::Open(fine.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  EXPECT_EQ(a->entries().size(), 4u);
}

// Local headers and small entries come through one window of the file: opening an archive
// of many small entries and reading each costs a read per window, not several per entry, and
// each entry's data offset is the one found when the archive was opened.
// An archive of up to 64 KiB is read in one call, its entries (stored, deflated, with and
// without descriptors, and one larger than a small read) included.
TEST(ZipxArchive, SmallArchiveIsReadOnce) {
  std::vector<FileDef> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back({.name = "f" + std::to_string(i),
                     .data = "entry " + std::to_string(i),
                     .method = static_cast<uint16_t>(i % 2 ? 8 : 0),
                     .data_descriptor = i % 3 == 0});
  }
  files.push_back({.name = "larger", .data = Text(30000), .method = 0});
  TempFile f(Build(files));
  ASSERT_LE(std::filesystem::file_size(f.path()), 64u << 10);
  auto a = Archive::Open(f.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  for (size_t i = 0; i < files.size(); ++i) {
    auto data = a->ReadAll(a->entries()[i], 1 << 20);
    ASSERT_TRUE(data.ok()) << a->entries()[i].name << ": " << data.error().Message();
    EXPECT_EQ(*data, files[i].data);
  }
  EXPECT_EQ(a->file_reads(), 1u);
}

TEST(ZipxArchive, ManySmallEntriesCostFewReads) {
  std::vector<FileDef> files;
  for (int i = 0; i < 3000; ++i) {
    files.push_back({.name = "res/raw/f" + std::to_string(i) + ".txt",
                     .data = "entry " + std::to_string(i),
                     .method = static_cast<uint16_t>(i % 2 ? 8 : 0),
                     .data_descriptor = i % 3 == 0});
  }
  files.push_back({.name = "big.bin", .data = Text(200000), .method = 0});
  TempFile f(Build(files));
  auto a = Archive::Open(f.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  for (size_t i = 0; i < 3000; ++i) {
    auto data = a->ReadAll(a->entries()[i], 1 << 20);
    ASSERT_TRUE(data.ok()) << a->entries()[i].name << ": " << data.error().Message();
    EXPECT_EQ(*data, "entry " + std::to_string(i));
  }
  const uint64_t size = std::filesystem::file_size(f.path());
  EXPECT_LT(a->file_reads(), 3 * (size / (64 * 1024) + 1) + 10) << size;

  // The headers are not read again: damage done to one after the opening goes unseen.
  auto before = a->DataOffset(a->entries()[7]);
  ASSERT_TRUE(before.ok());
  {
    std::fstream io(f.path(), std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(static_cast<std::streamoff>(a->entries()[7].local_header_offset));
    io.write("XXXX", 4);
  }
  auto after = a->DataOffset(a->entries()[7]);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(*after, *before);
  Entry copy = a->entries()[7];  // not of the list: looked up anew
  EXPECT_TRUE(errs::Is(a->DataOffset(copy).error(), ErrFormat));
}

// One budget for every reader of the archive: bytes up to it are delivered, then reads fail.
TEST(ZipxArchive, ReadBudgetIsSharedByAllReaders) {
  const std::string one = Text(10000), two = Text(10000);
  TempFile f(Build({{.name = "one", .data = one, .method = 8}, {.name = "two", .data = two, .method = 0}}));
  auto a = Archive::Open(f.path());
  ASSERT_TRUE(a.ok()) << a.error().Message();
  auto early = a->OpenEntry(a->entries()[1]);  // opened before the budget is set
  ASSERT_TRUE(early.ok());
  a->SetReadBudget(15000);

  auto whole = a->ReadAll(a->entries()[0], 1 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error().Message();
  EXPECT_EQ(*whole, one);
  EXPECT_FALSE(a->budget_exhausted());

  char buf[8000];
  auto n = early->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), two.substr(0, 5000));
  auto refused = early->Read(buf, sizeof buf);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "zip: read budget exhausted");
  EXPECT_TRUE(errs::Is(early->Read(buf, 1).error(), ErrReadBudget));  // sticky
  EXPECT_TRUE(a->budget_exhausted());
  EXPECT_EQ(a->bytes_delivered(), 15000u);

  auto again = a->ReadPrefix(a->entries()[0], 10);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(errs::Is(again.error(), ErrReadBudget));
}

// Two bundles made by a real build tool: names, sizes and CRCs as `unzip -lv` lists them, and
// every entry inflates to its recorded CRC.
TEST(ZipxArchive, RealBundles) {
  struct Want {
    const char* file;
    size_t entries;
    uint64_t uncompressed, compressed;
    const char* name;
    uint64_t usize, csize;
    uint32_t crc;
  };
  const Want wants[] = {
      {"install-time-permanent-modules.aab", 564, 2603258, 1057998, "base/dex/classes.dex", 1414680, 596062,
       0xbff3cc21},
      {"watch-face-from-tool.aab", 875, 8359868, 3528654, "runtime/lib/arm64-v8a/libglide-webp.so", 321880, 146113,
       0xa22ebfce},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.file);
    const std::string path = VANTOR_TESTDATA_DIR "/bundletool/" + std::string(w.file);
    auto a = Archive::Open(path);
    ASSERT_TRUE(a.ok()) << a.error().Message();
    ASSERT_EQ(a->entries().size(), w.entries);
    EXPECT_EQ(a->comment(), "");
    uint64_t usum = 0, csum = 0;
    for (const Entry& e : a->entries()) {
      usum += e.uncompressed_size;
      csum += e.compressed_size;
      auto data = a->ReadAll(e, 16 << 20);
      ASSERT_TRUE(data.ok()) << e.name << ": " << data.error().Message();
      ASSERT_EQ(data->size(), e.uncompressed_size) << e.name;
    }
    EXPECT_EQ(usum, w.uncompressed);
    EXPECT_EQ(csum, w.compressed);
    const Entry* e = Find(*a, w.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->uncompressed_size, w.usize);
    EXPECT_EQ(e->compressed_size, w.csize);
    EXPECT_EQ(e->crc32, w.crc);
    EXPECT_EQ(e->method, kMethodDeflate);
  }
}

}  // namespace
}  // namespace vantor::zipx
