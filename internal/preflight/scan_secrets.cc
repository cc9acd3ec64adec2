// The secrets scanner: credential patterns in entry content, keystores and key files packaged
// by mistake, and files of the developer's environment that ended up in the build.
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "internal/preflight/scanners.h"
#include "internal/preflight/sdk_index.h"
#include "internal/preflight/secrets.h"
#include "internal/textx/format.h"

namespace vantor::preflight {

namespace {

// The expressions follow the vendors' published key formats. Counts are minimums of an
// unanchored search: a longer run of the same characters matches too.
constexpr secretPattern kSecretPatterns[] = {
    {"private_key_block", SeverityError, "remove the key from the build; never ship private keys to clients",
     R"(-----BEGIN (?:RSA |EC |DSA |OPENSSH |PGP )?PRIVATE KEY(?: BLOCK)?-----)"},
    {"aws_access_key", SeverityError, "rotate the key and move AWS access behind your backend", R"(AKIA[0-9A-Z]{16})"},
    {"stripe_secret_key", SeverityError, "rotate immediately; secret keys must never leave your server",
     R"(sk_live_[0-9A-Za-z]{24,})"},
    {"github_token", SeverityError, "revoke the token; it grants repository access", R"(gh[pousr]_[0-9A-Za-z]{36})"},
    {"slack_token", SeverityError, "revoke the token in Slack admin", R"(xox[baprs]-[0-9A-Za-z-]{10,})"},
    {"slack_webhook", SeverityError, "revoke the webhook; anyone can post to the channel with it",
     R"(/services/T[0-9A-Za-z]{6,}/B[0-9A-Za-z]{6,}/[0-9A-Za-z]{20,})"},
    {"sendgrid_key", SeverityError, "revoke the key in SendGrid", R"(SG\.[0-9A-Za-z_-]{20,}\.[0-9A-Za-z_-]{40,})"},
    {"google_oauth_client_secret", SeverityError, "rotate the client secret in Google Cloud Console",
     R"(GOCSPX-[0-9A-Za-z_-]{20,})"},
    {"anthropic_api_key", SeverityError, "revoke the key; model API keys must stay server-side",
     R"(sk-ant-[0-9A-Za-z_-]{20,})"},
    {"openai_api_key", SeverityError, "revoke the key; model API keys must stay server-side",
     R"(sk-proj-[0-9A-Za-z_-]{20,})"},
    {"gcp_service_account", SeverityError, "a service account key grants server-side access; remove it from the build",
     R"("type"\s*:\s*"service_account")"},
    {"google_api_key", SeverityWarning,
     "restrict the key to your package name and signing certificate in Cloud Console", R"(AIza[0-9A-Za-z_-]{35})"},
    {"jwt_token", SeverityWarning, "confirm this is not a long-lived credential baked into the build",
     R"(eyJ[0-9A-Za-z_=-]{10,}\.[0-9A-Za-z_=-]{10,}\.[0-9A-Za-z_.=-]{10,})"},
    {"firebase_url", SeverityInfo, "confirm your Realtime Database security rules are not left open",
     R"([a-z0-9-]+\.firebaseio\.com)"},
};
constexpr size_t kPatternCount = std::size(kSecretPatterns);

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

constexpr size_t kSecretChunkBytes = size_t{1} << 20;
// A dex entry's chunks feed the SDK search too, which must see the reads it would make.
static_assert(kSecretChunkBytes == kSearchChunkBytes);
constexpr size_t kSecretCarryBytes = 512;

// The patterns compiled for byte input: each on its own, and all of them as one set so that
// a text is read once for every pattern.
class compiledPatterns {
 public:
  compiledPatterns() : set_(options(int64_t{32} << 20), RE2::UNANCHORED) {
    for (const secretPattern& p : kSecretPatterns) {
      each_.push_back(std::make_unique<RE2>(p.expr, options(int64_t{8} << 20)));
      set_.Add(p.expr, nullptr);
    }
    set_ok_ = set_.Compile();
  }

  // Which patterns match somewhere in text, by table index.
  std::vector<bool> match(std::string_view text) const {
    std::vector<bool> hit(kPatternCount, false);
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
    return each_[i]->ok() && RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *each_[i]);
  }

  std::vector<std::unique_ptr<RE2>> each_;
  RE2::Set set_;
  bool set_ok_ = false;
};

// Compiled when a scan first needs them, never while the program starts.
const compiledPatterns& patterns() {
  static const compiledPatterns compiled;
  return compiled;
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

std::vector<Finding> scanEntriesForSecrets(scanContext& c) {
  std::vector<Finding> out;
  secretWindow window;  // one for all the entries
  for (const archiveEntry& e : c.files()) {
    if (e.uncompressed_size == 0) continue;
    int64_t limit;
    const bool dex = std::string_view(e.name).ends_with(".dex");
    if (dex) {
      limit = c.maxDexScanBytes();  // code is always searched, up to its own limit
    } else {
      limit = c.maxEntryBytes();
      if (skipForSecretScan(e.name) || e.uncompressed_size > static_cast<uint64_t>(limit)) continue;
    }
    auto reader = c.open(e);
    if (!reader.ok()) continue;
    // A dex entry read here is also searched for SDK signatures on the way, while the SDK
    // detection has not run yet, so that it is inflated once per scan. Both searches read
    // the same chunks up to the same limit.
    std::unique_ptr<multiPatternSearch::Stream> sdk = dex ? c.sdkSearchFor() : nullptr;
    const std::set<std::string> ids = scanReaderForSecrets(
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
        limit, window);
    if (sdk) {
      // Every secret pattern may have matched early: the SDK search goes on to its own limit.
      sdk->Drain([&](char* buf, size_t n) { return reader->Read(buf, n); });
      c.keepSDKSearch(e, *sdk);
    }
    for (const std::string& id : ids) {  // sorted
      const secretPattern* p = secretPatternByID(id);
      out.push_back(
          finding("secrets", p->severity, textx::Sprintf("%s pattern matched", id), e.name, std::string(p->hint)));
    }
  }
  return out;
}

std::vector<Finding> checkCredentialFiles(scanContext& c) {
  std::vector<Finding> out;
  for (const archiveEntry& e : c.files()) {
    if (std::string_view(e.name).starts_with("META-INF/")) continue;  // the signature's own files
    const std::string lower = textx::LowerForASCIIMatch(e.name);
    for (const credentialFileKind& kind : kCredentialFileKinds) {
      if (!std::string_view(lower).ends_with(kind.ending)) continue;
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
    for (std::string_view artifact : kDeveloperArtifacts) {
      if (name.find(artifact) == std::string_view::npos) continue;
      if (reported.insert(name).second) {
        const bool severe = name.find(".git/") != std::string_view::npos || name.find(".env") != std::string_view::npos;
        out.push_back(finding("misplaced_files", severe ? SeverityError : SeverityWarning,
                              "build contains a developer-environment artifact", e.name,
                              "exclude it from your assets/resources source sets"));
      }
      break;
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
  const std::vector<bool> hit = patterns().match(data);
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

// Not zero-filled: a read fills every byte before it is searched.
secretWindow::secretWindow() : buf_(std::make_unique_for_overwrite<char[]>(kSecretChunkBytes + kSecretCarryBytes)) {}

std::set<std::string> scanReaderForSecrets(const secretReadFunc& read, int64_t limit) {
  secretWindow own;
  return scanReaderForSecrets(read, limit, own);
}

std::set<std::string> scanReaderForSecrets(const secretReadFunc& read, int64_t limit, secretWindow& room) {
  const compiledPatterns& compiled = patterns();
  std::vector<bool> found(kPatternCount, false);
  size_t remaining_patterns = kPatternCount;
  // The window: the carried-over tail of the previous chunk followed by the new chunk.
  char* const window = room.data();
  size_t len = 0;
  int64_t total = 0;
  while (total < limit && remaining_patterns > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(kSecretChunkBytes, limit - total));
    auto got = read(window + len, want);
    const size_t n = got.ok() ? std::min(*got, want) : 0;
    if (n > 0) {
      len += n;
      total += static_cast<int64_t>(n);
      const std::vector<bool> hit = compiled.match(std::string_view(window, len));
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

bool skipForSecretScan(std::string_view name) {
  const std::string lower = textx::LowerForASCIIMatch(name);
  for (std::string_view suffix : kSkipSuffixes) {
    if (std::string_view(lower).ends_with(suffix)) return true;
  }
  return false;
}

std::vector<Finding> scanSecrets(scanContext& c) {
  std::vector<Finding> out = scanEntriesForSecrets(c);
  for (Finding& f : checkCredentialFiles(c)) out.push_back(std::move(f));
  for (Finding& f : checkDeveloperArtifacts(c)) out.push_back(std::move(f));
  return out;
}

}  // namespace vantor::preflight
