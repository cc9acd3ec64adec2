// The metadata scanner: listing texts, release notes, listing graphics and screenshots of a
// local listings directory, checked against the store's limits before anything is uploaded.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "internal/pathx/path.h"
#include "internal/preflight/metadata.h"
#include "internal/preflight/scanners.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/textx/utf8.h"
#include "internal/validation/listing.h"
#include "internal/validation/listing_graphics.h"
#include "internal/validation/listing_text.h"
#include "internal/validation/screenshot.h"

namespace vantor::preflight {

namespace {

struct listingTextField {
  std::string_view file;
  std::string_view label;
  int limit;
};

constexpr listingTextField kListingTextFields[] = {
    {"title.txt", "title", validation::kTitleMaxChars},
    {"short_description.txt", "short description", validation::kShortDescriptionMaxChars},
    {"full_description.txt", "full description", validation::kFullDescriptionMaxChars},
};

// The listing graphics by image type; validation::ListingGraphicType says which file names
// stand for each.
struct listingImageSpec {
  std::string_view type;
  int64_t width;
  int64_t height;
  int64_t max_bytes;
};

constexpr listingImageSpec kListingImageSpecs[] = {
    {"icon", 512, 512, int64_t{1} << 20},
    {"featureGraphic", 1024, 500, int64_t{15} << 20},
    {"promoGraphic", 180, 120, int64_t{15} << 20},
    {"tvBanner", 1280, 720, int64_t{15} << 20},
};

constexpr std::string_view kScreenshotDirs[] = {"phoneScreenshots", "sevenInchScreenshots", "tenInchScreenshots",
                                                "tvScreenshots", "wearScreenshots"};

constexpr double kMaxScreenshotRatio = 2;

// The largest listing text or release-notes file read. The longest text allowed, 4000
// characters, takes at most 16000 bytes; anything far larger is reported unread.
constexpr int64_t kMaxListingTextBytes = int64_t{64} << 10;
constexpr std::string_view kMaxListingTextSize = "64 KiB";

// Characters of a text as a reader counts them: code points after trimming white space, an
// invalid byte counting as one.
int64_t charCount(std::string_view text) { return static_cast<int64_t>(textx::RuneCount(textx::TrimSpace(text))); }

Finding errorFinding(std::string check, std::string message, std::string entry, std::string hint = {}) {
  return Finding{.Check = std::move(check),
                 .Severity = std::string(SeverityError),
                 .Message = std::move(message),
                 .Entry = std::move(entry),
                 .Hint = std::move(hint)};
}

std::string lastElement(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One listings directory opened as a confined root. Names inside it are relative to the root
// ("en-US/title.txt"); the paths in findings join them to the directory as given.
class listingsReader {
 public:
  listingsReader(ctx::Context stop, rootfs::Root root, std::string dir)
      : stop_(std::move(stop)), root_(std::move(root)), dir_(std::move(dir)) {}

  std::string display(std::string_view rel) const { return pathx::Join(dir_, rel); }

  // A failure's text as the system gives it for the full path: a path failure below the root
  // names the file by its place under the listings directory.
  std::string failureText(const errs::Error& err) const {
    if (const auto* pe = errs::As<errs::PathError>(err)) {
      return pe->op() + " " + display(pe->path()) + ": " + pe->Unwrap().Message();
    }
    return err.Message();
  }

  std::vector<Finding> scan() {
    auto listing = root_.ReadDir(".");
    if (!listing.ok()) {
      return {errorFinding("listings_dir",
                           textx::Sprintf("cannot read listings directory: %s", failureText(listing.error())), dir_)};
    }
    // Every subdirectory is a locale, hidden ones included; links are not followed.
    std::vector<std::string> locales;
    for (const rootfs::DirEntry& e : *listing) {
      if (e.IsDir()) locales.push_back(e.name);
    }
    if (locales.empty()) {
      return {errorFinding("listings_dir", "listings directory contains no locale subdirectories", dir_,
                           "expected a layout like <dir>/en-US/title.txt")};
    }
    std::vector<Finding> out;
    for (const std::string& locale : locales) {  // ReadDir sorts by name
      if (rootfs::CheckPiece(stop_)) return out;
      append(out, checkListingText(locale));
      append(out, checkListingImages(locale, locale + "/images"));
    }
    return out;
  }

 private:
  static void append(std::vector<Finding>& out, std::vector<Finding> more) {
    for (Finding& f : more) out.push_back(std::move(f));
  }

  std::vector<Finding> checkListingText(const std::string& locale) {
    std::vector<Finding> out;
    for (const listingTextField& field : kListingTextFields) {
      const std::string rel = locale + "/" + std::string(field.file);
      auto text = root_.ReadRegularFile(rel, kMaxListingTextBytes);
      if (!text.ok()) {
        if (errs::Is(text.error(), errs::ErrNotExist)) {
          out.push_back(errorFinding("listing_text_missing", textx::Sprintf("[%s] %s is missing", locale, field.file),
                                     display(rel)));
        } else if (errs::Is(text.error(), rootfs::ErrTooLarge)) {
          out.push_back(errorFinding("listing_text_length",
                                     textx::Sprintf("[%s] %s is larger than %s and was not read; the limit is %d "
                                                    "characters",
                                                    locale, field.file, kMaxListingTextSize, field.limit),
                                     display(rel), textx::Sprintf("trim to %d characters or fewer", field.limit)));
        }
        continue;  // a file that exists but cannot be read (a pipe, a device) is left alone
      }
      // A byte-order mark is no character of the text; a text in another encoding would be
      // refused on its way to the store.
      auto decoded = validation::DecodeListingText(*text);
      if (!decoded.ok()) {
        out.push_back(errorFinding("listing_text_encoding",
                                   textx::Sprintf("[%s] %s is %v", locale, field.file, decoded.error().Message()),
                                   display(rel)));
        continue;
      }
      const std::string_view body = *decoded;
      if (textx::TrimSpace(body).empty()) {
        out.push_back(
            errorFinding("listing_text_empty", textx::Sprintf("[%s] %s is empty", locale, field.label), display(rel)));
        continue;
      }
      const int64_t count = charCount(body);
      if (count > field.limit) {
        out.push_back(errorFinding(
            "listing_text_length",
            textx::Sprintf("[%s] %s is %d characters, over the %d limit", locale, field.label, count, field.limit),
            display(rel), textx::Sprintf("trim to %d characters or fewer", field.limit)));
      }
    }
    append(out, checkChangelogs(locale, locale + "/changelogs"));
    return out;
  }

  std::vector<Finding> checkChangelogs(const std::string& locale, const std::string& dir) {
    std::vector<Finding> out;
    auto entries = root_.ReadDir(dir);
    if (!entries.ok()) return out;
    for (const rootfs::DirEntry& e : *entries) {
      if (e.IsDir() || !std::string_view(e.name).ends_with(".txt")) continue;
      const std::string rel = dir + "/" + e.name;
      auto text = root_.ReadRegularFile(rel, kMaxListingTextBytes);
      if (!text.ok()) {
        if (errs::Is(text.error(), rootfs::ErrTooLarge)) {
          out.push_back(errorFinding("listing_release_notes",
                                     textx::Sprintf("[%s] release notes are larger than %s and were not read; the "
                                                    "limit is %d characters",
                                                    locale, kMaxListingTextSize, validation::kReleaseNotesMaxChars),
                                     display(rel)));
        }
        continue;
      }
      const int64_t count = charCount(validation::DropByteOrderMark(*text));
      if (count > validation::kReleaseNotesMaxChars) {
        out.push_back(errorFinding("listing_release_notes",
                                   textx::Sprintf("[%s] release notes are %d characters, over the %d limit", locale,
                                                  count, validation::kReleaseNotesMaxChars),
                                   display(rel)));
      }
    }
    return out;
  }

  std::vector<Finding> checkListingImages(const std::string& locale, const std::string& dir) {
    std::vector<Finding> out;
    if (!root_.Lstat(dir).ok()) return out;
    // The names standing for each graphic, in name order; every graphic is optional.
    std::map<std::string_view, std::vector<std::string>> graphics;
    if (auto entries = root_.ReadDir(dir); entries.ok()) {
      for (const rootfs::DirEntry& e : *entries) {
        const std::string_view type = validation::ListingGraphicType(e.name);
        if (!type.empty()) graphics[type].push_back(e.name);
      }
    }
    for (const listingImageSpec& want : kListingImageSpecs) {
      auto found = graphics.find(want.type);
      if (found == graphics.end()) continue;
      if (found->second.size() > 1) {
        // featureGraphic.png beside featureGraphic.jpg: which one is meant is not for the check
        // to guess.
        out.push_back(errorFinding(
            "image_duplicate",
            textx::Sprintf("[%s] %s are each the %s; keep one", locale, textx::Join(found->second, " and "), want.type),
            display(dir + "/" + found->second.front())));
        continue;
      }
      const std::string& file = found->second.front();
      const std::string rel = dir + "/" + file;
      auto info = root_.Lstat(rel);
      if (!info.ok()) continue;
      auto cfg = decodeImageConfig(rel);
      if (!cfg.ok()) {
        out.push_back(
            errorFinding("image_unreadable",
                         textx::Sprintf("[%s] %s could not be decoded: %s", locale, file, failureText(cfg.error())),
                         display(rel), "Play accepts 24-bit PNG or JPEG assets"));
        continue;
      }
      if (cfg->width != want.width || cfg->height != want.height) {
        out.push_back(errorFinding("image_dimensions",
                                   textx::Sprintf("[%s] %s is %dx%d, must be %dx%d", locale, file, cfg->width,
                                                  cfg->height, want.width, want.height),
                                   display(rel)));
      }
      if (info->size > want.max_bytes) {
        out.push_back(errorFinding(
            "image_size",
            textx::Sprintf("[%s] %s is %d bytes, over the %d limit", locale, file, info->size, want.max_bytes),
            display(rel)));
      }
      if (want.type == "icon") {
        const std::string problem = validation::IconProblem(file, "image/" + cfg->format);
        if (!problem.empty()) {
          out.push_back(errorFinding("image_format", textx::Sprintf("[%s] %s", locale, problem), display(rel)));
        }
      }
    }
    for (std::string_view kind : kScreenshotDirs) {
      append(out, checkScreenshotDir(locale, kind, dir + "/" + std::string(kind)));
    }
    return out;
  }

  std::vector<Finding> checkScreenshotDir(const std::string& locale, std::string_view kind, const std::string& dir) {
    std::vector<Finding> out;
    const bool phone = kind == "phoneScreenshots";
    auto entries = root_.ReadDir(dir);
    if (!entries.ok()) {
      if (phone) {
        out.push_back(
            errorFinding("screenshot_count", textx::Sprintf("[%s] no phone screenshots found", locale), display(dir),
                         textx::Sprintf("Play requires at least %d phone screenshots", kMinPhoneScreenshots)));
      }
      return out;
    }
    std::vector<std::string> files;  // names sorted by ReadDir, so their paths are sorted too
    for (const rootfs::DirEntry& e : *entries) {
      if (!e.IsDir() && isImageFile(e.name)) files.push_back(dir + "/" + e.name);
    }
    const int64_t count = static_cast<int64_t>(files.size());
    if (phone && count < kMinPhoneScreenshots) {
      out.push_back(errorFinding(
          "screenshot_count",
          textx::Sprintf("[%s] %d phone screenshot(s); Play requires at least %d", locale, count, kMinPhoneScreenshots),
          display(dir)));
    }
    if (count > kMaxScreenshotsPerKind) {
      out.push_back(Finding{.Check = "screenshot_count",
                            .Severity = std::string(SeverityWarning),
                            .Message = textx::Sprintf("[%s] %d %s exceed the %d Play accepts; extras are ignored",
                                                      locale, count, kind, kMaxScreenshotsPerKind),
                            .Entry = display(dir)});
    }
    for (const std::string& rel : files) append(out, checkScreenshotFile(locale, rel));
    return out;
  }

  std::vector<Finding> checkScreenshotFile(const std::string& locale, const std::string& rel) {
    const std::string path = display(rel);
    // Opening also takes the file's status; the file is closed when it goes out of scope.
    auto file = root_.OpenRead(rel);
    if (!file.ok()) {
      return {errorFinding(
          "image_unreadable",
          textx::Sprintf("[%s] %s could not be opened: %s", locale, lastElement(path), failureText(file.error())), path,
          "Play accepts PNG and JPEG screenshots")};
    }
    FdReadSeeker source(file->Fd(), path);
    return ValidateScreenshotReader(locale, path, source, file->Size());
  }

  errs::Result<ImageConfig> decodeImageConfig(const std::string& rel) {
    auto file = root_.OpenRead(rel);
    if (!file.ok()) return file.error();
    FdReadSeeker source(file->Fd(), rel);  // named below the root, like the root's own failures
    return DecodeImageConfig(source);
  }

  ctx::Context stop_;
  rootfs::Root root_;
  std::string dir_;
};

}  // namespace

bool isImageFile(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = textx::ToLower(base.substr(dot));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

std::vector<Finding> ValidateScreenshotReader(std::string_view locale, std::string_view path, ReadSeeker& source,
                                              int64_t size) {
  const std::string name = lastElement(path);
  const std::string entry(path);
  if (auto at = source.Seek(0, SEEK_SET); !at.ok()) {
    return {errorFinding("image_unreadable",
                         textx::Sprintf("[%s] %s could not be rewound: %s", locale, name, at.error().Message()),
                         entry)};
  }
  std::vector<Finding> out;
  if (size > kMaxScreenshotBytes) {
    out.push_back(errorFinding(
        "image_size", textx::Sprintf("[%s] %s is %d bytes, over the %d limit", locale, name, size, kMaxScreenshotBytes),
        entry));
  }
  auto cfg = DecodeImageConfig(source);
  errs::Error failure = cfg.ok() ? errs::Error() : cfg.error();
  if (cfg.ok() && cfg->format != "png" && cfg->format != "jpeg") {
    failure = errs::Errorf("unsupported image format %q", cfg->format);
  }
  if (failure) {
    out.push_back(errorFinding("image_unreadable",
                               textx::Sprintf("[%s] %s could not be decoded: %s", locale, name, failure.Message()),
                               entry, "Play accepts PNG and JPEG screenshots"));
  } else {
    const int64_t w = cfg->width, h = cfg->height;
    const int64_t shorter = std::min(w, h), longer = std::max(w, h);
    if (shorter < validation::kScreenshotMinSide) {
      out.push_back(errorFinding("image_dimensions",
                                 textx::Sprintf("[%s] %s is %dx%d; each side must be at least %dpx", locale, name, w, h,
                                                validation::kScreenshotMinSide),
                                 entry));
    }
    if (longer > validation::kScreenshotMaxSide) {
      out.push_back(errorFinding("image_dimensions",
                                 textx::Sprintf("[%s] %s is %dx%d; no side may exceed %dpx", locale, name, w, h,
                                                validation::kScreenshotMaxSide),
                                 entry));
    }
    if (shorter > 0) {
      const double ratio = static_cast<double>(longer) / static_cast<double>(shorter);
      if (ratio > kMaxScreenshotRatio) {
        out.push_back(errorFinding("image_ratio",
                                   textx::Sprintf("[%s] %s has a %.2f:1 aspect ratio; Play allows at most %.0f:1",
                                                  locale, name, ratio, kMaxScreenshotRatio),
                                   entry));
      }
    }
  }
  (void)source.Seek(0, SEEK_SET);  // callers read the file again (to hash it); a failure here changes nothing
  return out;
}

std::vector<Finding> scanListingsDir(const ctx::Context& stop, std::string_view dir) {
  auto root = rootfs::Open(dir);
  if (!root.ok()) {
    // The system's own text ("open <dir>: no such file or directory").
    const auto* pe = errs::As<errs::PathError>(root.error());
    const std::string text = pe ? pe->Message() : root.error().Message();
    return {errorFinding("listings_dir", "cannot read listings directory: " + text, std::string(dir))};
  }
  return listingsReader(stop, std::move(root).value(), std::string(dir)).scan();
}

std::vector<Finding> scanMetadata(scanContext& c) { return scanListingsDir(c.stop, c.opts.ListingsDir); }

}  // namespace vantor::preflight
