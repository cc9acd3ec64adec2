#include "internal/cli/images/media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/cli/images/images.h"
#include "internal/cli/leaf/edit.h"
#include "internal/cli/shared/args.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/progress.h"
#include "internal/cli/sync/layout.h"
#include "internal/cli/sync/scan.h"
#include "internal/config/resolve.h"
#include "internal/errkind/errors.h"
#include "internal/googleapi/actionable.h"
#include "internal/hashx/sha1.h"
#include "internal/hashx/sha256.h"
#include "internal/httpx/body_reader.h"
#include "internal/httpx/http.h"
#include "internal/iox/scope.h"
#include "internal/pathx/path.h"
#include "internal/redact/redact.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/urlx/url.h"
#include "internal/validation/listing_graphics.h"

namespace vantor::cli::images {

namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;

// The bound of one image download when no upload time limit is configured.
constexpr auto kDefaultDownloadLimit = std::chrono::minutes(5);

constexpr const char* kKeep = "keep";
constexpr const char* kUpload = "upload";
constexpr const char* kRemoteOnly = "remote-only";

// The nine image types in plan order: the screenshot types, then the single images.
const std::vector<std::string>& planTypes() {
  static const std::vector<std::string> types = [] {
    std::vector<std::string> out(std::begin(sync::kScreenshotTypes), std::end(sync::kScreenshotTypes));
    for (const sync::singleImage& single : sync::kSingleImages) out.emplace_back(single.Type);
    return out;
  }();
  return types;
}

// The screenshot types, sorted and joined by ", ".
std::string validScreenshotTypes() {
  std::vector<std::string> types(std::begin(sync::kScreenshotTypes), std::end(sync::kScreenshotTypes));
  std::sort(types.begin(), types.end());
  return textx::Join(types, ", ");
}

jsonx::Value stringsOrNull(const std::vector<std::string>& list) {
  return list.empty() ? jsonx::Value() : jsonx::ArrayOf(list);
}

// Hashes a local image; a link is read where it leads, which must be inside the root. Its
// bytes are judged as every upload judges them (sync::checkImageBytes): bytes that are no
// image, or an icon that is not PNG, end the scan naming the file, so nothing is planned or
// sent for such a tree.
errs::Error hashAsset(const ctx::Context& c, const rootfs::Root& root, const std::string& name, bool link,
                      localAsset* asset) {
  std::string target = name;
  if (link) {
    auto resolved = root.ResolveInside(name);
    if (!resolved.ok()) return resolved.error();
    target = std::move(resolved).value();
  }
  hashx::SHA256 sha256;
  hashx::SHA1 sha1;
  std::string content_type;
  if (auto err = sync::hashImageFile(c, root, target, &sha256, &sha1, &content_type)) return err;
  if (auto checked = sync::checkImageBytes(content_type, asset->Type, asset->Path); !checked.ok()) {
    return checked.error();
  }
  asset->SHA256 = sha256.HexSum();
  asset->SHA1 = sha1.HexSum();
  return {};
}

// Files the tool keeps beside the images that are no images and need no word: the image
// records that export-images writes (<type>_meta.json) and hidden files such as .gitkeep.
bool quietlySkipped(std::string_view name) { return name.starts_with(".") || name.ends_with("_meta.json"); }

// A URL as messages show it: credentials in it redacted.
std::string shownURL(const std::string& url) { return redact::RedactURL(url).value_or("<redacted-url>"); }

// Names a file under images/ that the scan does not take, with the reason, once.
void warnSkipped(const ctx::Context& c, const std::string& path, std::string_view reason) {
  shared::Progressf(c, "Warning: skipped %s: %s\n", path, reason);
}

// The assets of one locale directory by type. Entries count as directories by their own
// type: a link named like a screenshot type is a file (and ignored), while a link named like
// a single image, or one inside a screenshot directory, is read where it leads.
errs::Result<std::map<std::string, std::vector<localAsset>>> scanLocaleMedia(const ctx::Context& c,
                                                                             const rootfs::Root& root,
                                                                             const std::string& dir,
                                                                             const std::string& locale) {
  std::map<std::string, std::vector<localAsset>> out;
  auto images = root.ResolveInside(sync::joinRelative({locale, sync::kImagesDir}));
  if (!images.ok()) {
    if (errs::Is(images.error(), errs::ErrNotExist)) return out;
    return images.error();
  }
  auto entries = root.ReadDir(*images);
  if (!entries.ok()) return entries.error();
  sync::singleImageFinder singles(locale);
  for (const rootfs::DirEntry& entry : *entries) {
    if (entry.IsDir()) {
      if (!sync::isScreenshotType(entry.name)) {
        return errs::Errorf("unknown screenshot type %q in %s; valid types: %s", entry.name, pathx::Join(dir, locale),
                            validScreenshotTypes());
      }
      const std::string type_dir = sync::joinRelative({*images, entry.name});
      auto files = root.ReadDir(type_dir);
      if (!files.ok()) return files.error();
      for (const rootfs::DirEntry& file : *files) {
        if (quietlySkipped(file.name)) continue;
        if (file.IsDir() || !sync::isSupportedImageFile(file.name)) {
          warnSkipped(c, pathx::Join({dir, locale, sync::kImagesDir, entry.name, file.name}),
                      file.IsDir() ? "a directory inside a screenshot directory is not read"
                                   : "screenshots are taken as .png, .jpg, .jpeg or .webp files only");
          continue;
        }
        localAsset asset{locale, entry.name, pathx::Join({dir, locale, sync::kImagesDir, entry.name, file.name}),
                         "",     "",         file.name};
        if (auto err = hashAsset(c, root, sync::joinRelative({type_dir, file.name}), file.IsSymlink(), &asset)) {
          return err;
        }
        out[entry.name].push_back(std::move(asset));
      }
      continue;
    }
    const std::string path = pathx::Join({dir, locale, sync::kImagesDir, entry.name});
    auto type = singles.Find(entry.name, path);
    if (!type.ok()) return type.error();
    if (type->empty()) {
      if (!quietlySkipped(entry.name)) warnSkipped(c, path, sync::singleImageSkipReason(entry.name));
      continue;
    }
    localAsset asset{locale, std::string(*type), path, "", "", entry.name};
    if (auto err = hashAsset(c, root, sync::joinRelative({*images, entry.name}), entry.IsSymlink(), &asset)) return err;
    out[asset.Type].push_back(std::move(asset));
  }
  for (auto& [type, assets] : out) {
    std::sort(assets.begin(), assets.end(), [](const localAsset& a, const localAsset& b) { return a.Path < b.Path; });
  }
  return out;
}

// The locales of the plan: --locale (when given), the local ones and every remote one,
// sorted, without repeats.
std::vector<std::string> sortedLocaleUnion(const localMedia& local, const std::vector<std::string>& remote,
                                           const std::string& locale) {
  std::set<std::string> all(remote.begin(), remote.end());
  if (!textx::TrimSpace(locale).empty()) all.insert(locale);
  for (const auto& [name, types] : local) all.insert(name);
  return {all.begin(), all.end()};
}

// The local asset of a locale and type at path, or null.
const localAsset* findLocalAsset(const localMedia& local, const std::string& locale, const std::string& type,
                                 const std::string& path) {
  auto by_locale = local.find(locale);
  if (by_locale == local.end()) return nullptr;
  auto by_type = by_locale->second.find(type);
  if (by_type == by_locale->second.end()) return nullptr;
  for (const localAsset& asset : by_type->second) {
    if (asset.Path == path) return &asset;
  }
  return nullptr;
}

// downloadImage of a listed image, bounded by the configured upload time limit, or by five
// minutes.
errs::Result<std::string> downloadBounded(const ctx::Context& c, const config::Config* cfg, const remoteImage& image,
                                          rootfs::BatchWrite& out, const std::string& stem,
                                          const std::string& fallback_ext, const std::vector<std::string>& present,
                                          bool* refused) {
  ctx::Duration limit = config::ParseTimeouts(cfg).Upload;
  if (limit <= ctx::Duration::zero()) limit = kDefaultDownloadLimit;
  auto [bounded, release] = ctx::WithTimeout(c, limit);
  iox::ScopeExit release_bound(release);
  return downloadImage(bounded, image.URL, out, stem, fallback_ext, present, kMaxImageDownloadBytes, &image, refused);
}

googleapi::Call editCall(std::string_view method, const std::string& package_name, const std::string& edit_id) {
  return googleapi::Call(method).Path("packageName", package_name).Path("editId", edit_id);
}

}  // namespace

// ---- records ----

jsonx::Value mediaPlanAsset::JSON() const {
  jsonx::Value v = jsonx::Value::EmptyObject().AppendMember("type", Type).AppendMember("action", Action);
  v.SetOmitEmpty("localPath", LocalPath);
  v.SetOmitEmpty("localSha256", LocalSHA256);
  v.SetOmitEmpty("remoteId", RemoteId);
  v.SetOmitEmpty("remoteSha256", RemoteSHA256);
  v.SetOmitEmpty("remoteUrl", RemoteURL);
  return v;
}

jsonx::Value mediaPlan::JSON() const {
  jsonx::Value summary = jsonx::Value::EmptyObject()
                             .AppendMember("locales", Summary.Locales)
                             .AppendMember("keep", Summary.Keep)
                             .AppendMember("upload", Summary.Upload)
                             .AppendMember("remoteOnly", Summary.RemoteOnly)
                             .AppendMember("errors", Summary.Errors);
  jsonx::Value locales;
  for (const mediaPlanLocale& locale : Locales) {
    locales.Append(
        jsonx::Value::EmptyObject()
            .AppendMember("locale", locale.Locale)
            .AppendMember("assets", jsonx::ArrayOf(locale.Assets, [](const mediaPlanAsset& a) { return a.JSON(); })));
  }
  jsonx::Value v = jsonx::Value::EmptyObject()
                       .AppendMember("package", Package)
                       .AppendMember("editId", EditId)
                       .AppendMember("dir", Dir)
                       .AppendMember("summary", std::move(summary))
                       .AppendMember("locales", std::move(locales));
  if (!Errors.empty()) v.AppendMember("errors", jsonx::ArrayOf(Errors));
  return v;
}

jsonx::Value pullResult::JSON() const {
  jsonx::Value v = jsonx::Value::EmptyObject()
                       .AppendMember("package", Package)
                       .AppendMember("editId", EditId)
                       .AppendMember("dir", Dir)
                       .AppendMember("files", stringsOrNull(Files))
                       .AppendMember("dryRun", DryRun);
  if (!Removed.empty()) v.AppendMember("removed", jsonx::ArrayOf(Removed));
  if (!Errors.empty()) v.AppendMember("errors", jsonx::ArrayOf(Errors));
  return v;
}

jsonx::Value syncResult::JSON() const {
  jsonx::Value v = jsonx::Value::EmptyObject()
                       .AppendMember("package", Package)
                       .AppendMember("editId", EditId)
                       .AppendMember("dir", Dir)
                       .AppendMember("uploaded", Uploaded)
                       .AppendMember("kept", Kept)
                       .AppendMember("remoteOnly", RemoteOnly)
                       .AppendMember("dryRun", DryRun);
  if (!Errors.empty()) v.AppendMember("errors", jsonx::ArrayOf(Errors));
  return v;
}

// ---- the backend over the Play service ----

errs::Result<std::vector<remoteImage>> mediaBackendAdapter::ListImages(const ctx::Context& c,
                                                                       const std::string& package_name,
                                                                       const std::string& edit_id,
                                                                       const std::string& locale,
                                                                       const std::string& image_type) {
  auto answer = play_.API().Do(c, editCall("androidpublisher.edits.images.list", package_name, edit_id)
                                      .Path("language", locale)
                                      .Path("imageType", image_type));
  if (!answer.ok()) return answer.error();
  std::vector<remoteImage> out;
  for (const jsonx::Value& image : answer->Get("images").items()) {
    if (image.is_null()) continue;
    out.push_back({image.Get("id").string_value(), image.Get("sha1").string_value(), image.Get("sha256").string_value(),
                   image.Get("url").string_value()});
  }
  std::sort(out.begin(), out.end(), [](const remoteImage& a, const remoteImage& b) {
    return a.SHA256 != b.SHA256 ? a.SHA256 < b.SHA256 : a.Id < b.Id;
  });
  return out;
}

errs::Result<std::vector<std::string>> mediaBackendAdapter::ListLocales(const ctx::Context& c,
                                                                        const std::string& package_name,
                                                                        const std::string& edit_id) {
  auto answer = play_.API().Do(c, editCall("androidpublisher.edits.listings.list", package_name, edit_id));
  if (!answer.ok()) return answer.error();
  std::vector<std::string> out;
  for (const jsonx::Value& listing : answer->Get("listings").items()) {
    const std::string& language = listing.Get("language").string_value();
    if (!textx::TrimSpace(language).empty()) out.push_back(language);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

errs::Result<jsonx::Value> mediaBackendAdapter::UploadImage(const ctx::Context& c, const std::string& package_name,
                                                            const std::string& edit_id, const std::string& locale,
                                                            const std::string& image_type, const std::string& path) {
  auto opened = shared::OpenUploadFile(path, "image file");
  if (!opened.ok()) return opened.error();
  const shared::UploadFile& file = **opened;
  auto content_type = sync::checkImageFile(file.Fd(), image_type, path);
  if (!content_type.ok()) return content_type.error();
  auto [bounded, release] = config::ContextWithUploadTimeout(c, Config());
  iox::ScopeExit release_bound(release);
  auto answer = play_.API().Upload(
      bounded,
      editCall("androidpublisher.edits.images.upload", package_name, edit_id)
          .Path("language", locale)
          .Path("imageType", image_type),
      googleapi::Media{.Path = file.Path(),
                       .Length = file.Size(),
                       .ContentType = *content_type,
                       .Fd = file.Fd(),
                       .WholeFile = true});
  if (!answer.ok()) return googleapi::WrapGoogleAPIError("failed to upload image", answer.error());
  return answer->Get("image");
}

errs::Error mediaBackendAdapter::CheckEdit(const ctx::Context& c, const std::string&, const std::string& edit_id,
                                           const errs::Error& err) {
  return leaf::CheckEditAfter(c, play_, edit_id, err);
}

// ---- scan, comparison, plan, pull and sync ----

errs::Result<localMedia> scanLocalMedia(const ctx::Context& c, const std::string& dir, const std::string& locale) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    const int code = errno;
    errs::Error err = errs::NewPathError("stat", dir, code);
    if (code == ENOENT) return errs::Errorf("media directory not found: %w", err);
    return err;
  }
  if (!S_ISDIR(st.st_mode)) return errs::Errorf("media path is not a directory: %s", dir);
  auto root = rootfs::Open(dir);
  if (!root.ok()) return errs::Errorf("failed to read media directory: %w", root.error());
  auto entries = root->ReadDir(".");
  if (!entries.ok()) return errs::Errorf("failed to read media directory: %w", entries.error());
  const bool one_locale = !textx::TrimSpace(locale).empty();
  localMedia out;
  for (const rootfs::DirEntry& entry : *entries) {
    if (!entry.IsDir() || (one_locale && entry.name != locale)) continue;
    auto assets = scanLocaleMedia(c, *root, dir, entry.name);
    if (!assets.ok()) return assets.error();
    if (!assets->empty()) out.emplace(entry.name, std::move(*assets));
  }
  return out;
}

std::vector<mediaPlanAsset> compareMediaAssets(std::string_view type, const std::vector<localAsset>& local,
                                               const std::vector<remoteImage>& remote, mediaPlanSummary* summary) {
  // The remote image each key matches: the last one with it. A digest is only ever compared
  // with a digest of its own kind, so an image that reports only a SHA-1 is matched by SHA-1.
  std::unordered_map<std::string, const remoteImage*> by_sha256, by_sha1;
  for (const remoteImage& image : remote) {
    if (std::string sha256 = textx::TrimSpace(image.SHA256); !sha256.empty()) {
      by_sha256[std::move(sha256)] = &image;
    } else if (std::string sha1 = textx::TrimSpace(image.SHA1); !sha1.empty()) {
      by_sha1[std::move(sha1)] = &image;
    }
  }
  std::vector<mediaPlanAsset> out;
  std::unordered_set<std::string> local_sha256, local_sha1;
  for (const localAsset& asset : local) {
    local_sha256.insert(asset.SHA256);
    local_sha1.insert(asset.SHA1);
    const remoteImage* match = nullptr;
    if (auto it = by_sha256.find(asset.SHA256); it != by_sha256.end()) {
      match = it->second;
    } else if (auto it1 = by_sha1.find(asset.SHA1); it1 != by_sha1.end()) {
      match = it1->second;
    }
    mediaPlanAsset planned{std::string(type), match ? kKeep : kUpload, asset.Path, asset.SHA256};
    if (match) {
      planned.RemoteId = match->Id;
      planned.RemoteSHA256 = match->SHA256;
      planned.RemoteURL = match->URL;
      ++summary->Keep;
    } else {
      ++summary->Upload;
    }
    out.push_back(std::move(planned));
  }
  for (const remoteImage& image : remote) {
    std::string sha256 = textx::TrimSpace(image.SHA256);
    const bool matched =
        !sha256.empty() ? local_sha256.count(sha256) != 0 : local_sha1.count(textx::TrimSpace(image.SHA1)) != 0;
    if (matched || (sha256.empty() && textx::TrimSpace(image.SHA1).empty())) continue;
    out.push_back({std::string(type), kRemoteOnly, "", "", image.Id, image.SHA256, image.URL});
    ++summary->RemoteOnly;
  }
  return out;
}

errs::Result<mediaPlan> buildMediaPlan(const ctx::Context& c, mediaBackend& backend, const std::string& package_name,
                                       const std::string& edit_id, const std::string& dir, const std::string& locale) {
  return buildMediaPlan(c, backend, package_name, edit_id, dir, locale, nullptr);
}

errs::Result<mediaPlan> buildMediaPlan(const ctx::Context& c, mediaBackend& backend, const std::string& package_name,
                                       const std::string& edit_id, const std::string& dir, const std::string& locale,
                                       localMedia* local_out) {
  auto local = scanLocalMedia(c, dir, locale);
  if (!local.ok()) return local.error();
  auto remote_locales = backend.ListLocales(c, package_name, edit_id);
  if (!remote_locales.ok()) {
    if (errs::Error stop = backend.CheckEdit(c, package_name, edit_id, remote_locales.error())) return stop;
    return remote_locales.error();
  }

  mediaPlan plan{package_name, edit_id, dir};
  static const std::vector<localAsset> kNone;
  for (const std::string& name : sortedLocaleUnion(*local, *remote_locales, locale)) {
    ++plan.Summary.Locales;
    mediaPlanLocale planned{name};
    auto local_types = local->find(name);
    for (const std::string& type : planTypes()) {
      std::vector<remoteImage> remote;
      auto listed = backend.ListImages(c, package_name, edit_id, name, type);
      if (listed.ok()) {
        remote = std::move(listed).value();
      } else if (errs::Error stop = backend.CheckEdit(c, package_name, edit_id, listed.error())) {
        return stop;
      } else {
        plan.Errors.push_back(textx::Sprintf("[%s/%s] %s", name, type, listed.error().Message()));
        ++plan.Summary.Errors;
      }
      const std::vector<localAsset>* assets = &kNone;
      if (local_types != local->end()) {
        if (auto it = local_types->second.find(type); it != local_types->second.end()) assets = &it->second;
      }
      for (mediaPlanAsset& asset : compareMediaAssets(type, *assets, remote, &plan.Summary)) {
        planned.Assets.push_back(std::move(asset));
      }
    }
    if (!planned.Assets.empty()) plan.Locales.push_back(std::move(planned));
  }
  if (local_out) *local_out = std::move(local).value();
  return plan;
}

namespace {

// The stem of a file name: all before its last ".".
std::string_view stemOf(std::string_view name) { return name.substr(0, name.rfind('.')); }

// Whether two names have the same stem in any letter case.
bool sameStemAs(std::string_view a, std::string_view b) {
  return textx::ToLower(stemOf(pathx::Base(a))) == textx::ToLower(stemOf(pathx::Base(b)));
}

// Whether the scan reads the file name as an image of the slot: in a screenshot directory a
// file with a screenshot extension; in images/ the single graphic's own name in a format Play
// takes for it (validation::ListingGraphicType, letter case of the stem included).
bool scanReads(std::string_view name, std::string_view type, bool screenshots) {
  if (screenshots) return sync::isSupportedImageFile(name);
  return validation::ListingGraphicType(name) == type && validation::ListingGraphicFormatTaken(name);
}

// One slot of a pull: a locale's images of one type and the directory that holds them.
struct pullSlot {
  std::string locale{}, type{};
  bool screenshots = false;
  std::string dir{};  // below the root: <locale>/images, or <locale>/images/<type>
  // The names below the root of the slot's files now: for screenshots every regular image
  // file of the type directory, for a single graphic each regular file of images/ named after
  // its type in any letter case with an image extension. Hidden files and the image records
  // are not part of it.
  std::vector<std::string> present{};
  std::vector<std::string> problems{};  // what keeps the slot from being written, for errors
};

// The entries of the slot's directory as the pull meets them: its files (present) and what
// stands where an image of it goes (problems): an entry of an image's stem, in any letter
// case, with an image extension that is not a regular file (a link, which the tree would read
// beside the image, or a directory); the directory itself must take new files.
void inspectSlot(const rootfs::Root* root, const std::string& shown_dir, const std::vector<remoteImage>& images,
                 pullSlot* slot) {
  if (!root) return;
  std::vector<rootfs::DirEntry> entries;
  if (auto listed = root->ReadDir(slot->dir); listed.ok()) {
    entries = std::move(listed).value();
  } else if (!errs::Is(listed.error(), errs::ErrNotExist)) {
    // A directory that cannot be read matters where the store has images for it.
    if (!images.empty()) slot->problems.push_back(listed.error().Message());
    return;
  }
  std::set<std::string> stems;
  for (size_t i = 0; i < images.size(); ++i) {
    if (!textx::TrimSpace(images[i].URL).empty()) {
      stems.insert(textx::ToLower(slot->screenshots ? textx::Sprintf("%02d", i + 1) : slot->type));
    }
  }
  for (const rootfs::DirEntry& e : entries) {
    if (quietlySkipped(e.name) || mimeTypeForImage(e.name) == "application/octet-stream") continue;
    if (!slot->screenshots && textx::ToLower(stemOf(e.name)) != textx::ToLower(slot->type)) continue;
    if (e.IsRegular()) {
      slot->present.push_back(sync::joinRelative({slot->dir, e.name}));
      continue;
    }
    if (stems.count(textx::ToLower(stemOf(e.name))) == 0) continue;
    const char* what = e.IsSymlink() ? "a symbolic link" : e.IsDir() ? "a directory" : "not a regular file";
    slot->problems.push_back(textx::Sprintf("%s is %s where a pulled image goes; move it away",
                                            pathx::Join({shown_dir, slot->dir, e.name}), what));
  }
  if (images.empty() && slot->present.empty()) return;
  if (auto err = root->CheckCreateIn(slot->dir)) slot->problems.push_back(err.Message());
}

// The image of the slot whose digest the bytes of the file name have, or null.
const remoteImage* listedAs(const ctx::Context& c, const rootfs::Root& root, const std::string& name,
                            const std::vector<remoteImage>& images) {
  hashx::SHA256 sha256;
  hashx::SHA1 sha1;
  if (sync::hashImageFile(c, root, name, &sha256, &sha1)) return nullptr;
  const std::string h256 = sha256.HexSum(), h1 = sha1.HexSum();
  for (const remoteImage& image : images) {
    const std::string listed256 = textx::ToLower(textx::TrimSpace(image.SHA256));
    if (!listed256.empty() ? listed256 == h256 : textx::ToLower(textx::TrimSpace(image.SHA1)) == h1) return &image;
  }
  return nullptr;
}

// A pull under way: what every slot shares.
struct pullRun {
  const ctx::Context& c;
  mediaBackend& backend;
  const std::string& package_name;
  const std::string& edit_id;
  const std::string& dir;
  pullResult& result;
  std::optional<rootfs::Root> root{};  // the tree, once it is there

  // Pulls one slot: lists the store's images, downloads them next to the slot's files and
  // puts them in place, the slot's stale files removed, as one change; or, when anything of
  // the slot fails, leaves the slot as it was and lists why in the result's errors. Returns
  // what ends the run: a gone edit, the run's stop, a tree that cannot be made.
  errs::Error Slot(const std::string& locale, const std::string& type);
};

errs::Error pullRun::Slot(const std::string& locale, const std::string& type) {
  auto images = backend.ListImages(c, package_name, edit_id, locale, type);
  if (!images.ok()) {
    if (errs::Error stop = backend.CheckEdit(c, package_name, edit_id, images.error())) return stop;
    if (c.Done()) return c.Err();
    result.Errors.push_back(textx::Sprintf("[%s/%s] %s", locale, type, images.error().Message()));
    return {};
  }
  pullSlot slot{locale, type, sync::isScreenshotType(type)};
  slot.dir = slot.screenshots ? sync::joinRelative({locale, sync::kImagesDir, type})
                              : sync::joinRelative({locale, sync::kImagesDir});
  const bool dry = result.DryRun;
  if (dry && !root && !images->empty()) {
    // What the real run would meet on its way to the tree.
    if (auto err = rootfs::CheckOpenOrCreate(dir)) return err;
  }
  inspectSlot(root ? &*root : nullptr, dir, *images, &slot);
  if (images->empty() && slot.present.empty() && slot.problems.empty()) return {};
  auto slotError = [&](const std::string& what) {
    result.Errors.push_back(textx::Sprintf("[%s/%s] %s", locale, type, what));
  };
  if (!slot.problems.empty()) {
    for (const std::string& problem : slot.problems) slotError(problem);
    return {};
  }

  std::set<std::string> kept;  // names below the root the slot keeps
  struct written {
    std::string name;  // below the root
    const remoteImage* image;
  };
  std::vector<written> writes;
  std::optional<rootfs::BatchWrite> batch;
  bool failed = false;
  for (size_t i = 0; i < images->size(); ++i) {
    const remoteImage& image = (*images)[i];
    const std::string stem = sync::joinRelative({slot.dir, slot.screenshots ? textx::Sprintf("%02d", i + 1) : type});
    std::vector<std::string> mine;  // the slot's files of this image's stem, in any letter case
    for (const std::string& name : slot.present) {
      if (sameStemAs(name, stem)) mine.push_back(name);
    }
    if (textx::TrimSpace(image.URL).empty()) {
      // An image that cannot be fetched keeps whatever the tree holds in its place.
      kept.insert(mine.begin(), mine.end());
      continue;
    }
    if (dry) {
      // The extension is that of the bytes, which a dry run does not fetch: the file is
      // named by its stem, and what it would replace is named as such.
      result.Files.push_back(pathx::Join(dir, stem) + ".*");
      shared::Progressf(c, "[DRY RUN] Would download %s (its extension follows the image's bytes)\n",
                        result.Files.back());
      for (const std::string& old : mine) {
        kept.insert(old);
        shared::Progressf(c, "[DRY RUN] Would replace %s\n", pathx::Join(dir, old));
      }
      continue;
    }
    if (!root) {
      auto opened = rootfs::OpenOrCreate(dir, kDirMode);
      if (!opened.ok()) return opened.error();
      root = std::move(opened).value();
    }
    if (!batch) batch.emplace(*root);
    // Only a file the scan reads by that very name is written again in its place (the
    // user's featureGraphic.JPEG for a JPEG); a file of another letter case is never the
    // target, so that the tree keeps reading the image.
    std::vector<std::string> reusable;
    for (const std::string& name : mine) {
      if (stemOf(pathx::Base(name)) == stemOf(pathx::Base(stem)) &&
          scanReads(pathx::Base(name), type, slot.screenshots)) {
        reusable.push_back(name);
      }
    }
    bool refused = false;
    auto got = downloadBounded(c, backend.Config(), image, *batch, stem, extFromRemote(image.URL), reusable, &refused);
    if (got.ok() && !scanReads(pathx::Base(*got), type, slot.screenshots)) {
      got = errs::Errorf("the download of %s is %s bytes, which the metadata tree does not read as %s",
                         shownURL(image.URL), mimeTypeForImage(*got), type);
    }
    if (!got.ok()) {
      if (c.Done()) return c.Err();
      result.Errors.push_back(
          textx::Sprintf("[%s/%s] image %d (%s): %s", locale, type, i + 1, image.Id, got.error().Message()));
      failed = true;
      continue;
    }
    kept.insert(*got);
    writes.push_back({*got, &image});
  }
  if (dry) {
    for (const std::string& old : slot.present) {
      if (kept.count(old) != 0) continue;
      if (auto err = runctx::NoteDryRunRemove(c, pathx::Join(dir, old))) return err;
    }
    return {};
  }
  // A slot with an image that did not come down keeps its files, all of them.
  if (failed) return {};

  // The files the store no longer holds under that name: each goes in the same change. One
  // whose bytes are an image of the slot under another number was replaced by that file.
  struct removal {
    std::string name;
    std::string replaced_by;  // empty when the store does not have it
  };
  std::vector<removal> removals;
  for (const std::string& old : slot.present) {
    if (kept.count(old) != 0) continue;
    if (!batch) batch.emplace(*root);
    if (auto err = batch->Remove(old)) {
      slotError(err.Message());
      return {};
    }
    removal r{old, ""};
    for (const written& w : writes) {
      if (sameStemAs(old, w.name)) r.replaced_by = w.name;
    }
    if (r.replaced_by.empty()) {
      if (const remoteImage* same = listedAs(c, *root, old, *images)) {
        for (const written& w : writes) {
          if (w.image == same) r.replaced_by = w.name;
        }
      }
    }
    removals.push_back(std::move(r));
  }
  if (!batch) return {};
  // A stopped run changes nothing more; a change once begun is finished whole.
  if (c.Done()) return c.Err();
  if (auto err = batch->CommitWhole()) {
    slotError(err.Message());
    return {};
  }
  for (const written& w : writes) result.Files.push_back(pathx::Join(dir, w.name));
  for (const removal& r : removals) {
    result.Removed.push_back(pathx::Join(dir, r.name));
    if (r.replaced_by.empty()) {
      shared::Progressf(c, "Removed %s: not on Play\n", result.Removed.back());
    } else {
      shared::Progressf(c, "Removed %s: replaced by %s\n", result.Removed.back(), pathx::Join(dir, r.replaced_by));
    }
  }
  return {};
}

}  // namespace

errs::Result<pullResult> pullMedia(const ctx::Context& c, mediaBackend& backend, const std::string& package_name,
                                   const std::string& edit_id, const std::string& dir, const std::string& locale) {
  const bool one_locale = !textx::TrimSpace(locale).empty();
  // Each locale becomes a directory below dir: one that is not a plain name could lead
  // anywhere, so it is refused before anything is written.
  if (one_locale) {
    if (auto err = sync::checkRemoteLocale(locale)) return err;
  }
  auto remote_locales = backend.ListLocales(c, package_name, edit_id);
  if (!remote_locales.ok()) {
    if (errs::Error stop = backend.CheckEdit(c, package_name, edit_id, remote_locales.error())) return stop;
    return remote_locales.error();
  }
  std::vector<std::string> locales = std::move(remote_locales).value();
  for (const std::string& name : locales) {
    if (auto err = sync::checkRemoteLocale(name)) return err;
  }
  pullResult result{package_name, edit_id, dir};
  result.DryRun = runctx::IsDryRun(c);
  if (one_locale) {
    // A locale the store does not list has nothing to mirror: the tree's files of it are the
    // user's, not stale copies.
    if (std::find(locales.begin(), locales.end(), locale) == locales.end()) {
      shared::Progressf(c, "Play has no listing for %s: nothing of %s was pulled or removed\n", locale,
                        pathx::Join(dir, locale));
      return result;
    }
    locales = {locale};
  }
  std::sort(locales.begin(), locales.end());

  pullRun run{c, backend, package_name, edit_id, dir, result};
  // The tree as it is; a dry run only reads it, a real run makes it at its first file.
  if (auto opened = rootfs::Open(dir); opened.ok()) run.root = std::move(opened).value();
  for (const std::string& name : locales) {
    for (const std::string& type : planTypes()) {
      if (auto err = run.Slot(name, type)) return err;
    }
  }
  return result;
}

errs::Result<syncResult> syncMedia(const ctx::Context& c, mediaBackend& backend, const std::string& package_name,
                                   const std::string& edit_id, const std::string& dir, const std::string& locale) {
  localMedia local;
  auto plan = buildMediaPlan(c, backend, package_name, edit_id, dir, locale, &local);
  if (!plan.ok()) return plan.error();
  syncResult result{package_name, edit_id, dir};
  result.DryRun = runctx::IsDryRun(c);
  result.RemoteOnly = plan->Summary.RemoteOnly;
  result.Errors = plan->Errors;
  for (const mediaPlanLocale& planned : plan->Locales) {
    for (const mediaPlanAsset& asset : planned.Assets) {
      if (asset.Action == kKeep) {
        ++result.Kept;
        continue;
      }
      if (asset.Action != kUpload) continue;
      const localAsset* file = findLocalAsset(local, planned.Locale, asset.Type, asset.LocalPath);
      if (!file) continue;
      // Under --dry-run the API client answers the upload itself, so it counts as uploaded.
      auto uploaded = backend.UploadImage(c, package_name, edit_id, planned.Locale, asset.Type, file->Path);
      if (uploaded.ok()) {
        ++result.Uploaded;
      } else if (errs::Error stop = backend.CheckEdit(c, package_name, edit_id, uploaded.error())) {
        // Nothing more can reach a gone edit.
        return stop;
      } else {
        result.Errors.push_back(uploaded.error().Message());
      }
    }
  }
  return result;
}

std::string extFromRemote(std::string_view url) {
  // Only "." and letters and digits: a percent-encoded "/" or ".." in the address must not
  // become part of a file name.
  auto plain = [](std::string_view ext) {
    return ext.size() > 1 && std::all_of(ext.begin() + 1, ext.end(), [](char c) {
             return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
  };
  if (auto parsed = urlx::Parse(url); parsed.ok()) {
    // The parsed path is percent-decoded already.
    if (std::string_view ext = pathx::Ext(parsed->Path); !ext.empty()) return plain(ext) ? std::string(ext) : ".png";
  }
  // Text that does not decode is taken as it is: a plain extension holds no "%" anyway.
  auto decoded = urlx::PathUnescape(url);
  const std::string whole = decoded.ok() ? std::move(decoded).value() : std::string(url);
  if (std::string_view ext = pathx::Ext(whole); plain(ext)) return std::string(ext);
  return ".png";
}

namespace {

// A reader that gives the bytes already read from the input first, then the rest of it.
class prefixedReader : public rootfs::Reader {
 public:
  prefixedReader(std::string head, rootfs::Reader& rest) : head_(std::move(head)), rest_(rest) {}
  errs::Result<size_t> Read(char* buf, size_t n) override {
    if (at_ < head_.size()) {
      const size_t m = std::min(n, head_.size() - at_);
      std::copy_n(head_.data() + at_, m, buf);
      at_ += m;
      return m;
    }
    return rest_.Read(buf, n);
  }

 private:
  std::string head_;
  size_t at_ = 0;
  rootfs::Reader& rest_;
};

// A reader that hashes what passes through it and, at the end of its input, fails when the
// digest listed for the image (SHA-256, else SHA-1) is not that of the bytes read: the file
// being written from it is then never put in place.
class digestReader : public rootfs::Reader {
 public:
  digestReader(rootfs::Reader& in, std::string sha256, std::string sha1)
      : in_(in), sha256_(std::move(sha256)), sha1_(std::move(sha1)) {}
  errs::Result<size_t> Read(char* buf, size_t n) override {
    auto got = in_.Read(buf, n);
    if (!got.ok()) return got;
    if (*got > 0) {
      if (!sha256_.empty()) h256_.Update(std::string_view(buf, *got));
      if (sha256_.empty() && !sha1_.empty()) h1_.Update(std::string_view(buf, *got));
      return got;
    }
    if (!ended_) {
      ended_ = true;
      if (!sha256_.empty() && h256_.HexSum() != sha256_) mismatch_ = "SHA-256";
      if (sha256_.empty() && !sha1_.empty() && h1_.HexSum() != sha1_) mismatch_ = "SHA-1";
    }
    if (!mismatch_.empty()) return errs::Errorf("downloaded bytes do not match the listed %s", mismatch_);
    return got;
  }
  // The digest that did not match, empty while none failed.
  const std::string& Mismatch() const { return mismatch_; }

 private:
  rootfs::Reader& in_;
  std::string sha256_, sha1_;
  hashx::SHA256 h256_;
  hashx::SHA1 h1_;
  bool ended_ = false;
  std::string mismatch_;
};

// Downloads url into the batch under the name that name_for gives for the first bytes of the
// body and the answer's Content-Type; the name written. With listed, the body must carry an
// image signature and the digest listed for the image; a body that does not is refused
// (*refused set) and nothing of it is written.
errs::Result<std::string> download(const ctx::Context& c, const std::string& url, rootfs::BatchWrite& out,
                                   int64_t max_bytes,
                                   const std::function<std::string(std::string_view, std::string_view)>& name_for,
                                   const remoteImage* listed = nullptr, bool* refused = nullptr) {
  // The default transport speaks only http and https, on every redirect as well.
  httpx::Client client;
  auto resp = client.Get(c, url);
  if (!resp.ok()) return resp.error();
  iox::ScopeExit close_body([&resp] { (void)resp->Body->Close(); });
  if (resp->StatusCode < 200 || resp->StatusCode > 299) {
    return errs::Errorf("the download of %s failed: %s", shownURL(url), resp->Status);
  }
  auto too_large = [&] { return errs::Errorf("image download exceeds %d MiB: %s", max_bytes >> 20, url); };
  if (resp->ContentLength > max_bytes) return too_large();
  httpx::BodyReader reader(*resp->Body, max_bytes);
  std::string head(validation::kImageSignatureBytes, '\0');
  size_t got = 0;
  while (got < head.size()) {
    auto n = reader.Read(head.data() + got, head.size() - got);
    if (!n.ok()) return errs::As<httpx::BodyTooLargeError>(n.error()) ? too_large() : n.error();
    if (*n == 0) break;
    got += *n;
  }
  head.resize(got);
  auto refuse = [&](std::string why) -> errs::Error {
    if (refused) *refused = true;
    return errs::Errorf("the download of %s %s", shownURL(url), why);
  };
  if (listed && validation::ImageContentTypeOf(head).empty()) {
    return refuse("is not an image: its bytes carry no PNG, JPEG, WebP or GIF signature");
  }
  std::string name = name_for(head, resp->Header.Get("Content-Type"));
  prefixedReader body(std::move(head), reader);
  digestReader checked(body, listed ? textx::ToLower(textx::TrimSpace(listed->SHA256)) : "",
                       listed ? textx::ToLower(textx::TrimSpace(listed->SHA1)) : "");
  rootfs::WriteCount written = out.WriteFrom(name, &checked, kFileMode);
  if (!checked.Mismatch().empty()) return refuse("does not match the " + checked.Mismatch() + " the store lists");
  if (written.err && errs::As<httpx::BodyTooLargeError>(written.err)) return too_large();
  if (written.err) return written.err;
  return name;
}

}  // namespace

errs::Error downloadRemote(const ctx::Context& c, const std::string& url, rootfs::BatchWrite& out,
                           const std::string& name, int64_t max_bytes) {
  auto written = download(c, url, out, max_bytes, [&](std::string_view, std::string_view) { return name; });
  return written.ok() ? errs::Error() : written.error();
}

errs::Result<std::string> downloadImage(const ctx::Context& c, const std::string& url, rootfs::BatchWrite& out,
                                        const std::string& stem, const std::string& fallback_ext,
                                        const std::vector<std::string>& present, int64_t max_bytes,
                                        const remoteImage* listed, bool* refused) {
  return download(
      c, url, out, max_bytes,
      [&](std::string_view head, std::string_view content_type) {
        std::string_view ext = validation::ImageExtensionFor(validation::ImageContentTypeOf(head));
        if (ext.empty()) ext = validation::ImageExtensionFor(content_type);
        std::string name = stem + std::string(ext.empty() ? std::string_view(fallback_ext) : ext);
        const std::string format = mimeTypeForImage(name);
        for (const std::string& there : present) {
          if (mimeTypeForImage(there) == format) return there;
        }
        return name;
      },
      listed, refused);
}

// ---- commands ----

namespace {

struct mediaLeaf {
  command::CommandPtr cmd;
  leaf::Leaf l;
  std::string* edit;
  std::string* dir;
  std::string* locale;
};

// The flags of plan, pull and sync.
mediaLeaf bindImagesSyncFlags(leaf::LeafTexts def) {
  auto [cmd, l] = leaf::NewLeaf(std::move(def));
  std::string* edit = l.Flags->String("edit", "", "Edit ID");
  std::string* dir = l.Flags->String("dir", "./metadata", "Directory containing Play media files");
  return {cmd, l, edit, dir, l.Flags->String("locale", "", "Specific locale to sync (optional)")};
}

// What plan, pull and sync each run once the backend, the package and the edit are known.
template <class R>
using mediaStep = errs::Result<R> (*)(const ctx::Context&, mediaBackend&, const std::string& package_name,
                                      const std::string& edit_id, const std::string& dir, const std::string& locale);

// The errors a result lists.
size_t errorCount(const mediaPlan& plan) { return plan.Errors.size(); }
size_t errorCount(const pullResult& result) { return result.Errors.size(); }
size_t errorCount(const syncResult& result) { return result.Errors.size(); }

// The command "images <word>": the backend and package, --edit, the step, the print. When the
// result lists errors, the run ends with a failure (failure_format gets their number) once
// the result is printed.
template <class R>
command::CommandPtr mediaCommand(const std::string& word, std::string short_help, const char* long_help,
                                 std::string_view failure_format, mediaStep<R> step) {
  mediaLeaf f = bindImagesSyncFlags(
      {.Path = "images " + word,
       .ShortUsage = "vantor images " + word + " --package <name> --edit <id> [--dir <path>] [--locale <lang>]",
       .ShortHelp = std::move(short_help),
       .LongHelp = long_help});
  return leaf::Handle(f.cmd, f.l, [f, failure_format, step](const ctx::Context& c) -> errs::Error {
    auto play = leaf::OpenPlay(c, *f.l.Package);
    if (!play.ok()) return play.error();
    if (auto err = leaf::CheckRequired({leaf::Text("edit", f.edit)})) return err;
    mediaBackendAdapter backend(*play);
    auto result = step(c, backend, play->Package, *f.edit, *f.dir, *f.locale);
    if (!result.ok()) return result.error();
    if (auto err = shared::PrintOutputContext(c, result->JSON(), f.l.Output.Format(), f.l.Output.IsPretty())) {
      return err;
    }
    const size_t errors = errorCount(*result);
    if (errors == 0) return {};
    return errkind::NewReportedError(errs::Errorf(failure_format, errors));
  });
}

constexpr const char* kPlanLongHelp =
    "Plan deterministic Play media sync operations.\n"
    "\n"
    "Compares the local media directory with the images of the edit, per locale and image\n"
    "type, and reports which images are already there (keep), which would be uploaded\n"
    "(upload) and which exist only on Play (remote-only). The layout:\n"
    "\n"
    "  <dir>/<locale>/images/phoneScreenshots/       (also sevenInchScreenshots,\n"
    "  <dir>/<locale>/images/tenInchScreenshots/      tvScreenshots, wearScreenshots)\n"
    "  <dir>/<locale>/images/featureGraphic.png      (also icon.png, promoGraphic.png,\n"
    "                                                 tvBanner.png)\n"
    "\n"
    "Names are taken exactly as written above, letter case included; only an extension may\n"
    "be in any letter case. A screenshot is a .png, .jpg, .jpeg or .webp file of a type\n"
    "directory. featureGraphic, promoGraphic and tvBanner are taken as .png, .jpg or .jpeg,\n"
    "the icon as .png only. Every file is judged by its bytes: one that is no PNG, JPEG,\n"
    "WebP or GIF image, or an icon that is not PNG, stops the plan. Any other file under\n"
    "images/ (Icon.png, tvbanner.png, icon.webp, 03.gif...) is named in a warning and left\n"
    "out; hidden files and the *_meta.json image records are left out without a word.\n"
    "\n"
    "The plan is based on SHA-256 hashes and does not mutate remote state.";

constexpr const char* kPullLongHelp =
    "Pull remote Play media into the local directory layout.\n"
    "\n"
    "Screenshots are saved as deterministic numbered files (01.png, 02.png, ...) under each\n"
    "type directory, single-image assets under their conventional names (icon.png,\n"
    "featureGraphic.png, ...). Each file's extension is that of the image's format (.jpg for\n"
    "a JPEG), and each file gets the name plan and sync read: a file the tree already holds\n"
    "for that image under such a name (featureGraphic.JPEG) keeps it; one of another letter\n"
    "case (ICON.png) is never written to.\n"
    "\n"
    "Each pulled locale and type (a slot) then holds exactly the store's images: a file for\n"
    "the same image in another format or letter case, and a file of an image the store no\n"
    "longer has, is removed once the new files are in place, and named. A slot changes\n"
    "whole or not at all: its images are downloaded beside its files and put in place\n"
    "together with the removals; when a list, a download or a write of the slot fails, the\n"
    "slot is left as it was, the failure is listed in errors and the pull exits 1 once the\n"
    "other slots are done. Every download is checked against the digest the store lists.\n"
    "A locale Play has no listing for is left alone. After an interrupt nothing more is\n"
    "changed.\n"
    "\n"
    "With --dry-run nothing is downloaded: each file is listed by its stem (01.*), as its\n"
    "extension follows bytes not yet fetched; the checks of the tree are those of the pull.";

constexpr const char* kSyncLongHelp =
    "Upload local Play media to the current edit.\n"
    "\n"
    "Only missing or changed assets are uploaded; nothing is deleted and the edit is not\n"
    "committed. --dry-run gives a transport-level preview of the upload calls.";

}  // namespace

command::CommandPtr PlanCommand() {
  return mediaCommand<mediaPlan>("plan", "Plan deterministic Play media sync operations.", kPlanLongHelp,
                                 "images plan: %d image list(s) failed", &buildMediaPlan);
}

command::CommandPtr PullCommand() {
  return mediaCommand<pullResult>("pull", "Pull remote Play media into the local directory layout.", kPullLongHelp,
                                  "images pull: %d error(s)", &pullMedia);
}

command::CommandPtr SyncCommand() {
  return mediaCommand<syncResult>("sync", "Upload local Play media to the current edit.", kSyncLongHelp,
                                  "images sync: %d error(s)", &syncMedia);
}

}  // namespace vantor::cli::images
