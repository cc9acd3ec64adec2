// The secrets scanner: credential patterns in entry content, keystores and key files packaged
// by mistake, and files of the developer's environment that ended up in the build.
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "internal/iox/pages.h"
#include "internal/preflight/literal_set.h"
#include "internal/preflight/scanners.h"
#include "internal/preflight/sdk_index.h"
#include "internal/preflight/secrets.h"
#include "internal/textx/format.h"

namespace vantor::preflight {

namespace {

// The expressions follow the vendors' published key formats. Counts are minimums of an
// unanchored search: a longer run of the same characters matches too.
constexpr secretPattern kSecretPatterns[] = {
    {"private_key_block",
     SeverityError,
     "remove the key from the build; never ship private keys to clients",
     R"(-----BEGIN (?:RSA |EC |DSA |OPENSSH |PGP )?PRIVATE KEY(?: BLOCK)?-----)",
     {"PRIVATE KEY"}},
    {"aws_access_key",
     SeverityError,
     "rotate the key and move AWS access behind your backend",
     R"(AKIA[0-9A-Z]{16})",
     {"AKIA"}},
    {"stripe_secret_key",
     SeverityError,
     "rotate immediately; secret keys must never leave your server",
     R"(sk_live_[0-9A-Za-z]{24,})",
     {"sk_live_"}},
    {"github_token",
     SeverityError,
     "revoke the token; it grants repository access",
     R"(gh[pousr]_[0-9A-Za-z]{36})",
     {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"}},
    {"slack_token",
     SeverityError,
     "revoke the token in Slack admin",
     R"(xox[baprs]-[0-9A-Za-z-]{10,})",
     {"xoxb-", "xoxa-", "xoxp-", "xoxr-", "xoxs-"}},
    {"slack_webhook",
     SeverityError,
     "revoke the webhook; anyone can post to the channel with it",
     R"(/services/T[0-9A-Za-z]{6,}/B[0-9A-Za-z]{6,}/[0-9A-Za-z]{20,})",
     {"/services/T"}},
    {"sendgrid_key",
     SeverityError,
     "revoke the key in SendGrid",
     R"(SG\.[0-9A-Za-z_-]{20,}\.[0-9A-Za-z_-]{40,})",
     {"SG."}},
    {"google_oauth_client_secret",
     SeverityError,
     "rotate the client secret in Google Cloud Console",
     R"(GOCSPX-[0-9A-Za-z_-]{20,})",
     {"GOCSPX-"}},
    {"anthropic_api_key",
     SeverityError,
     "revoke the key; model API keys must stay server-side",
     R"(sk-ant-[0-9A-Za-z_-]{20,})",
     {"sk-ant-"}},
    {"openai_api_key",
     SeverityError,
     "revoke the key; model API keys must stay server-side",
     R"(sk-proj-[0-9A-Za-z_-]{20,})",
     {"sk-proj-"}},
    {"gcp_service_account",
     SeverityError,
     "a service account key grants server-side access; remove it from the build",
     R"("type"\s*:\s*"service_account")",
     {"\"service_account\""}},
    {"google_api_key",
     SeverityWarning,
     "restrict the key to your package name and signing certificate in Cloud Console",
     R"(AIza[0-9A-Za-z_-]{35})",
     {"AIza"}},
    {"jwt_token",
     SeverityWarning,
     "confirm this is not a long-lived credential baked into the build",
     R"(eyJ[0-9A-Za-z_=-]{10,}\.[0-9A-Za-z_=-]{10,}\.[0-9A-Za-z_.=-]{10,})",
     {"eyJ"}},
    {"firebase_url",
     SeverityInfo,
     "confirm your Realtime Database security rules are not left open",
     R"([a-z0-9-]+\.firebaseio\.com)",
     {".firebaseio.com"}},
};
constexpr size_t kPatternCount = std::size(kSecretPatterns);

// The required texts of all patterns, gathered from the table while the program is built.
constexpr size_t kRequiredCount = [] {
  size_t n = 0;
  for (const secretPattern& p : kSecretPatterns) {
    for (const std::string_view& t : p.required) n += t.empty() ? 0 : 1;
  }
  return n;
}();
constexpr std::array<std::string_view, kRequiredCount> kRequiredTexts = [] {
  std::array<std::string_view, kRequiredCount> out{};
  size_t n = 0;
  for (const secretPattern& p : kSecretPatterns) {
    for (const std::string_view& t : p.required) {
      if (!t.empty()) out[n++] = t;
    }
  }
  return out;
}();
static_assert(std::all_of(std::begin(kSecretPatterns), std::end(kSecretPatterns),
                          [](const secretPattern& p) { return !p.required[0].empty(); }),
              "every pattern needs a required text");

// A text holding none of the required texts matches no pattern: most entries are passed
// over on this one cheap pass alone, without building or running the expressions.
constexpr auto kRequiredSearch = makeLiteralSet<kRequiredTexts>();

constexpr std::string_view kSkipSuffixes[] = {".png", ".jpg", ".jpeg", ".webp",          ".gif",
                                              ".mp3", ".mp4", ".ogg",  ".wav",           ".otf",
                                              ".ttf", ".zip", ".so",   ".kotlin_module", ".version"};

struct credentialFileKind {
  std::string_view ending;
  std::string_view description;
};

constexpr credentialFileKind kCredentialFileKinds[] = {
    {".jks", "Java keystore"},    {".keystore", "keystore"},          {".p12", "PKCS#12 keystore"},
    {".pfx", "PKCS#12 keystore"}, {".pem", "PEM key or certificate"}, {".ppk", "PuTTY private key"},
};

constexpr std::string_view kDeveloperArtifacts[] = {
    ".DS_Store", "__MACOSX/", ".git/", ".gitignore", "Thumbs.db", ".env", ".idea/", ".gradle/", "local.properties"};
// Names holding any of them, found in one pass over the name.
constexpr auto kDeveloperArtifactSearch = makeLiteralSet<kDeveloperArtifacts>();

constexpr size_t kSecretChunkBytes = size_t{1} << 20;
// A dex entry's chunks feed the SDK search too, which must see the reads it would make.
static_assert(kSecretChunkBytes == kSearchChunkBytes);
constexpr size_t kSecretCarryBytes = 512;

// Which patterns matched, by table index.
using patternHits = std::array<bool, kPatternCount>;

// The patterns compiled for byte input: each on its own, and all of them as one set so that
// a text is read once for every pattern.
class compiledPatterns {
 public:
  compiledPatterns() : set_(options(int64_t{32} << 20), RE2::UNANCHORED) {
    for (const secretPattern& p : kSecretPatterns) set_.Add(p.expr, nullptr);
    set_ok_ = set_.Compile();
  }

  // Which patterns match somewhere in text, by table index.
  patternHits match(std::string_view text) const {
    patternHits hit{};
    std::vector<int> candidates;
    RE2::Set::ErrorInfo info{};
    const bool any = set_ok_ && set_.Match(re2::StringPiece(text.data(), text.size()), &candidates, &info);
    if (!any && (!set_ok_ || info.kind != RE2::Set::kNoError)) {
      // The set could not decide (its automaton ran out of memory): each pattern alone.
      for (size_t i = 0; i < kPatternCount; ++i) hit[i] = matches(i, text);
      return hit;
    }
    for (int i : candidates) hit[static_cast<size_t>(i)] = matches(static_cast<size_t>(i), text);
    return hit;
  }

 private:
  static RE2::Options options(int64_t max_mem) {
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);  // raw bytes, one character each
    o.set_log_errors(false);
    o.set_max_mem(max_mem);
    return o;
  }

  bool matches(size_t i, std::string_view text) const {
    // Each expression alone is compiled when the set first names it as a candidate.
    std::call_once(each_once_[i],
                   [this, i] { each_[i] = std::make_unique<RE2>(kSecretPatterns[i].expr, options(int64_t{8} << 20)); });
    return each_[i]->ok() && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *each_[i]);
  }

  mutable std::once_flag each_once_[kPatternCount];
  mutable std::unique_ptr<RE2> each_[kPatternCount];
  RE2::Set set_;
  bool set_ok_ = false;
};

// Compiled when a text first holds one of the required texts, never while the program starts.
const compiledPatterns& patterns() {
  static const compiledPatterns compiled;
  return compiled;
}

// Which patterns match somewhere in text, by table index.
patternHits matchPatterns(std::string_view text) {
  if (!kRequiredSearch.containsAny(text)) return {};
  return patterns().match(text);
}

// Longer than every ending tested below.
constexpr size_t kLongestEnding = 16;

// Every ending tested below begins with its only ".": a name ends with one exactly when its
// part from the last "." on is that ending. Each is shorter than kLongestEnding.
constexpr bool plainEnding(std::string_view ending) {
  return ending.size() > 1 && ending.size() < kLongestEnding && ending[0] == '.' &&
         ending.find('.', 1) == std::string_view::npos;
}
static_assert(std::all_of(std::begin(kSkipSuffixes), std::end(kSkipSuffixes), plainEnding));
static_assert(std::all_of(std::begin(kCredentialFileKinds), std::end(kCredentialFileKinds),
                          [](const credentialFileKind& k) { return plainEnding(k.ending); }));

// The part of a name from its last "." on, lower-cased as textx::LowerForASCIIMatch
// lower-cases it ("." cannot come from lower-casing, so the last "." stays the last). A plain
// ASCII part (nearly every name) is lower-cased in place; an ASCII part longer than every
// ending is left empty, as it equals none.
class loweredEnding {
 public:
  explicit loweredEnding(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return;
    const std::string_view part = name.substr(dot);
    if (std::any_of(part.begin(), part.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; })) {
      owned_ = textx::LowerForASCIIMatch(part);
      ending_ = owned_;
      packed_ = packEnding(ending_);
      return;
    }
    if (part.size() > kLongestEnding) return;
    for (size_t i = 0; i < part.size(); ++i) {
      const char ch = part[i];
      buf_[i] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    ending_ = std::string_view(buf_, part.size());
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&packed_, buf_, sizeof packed_);  // the bytes past the ending are zero
    } else {
      packed_ = packEnding(ending_);
    }
  }
  loweredEnding(const loweredEnding&) = delete;
  loweredEnding& operator=(const loweredEnding&) = delete;

  // The lower-cased name ends with the ending (one of the endings above), given with its
  // packEnding value.
  bool is(std::string_view ending, uint64_t packed) const {
    return packed == packed_ && ending.size() == ending_.size() &&
           (ending.size() <= sizeof packed || ending.substr(sizeof packed) == ending_.substr(sizeof packed));
  }

  // The first 8 bytes of an ending as one number, so that most comparisons are one.
  static constexpr uint64_t packEnding(std::string_view ending) {
    uint64_t packed = 0;
    for (size_t i = 0; i < ending.size() && i < sizeof packed; ++i) {
      packed |= uint64_t{static_cast<unsigned char>(ending[i])} << (8 * i);
    }
    return packed;
  }

 private:
  char buf_[kLongestEnding] = {};
  std::string owned_;
  std::string_view ending_;
  uint64_t packed_ = 0;
};

constexpr auto kSkipPacked = [] {
  std::array<uint64_t, std::size(kSkipSuffixes)> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = loweredEnding::packEnding(kSkipSuffixes[i]);
  return out;
}();

constexpr auto kCredentialPacked = [] {
  std::array<uint64_t, std::size(kCredentialFileKinds)> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = loweredEnding::packEnding(kCredentialFileKinds[i].ending);
  return out;
}();

bool skipForSecretScan(const loweredEnding& name) {
  for (size_t i = 0; i < std::size(kSkipSuffixes); ++i) {
    if (name.is(kSkipSuffixes[i], kSkipPacked[i])) return true;
  }
  return false;
}

// Credential shapes that DetectCredentialPatterns looks for beyond the table, so that a
// screened text refuses them: Google OAuth access and refresh tokens, a URL that carries a
// user name and a password, and a private-key header whose separators are not single plain
// spaces (a non-breaking space, in UTF-8 or as one byte, a tab, several spaces). Over raw
// bytes, as the table's expressions are.
struct screenPattern {
  std::string_view id;
  std::string_view expr;
};
constexpr screenPattern kScreenPatterns[] = {
    {"google_oauth_access_token", R"(ya29\.[0-9A-Za-z_-]{20,})"},
    {"google_oauth_refresh_token", R"(1//[0-9A-Za-z_-]{20,})"},
    {"url_credentials", R"([A-Za-z][A-Za-z0-9+.-]*://[^\s/?#@:"'<>\\]+:[^\s/?#@"'<>\\]+@)"},
    {"private_key_block",
     R"(-----BEGIN(?:[ \t]|\xC2\xA0|\xA0)+(?:(?:RSA|EC|DSA|OPENSSH|PGP|ENCRYPTED)(?:[ \t]|\xC2\xA0|\xA0)+)?)"
     R"(PRIVATE(?:[ \t]|\xC2\xA0|\xA0)+KEY)"},
};

const std::vector<std::unique_ptr<RE2>>& screenPatterns() {
  static const auto* compiled = [] {
    auto* out = new std::vector<std::unique_ptr<RE2>>();
    RE2::Options o;
    o.set_encoding(RE2::Options::EncodingLatin1);
    o.set_log_errors(false);
    for (const screenPattern& p : kScreenPatterns) out->push_back(std::make_unique<RE2>(p.expr, o));
    return out;
  }();
  return *compiled;
}

Finding finding(std::string check, std::string_view severity, std::string message, std::string entry,
                std::string hint) {
  return Finding{.Check = std::move(check),
                 .Severity = std::string(severity),
                 .Message = std::move(message),
                 .Entry = std::move(entry),
                 .Hint = std::move(hint)};
}

// Entries that inflate to at least this many bytes are searched on the scan's threads; the
// smaller ones together on one thread, in order, where a job of their own would cost more than
// their search.
constexpr uint64_t kParallelEntryBytes = uint64_t{256} << 10;

// One entry to search, and the most it may read: its limit, or its recorded size when that is
// smaller (a reader never delivers more than the recorded size).
struct secretJob {
  const archiveEntry* entry = nullptr;
  int64_t limit = 0;
  bool dex = false;
  uint64_t most() const { return std::min<uint64_t>(static_cast<uint64_t>(limit), entry->uncompressed_size); }
};

// The entry's search, or one with a null entry when its content is not searched.
secretJob secretJobFor(const scanContext& c, const archiveEntry& e) {
  if (e.uncompressed_size == 0) return {};
  const bool dex = std::string_view(e.name).ends_with(".dex");
  if (dex) return {&e, c.maxDexScanBytes(), true};  // code is always searched, up to its own limit
  const int64_t limit = c.maxEntryBytes();
  if (e.uncompressed_size > static_cast<uint64_t>(limit) || skipForSecretScan(loweredEnding(e.name))) return {};
  return {&e, limit, false};
}

// The IDs of the patterns found in the entry's first limit bytes.
std::set<std::string> searchEntry(scanContext& c, const secretJob& job, secretWindow& window) {
  auto reader = c.open(*job.entry, job.limit);
  if (!reader.ok()) return {};
  // A dex entry read here is also searched for SDK signatures on the way, while the SDK
  // detection has not run yet, so that it is inflated once per scan. Both searches read
  // the same chunks up to the same limit.
  std::unique_ptr<multiPatternSearch::Stream> sdk = job.dex ? c.sdkSearchFor() : nullptr;
  std::set<std::string> ids = scanReaderForSecrets(
      [&](char* buf, size_t n) -> errs::Result<size_t> {
        auto got = reader->Read(buf, n);
        if (sdk) {
          if (got.ok() && *got > 0) {
            sdk->Feed(buf, std::min(*got, n));
          } else {
            sdk->End();
          }
        }
        return got;
      },
      job.limit, window);
  if (sdk) {
    // Every secret pattern may have matched early: the SDK search goes on to its own limit.
    sdk->Drain([&](char* buf, size_t n) { return reader->Read(buf, n); });
    c.keepSDKSearch(*job.entry, *sdk);
  }
  return ids;
}

std::vector<Finding> scanEntriesForSecrets(scanContext& c) {
  const std::vector<archiveEntry>& all = c.files();
  // The IDs found, by position in the archive; only entries with some.
  std::map<size_t, std::set<std::string>> found;
  std::mutex found_mu;
  std::vector<bool> small(all.size(), false);  // by position: the small entries to search up to free_end
  auto search = [&](size_t at, secretWindow& window, bool known) {
    secretJob job;
    if (known) {  // found searchable before
      const bool dex = std::string_view(all[at].name).ends_with(".dex");
      job = {&all[at], dex ? c.maxDexScanBytes() : c.maxEntryBytes(), dex};
    } else {
      job = secretJobFor(c, all[at]);
      if (!job.entry) return;
    }
    std::set<std::string> ids = searchEntry(c, job, window);
    if (ids.empty()) return;
    std::lock_guard<std::mutex> lock(found_mu);
    found.emplace(at, std::move(ids));
  };

  // While the reads of the entries searched so far fit in what is left of the read budget,
  // every read is granted whatever the order, so those entries give the same results on any
  // number of threads. From the first entry whose reads might not fit, the entries are
  // searched one after the other, so the budget runs out at the same read as on one thread.
  const uint64_t budget = c.readBudget(), used = c.bytesRead();
  uint64_t left = budget > used ? budget - used : 0;
  size_t free_end = 0;
  std::vector<uint32_t> large;  // positions, the count is capped far below 2^32
  for (; free_end < all.size(); ++free_end) {
    const secretJob job = secretJobFor(c, all[free_end]);
    if (!job.entry) continue;
    if (job.most() > left) break;
    left -= job.most();
    if (job.entry->uncompressed_size >= kParallelEntryBytes) {
      large.push_back(static_cast<uint32_t>(free_end));
    } else {
      small[free_end] = true;
    }
  }
  // The large entries, largest first, then the small ones as one job: the largest takes the
  // longest, so it is begun first, by the first thread that is ready.
  std::stable_sort(large.begin(), large.end(),
                   [&all](uint32_t a, uint32_t b) { return all[a].uncompressed_size > all[b].uncompressed_size; });
  runJobs(large.size() + 1, [&](size_t k) {
    if (k < large.size()) {
      secretWindow window;  // one a job: the jobs run side by side
      search(large[k], window, true);
      return;
    }
    // Room for the largest small entry: each fits in one read.
    uint64_t largest = 0;
    for (size_t i = 0; i < free_end; ++i) {
      if (small[i]) largest = std::max(largest, all[i].uncompressed_size);
    }
    if (largest == 0) return;
    secretWindow window(static_cast<size_t>(largest));
    for (size_t i = 0; i < free_end; ++i) {
      if (small[i]) search(i, window, true);
    }
  });
  if (free_end < all.size()) {
    secretWindow window;
    for (size_t i = free_end; i < all.size(); ++i) search(i, window, false);
  }

  std::vector<Finding> out;
  for (const auto& [at, ids] : found) {
    for (const std::string& id : ids) {  // sorted
      const secretPattern* p = secretPatternByID(id);
      out.push_back(finding("secrets", p->severity, textx::Sprintf("%s pattern matched", id), all[at].name,
                            std::string(p->hint)));
    }
  }
  return out;
}

std::vector<Finding> checkCredentialFiles(scanContext& c) {
  std::vector<Finding> out;
  for (const archiveEntry& e : c.files()) {
    if (std::string_view(e.name).starts_with("META-INF/")) continue;  // the signature's own files
    const loweredEnding lower(e.name);
    for (size_t i = 0; i < std::size(kCredentialFileKinds); ++i) {
      const credentialFileKind& kind = kCredentialFileKinds[i];
      if (!lower.is(kind.ending, kCredentialPacked[i])) continue;
      out.push_back(finding("credential_file", SeverityError, textx::Sprintf("build ships a %s", kind.description),
                            e.name, "remove it from the packaged assets and rotate the key if it was ever released"));
      break;
    }
  }
  return out;
}

std::vector<Finding> checkDeveloperArtifacts(scanContext& c) {
  std::vector<Finding> out;
  std::set<std::string_view> reported;  // archives may repeat a name
  for (const archiveEntry& e : c.files()) {
    const std::string_view name = e.name;
    // The build tools' own metadata (the Android Gradle plugin writes
    // BUNDLE-METADATA/com.android.tools.build.gradle/... into every bundle), not the author's files.
    if (name.starts_with("BUNDLE-METADATA/")) continue;
    if (!kDeveloperArtifactSearch.containsAny(name)) continue;
    if (reported.insert(name).second) {
      const bool severe = name.find(".git/") != std::string_view::npos || name.find(".env") != std::string_view::npos;
      out.push_back(finding("misplaced_files", severe ? SeverityError : SeverityWarning,
                            "build contains a developer-environment artifact", e.name,
                            "exclude it from your assets/resources source sets"));
    }
  }
  return out;
}

}  // namespace

std::span<const secretPattern> secretPatterns() { return kSecretPatterns; }

const secretPattern* secretPatternByID(std::string_view id) {
  for (const secretPattern& p : kSecretPatterns) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

std::vector<std::string> DetectCredentialPatterns(std::string_view data) {
  const patternHits hit = matchPatterns(data);
  std::vector<std::string> out;
  for (size_t i = 0; i < kPatternCount; ++i) {
    if (hit[i] && kSecretPatterns[i].severity != SeverityInfo) out.emplace_back(kSecretPatterns[i].id);
  }
  const auto& screen = screenPatterns();
  for (size_t i = 0; i < screen.size(); ++i) {
    if (screen[i]->ok() && RE2::PartialMatch(re2::StringPiece(data.data(), data.size()), *screen[i])) {
      out.emplace_back(kScreenPatterns[i].id);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

// Room of a MiB and more is taken in whole 2 MiB pages where the system has them: filling it
// then costs one page fault in place of some 256, more than the search of a small entry.
constexpr size_t kLargePageWindow = size_t{1} << 20;

char* windowBytes(size_t capacity) {
  void* p = nullptr;
  if (capacity >= kLargePageWindow) {
    const size_t whole = (capacity + iox::kLargePage - 1) / iox::kLargePage * iox::kLargePage;
    p = std::aligned_alloc(iox::kLargePage, whole);
    if (p) iox::AdviseLargePages(p, whole);
  } else {
    p = std::malloc(capacity);
  }
  if (!p) throw std::bad_alloc();
  return static_cast<char*>(p);  // not zero-filled: a read fills every byte before it is searched
}

}  // namespace

void secretWindow::freeBytes::operator()(char* p) const { std::free(p); }

secretWindow::secretWindow(size_t chunk)
    : capacity_(std::min(chunk, kSecretChunkBytes) + kSecretCarryBytes), buf_(windowBytes(capacity_)) {}

std::set<std::string> scanReaderForSecrets(const secretReadFunc& read, int64_t limit) {
  secretWindow own;
  return scanReaderForSecrets(read, limit, own);
}

std::set<std::string> scanReaderForSecrets(const secretReadFunc& read, int64_t limit, secretWindow& room) {
  patternHits found{};
  size_t remaining_patterns = kPatternCount;
  // The window: the carried-over tail of the previous chunk followed by the new chunk.
  char* const window = room.data();
  size_t len = 0;
  int64_t total = 0;
  while (total < limit && remaining_patterns > 0) {
    // A room smaller than a chunk takes what it has space for; a stream that fits in it
    // gives the same reads either way.
    const size_t want =
        std::min(static_cast<size_t>(std::min<int64_t>(kSecretChunkBytes, limit - total)), room.capacity() - len);
    auto got = read(window + len, want);
    const size_t n = got.ok() ? std::min(*got, want) : 0;
    if (n > 0) {
      len += n;
      total += static_cast<int64_t>(n);
      const patternHits hit = matchPatterns(std::string_view(window, len));
      for (size_t i = 0; i < kPatternCount; ++i) {
        if (hit[i] && !found[i]) {
          found[i] = true;
          --remaining_patterns;
        }
      }
      if (len > kSecretCarryBytes) {
        std::memmove(window, window + len - kSecretCarryBytes, kSecretCarryBytes);
        len = kSecretCarryBytes;
      }
    }
    if (n == 0) break;  // the end of the data or a read failure
  }
  std::set<std::string> ids;
  for (size_t i = 0; i < kPatternCount; ++i) {
    if (found[i]) ids.emplace(kSecretPatterns[i].id);
  }
  return ids;
}

bool skipForSecretScan(std::string_view name) { return skipForSecretScan(loweredEnding(name)); }

std::vector<Finding> scanSecrets(scanContext& c) {
  std::vector<Finding> out = scanEntriesForSecrets(c);
  for (Finding& f : checkCredentialFiles(c)) out.push_back(std::move(f));
  for (Finding& f : checkDeveloperArtifacts(c)) out.push_back(std::move(f));
  return out;
}

}  // namespace vantor::preflight
