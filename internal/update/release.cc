// The release feed and the update cache.
#include <chrono>

#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/update/client.h"
#include "internal/update/update.h"

namespace vantor::update {
namespace {

constexpr std::chrono::hours kSuccessTTL{24};
constexpr std::chrono::hours kFailureTTL{1};
// A release record is a few kilobytes; anything near this is not one.
constexpr size_t kMaxReleaseBytes = 8 << 20;

// The content of the cache file.
struct cachedRelease {
  timex::Time CheckedAt;
  update::Release Release;
  bool Failed = false;
};

void readTime(jsonx::ObjectReader& r, std::string_view name, timex::Time* out) {
  const jsonx::Value* v = r.Field(name);
  if (v == nullptr || v->is_null()) return;
  if (!v->is_string()) {
    r.Fail(name, errs::New("Time.UnmarshalJSON: input is not a JSON string"));
    return;
  }
  auto t = timex::ParseRFC3339(v->string_value());
  if (!t.ok()) {
    r.Fail(name, t.error());
    return;
  }
  *out = *t;
}

void readRelease(jsonx::ObjectReader& r, Release* out) {
  r.Read("tag_name", &out->TagName).Read("name", &out->Name).Read("draft", &out->Draft);
  r.Read("prerelease", &out->Prerelease);
  readTime(r, "published_at", &out->PublishedAt);
  r.Read("html_url", &out->HTMLURL);
  const jsonx::Value* assets = r.Field("assets");
  if (assets == nullptr) return;
  if (assets->is_null()) {
    out->Assets.clear();
    return;
  }
  if (!assets->is_array()) {
    r.Fail("assets", r.TypeError("assets", *assets, "[]update.Asset"));
    return;
  }
  out->Assets.clear();
  for (const jsonx::Value& item : assets->items()) {
    Asset a;
    jsonx::ObjectReader ar(item, r, "assets", "update.Asset");
    ar.Read("name", &a.Name).Read("browser_download_url", &a.BrowserDownloadURL).Read("size", &a.Size);
    if (auto err = ar.Finish()) r.Fail("assets", err);
    out->Assets.push_back(std::move(a));
  }
}

errs::Error decodeRelease(const jsonx::Value& v, Release* out) {
  jsonx::ObjectReader r(v, jsonx::DecodePolicy::kLenient, "update.Release");
  readRelease(r, out);
  return r.Finish();
}

jsonx::Value cacheJSON(const cachedRelease& c) {
  jsonx::Value v;
  v.AppendMember("checked_at", c.CheckedAt.FormatRFC3339Nano());
  v.AppendMember("release", ToJSON(c.Release));
  if (c.Failed) v.AppendMember("failed", true);
  return v;
}

errs::Result<cachedRelease> decodeCache(std::string_view data) {
  cachedRelease out;
  auto err =
      jsonx::UnmarshalRecord(data, jsonx::DecodePolicy::kLenient, "update.cachedRelease", [&](jsonx::ObjectReader& r) {
        readTime(r, "checked_at", &out.CheckedAt);
        if (const jsonx::Value* rel = r.Field("release"); rel && !rel->is_null()) {
          jsonx::ObjectReader rr(*rel, r, "release", "update.Release");
          readRelease(rr, &out.Release);
          if (auto e = rr.Finish()) r.Fail("release", e);
        }
        r.Read("failed", &out.Failed);
      });
  if (err) return err;
  return out;
}

// Written atomically, private to the user; a failure to write only costs a later re-check.
void writeCache(const std::string& path, const cachedRelease& c) {
  (void)rootfs::AtomicWriteFile(path, jsonx::Marshal(cacheJSON(c)), 0600, 0700);
}

std::string withoutV(std::string_view v) {
  if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
  return std::string(v);
}

}  // namespace

jsonx::Value ToJSON(const Asset& a) {
  jsonx::Value v;
  v.AppendMember("name", a.Name);
  v.AppendMember("browser_download_url", a.BrowserDownloadURL);
  v.AppendMember("size", a.Size);
  return v;
}

jsonx::Value ToJSON(const Release& r) {
  jsonx::Value v;
  v.AppendMember("tag_name", r.TagName);
  v.AppendMember("name", r.Name);
  v.AppendMember("draft", r.Draft);
  v.AppendMember("prerelease", r.Prerelease);
  v.AppendMember("published_at", r.PublishedAt.FormatRFC3339Nano());
  v.AppendMember(
      "assets", r.Assets.empty() ? jsonx::Value() : jsonx::ArrayOf(r.Assets, [](const Asset& a) { return ToJSON(a); }));
  v.AppendMember("html_url", r.HTMLURL);
  return v;
}

errs::Result<Release> DecodeRelease(std::string_view json) {
  auto v = jsonx::Parse(json);
  if (!v.ok()) return v.error();
  Release out;
  if (auto err = decodeRelease(*v, &out)) return err;
  return out;
}

std::string getBinaryName() { return CurrentSettings().AssetName; }

// Only under a home that exists: the cache never creates one (a service's HOME=/nonexistent),
// nor goes under a relative one.
errs::Result<std::string> cachePath() {
  auto home = pathx::ExistingUserHomeDir();
  if (!home.ok()) return home.error();
  return pathx::Join({*home, ".cache", "vantor", "update-release.json"});
}

errs::Result<Release> getLatestRelease(const ctx::Context& c) {
  Settings s = CurrentSettings();
  std::string base = s.APIURL;
  while (textx::HasSuffix(base, "/")) base.pop_back();
  auto req = httpx::NewRequest("GET", base + "/repos/" + s.Repository + "/releases/latest");
  if (!req.ok()) return req.error();
  req->Header.Set("Accept", "application/vnd.github.v3+json");
  auto resp = newUpdateClient(std::chrono::seconds(10)).Do(c, std::move(*req));
  if (!resp.ok()) return resp.error();
  if (resp->StatusCode != 200) {
    (void)resp->Body->Close();  // given up for the failure below
    return errs::Errorf("GitHub API returned status %d", resp->StatusCode);
  }
  auto body = resp->ReadBody(kMaxReleaseBytes);
  if (!body.ok()) return body.error();
  // The first JSON value of the answer, as a streaming decoder reads it.
  jsonx::Decoder dec(*body);
  auto v = dec.Decode();
  if (!v.ok()) return v.error();
  Release release;
  if (auto err = decodeRelease(*v, &release)) return err;
  if (!validStableRelease(release)) return errs::New("GitHub did not return a valid stable release");
  return release;
}

errs::Result<std::optional<UpdateInfo>> CheckForUpdate(const ctx::Context& c, const std::string& current_in, bool skip,
                                                       bool force) {
  if (skip) return std::optional<UpdateInfo>();
  const std::string current = withoutV(current_in.empty() ? CurrentSettings().Version : current_in);
  if (!force && (!IsReleaseVersion(current) || Disabled())) return std::optional<UpdateInfo>();

  auto path = cachePath();
  const timex::Time now = runctx::Now(c).UTC();
  std::optional<Release> release;
  if (!force && path.ok()) {
    auto data = rootfs::ReadFile(*path);
    auto cached = data.ok() ? decodeCache(*data) : errs::Result<cachedRelease>(data.error());
    if (cached.ok()) {
      const timex::Duration age = now.Sub(cached->CheckedAt);
      const bool fresh_failure = age >= timex::Duration::zero() && age < kFailureTTL;
      const bool fresh_success = age >= timex::Duration::zero() && age < kSuccessTTL;
      if (cached->Failed && fresh_failure) return std::optional<UpdateInfo>();
      if (!cached->Failed && fresh_success && validStableRelease(cached->Release)) release = cached->Release;
    }
  }
  if (!release) {
    auto fetched = getLatestRelease(c);
    if (!fetched.ok()) {
      if (!force && path.ok()) writeCache(*path, cachedRelease{now, Release{}, true});
      return fetched.error();
    }
    if (path.ok()) writeCache(*path, cachedRelease{now, *fetched, false});
    release = std::move(*fetched);
  }

  UpdateInfo info;
  info.CurrentVersion = current;
  info.LatestVersion = withoutV(release->TagName);
  info.ReleaseURL = release->HTMLURL;
  info.IsNewer = IsReleaseVersion(current) && compareVersions(info.LatestVersion, current) == 1;
  const std::string binary = getBinaryName();
  for (const Asset& a : release->Assets) {
    if (a.Name == binary) {
      info.DownloadURL = a.BrowserDownloadURL;
      info.AssetName = a.Name;
    }
    if (a.Name == "checksums.txt") info.ChecksumURL = a.BrowserDownloadURL;
  }
  return std::optional<UpdateInfo>(std::move(info));
}

}  // namespace vantor::update
