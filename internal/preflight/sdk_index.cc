#include "internal/preflight/sdk_index.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "internal/preflight/keyword_tables.h"
#include "internal/preflight/scan_context.h"

namespace vantor::preflight {

namespace {

std::atomic<int64_t> detection_runs{0};

// One row of the table as written: one or two signatures.
struct sdkRow {
  std::string_view id, name, category;
  std::array<std::string_view, 2> dex;
  constexpr sdkRow(std::string_view i, std::string_view n, std::string_view c, std::string_view dex0,
                   std::string_view dex1 = {})
      : id(i), name(n), category(c), dex{dex0, dex1} {}
};

constexpr sdkRow kSDKRows[] = {
    {"google_play_billing", "Google Play Billing Library", kSDKBilling, "Lcom/android/billingclient/api/"},
    {"revenuecat", "RevenueCat", kSDKBilling, "Lcom/revenuecat/purchases/"},
    {"adapty", "Adapty", kSDKBilling, "Lcom/adapty/"},
    {"qonversion", "Qonversion", kSDKBilling, "Lcom/qonversion/android/sdk/"},
    {"amazon_iap", "Amazon In-App Purchasing", kSDKBilling, "Lcom/amazon/device/iap/"},
    {"huawei_iap", "Huawei IAP", kSDKBilling, "Lcom/huawei/hms/iap/"},
    {"stripe", "Stripe", kSDKPayment, "Lcom/stripe/android/"},
    {"braintree", "Braintree", kSDKPayment, "Lcom/braintreepayments/api/"},
    {"paypal", "PayPal", kSDKPayment, "Lcom/paypal/checkout/", "Lcom/paypal/android/sdk/"},
    {"adyen", "Adyen", kSDKPayment, "Lcom/adyen/checkout/"},
    {"square", "Square", kSDKPayment, "Lcom/squareup/sdk/"},
    {"razorpay", "Razorpay", kSDKPayment, "Lcom/razorpay/"},
    {"paddle", "Paddle", kSDKPayment, "Lcom/paddle/android/"},
    {"mercadopago", "Mercado Pago", kSDKPayment, "Lcom/mercadopago/android/"},
    {"flutterwave", "Flutterwave", kSDKPayment, "Lcom/flutterwave/raveandroid/"},
    {"firebase_analytics", "Firebase Analytics", kSDKTracking, "Lcom/google/firebase/analytics/"},
    {"crashlytics", "Firebase Crashlytics", kSDKTracking, "Lcom/google/firebase/crashlytics/"},
    {"facebook", "Meta (Facebook) SDK", kSDKTracking, "Lcom/facebook/appevents/", "Lcom/facebook/FacebookSdk;"},
    {"appsflyer", "AppsFlyer", kSDKTracking, "Lcom/appsflyer/"},
    {"adjust", "Adjust", kSDKTracking, "Lcom/adjust/sdk/"},
    {"branch", "Branch", kSDKTracking, "Lio/branch/referral/"},
    {"amplitude", "Amplitude", kSDKTracking, "Lcom/amplitude/"},
    {"mixpanel", "Mixpanel", kSDKTracking, "Lcom/mixpanel/android/"},
    {"segment", "Segment", kSDKTracking, "Lcom/segment/analytics/"},
    {"sentry", "Sentry", kSDKTracking, "Lio/sentry/android/"},
    {"bugsnag", "Bugsnag", kSDKTracking, "Lcom/bugsnag/android/"},
    {"onesignal", "OneSignal", kSDKTracking, "Lcom/onesignal/"},
    {"braze", "Braze", kSDKTracking, "Lcom/braze/"},
    {"airship", "Airship", kSDKTracking, "Lcom/urbanairship/"},
    {"kochava", "Kochava", kSDKTracking, "Lcom/kochava/"},
    {"singular", "Singular", kSDKTracking, "Lcom/singular/sdk/"},
    {"flurry", "Flurry", kSDKTracking, "Lcom/flurry/android/"},
    {"umeng", "Umeng", kSDKTracking, "Lcom/umeng/"},
    {"tenjin", "Tenjin", kSDKTracking, "Lcom/tenjin/android/"},
    {"clevertap", "CleverTap", kSDKTracking, "Lcom/clevertap/android/sdk/"},
    {"moengage", "MoEngage", kSDKTracking, "Lcom/moengage/"},
    {"newrelic", "New Relic", kSDKTracking, "Lcom/newrelic/agent/android/"},
    {"datadog", "Datadog", kSDKTracking, "Lcom/datadog/android/"},
    {"posthog", "PostHog", kSDKTracking, "Lcom/posthog/"},
    {"countly", "Countly", kSDKTracking, "Lly/count/android/sdk/"},
    {"yandex_metrica", "Yandex AppMetrica", kSDKTracking, "Lcom/yandex/metrica/", "Lio/appmetrica/analytics/"},
    {"admob", "Google Mobile Ads (AdMob)", kSDKAds, "Lcom/google/android/gms/ads/"},
    {"applovin", "AppLovin", kSDKAds, "Lcom/applovin/"},
    {"ironsource", "ironSource / Unity LevelPlay", kSDKAds, "Lcom/ironsource/"},
    {"unity_ads", "Unity Ads", kSDKAds, "Lcom/unity3d/ads/"},
    {"vungle", "Vungle / Liftoff", kSDKAds, "Lcom/vungle/"},
    {"chartboost", "Chartboost", kSDKAds, "Lcom/chartboost/"},
    {"inmobi", "InMobi", kSDKAds, "Lcom/inmobi/"},
    {"pangle", "Pangle (ByteDance)", kSDKAds, "Lcom/bytedance/sdk/openadsdk/"},
    {"mintegral", "Mintegral", kSDKAds, "Lcom/mbridge/msdk/"},
    {"fyber", "Fyber / Digital Turbine", kSDKAds, "Lcom/fyber/"},
    {"moloco", "Moloco", kSDKAds, "Lcom/moloco/sdk/"},
    {"meta_audience", "Meta Audience Network", kSDKAds, "Lcom/facebook/ads/"},
    {"tapjoy", "Tapjoy", kSDKAds, "Lcom/tapjoy/"},
    {"adcolony", "AdColony", kSDKAds, "Lcom/adcolony/sdk/"},
    {"smaato", "Smaato", kSDKAds, "Lcom/smaato/sdk/"},
};

// Every signature of the table, row by row, and the row of each.
constexpr size_t kSDKPatternCount = [] {
  size_t n = 0;
  for (const sdkRow& row : kSDKRows) {
    for (std::string_view p : row.dex) n += p.empty() ? 0 : 1;
  }
  return n;
}();
constexpr auto kSDKPatterns = [] {
  std::array<std::string_view, kSDKPatternCount> out{};
  size_t n = 0;
  for (const sdkRow& row : kSDKRows) {
    for (std::string_view p : row.dex) {
      if (!p.empty()) out[n++] = p;
    }
  }
  return out;
}();

constexpr auto kSDKTable = [] {
  std::array<knownSDK, std::size(kSDKRows)> out{};
  size_t at = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const sdkRow& row = kSDKRows[i];
    const size_t n = (row.dex[0].empty() ? 0 : 1) + (row.dex[1].empty() ? 0 : 1);
    out[i] = knownSDK{row.id, row.name, row.category, std::span(kSDKPatterns).subspan(at, n), {}};
    at += n;
  }
  return out;
}();

// The automaton of every signature, built while the program is built.
constexpr keywordTables<kSDKPatterns> kSDKSearchTables;

std::span<const knownSDK> sdkTable() { return kSDKTable; }

}  // namespace

std::span<const knownSDK> knownSDKs() { return sdkTable(); }

std::string sdkNameByID(std::string_view id) {
  for (const knownSDK& row : sdkTable()) {
    if (row.id == id) return std::string(row.name);
  }
  return std::string(id);
}

// ---- Multi-pattern search ----

// The tables of the search (built at run time into storage of its own, or elsewhere while the
// program was built) and what the search needs besides.
struct multiPatternSearch::automaton {
  tables t;
  // Storage of tables built at run time, and of their patterns.
  std::vector<std::string> owned;
  std::vector<std::string_view> texts;
  std::vector<uint8_t> cls;
  std::vector<uint32_t> delta, own, next_own, out_link;

  uint32_t nclasses = 1;
  std::vector<size_t> empty;  // empty patterns: found once any byte was read
  size_t npatterns = 0;
  size_t longest = 0;
  int first_byte = -1;  // the byte every non-empty pattern starts with, or -1

  void describe() {
    nclasses = static_cast<uint32_t>(t.classes);
    npatterns = t.patterns.size();
    std::array<bool, 256> firsts{};
    int nfirsts = 0;
    for (size_t i = 0; i < t.patterns.size(); ++i) {
      const std::string_view p = t.patterns[i];
      longest = std::max(longest, p.size());
      if (p.empty()) {
        empty.push_back(i);
        continue;
      }
      const auto b0 = static_cast<unsigned char>(p[0]);
      if (!firsts[b0]) {
        firsts[b0] = true;
        ++nfirsts;
        first_byte = b0;
      }
    }
    if (nfirsts != 1) first_byte = -1;
  }

  explicit automaton(const tables& built) : t(built) { describe(); }

  explicit automaton(std::vector<std::string> patterns)
      : owned(std::move(patterns)), texts(owned.begin(), owned.end()) {
    const keywordShape shape = keywordShapeOf(texts);
    cls.resize(256);
    delta.resize(shape.states * shape.classes);
    own.resize(shape.states);
    out_link.resize(shape.states);
    next_own.resize(texts.size());
    std::vector<uint32_t> fail(shape.states), queue(shape.states);
    buildKeywordTables(texts, shape, cls, delta, own, next_own, out_link, fail, queue);
    t = tables{.patterns = texts,
               .classes = shape.classes,
               .cls = cls,
               .delta = delta,
               .own = own,
               .next_own = next_own,
               .out_link = out_link};
    describe();
  }

  // Runs the bytes through the automaton from row, marking found patterns. True when every
  // pattern has been found.
  bool feed(const char* data, size_t n, uint32_t& row, std::vector<bool>& found, size_t& nfound) const {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + n;
    const uint32_t* d = t.delta.data();
    const uint8_t* c = t.cls.data();
    uint32_t r = row;
    while (p < end) {
      if (r == 0 && first_byte >= 0) {
        // At the root nothing but the common first byte leads anywhere.
        p = static_cast<const unsigned char*>(std::memchr(p, first_byte, static_cast<size_t>(end - p)));
        if (!p) break;
      }
      uint32_t next = d[r + c[*p++]];
      r = next & ~kKeywordOutput;
      if (next & kKeywordOutput) {
        // The patterns that end here, then those of the shorter suffixes that end some.
        for (uint32_t s = r / nclasses; s != 0; s = t.out_link[s]) {
          for (uint32_t i = t.own[s]; i != kKeywordNone; i = t.next_own[i]) {
            if (!found[i]) {
              found[i] = true;
              if (++nfound == npatterns) {
                row = r;
                return true;
              }
            }
          }
        }
      }
    }
    row = r;
    return false;
  }
};

multiPatternSearch::multiPatternSearch(std::vector<std::string> patterns)
    : a_(std::make_unique<automaton>(std::move(patterns))) {}

multiPatternSearch::multiPatternSearch(const tables& built) : a_(std::make_unique<automaton>(built)) {}

multiPatternSearch::~multiPatternSearch() = default;

std::set<size_t> multiPatternSearch::Search(const streamReader& read, int64_t limit) const {
  Stream stream(*this, limit);
  stream.Drain(read);
  return stream.Found();
}

multiPatternSearch::Stream::Stream(const multiPatternSearch& search, int64_t limit)
    : search_(&search), limit_(limit), found_(search.a_->npatterns, false) {}

bool multiPatternSearch::Stream::Wants() const {
  const automaton& a = *search_->a_;
  return !ended_ && total_ < limit_ && a.longest > 0 && nfound_ < a.npatterns;
}

void multiPatternSearch::Stream::Feed(const char* data, size_t n) {
  if (n == 0 || !Wants()) return;
  const automaton& a = *search_->a_;
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), Remaining()));
  total_ += static_cast<int64_t>(n);
  for (size_t i : a.empty) {
    if (!found_[i]) {
      found_[i] = true;
      ++nfound_;
    }
  }
  if (nfound_ < a.npatterns) a.feed(data, n, row_, found_, nfound_);
}

void multiPatternSearch::Stream::Drain(const streamReader& read) {
  if (!Wants()) return;
  const size_t buffer_size = static_cast<size_t>(std::min<int64_t>(kSearchChunkBytes, Remaining()));
  std::unique_ptr<char[]> buf(new char[buffer_size]);
  while (Wants()) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(buffer_size, Remaining()));
    auto n = read(buf.get(), want);
    if (!n.ok() || *n == 0) {  // a failure ends the stream like its end
      End();
      break;
    }
    Feed(buf.get(), std::min(*n, want));
  }
}

std::set<size_t> multiPatternSearch::Stream::Found() const {
  std::set<size_t> result;
  for (size_t i = 0; i < found_.size(); ++i) {
    if (found_[i]) result.insert(i);
  }
  return result;
}

std::set<size_t> searchStream(const streamReader& read, const std::vector<std::string>& patterns, int64_t limit) {
  return multiPatternSearch(patterns).Search(read, limit);
}

// ---- Detection ----

int64_t sdkDetectionRuns() { return detection_runs.load(); }

sdkDexPlan planSDKDexSearch(const scanContext& c) {
  sdkDexPlan plan;
  const auto& table = sdkTable();
  for (const knownSDK& row : table) {
    for (std::string_view fragment : row.entry_fragments) {
      if (c.anyEntryContains(fragment)) {
        plan.name_hits.emplace(row.id);
        break;
      }
    }
  }
  // Only dex entries are searched: an archive without one needs no automaton.
  if (!c.hasEntrySuffix(".dex")) return plan;
  // All remaining signatures go into one automaton, so each dex file is read once.
  std::vector<std::string_view> patterns;
  for (const knownSDK& row : table) {
    if (plan.name_hits.count(std::string(row.id)) > 0) continue;
    for (std::string_view prefix : row.dex_prefixes) {
      patterns.push_back(prefix);
      plan.owners.push_back(row.id);
    }
  }
  if (patterns.empty()) return plan;
  if (plan.name_hits.empty()) {
    // The whole table: its automaton was built with the program.
    static const multiPatternSearch whole(multiPatternSearch::tables{.patterns = kSDKPatterns,
                                                                     .classes = kSDKSearchTables.kShape.classes,
                                                                     .cls = kSDKSearchTables.cls,
                                                                     .delta = kSDKSearchTables.delta,
                                                                     .own = kSDKSearchTables.own,
                                                                     .next_own = kSDKSearchTables.next_own,
                                                                     .out_link = kSDKSearchTables.out_link});
    plan.search = &whole;
    return plan;
  }
  plan.built = std::make_unique<multiPatternSearch>(std::vector<std::string>(patterns.begin(), patterns.end()));
  plan.search = plan.built.get();
  return plan;
}

std::set<std::string> detectSDKs(scanContext& c) {
  detection_runs.fetch_add(1);
  // Dex entries another scanner already streamed through the search need no second read.
  const std::map<const archiveEntry*, std::set<size_t>> searched = c.takeSDKSearches();
  const sdkDexPlan& plan = c.sdkPlan();
  std::set<std::string> hits = plan.name_hits;
  if (!plan.search) return hits;
  const int64_t limit = c.maxDexScanBytes();
  for (const archiveEntry& entry : c.files()) {
    if (!std::string_view(entry.name).ends_with(".dex")) continue;
    std::set<size_t> found;
    if (auto it = searched.find(&entry); it != searched.end()) {
      found = it->second;
    } else {
      auto opened = c.open(entry, limit);
      if (!opened.ok()) continue;
      zipx::EntryReader reader = std::move(opened).value();
      found = plan.search->Search([&reader](char* buf, size_t n) { return reader.Read(buf, n); }, limit);
    }
    // Every dex file is searched for the whole list: the set is the union over all files.
    for (size_t i : found) hits.emplace(plan.owners[i]);
  }
  return hits;
}

std::vector<std::string> scanContext::sdksInCategory(std::string_view category) {
  const std::set<std::string>& hits = sdkIndex();
  std::vector<std::string> names;
  for (const knownSDK& row : sdkTable()) {
    if (row.category == category && hits.count(std::string(row.id)) > 0) names.emplace_back(row.name);
  }
  return names;
}

}  // namespace vantor::preflight
