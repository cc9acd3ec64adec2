// The media plan, pull and sync: a local media directory (<dir>/<locale>/images/ with the five
// screenshot type directories and the four single image files) compared with the images of an
// edit by content hash, downloaded from it, and uploaded to it. Play is reached only through
// mediaBackend, so the planning does not depend on the API client.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cli/leaf/leaf.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::rootfs {
class BatchWrite;
}

namespace vantor::cli::images {

// One local image file.
struct localAsset {
  std::string Locale{};  // the locale directory's name
  std::string Type{};
  // The --dir value joined with the locale, "images", the type directory for screenshots and
  // the file name, cleaned ("./metadata" gives "metadata/...").
  std::string Path{};
  std::string SHA256{};  // lower-case hexadecimal of the file's bytes
  std::string SHA1{};    // the same, for remote images that report only a SHA-1
  std::string FileName{};
};

// One image of the edit.
struct remoteImage {
  std::string Id{};
  std::string SHA1{};
  std::string SHA256{};
  std::string URL{};
};

struct mediaPlanAsset {
  std::string Type{};
  std::string Action{};  // "keep", "upload" or "remote-only"
  std::string LocalPath{};
  std::string LocalSHA256{};
  std::string RemoteId{};
  std::string RemoteSHA256{};
  std::string RemoteURL{};

  jsonx::Value JSON() const;
};

struct mediaPlanLocale {
  std::string Locale{};
  std::vector<mediaPlanAsset> Assets{};
};

struct mediaPlanSummary {
  int64_t Locales = 0;
  int64_t Keep = 0;
  int64_t Upload = 0;
  int64_t RemoteOnly = 0;
  int64_t Errors = 0;
};

// What plan prints.
struct mediaPlan {
  std::string Package{};
  std::string EditId{};
  std::string Dir{};
  mediaPlanSummary Summary{};
  std::vector<mediaPlanLocale> Locales{};  // only locales with an asset
  std::vector<std::string> Errors{};       // the image lists that failed

  jsonx::Value JSON() const;
};

// What pull prints.
struct pullResult {
  std::string Package{};
  std::string EditId{};
  std::string Dir{};
  // Written; in a dry run planned, each named by its stem and ".*" (the extension follows
  // the bytes, which a dry run does not fetch).
  std::vector<std::string> Files{};
  bool DryRun = false;
  // Files of a pulled slot that the store no longer holds (another format or letter case of
  // a pulled image, or an image the store does not have), removed with the pulled ones put in
  // place.
  std::vector<std::string> Removed{};
  // What left a slot as it was: a failed list, a download that failed, is no image or differs
  // from its listed digest, an entry in the way, a failed write.
  std::vector<std::string> Errors{};

  jsonx::Value JSON() const;
};

// What sync prints.
struct syncResult {
  std::string Package{};
  std::string EditId{};
  std::string Dir{};
  int64_t Uploaded = 0;
  int64_t Kept = 0;
  int64_t RemoteOnly = 0;
  bool DryRun = false;
  std::vector<std::string> Errors{};  // the plan's failed lists and the failed uploads

  jsonx::Value JSON() const;
};

// Play as the media commands use it.
class mediaBackend {
 public:
  virtual ~mediaBackend() = default;
  // The loaded configuration (null without a file): its time limits.
  virtual const config::Config* Config() const = 0;
  // The images of one language and type, sorted by SHA-256, then id (byte order).
  virtual errs::Result<std::vector<remoteImage>> ListImages(const ctx::Context& c, const std::string& package_name,
                                                            const std::string& edit_id, const std::string& locale,
                                                            const std::string& image_type) = 0;
  // The languages of the edit's listings that are not blank, sorted, without repeats.
  virtual errs::Result<std::vector<std::string>> ListLocales(const ctx::Context& c, const std::string& package_name,
                                                             const std::string& edit_id) = 0;
  // Uploads the file at path; the answer's image.
  virtual errs::Result<jsonx::Value> UploadImage(const ctx::Context& c, const std::string& package_name,
                                                 const std::string& edit_id, const std::string& locale,
                                                 const std::string& image_type, const std::string& path) = 0;
  // After a call through the edit failed with err: the failure that stops the run when the
  // edit is gone or cannot be asked for (leaf::CheckEditAfter), else none. A backend with no
  // edit to ask about gives none.
  virtual errs::Error CheckEdit(const ctx::Context&, const std::string& /*package_name*/,
                                const std::string& /*edit_id*/, const errs::Error& /*err*/) {
    return {};
  }
};

// mediaBackend over the Play Developer API service.
class mediaBackendAdapter : public mediaBackend {
 public:
  explicit mediaBackendAdapter(leaf::Play play) : play_(std::move(play)) {}
  const config::Config* Config() const override { return play_.Cfg(); }
  errs::Result<std::vector<remoteImage>> ListImages(const ctx::Context& c, const std::string& package_name,
                                                    const std::string& edit_id, const std::string& locale,
                                                    const std::string& image_type) override;
  errs::Result<std::vector<std::string>> ListLocales(const ctx::Context& c, const std::string& package_name,
                                                     const std::string& edit_id) override;
  errs::Result<jsonx::Value> UploadImage(const ctx::Context& c, const std::string& package_name,
                                         const std::string& edit_id, const std::string& locale,
                                         const std::string& image_type, const std::string& path) override;
  errs::Error CheckEdit(const ctx::Context& c, const std::string& package_name, const std::string& edit_id,
                        const errs::Error& err) override;

 private:
  leaf::Play play_;
};

// locale -> image type -> assets sorted by path; locales without an asset are left out.
using localMedia = std::map<std::string, std::map<std::string, std::vector<localAsset>>>;

// Reads the media directory dir (all locale directories, or only the one named locale when
// locale is not blank). Links are followed only where they lead inside dir. Failures:
// "media directory not found: %w", "media path is not a directory: %s", "failed to read
// media directory: %w", "unknown screenshot type %q in %s; valid types: %s", "two %s images
// in %s: %q and %q; keep one" (sync::singleImageFinder), and the failures of reading and
// hashing a file.
errs::Result<localMedia> scanLocalMedia(const ctx::Context& c, const std::string& dir, const std::string& locale);

// The plan of one locale and type: the local assets first ("keep" when an image of the edit
// has the same SHA-256, or, for an image that reports only a SHA-1, the same SHA-1; else
// "upload"), then the edit's images that no local file matches ("remote-only"). Adds to the
// summary's counters.
std::vector<mediaPlanAsset> compareMediaAssets(std::string_view type, const std::vector<localAsset>& local,
                                               const std::vector<remoteImage>& remote, mediaPlanSummary* summary);

// The plan over the union of --locale, the local and the remote locales; local, when not
// null, receives the scan.
errs::Result<mediaPlan> buildMediaPlan(const ctx::Context& c, mediaBackend& backend, const std::string& package_name,
                                       const std::string& edit_id, const std::string& dir, const std::string& locale,
                                       localMedia* local);
errs::Result<mediaPlan> buildMediaPlan(const ctx::Context& c, mediaBackend& backend, const std::string& package_name,
                                       const std::string& edit_id, const std::string& dir, const std::string& locale);

// Downloads the images of the edit into dir (in a dry run, only lists the paths and meets the
// checks of the tree), so that each pulled locale and type (a slot) then holds exactly the
// store's images, each under the name the scan reads: a file of the slot in another format or
// letter case, or of an image the store no longer has, is removed in the same change that
// puts the new files in place. A slot changes whole or not at all: a list that failed, an
// image refused or not downloaded, an entry in the way or a failed write leaves it as it was
// and is listed in the result's errors ("[<locale>/<type>] ..."), and the other slots are
// still pulled. A locale Play has no listing for is left alone. Ends the run: a gone edit
// (after a 404, leaf::CheckEditAfter), the run's stop (no slot begins its change after it), a
// tree that cannot be made.
errs::Result<pullResult> pullMedia(const ctx::Context& c, mediaBackend& backend, const std::string& package_name,
                                   const std::string& edit_id, const std::string& dir, const std::string& locale);

// Uploads, one after another, every asset the plan marks "upload"; failed uploads are
// collected in the result's errors.
errs::Result<syncResult> syncMedia(const ctx::Context& c, mediaBackend& backend, const std::string& package_name,
                                   const std::string& edit_id, const std::string& dir, const std::string& locale);

// The extension of a remote image's file: that of the URL's percent-decoded path, else that
// of the whole percent-decoded text, else ".png". An extension is taken only when it is plain
// ("." and letters and digits); one that is not counts as none.
std::string extFromRemote(std::string_view url);

// The largest image a pull downloads (Play accepts at most 15 MB).
inline constexpr int64_t kMaxImageDownloadBytes = int64_t{64} << 20;

// Downloads url as the next content of name in the batch (mode 0644, missing parent
// directories 0755), streamed, through a plain HTTP client: not the API client, the relay or
// the dry-run layer. Fails with "download failed: %s" for a status outside 2xx and "image
// download exceeds %d MiB: %s" (whole MiB of max_bytes, the URL) for a longer body; the file
// is then left out of the batch.
errs::Error downloadRemote(const ctx::Context& c, const std::string& url, rootfs::BatchWrite& out,
                           const std::string& name, int64_t max_bytes = kMaxImageDownloadBytes);

// downloadRemote of an image, named by what it is: stem followed by the extension of its
// bytes (validation::ImageContentTypeOf: ".png", ".jpg", ".webp", ".gif"), else of the
// answer's Content-Type, else fallback_ext. When one of present (names below the batch's root
// of files already there for the same image) holds that format under another spelling
// (featureGraphic.jpeg or .JPG for a JPEG), it is replaced instead, so that the tree does not
// get a second file for one image. Gives the name written.
//
// With listed (the image as the store lists it), the body must be the image listed: one
// without an image signature fails "the download of %s is not an image: its bytes carry no
// PNG, JPEG, WebP or GIF signature", one whose digest (the SHA-256, else the SHA-1, when the
// listing gives one) differs fails "the download of %s does not match the %s the store
// lists" (the URL with credentials redacted; "SHA-256" or "SHA-1"); either sets *refused
// (when given) and writes nothing.
errs::Result<std::string> downloadImage(const ctx::Context& c, const std::string& url, rootfs::BatchWrite& out,
                                        const std::string& stem, const std::string& fallback_ext,
                                        const std::vector<std::string>& present = {},
                                        int64_t max_bytes = kMaxImageDownloadBytes, const remoteImage* listed = nullptr,
                                        bool* refused = nullptr);

}  // namespace vantor::cli::images
