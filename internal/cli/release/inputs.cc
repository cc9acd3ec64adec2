#include "internal/cli/release/inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include "internal/cli/shared/args.h"
#include "internal/cli/sync/layout.h"
#include "internal/hashx/sha256.h"
#include "internal/iox/file.h"
#include "internal/jsonx/decode.h"
#include "internal/pathx/path.h"
#include "internal/preflight/image_config.h"
#include "internal/preflight/metadata.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/validation/listing_text.h"

namespace vantor::cli::release {

namespace {

// dir (links followed) opened as a root to list it and its subdirectories: failures
// "<what> directory not found: %w", "<what> path is not a directory: %s" and
// "failed to read <what> directory: %w".
errs::Result<rootfs::Root> openInputDir(const std::string& dir, std::string_view what) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return errs::Errorf("%s directory not found: %w", what, errs::NewPathError("stat", dir, errno));
  }
  if (!S_ISDIR(st.st_mode)) return errs::Errorf("%s path is not a directory: %s", what, dir);
  auto root = rootfs::Open(dir);
  if (!root.ok()) return errs::Errorf("failed to read %s directory: %w", what, root.error());
  return root;
}

std::string lowerExt(std::string_view name) { return textx::ToLower(pathx::Ext(name)); }

}  // namespace

bool ListingData::hasFields() const {
  return TitlePresent || ShortDescriptionPresent || FullDescriptionPresent || VideoPresent;
}

std::vector<std::string> ListingData::forceSendFields() const {
  std::vector<std::string> out;
  if (TitlePresent) out.emplace_back("title");
  if (ShortDescriptionPresent) out.emplace_back("shortDescription");
  if (FullDescriptionPresent) out.emplace_back("fullDescription");
  if (VideoPresent) out.emplace_back("video");
  return out;
}

const std::vector<std::string>& validScreenshotTypes() {
  static const std::vector<std::string> types(std::begin(sync::kScreenshotDirs), std::end(sync::kScreenshotDirs));
  return types;
}

std::string validTypesString() {
  std::vector<std::string> sorted = validScreenshotTypes();
  std::sort(sorted.begin(), sorted.end());
  return textx::Join(sorted, ", ");
}

// ---- listings ----

errs::Result<fileText> readFileIfExists(const rootfs::Root& root, const std::string& name) {
  const std::string base = pathx::Base(name);
  auto resolved = root.ResolveInside(name);
  if (!resolved.ok()) {
    if (errs::Is(resolved.error(), errs::ErrNotExist)) return fileText{};
    if (errs::Is(resolved.error(), rootfs::ErrSymlink)) return resolved.error();
    return errs::Errorf("failed to read %s: %w", base, resolved.error());
  }
  auto data = root.ReadFile(*resolved);
  if (!data.ok()) return errs::Errorf("failed to read %s: %w", base, data.error());
  auto text = validation::DecodeListingText(*data);
  if (!text.ok()) return errs::Errorf("failed to read %s: %w", base, text.error());
  return fileText{textx::TrimSpace(*text), true};
}

errs::Result<ListingData> parseLocaleDir(const rootfs::Root& root, const std::string& locale) {
  ListingData data;
  struct field {
    const char* file;
    std::string* text;
    bool* present;
  };
  const field fields[] = {
      {"title.txt", &data.Title, &data.TitlePresent},
      {"short_description.txt", &data.ShortDescription, &data.ShortDescriptionPresent},
      {"full_description.txt", &data.FullDescription, &data.FullDescriptionPresent},
      {"video.txt", &data.Video, &data.VideoPresent},
  };
  for (const field& f : fields) {
    auto got = readFileIfExists(root, locale + "/" + f.file);
    if (!got.ok()) return got.error();
    *f.text = std::move(got->Text);
    *f.present = got->Present;
  }
  return data;
}

errs::Result<Listings> ParseListingsDir(const ctx::Context& c, const std::string& dir) {
  auto root = openInputDir(dir, "listings");
  if (!root.ok()) return root.error();
  auto entries = root->ReadDir(".");
  if (!entries.ok()) return errs::Errorf("failed to read listings directory: %w", entries.error());
  Listings out;
  for (const rootfs::DirEntry& e : *entries) {
    if (!e.IsDir()) continue;
    if (auto err = rootfs::CheckPiece(c)) return err;
    auto data = parseLocaleDir(*root, e.name);
    if (!data.ok()) return errs::Errorf("failed to parse locale %s: %w", e.name, data.error());
    if (data->hasFields()) out.emplace(e.name, std::move(*data));
  }
  if (out.empty()) return errs::Errorf("no listing data found in directory: %s", dir);
  return out;
}

// ---- screenshots ----

errs::Result<Screenshots> ParseScreenshotsDir(const ctx::Context& c, const std::string& dir) {
  auto root = openInputDir(dir, "screenshots");
  if (!root.ok()) return root.error();
  auto locales = root->ReadDir(".");
  if (!locales.ok()) return errs::Errorf("failed to read screenshots directory: %w", locales.error());
  const std::vector<std::string>& valid = validScreenshotTypes();
  Screenshots out;
  for (const rootfs::DirEntry& locale : *locales) {
    if (!locale.IsDir()) continue;
    if (auto err = rootfs::CheckPiece(c)) return err;
    auto types = root->ReadDir(locale.name);
    if (!types.ok()) return errs::Errorf("failed to read locale directory %s: %w", locale.name, types.error());
    std::map<std::string, std::vector<std::string>> by_type;
    for (const rootfs::DirEntry& type : *types) {
      if (!type.IsDir()) continue;
      if (std::find(valid.begin(), valid.end(), type.name) == valid.end()) {
        return errs::Errorf("unknown screenshot type %q in locale %s; valid types: %s", type.name, locale.name,
                            validTypesString());
      }
      auto files = root->ReadDir(locale.name + "/" + type.name);
      if (!files.ok()) {
        return errs::Errorf("failed to read device directory %s/%s: %w", locale.name, type.name, files.error());
      }
      std::vector<std::string> paths;
      for (const rootfs::DirEntry& f : *files) {
        if (f.IsDir()) continue;
        const std::string ext = lowerExt(f.name);
        const std::string path = pathx::Join({dir, locale.name, type.name, f.name});
        if (ext == ".webp")
          return errs::Errorf("unsupported screenshot format: %s; Play accepts PNG and JPEG only", path);
        if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") paths.push_back(path);
      }
      if (paths.empty()) continue;
      std::sort(paths.begin(), paths.end());
      by_type.emplace(type.name, std::move(paths));
    }
    if (!by_type.empty()) out.emplace(locale.name, std::move(by_type));
  }
  if (out.empty()) return errs::Errorf("no screenshots found in directory: %s", dir);
  return out;
}

// ---- release notes ----

errs::Result<std::vector<ReleaseNote>> parseReleaseNotesJSON(const std::string& data) {
  auto v = jsonx::Parse(data);
  if (!v.ok()) return errs::Errorf("invalid release notes JSON: %w", v.error());
  if (!v->is_null() && !v->is_array()) {
    return errs::Errorf("invalid release notes JSON: %w",
                        errs::Make<jsonx::UnmarshalTypeError>(jsonx::DescribeValue(*v), "[]release.ReleaseNote"));
  }
  std::vector<ReleaseNote> notes;
  if (v->is_array()) {
    for (const jsonx::Value& item : v->items()) {
      ReleaseNote note;
      jsonx::ObjectReader r(item, jsonx::DecodePolicy::kLenient, "release.ReleaseNote");
      r.Read("language", &note.Language).Read("text", &note.Text);
      if (auto err = r.Finish()) return errs::Errorf("invalid release notes JSON: %w", err);
      notes.push_back(std::move(note));
    }
  }
  if (notes.empty()) return errs::New("release notes JSON array is empty");
  for (size_t i = 0; i < notes.size(); ++i) {
    if (textx::TrimSpace(notes[i].Language).empty())
      return errs::Errorf("release note at index %d is missing language", i);
    if (textx::TrimSpace(notes[i].Text).empty()) return errs::Errorf("release note at index %d is missing text", i);
  }
  return notes;
}

errs::Result<std::vector<ReleaseNote>> ParseReleaseNotes(const std::string& input) {
  const std::string trimmed = textx::TrimSpace(input);
  if (trimmed.empty()) return errs::New("release notes input is empty");
  if (trimmed.front() == '@') {
    const std::string path = textx::TrimSpace(std::string_view(trimmed).substr(1));
    if (path.empty()) return errs::New("invalid @file path for release notes");
    auto data = shared::ReadUserJSONFile(path);
    if (!data.ok()) return errs::Errorf("failed to read release notes file: %w", data.error());
    return parseReleaseNotesJSON(*data);
  }
  // A value typed on the command line is the user's text as much as a file is.
  auto text = shared::UserJSONText(trimmed, "", true);
  if (!text.ok()) return text.error();
  if (text->front() == '[') return parseReleaseNotesJSON(*text);
  return std::vector<ReleaseNote>{{"en-US", *text}};
}

// ---- screenshot preparation ----

std::string screenshotUpload::key() const { return locale + "/" + imageType; }

namespace {

// The SHA-256 of the whole open file, read from its start, in hexadecimal; each piece is
// read only while c goes on.
errs::Result<std::string> hashFile(const ctx::Context& c, int fd, const std::string& path) {
  hashx::SHA256 h;
  std::string buf(size_t{1} << 16, '\0');
  for (off_t at = 0;;) {
    if (auto err = rootfs::CheckPiece(c)) return err;
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errs::NewPathError("read", path, errno);
    if (n == 0) return h.HexSum();
    h.Update(buf.data(), static_cast<size_t>(n));
    at += n;
  }
}

// One screenshot confined to the directory, opened, checked, hashed and rewound.
errs::Error prepare(const ctx::Context& c, const rootfs::Root& root, screenshotUpload& u) {
  // A link leading out of the directory is refused; a missing file is left to the open,
  // which reports it.
  auto resolved = root.ResolveInside(u.locale + "/" + u.imageType + "/" + pathx::Base(u.path));
  if (!resolved.ok() && errs::Is(resolved.error(), rootfs::ErrSymlink)) return resolved.error();
  auto file = shared::OpenUploadFile(u.path, "screenshot");
  if (!file.ok()) return file.error();
  u.file = *file;
  const int fd = u.file->Fd();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return errs::Errorf("inspect screenshot %s: %w", u.path, errs::NewPathError("stat", u.path, errno));
  }
  preflight::FdReadSeeker source(fd, u.path);
  for (const preflight::Finding& f : preflight::ValidateScreenshotReader(u.locale, u.path, source, st.st_size)) {
    if (f.Severity == preflight::SeverityError) return errs::Errorf("invalid screenshot: %s", f.Message);
  }
  auto sum = hashFile(c, fd, u.path);
  if (!sum.ok()) return errs::Errorf("hash screenshot %s: %w", u.path, sum.error());
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    return errs::Errorf("rewind screenshot %s: %w", u.path, errs::NewPathError("seek", u.path, errno));
  }
  u.sha256 = std::move(*sum);
  return {};
}

}  // namespace

errs::Result<std::vector<screenshotUpload>> openScreenshotUploads(const ctx::Context& c, const std::string& dir,
                                                                  const Screenshots* screenshots) {
  std::vector<screenshotUpload> uploads;
  if (!screenshots) return uploads;
  auto root = rootfs::Open(dir);
  if (!root.ok()) return errs::Errorf("failed to read screenshots directory: %w", root.error());
  auto fail = [&uploads](errs::Error err) {
    closeScreenshotUploads(uploads);
    return err;
  };
  for (const auto& [locale, types] : *screenshots) {
    for (const auto& [type, paths] : types) {
      std::set<std::string> distinct;
      for (const std::string& path : paths) {
        uploads.push_back(screenshotUpload{locale, type, path, "", nullptr});
        if (auto err = rootfs::CheckPiece(c)) return fail(err);
        if (auto err = prepare(c, *root, uploads.back())) return fail(err);
        distinct.insert(uploads.back().sha256);
      }
      if (distinct.size() > static_cast<size_t>(preflight::kMaxScreenshotsPerKind)) {
        return fail(errs::Errorf("[%s] %d different %s exceed the %d that Play accepts", locale, distinct.size(), type,
                                 preflight::kMaxScreenshotsPerKind));
      }
    }
  }
  return uploads;
}

void closeScreenshotUploads(std::vector<screenshotUpload>& uploads) {
  for (screenshotUpload& u : uploads) {
    if (!u.file) continue;
    (void)u.file->Close();
    u.file.reset();
  }
}

}  // namespace vantor::cli::release
