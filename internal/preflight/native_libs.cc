#include "internal/preflight/native_libs.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/elfx/elf.h"
#include "internal/preflight/scanners.h"
#include "internal/textx/format.h"

namespace vantor::preflight {

namespace {

using libraryMap = std::map<std::string, std::vector<const archiveEntry*>>;

// What the two checks that read libraries found: the alignment of each 64-bit library and
// whether each library carries debug sections, by entry.
struct libraryFacts {
  std::map<const archiveEntry*, errs::Result<bool>> aligned;
  std::map<const archiveEntry*, bool> debug;
};

bool is64BitABI(std::string_view abi) { return abi == "arm64-v8a" || abi == "x86_64" || abi == "riscv64"; }

bool isSharedLibrary(const archiveEntry& e) { return std::string_view(e.name).ends_with(".so"); }

bool inspectable(const archiveEntry& e) { return e.uncompressed_size <= static_cast<uint64_t>(kMaxNativeLibBytes); }

std::vector<Finding> checkABICoverage(const libraryMap& libs) {
  std::vector<Finding> out;
  // The map's keys are already in byte order.
  std::vector<std::string> present;
  for (const auto& [abi, entries] : libs) present.push_back(abi);
  if (!libs.count("arm64-v8a")) {
    out.push_back({.Check = "native_libs",
                   .Severity = Severity(SeverityError),
                   .Message = textx::Sprintf("native libraries present (%s) but arm64-v8a is missing",
                                             textx::Join(present, ", ")),
                   .Hint = "Play requires 64-bit support; add arm64-v8a to your ABI splits",
                   .Ref = std::string(kSixtyFourBitURL)});
  }
  if (libs.count("x86") && !libs.count("x86_64")) {
    out.push_back({.Check = "native_abi",
                   .Severity = Severity(SeverityInfo),
                   .Message = "x86 is shipped without x86_64",
                   .Hint = "64-bit x86 emulators and Chromebooks cannot use the 32-bit variant"});
  }
  if (libs.count("armeabi")) {
    out.push_back({.Check = "native_abi",
                   .Severity = Severity(SeverityWarning),
                   .Message = "armeabi (ARMv5) libraries are shipped",
                   .Hint = "the ABI has been unsupported since NDK r17; drop it to save download size"});
  }
  return out;
}

std::vector<Finding> checkPageAlignment(const scanContext& c, const libraryMap& libs, const libraryFacts& facts) {
  std::vector<std::string> misaligned;
  int64_t uninspectable = 0;
  for (const auto& [abi, entries] : libs) {
    if (!is64BitABI(abi)) continue;  // the 16 KB page requirement concerns 64-bit libraries
    for (const archiveEntry* e : entries) {
      if (!isSharedLibrary(*e)) continue;
      if (!inspectable(*e)) {
        ++uninspectable;
        continue;
      }
      const errs::Result<bool>& aligned = facts.aligned.at(e);
      if (!aligned.ok()) {
        ++uninspectable;
      } else if (!*aligned) {
        misaligned.push_back(e->name);
      }
    }
  }
  std::sort(misaligned.begin(), misaligned.end());

  std::vector<Finding> out;
  // Apps targeting Android 15 and later must run on 16 KB devices.
  const bool required = c.manifest && c.manifest->TargetSdk > 34;
  for (std::string& name : misaligned) {
    out.push_back({.Check = "page_alignment",
                   .Severity = Severity(required ? SeverityError : SeverityWarning),
                   .Message = "shared library is not aligned for 16 KB memory pages",
                   .Entry = std::move(name),
                   .Hint = required ? "required for apps targeting Android 15+; rebuild with NDK r28+ or "
                                      "-Wl,-z,max-page-size=16384"
                                    : "rebuild with NDK r28+, or pass -Wl,-z,max-page-size=16384 to the linker",
                   .Ref = std::string(kPageSizesURL)});
  }
  if (uninspectable > 0) {
    out.push_back(
        {.Check = "page_alignment",
         .Severity = Severity(SeverityInfo),
         .Message = textx::Sprintf("%d shared librar(y/ies) could not be inspected for page alignment", uninspectable),
         .Hint = "the file was too large to read or is not a valid ELF object"});
  }
  return out;
}

std::vector<Finding> checkStrippedSymbols(const libraryMap& libs, const libraryFacts& facts) {
  std::vector<Finding> out;
  for (const auto& [abi, entries] : libs) {
    for (const archiveEntry* e : entries) {
      if (!isSharedLibrary(*e) || !inspectable(*e)) continue;
      if (!facts.debug.at(e)) continue;
      out.push_back({.Check = "unstripped_library",
                     .Severity = Severity(SeverityWarning),
                     .Message = textx::Sprintf("shared library ships debug symbols (%d bytes uncompressed)",
                                               e->uncompressed_size),
                     .Entry = e->name,
                     .Hint = "run the NDK strip tool, or upload a native debug symbols file separately instead"});
    }
  }
  return out;
}

// Whether every loadable segment of a 64-bit object is aligned to at least alignment (see
// isPageAligned).
errs::Result<bool> loadsAligned(const elfx::File& elf, uint64_t alignment) {
  if (elf.elf_class == elfx::Class::k32) return true;
  bool loadable = false;
  for (const elfx::ProgHeader& p : elf.progs) {
    if (p.type != elfx::kPTLoad) continue;
    if (p.align < alignment) return false;
    loadable = true;
  }
  if (!loadable) return errs::New("no PT_LOAD segments");
  return true;
}

bool debugSectionNames(const elfx::File& elf) {
  return std::any_of(elf.sections.begin(), elf.sections.end(),
                     [](const elfx::Section& s) { return s.name.starts_with(".debug_") || s.name == ".symtab"; });
}

// What reading one library found: its alignment (for a 64-bit ABI) and whether it carries
// debug sections.
struct libraryResult {
  errs::Result<bool> aligned = false;
  bool debug = false;
};

// A library is read through a buffer of kLibraryChunk bytes, and of its content only what the
// checks look at is kept: the ELF header, the program and section headers, and the last
// kNameWindow bytes before the section headers, where linkers put the section-name table.
constexpr size_t kLibraryChunk = size_t{64} << 10;
constexpr uint64_t kNameWindow = uint64_t{1} << 20;
// The first bytes are read from a reader that inflates no more of the entry than them: they
// hold the headers that locate the rest, and decide a file that is not an ELF object.
constexpr uint64_t kLibraryHead = uint64_t{64} << 10;

// Reads a library for both checks, with the findings that reading it whole would give: the
// content is read to its end, so that its size and CRC are checked (a library whose content
// does not check out is not inspected, whatever its headers say), unless the bytes read
// before already make it unreadable as an ELF object, which gives the same findings whatever
// follows. A section-name table found outside what was kept makes the library be read again,
// whole.
libraryResult inspectLibrary(const scanContext& c, const archiveEntry& e) {
  auto unreadable = [](errs::Error err) { return libraryResult{std::move(err), false}; };
  const uint64_t size = e.uncompressed_size;
  if (size == 0) return unreadable(errs::New("empty file"));
  const auto buf = std::make_unique_for_overwrite<char[]>(kLibraryChunk);
  elfx::Collector collector(size, kNameWindow);

  // Reads the entry from its start, giving the collector the bytes it has not had, until the
  // end (checked) or until the collector has failed or has had `until` bytes.
  auto gather = [&](uint64_t will_read, uint64_t until) -> errs::Error {
    auto r = c.open(e, static_cast<int64_t>(will_read));
    if (!r.ok()) return r.error();
    uint64_t at = 0;
    while (!collector.failed() && collector.given() < until) {
      // The head's reader is asked for no more than the head.
      auto got = r->Read(buf.get(), static_cast<size_t>(std::min<uint64_t>(kLibraryChunk, until - at)));
      if (!got.ok()) return got.error();
      if (*got == 0) break;
      const std::string_view chunk(buf.get(), *got);
      if (at + *got > collector.given()) collector.Add(chunk.substr(static_cast<size_t>(collector.given() - at)));
      at += *got;
    }
    if (collector.failed() || collector.given() < size) return {};
    // Everything was given: the read goes on until the reader has checked the end.
    while (!r->done()) {
      auto got = r->Read(buf.get(), kLibraryChunk);
      if (!got.ok()) return got.error();
      if (*got == 0) break;
    }
    return {};
  };
  if (auto err = gather(std::min(size, kLibraryHead), kLibraryHead)) return unreadable(err);
  if (!collector.failed() && collector.given() < size) {
    if (auto err = gather(static_cast<uint64_t>(kMaxNativeLibBytes), size)) return unreadable(err);
  }

  auto judge = [](const errs::Result<elfx::File>& elf) {
    if (!elf.ok()) return libraryResult{elf.error(), false};
    return libraryResult{loadsAligned(*elf, kPageAlignment), debugSectionNames(*elf)};
  };
  elfx::Span missing;
  auto elf = collector.Parse(&missing);
  if (elf.ok() || !errs::Is(elf.error(), elfx::ErrNotRead)) return judge(elf);

  // Headers that lie where nothing was kept: the content is read whole (not zero-filled).
  auto r = c.open(e, static_cast<int64_t>(size));
  if (!r.ok()) return unreadable(r.error());
  const auto whole = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(size));
  uint64_t held = 0;
  for (;;) {
    auto got = r->Read(whole.get() + held, static_cast<size_t>(std::min<uint64_t>(size - held, kLibraryChunk)));
    if (!got.ok()) return unreadable(got.error());
    if (*got == 0) break;
    held += *got;
    // A reader delivers no more than the entry's recorded size: once it is all here, the
    // next read (of nothing) gives the verdict of the end.
    if (held == size) {
      if (auto end = r->Read(nullptr, 0); !end.ok()) return unreadable(end.error());
      break;
    }
  }
  if (held != size) return unreadable(zipx::ErrUnexpectedEOF);
  return judge(elfx::Parse(std::string_view(whole.get(), static_cast<size_t>(size))));
}

// The most library bytes that reads side by side may hold at once (one larger library is
// read alone), so that the scan's peak memory stays well under 100 MB.
constexpr uint64_t kLibraryBytesInFlight = uint64_t{32} << 20;

// Reads every library the two checks look at once: the 64-bit libraries (for both checks)
// in the order of the alignment check, then the others (for their debug sections) in the
// order of the debug check.
libraryFacts readLibraries(const scanContext& c, const libraryMap& libs) {
  struct libraryRead {
    const archiveEntry* entry;
    bool alignment;  // the alignment check looks at it too
  };
  std::vector<libraryRead> reads;
  for (const auto& [abi, entries] : libs) {
    if (!is64BitABI(abi)) continue;
    for (const archiveEntry* e : entries) {
      if (isSharedLibrary(*e) && inspectable(*e)) reads.push_back({e, true});
    }
  }
  for (const auto& [abi, entries] : libs) {
    if (is64BitABI(abi)) continue;
    for (const archiveEntry* e : entries) {
      if (isSharedLibrary(*e) && inspectable(*e)) reads.push_back({e, false});
    }
  }
  // The memory a read may hold (its kept headers, or the library whole), and the most it
  // may take of the read budget: its head, its content and its content once more.
  auto memory = [](const libraryRead& r) { return r.entry->uncompressed_size; };
  auto most = [](const libraryRead& r) {
    const uint64_t size = r.entry->uncompressed_size;
    return 2 * size + std::min(size, kLibraryHead);
  };

  std::vector<libraryResult> results(reads.size());
  // While the reads fit in what is left of the read budget, each is granted whatever the
  // order and they run side by side, holding at most kLibraryBytesInFlight bytes at once (or
  // one larger library); from the first that might not fit, they run one after the other, as
  // the checks order them, so the budget runs out at the same read as on one thread.
  const uint64_t budget = c.readBudget(), used = c.bytesRead();
  uint64_t left = budget > used ? budget - used : 0;
  size_t free_end = 0;
  for (; free_end < reads.size() && most(reads[free_end]) <= left; ++free_end) left -= most(reads[free_end]);
  byteGate gate(kLibraryBytesInFlight);
  runJobs(free_end, [&](size_t i) {
    gate.Take(memory(reads[i]));
    results[i] = inspectLibrary(c, *reads[i].entry);
    gate.Give(memory(reads[i]));
  });
  for (size_t i = free_end; i < reads.size(); ++i) results[i] = inspectLibrary(c, *reads[i].entry);

  libraryFacts facts;
  for (size_t i = 0; i < reads.size(); ++i) {
    if (reads[i].alignment) facts.aligned.emplace(reads[i].entry, std::move(results[i].aligned));
    facts.debug.emplace(reads[i].entry, results[i].debug);
  }
  return facts;
}

std::vector<Finding> checkExtractNativeLibs(const scanContext& c) {
  if (!c.manifest || !c.manifest->Application.ExtractNativeLibs.value_or(false)) return {};
  return {{.Check = "extract_native_libs",
           .Severity = Severity(SeverityWarning),
           .Message = "android:extractNativeLibs is true",
           .Hint = "set it false so libraries are loaded from the APK; this cuts install size and speeds updates",
           .Ref = std::string(kReduceAppSizeURL)}};
}

}  // namespace

errs::Result<bool> isPageAligned(std::string_view data, uint64_t alignment) {
  if (data.empty()) return errs::New("empty file");
  auto elf = elfx::Parse(data);
  if (!elf.ok()) return elf.error();
  return loadsAligned(*elf, alignment);
}

bool hasDebugSections(std::string_view data) {
  if (data.empty()) return false;
  auto elf = elfx::Parse(data);
  return elf.ok() && debugSectionNames(*elf);
}

std::vector<Finding> scanNativeLibs(scanContext& c) {
  const libraryMap libs = c.nativeLibs();
  if (libs.empty()) return {};
  std::vector<Finding> out = checkABICoverage(libs);
  auto append = [&out](std::vector<Finding> part) { std::move(part.begin(), part.end(), std::back_inserter(out)); };
  const libraryFacts facts = readLibraries(c, libs);
  append(checkPageAlignment(c, libs, facts));
  append(checkStrippedSymbols(libs, facts));
  append(checkExtractNativeLibs(c));
  return out;
}

}  // namespace vantor::preflight
