// The local inputs of a release and their readers: the listings directory
// (<dir>/<locale>/title.txt, short_description.txt, full_description.txt, video.txt), the
// screenshots directory (<dir>/<locale>/<type>/<image>), the release-notes input (plain text,
// a JSON array, or "@" and a JSON file) and the preparation of the screenshots before
// anything is sent: each opened once, checked, hashed and kept open until it is uploaded.
//
// A reader that finds a problem returns it and changes nothing. Texts and images are read
// only from inside the directories given: a symbolic link that leads out of them is refused.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"

namespace vantor::cli::shared {
class UploadFile;
}
namespace vantor::rootfs {
class Root;
}

namespace vantor::cli::release {

// The listing values of one locale. A value is present when its file exists, whatever it
// holds: absent keeps the store's value, present sets it, present and empty clears it.
struct ListingData {
  std::string Title;
  bool TitlePresent = false;
  std::string ShortDescription;
  bool ShortDescriptionPresent = false;
  std::string FullDescription;
  bool FullDescriptionPresent = false;
  std::string Video;
  bool VideoPresent = false;

  bool hasFields() const;
  // The API Listing members to send even when empty, one per present value, in the order
  // title, shortDescription, fullDescription, video.
  std::vector<std::string> forceSendFields() const;
};

// Locale -> listing values; only locales with a present value.
using Listings = std::map<std::string, ListingData>;
// Locale -> screenshot type -> image paths (dir/locale/type/name), each list sorted.
using Screenshots = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// The screenshot directories a release accepts (sync::kScreenshotDirs), spelled exactly.
const std::vector<std::string>& validScreenshotTypes();
// The valid types sorted and joined by ", ".
std::string validTypesString();

// Each locale is read only while c goes on: once it has ended, the read stops with c's failure.
errs::Result<Listings> ParseListingsDir(const ctx::Context& c, const std::string& dir);
// The four files of one locale directory of the listings directory, opened as root.
errs::Result<ListingData> parseLocaleDir(const rootfs::Root& root, const std::string& locale);

struct fileText {
  std::string Text;  // trimmed of white space at both ends
  bool Present = false;
};
// The trimmed content of the file name (below root), a leading UTF-8 byte-order mark dropped,
// or absent when it does not exist. A link is followed while it stays inside the root.
// Failures: "refusing to follow symlink outside <root path>: <name>" for a link leading out,
// or "failed to read <base name>: <cause>", also for a text that is not UTF-8
// (validation::DecodeListingText), which is never sent.
errs::Result<fileText> readFileIfExists(const rootfs::Root& root, const std::string& name);

// Each locale is listed only while c goes on, as ParseListingsDir reads.
errs::Result<Screenshots> ParseScreenshotsDir(const ctx::Context& c, const std::string& dir);

// One localized note of a release.
struct ReleaseNote {
  std::string Language;
  std::string Text;
};

errs::Result<std::vector<ReleaseNote>> ParseReleaseNotes(const std::string& input);
errs::Result<std::vector<ReleaseNote>> parseReleaseNotesJSON(const std::string& data);

// One local screenshot ready to upload; the list of uploads owns the open files until
// closeScreenshotUploads or the upload closes them.
struct screenshotUpload {
  std::string locale;
  std::string imageType;
  std::string path;
  std::string sha256;                        // 64 lower-case hexadecimal digits of the whole file
  std::shared_ptr<shared::UploadFile> file;  // positioned at its start; null once closed

  // locale + "/" + image type.
  std::string key() const;
};

// One open, checked and hashed file per screenshot: locales sorted, types sorted, paths in
// their order. dir is the screenshots directory the paths lie in (a link leading out of it is
// refused). More than 8 distinct digests of one locale and type fail.
// Every failure first closes what was opened.
// Each file is hashed only while c goes on: once it has ended, the hashing stops between two
// pieces with c's failure.
errs::Result<std::vector<screenshotUpload>> openScreenshotUploads(const ctx::Context& c, const std::string& dir,
                                                                  const Screenshots* screenshots);
// Closes every file still open; harmless to call again.
void closeScreenshotUploads(std::vector<screenshotUpload>& uploads);

}  // namespace vantor::cli::release
