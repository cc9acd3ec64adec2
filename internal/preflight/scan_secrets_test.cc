#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "internal/preflight/listing_fixtures_test.h"
#include "internal/preflight/literal_set.h"
#include "internal/preflight/scan.h"
#include "internal/preflight/scanners.h"
#include "internal/preflight/sdk_fixtures_test.h"
#include "internal/preflight/secrets.h"
#include "internal/textx/format.h"
#include "internal/zipx/ziptest.h"
#include "testsupport/scoped.h"

namespace vantor::preflight {
namespace {

namespace fx = fixtures;
namespace zt = zipx::ziptest;

struct sample {
  std::string id;
  std::string text;
};

// One text per pattern, each matching that pattern alone.
std::vector<sample> samples() {
  const std::string alnum = "aZ09kQ7mX3pL";
  const std::string wide = "aZ0_9-kQ7m";
  return {
      {"private_key_block", fx::PrivateKeyMarker()},
      {"aws_access_key", "key=" + fx::AWSKey() + ";"},
      {"stripe_secret_key", std::string("sk_") + "live_" + fx::Repeat(alnum, 24)},
      {"github_token", std::string("gh") + "o_" + fx::Repeat(alnum, 36)},
      {"slack_token", std::string("xo") + "xp-" + "1234-5678-abcd"},
      {"slack_webhook", "https://hooks.example" + std::string("/serv") + "ices/T" + fx::Repeat(alnum, 8) + "/B" +
                            fx::Repeat(alnum, 8) + "/" + fx::Repeat(alnum, 24)},
      {"sendgrid_key", std::string("S") + "G." + fx::Repeat(wide, 22) + "." + fx::Repeat(wide, 43)},
      {"google_oauth_client_secret", std::string("GOC") + "SPX-" + fx::Repeat(wide, 28)},
      {"anthropic_api_key", std::string("sk-") + "ant-" + fx::Repeat(wide, 40)},
      {"openai_api_key", std::string("sk-") + "proj-" + fx::Repeat(wide, 40)},
      {"gcp_service_account", "{\n  \"type\" :\t \"service_" + std::string("account\",\n}")},
      {"google_api_key", fx::GoogleAPIKey()},
      {"jwt_token", "Bearer " + fx::JWT()},
      {"firebase_url", "https://" + fx::FirebaseHost() + "/"},
  };
}

// A reader over data that hands out at most `step` bytes per read.
secretReadFunc readerOf(const std::string& data, size_t step) {
  auto pos = std::make_shared<size_t>(0);
  return [&data, step, pos](char* buf, size_t n) -> errs::Result<size_t> {
    size_t m = std::min({n, step, data.size() - *pos});
    std::copy_n(data.data() + *pos, m, buf);
    *pos += m;
    return m;
  };
}

std::vector<std::string> ids(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

TEST(SecretsTest, EachPatternMatchesItsOwnShape) {
  ASSERT_EQ(secretPatterns().size(), 14u);
  std::string all;
  for (const sample& s : samples()) {
    ASSERT_NE(secretPatternByID(s.id), nullptr) << s.id;
    EXPECT_EQ(ids(scanReaderForSecrets(readerOf(s.text, 1 << 20), 1 << 20)), std::vector<std::string>{s.id}) << s.id;
    all += s.text + "\n";
  }
  EXPECT_EQ(secretPatternByID("nope"), nullptr);
  // Sorted IDs of the warnings and errors; the Firebase host (an info) is left out.
  EXPECT_EQ(DetectCredentialPatterns(all),
            (std::vector<std::string>{"anthropic_api_key", "aws_access_key", "gcp_service_account", "github_token",
                                      "google_api_key", "google_oauth_client_secret", "jwt_token", "openai_api_key",
                                      "private_key_block", "sendgrid_key", "slack_token", "slack_webhook",
                                      "stripe_secret_key"}));
  EXPECT_EQ(DetectCredentialPatterns("https://" + fx::FirebaseHost()), std::vector<std::string>{});
  EXPECT_EQ(DetectCredentialPatterns(""), std::vector<std::string>{});
}

// The cheap pass over an entry looks for the table's required texts: every match of a
// pattern must hold one of its own, or the pattern is never run.
TEST(SecretsTest, EachSampleHoldsARequiredTextOfItsPattern) {
  for (const sample& s : samples()) {
    const secretPattern* p = secretPatternByID(s.id);
    ASSERT_NE(p, nullptr) << s.id;
    EXPECT_TRUE(std::any_of(p->required.begin(), p->required.end(), [&](std::string_view t) {
      return !t.empty() && s.text.find(t) != std::string::npos;
    })) << s.id;
  }
}

constexpr std::string_view kOverlapping[] = {"aab", "ab", "bc", "xyzxyw", "\xff."};
constexpr auto kOverlappingSet = makeLiteralSet<kOverlapping>();
static_assert(kOverlappingSet.containsAny("zzab"));

TEST(LiteralSetTest, FindsEveryTextWhereverItStarts) {
  const struct {
    std::string_view text;
    bool found;
  } cases[] = {
      {"", false},
      {"a", false},
      {"aaab", true},
      {"ba", false},
      {"xaab", true},
      {"b c", false},
      {"xbc", true},
      {"xyzxyzxyw", true},
      {"xyzxyzxy", false},
      {"\xff.", true},
      {"\xff", false},
      {"A\x00"
       "B",
       false},
      {"AB", false},
      {"zzzzzzzzab", true},
      {"xyzxyzxyzxyzxy", false},
      {"\x80"
       "bc",
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(kOverlappingSet.containsAny(c.text), c.found) << c.text;
}

// Sets whose texts fall into more groups than the vector sieve has (the groups are joined),
// share first bytes, or are as short as one byte (the sieve looks at fewer bytes).
constexpr std::string_view kManyGroups[] = {"PRIVATE KEY",
                                            "AKIA",
                                            "sk_live_",
                                            "ghp_",
                                            "gho_",
                                            "xoxb-",
                                            "/services/T",
                                            "SG.",
                                            "GOCSPX-",
                                            "sk-ant-",
                                            "AIza",
                                            "eyJ",
                                            "Lcom/",
                                            "\"service_account\"",
                                            ".firebaseio.com",
                                            "\xff\x80\x7f"};
constexpr auto kManyGroupsSet = makeLiteralSet<kManyGroups>();
constexpr std::string_view kShortTexts[] = {"q", "xy", "zzz", "x\x00y"};
constexpr auto kShortTextsSet = makeLiteralSet<kShortTexts>();

// Long texts are sifted 32 positions at a time before any comparison: the answer must be a
// plain search's wherever a text (or a near miss of it) sits, across and at the ends of the
// blocks, in texts full of the sets' own bytes.
template <const auto& Texts, typename Set>
void expectPlainSearchAnswers(const Set& set) {
  std::string alphabet;  // the texts' bytes, but for those that are a whole text
  for (std::string_view t : Texts) {
    for (char ch : t) {
      if (std::find(std::begin(Texts), std::end(Texts), std::string_view(&ch, 1)) == std::end(Texts)) alphabet += ch;
    }
  }
  std::mt19937 rng(7);
  auto filler = [&](size_t n) {
    std::string out(n, ' ');
    for (char& ch : out) ch = alphabet[rng() % alphabet.size()];
    return out;
  };
  auto plain = [](std::string_view text) {
    return std::any_of(std::begin(Texts), std::end(Texts),
                       [&](std::string_view t) { return text.find(t) != std::string_view::npos; });
  };
  for (size_t len : {63, 64, 65, 96, 127, 200}) {
    for (int round = 0; round < 200; ++round) {
      const std::string text = filler(len);
      ASSERT_EQ(set.containsAny(text), plain(text)) << testing::PrintToString(text);
    }
    for (std::string_view t : Texts) {
      std::string miss(t);
      miss.back() = static_cast<char>(miss.back() ^ 1);
      for (size_t at = 0; at + t.size() <= len; ++at) {
        for (const std::string& put : {std::string(t), miss}) {
          std::string text = filler(len);
          text.replace(at, put.size(), put);
          ASSERT_EQ(set.containsAny(text), plain(text)) << testing::PrintToString(text) << " at " << at;
        }
      }
    }
  }
}

TEST(LiteralSetTest, LongTextsGiveThePlainSearchAnswer) {
  expectPlainSearchAnswers<kManyGroups>(kManyGroupsSet);
  expectPlainSearchAnswers<kShortTexts>(kShortTextsSet);
  expectPlainSearchAnswers<kOverlapping>(kOverlappingSet);
}

TEST(SecretsTest, NearMissesDoNotMatch) {
  const std::string alnum = "aZ09kQ7mX3pL";
  const std::string near_misses[] = {
      std::string("AK") + "IA" + fx::Repeat("Q7X2", 15),     // one character short
      std::string("ak") + "ia" + fx::Repeat("Q7X2", 16),     // case-sensitive
      std::string("AK") + "IA" + fx::Repeat("q7x2", 16),     // lower case after the prefix
      std::string("sk_") + "live_" + fx::Repeat(alnum, 23),  // 23 of at least 24
      std::string("gh") + "x_" + fx::Repeat(alnum, 36),      // no such token kind
      std::string("-----BEGIN ") + "PUBLIC KEY-----",        // not private
      "\"type\": \"service_" + std::string("accounts\"x"),   // another value
      std::string("ey") + "J" + fx::Repeat("a", 9) + "." + fx::Repeat("b", 10) + "." + fx::Repeat("c", 10),
      std::string("AI") + "za" + fx::Repeat("b3_D-", 34),
      "MY-APP." + std::string("firebase") + "io.com",  // the label must be lower case
  };
  for (const std::string& text : near_misses) {
    EXPECT_EQ(ids(scanReaderForSecrets(readerOf(text, 1 << 20), 1 << 20)), std::vector<std::string>{}) << text.size();
  }
  // Non-ASCII bytes, valid UTF-8 or not, are just other characters.
  EXPECT_EQ(ids(scanReaderForSecrets(readerOf("\xff\xfe" + fx::AWSKey() + "\xc3\xa9", 1 << 20), 1 << 20)),
            std::vector<std::string>{"aws_access_key"});
}

TEST(SecretsTest, ChunkBoundariesAndLimits) {
  const size_t mib = size_t{1} << 20;
  const std::string marker = fx::PrivateKeyMarker();
  // The marker starts 10 bytes before the end of the first read.
  const std::string split = std::string(mib - 10, ' ') + marker + std::string(100, ' ');
  EXPECT_EQ(ids(scanReaderForSecrets(readerOf(split, mib), 10 * mib)), std::vector<std::string>{"private_key_block"});
  // A token longer than the carried-over tail whose start lies 600 bytes before the boundary.
  const std::string long_token =
      std::string("ey") + "J" + fx::Repeat("x", 590) + "." + fx::Repeat("y", 20) + "." + fx::Repeat("z", 20);
  const std::string cut = std::string(mib - 600, ' ') + long_token + " ";
  EXPECT_EQ(ids(scanReaderForSecrets(readerOf(cut, mib), 10 * mib)), std::vector<std::string>{});
  // The same token inside one read is found.
  EXPECT_EQ(ids(scanReaderForSecrets(readerOf(long_token, mib), 10 * mib)), std::vector<std::string>{"jwt_token"});
  // Short reads move the boundaries but a key inside one window is still found.
  EXPECT_EQ(ids(scanReaderForSecrets(readerOf(" " + fx::AWSKey() + " ", 7), mib)),
            std::vector<std::string>{"aws_access_key"});
  // Bytes past the limit are never read.
  const std::string late = std::string(1000, ' ') + fx::AWSKey();
  EXPECT_EQ(ids(scanReaderForSecrets(readerOf(late, mib), 1000)), std::vector<std::string>{});
  EXPECT_EQ(ids(scanReaderForSecrets(readerOf(late, mib), 1020)), std::vector<std::string>{"aws_access_key"});
  // A failing read ends the search with what was read before it.
  int calls = 0;
  auto failing = [&](char* buf, size_t n) -> errs::Result<size_t> {
    if (calls++ > 0) return errs::New("read failed");
    std::string key = fx::AWSKey();
    std::copy_n(key.data(), std::min(n, key.size()), buf);
    return std::min(n, key.size());
  };
  EXPECT_EQ(ids(scanReaderForSecrets(failing, mib)), std::vector<std::string>{"aws_access_key"});
}

TEST(SecretsTest, SkippedSuffixes) {
  for (const char* name :
       {"res/raw/app.PNG", "a.jpeg", "lib/arm64-v8a/libx.so", "k.kotlin_module", "META-INF/x.version",
        "assets/data.Z\xc4\xb0P", "k.\xe2\x84\xaaotlin_module"}) {  // U+0130 and the Kelvin sign lower to ASCII
    EXPECT_TRUE(skipForSecretScan(name)) << name;
  }
  for (const char* name : {"classes.dex", "assets/a.json", "a.png.txt", "a.sox"})
    EXPECT_FALSE(skipForSecretScan(name)) << name;
}

// "check severity message @entry | hint" of the secrets scanner's findings.
std::vector<std::string> scanSecretsOf(const std::vector<zt::FileDef>& files, Options opts = {}) {
  zt::TempFile file(zt::Build(files));
  opts.Only = {"secrets"};
  auto report = Scan(ctx::Context(), file.path(), opts);
  EXPECT_TRUE(report.ok()) << report.error().Message();
  std::vector<std::string> out;
  if (!report.ok()) return out;
  for (const Finding& f : report->Findings) {
    EXPECT_EQ(f.Scanner, "secrets");
    EXPECT_EQ(f.Ref, "");
    out.push_back(f.Check + " " + f.Severity + " " + f.Message + " @" + f.Entry + " | " + f.Hint);
  }
  return out;
}

TEST(SecretsScanTest, FindingsOfAnArchive) {
  const std::string key = fx::AWSKey();
  const std::string six_mib_tail = std::string(6 << 20, ' ') + key;
  const std::string aws = "rotate the key and move AWS access behind your backend";
  const std::string keystore = "remove it from the packaged assets and rotate the key if it was ever released";
  const std::string artifact = "exclude it from your assets/resources source sets";
  EXPECT_EQ(
      scanSecretsOf({
          {.name = "assets/config.json", .data = "{\"a\": \"" + key + "\", \"b\": \"" + key + "\"}" + key},
          {.name = "assets/both.txt", .data = fx::JWT() + "\n" + fx::GoogleAPIKey()},
          {.name = "classes.dex", .data = "dex\n035 " + fx::FirebaseHost()},
          {.name = "res/raw/app.PNG", .data = key},
          {.name = "lib/arm64-v8a/libkeys.so", .data = key},
          {.name = "classes.DEX", .data = key},
          {.name = "assets/big.json", .data = six_mib_tail},
          {.name = "classes2.dex", .data = six_mib_tail},
          {.name = "assets/release.jks", .data = "x"},
          {.name = "assets/upload.J\xe2\x84\xaaS", .data = "x"},  // the Kelvin sign lowers to "k"
          {.name = "META-INF/CERT.pem", .data = "x"},
          {.name = "meta-inf/cert.pem", .data = "x"},
          {.name = "assets/empty.P12", .data = ""},
          {.name = "assets/.git/config", .data = ""},
          {.name = "assets/.gitignore", .data = ""},
          {.name = "a/.DS_Store", .data = ""},
          {.name = "a/.DS_Store", .data = ""},
          {.name = "assets/.environment.json", .data = ""},
          {.name = "local.properties.bak", .data = ""},
          {.name = "BUNDLE-METADATA/com.android.tools.build.gradle/app-metadata.properties",
           .data = "appMetadataVersion=1.1"},
          {.name = "base/assets/BUNDLE-METADATA/.gradle/x", .data = ""},
      }),
      (std::vector<std::string>{
          "secrets error aws_access_key pattern matched @assets/config.json | " + aws,
          "secrets warning google_api_key pattern matched @assets/both.txt | restrict the key to your package name "
          "and signing certificate in Cloud Console",
          "secrets warning jwt_token pattern matched @assets/both.txt | confirm this is not a long-lived credential "
          "baked into the build",
          "secrets info firebase_url pattern matched @classes.dex | confirm your Realtime Database security rules "
          "are not left open",
          "secrets error aws_access_key pattern matched @classes.DEX | " + aws,
          "secrets error aws_access_key pattern matched @classes2.dex | " + aws,
          "credential_file error build ships a Java keystore @assets/release.jks | " + keystore,
          "credential_file error build ships a Java keystore @assets/upload.J\xe2\x84\xaaS | " + keystore,
          "credential_file error build ships a PEM key or certificate @meta-inf/cert.pem | " + keystore,
          "credential_file error build ships a PKCS#12 keystore @assets/empty.P12 | " + keystore,
          "misplaced_files error build contains a developer-environment artifact @assets/.git/config | " + artifact,
          "misplaced_files warning build contains a developer-environment artifact @assets/.gitignore | " + artifact,
          "misplaced_files warning build contains a developer-environment artifact @a/.DS_Store | " + artifact,
          "misplaced_files error build contains a developer-environment artifact @assets/.environment.json | " +
              artifact,
          "misplaced_files warning build contains a developer-environment artifact @local.properties.bak | " + artifact,
          "misplaced_files warning build contains a developer-environment artifact "
          "@base/assets/BUNDLE-METADATA/.gradle/x | " +
              artifact,
      }));
  EXPECT_EQ(scanSecretsOf({}), std::vector<std::string>{});
}

TEST(SecretsScanTest, DamagedEntriesAreSearchedToTheirEnd) {
  // Small entries whose checksum fails: their one read is searched before the failure ends it.
  const std::string aws = "rotate the key and move AWS access behind your backend";
  EXPECT_EQ(scanSecretsOf({
                {.name = "assets/stored.json", .data = fx::AWSKey(), .method = 0, .crc = 0x1234},
                {.name = "assets/deflated.json", .data = fx::AWSKey(), .method = 8, .crc = 0x1234},
            }),
            (std::vector<std::string>{
                "secrets error aws_access_key pattern matched @assets/stored.json | " + aws,
                "secrets error aws_access_key pattern matched @assets/deflated.json | " + aws,
            }));
}

TEST(SecretsScanTest, LimitsFromTheOptions) {
  const std::string key = fx::AWSKey();
  const std::string late = std::string(2 << 20, ' ') + key;
  const std::string aws = "rotate the key and move AWS access behind your backend";
  EXPECT_EQ(scanSecretsOf(
                {
                    {.name = "classes.dex", .data = late},
                    {.name = "classes2.dex", .data = key + late},
                    {.name = "assets/a.json", .data = key + std::string(100, ' ')},
                    {.name = "assets/b.json", .data = key},
                },
                {.MaxScanBytesPerEntry = 50, .MaxDexScanBytes = 1 << 20}),
            (std::vector<std::string>{
                "secrets error aws_access_key pattern matched @classes2.dex | " + aws,
                "secrets error aws_access_key pattern matched @assets/b.json | " + aws,
            }));
}

// An archive of many tiny entries: searching each costs about what reading it costs, nothing
// for the size of the window the search reads into (filling a fresh 1 MiB window per entry
// made the search several times slower than the reads). The best of three runs each.
TEST(SecretsScanTest, CostPerEntryDoesNotGrowWithTheWindow) {
  std::vector<zt::FileDef> files;
  for (int i = 0; i < 20000; ++i) {
    files.push_back({.name = textx::Sprintf("assets/e%05d.txt", i), .data = "x" + std::to_string(i), .method = 8});
  }
  sdktest::ContextFixture f(files);
  // The best of several runs of each, taken in turn so that both see the same machine, timed
  // in CPU time: one run is a few milliseconds, which a busy machine can stretch several times
  // over.
  double read = 1e9, scan = 1e9;
  auto time = [](const std::function<void()>& run) {
    const auto start = testsupport::ProcessCPUTime();
    run();
    return std::chrono::duration<double>(testsupport::ProcessCPUTime() - start).count();
  };
  for (int i = 0; i < 15; ++i) {
    read = std::min(read, time([&] {
                      for (const archiveEntry& e : f.ctx->files()) EXPECT_FALSE(f.ctx->read(&e, 1 << 20).empty());
                    }));
    scan = std::min(scan, time([&] { EXPECT_TRUE(scanSecrets(*f.ctx).empty()); }));
  }
  std::printf("20000 tiny entries: read %.3f s, secret scan %.3f s\n", read, scan);
  EXPECT_LT(scan, 3 * read);
}

// Dex entries for the shared read of the secret scan and the SDK detection: signatures cut by
// the boundary of the first two reads; every secret pattern in the first read (the secret
// scan stops there) and a signature in the second; a stored entry whose last read fails on
// its checksum; and an empty entry, which the secret scan never opens.
std::vector<zt::FileDef> sharedDexFiles() {
  const size_t mib = size_t{1} << 20;
  std::string split = sdktest::DexWith({});
  split.resize(3 * mib, '\x03');
  split.replace(mib - 7, 27, "Lcom/stripe/android/Client;");
  split.replace(2 * mib - 3, 18, "Lcom/adjust/sdk/X;");
  std::string secrets_first = sdktest::DexWith({});
  for (const sample& s : samples()) secrets_first += s.text + "\n";
  secrets_first.resize(mib + 4096, '\x03');
  secrets_first += "Lcom/unity3d/ads/Ad;";
  std::string damaged = sdktest::DexWith({"Lcom/tapjoy/"});
  damaged.resize(2 * mib, '\0');
  damaged.replace(2 * mib - 20, 12, "Lcom/inmobi/");
  return {{.name = "classes.dex", .data = split},
          {.name = "assets/notes.txt", .data = "Lcom/applovin/Ad;"},
          {.name = "classes2.dex", .data = secrets_first},
          {.name = "classes3.dex", .data = damaged, .method = 0, .crc = 0x1234},
          {.name = "empty.dex", .data = ""}};
}

std::string describe(const Finding& f) {
  return f.Scanner + " " + f.Check + " " + f.Severity + " " + f.Message + " @" + f.Entry;
}

// A full scan inflates each dex entry once: the secret scan hands what it reads to the SDK
// search, and the detection reads only the entries the secret scan did not search to the
// end for it. Both see the bytes they would see alone, whatever the dex limit.
TEST(SecretsScanTest, DexEntriesAreInflatedOncePerScan) {
  const std::vector<zt::FileDef> files = sharedDexFiles();
  for (int64_t limit : {int64_t{0}, (int64_t{1} << 20) + 10}) {
    SCOPED_TRACE(limit);
    const Options opts{.MaxDexScanBytes = limit};
    // Every scanner in registry order, the secret scan among the first.
    sdktest::ContextFixture shared(files, opts);
    std::vector<std::string> found;
    for (const registeredScanner& s : scannerRegistry()) {
      for (Finding& f : s.run(*shared.ctx)) {
        f.Scanner = std::string(s.id);
        found.push_back(describe(f));
      }
    }
    size_t dex = 0;
    for (const archiveEntry& e : shared.ctx->files()) {
      if (!std::string_view(e.name).ends_with(".dex")) continue;
      EXPECT_EQ(shared.ctx->timesRead(e), 1) << e.name;
      ++dex;
    }
    EXPECT_EQ(dex, 4u);

    // The detection alone, then the secret scan alone: the same results from separate reads.
    sdktest::ContextFixture apart(files, opts);
    EXPECT_EQ(apart.ctx->sdkIndex(), shared.ctx->sdkIndex());
    std::vector<std::string> secrets;
    for (Finding& f : scanSecrets(*apart.ctx)) {
      f.Scanner = "secrets";
      secrets.push_back(describe(f));
    }
    EXPECT_EQ(apart.ctx->timesRead(*apart.ctx->entry("classes.dex")), 2);
    std::vector<std::string> shared_secrets;
    for (const std::string& f : found) {
      if (f.starts_with("secrets ")) shared_secrets.push_back(f);
    }
    EXPECT_EQ(shared_secrets, secrets);
    EXPECT_EQ(secrets.size(), 14u);  // every pattern, in classes2.dex
  }
  // Signatures across a read boundary and after the secret scan's early stop are found, and so
  // is one in the damaged entry's last read, which comes before its failed check.
  sdktest::ContextFixture whole(files);
  EXPECT_EQ(scanSecrets(*whole.ctx).size(), 14u);
  EXPECT_EQ(whole.ctx->sdkIndex(), (std::set<std::string>{"adjust", "inmobi", "stripe", "tapjoy", "unity_ads"}));
}

// The report's SDK findings are the same whether the secret scan shares its dex reads or is
// skipped.
TEST(SecretsScanTest, SharedDexReadsKeepTheSDKFindings) {
  zt::TempFile file(zt::Build(sharedDexFiles()));
  auto full = Scan(ctx::Context(), file.path(), {});
  auto alone = Scan(ctx::Context(), file.path(), {.Skip = {"secrets"}});
  ASSERT_TRUE(full.ok() && alone.ok());
  std::vector<std::string> with_sharing, without;
  for (const Finding& f : full->Findings) {
    if (f.Scanner != "secrets") with_sharing.push_back(describe(f));
  }
  for (const Finding& f : alone->Findings) without.push_back(describe(f));
  EXPECT_EQ(with_sharing, without);
  const std::string all = textx::Join(without, "\n");
  for (const char* name : {"Stripe", "Adjust", "Unity Ads", "Tapjoy"})
    EXPECT_NE(all.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace vantor::preflight
