// The "metadata" family: the text of the store listings kept as plain files in a flat
// directory, one subdirectory per locale holding title.txt, short_description.txt,
// full_description.txt and, when the listing has a video, video_url.txt. pull writes the
// current listings into it, push sends it back in one committed edit, validate checks the
// lengths offline.
#pragma once

#include <string>
#include <vector>

#include "internal/cli/command/command.h"
#include "internal/cli/leaf/leaf.h"
#include "internal/cli/sync/records.h"
#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::metadata {

// The top-level command "metadata" and its leaves.
command::CommandPtr MetadataCommand();
command::CommandPtr PullCommand();
command::CommandPtr PushCommand();
command::CommandPtr ValidateCommand();

// One locale's listing as read from its directory; texts trimmed of surrounding white space.
struct localeListing {
  std::string Locale{};
  std::string Title{};
  std::string ShortDescription{};
  std::string FullDescription{};
  std::string Video{};
  // Which of the four texts have a file, in this order: a text without one keeps the store's
  // current value when the listing is pushed.
  sync::listingPresence Present{};

  bool operator==(const localeListing&) const = default;
};

struct validationError {
  std::string Locale{};
  std::string Field{};
  std::string Message{};
  int Length = 0;  // left out of JSON when 0
  int Limit = 0;   // left out of JSON when 0
};
struct validationResult {
  std::string Dir{};
  int Locales = 0;
  std::vector<validationError> Errors{};  // left out of JSON when empty
  int ErrorCount = 0;
  bool Valid = false;
};
jsonx::Value ToJSON(const validationResult& r);

// Whether the locale is in the list given by --locales (exact match); an empty list takes all.
bool wantedLocale(const std::vector<std::string>& locales, const std::string& locale);

// Reads the listings of the locale directories of dir that are in locales (all when empty),
// sorted by locale. Locale directories are entries that are directories themselves (a link
// is skipped); files are read following links that stay inside dir, as UTF-8 with a leading
// byte-order mark dropped. A missing file leaves its field empty and absent, a directory
// without any of the four files gives no listing. Failures: "failed to read directory %s:
// %w", "failed to read <file> for %s: %w" (also for a text that is not UTF-8). Each locale is
// read only while c goes on; once it has ended the read stops with c's failure.
errs::Result<std::vector<localeListing>> readLocalMetadata(const ctx::Context& c, const std::string& dir,
                                                           const std::vector<std::string>& locales);

// Checks the title, short description and full description of every locale directory of dir
// against Play's limits (30, 80 and 4000 characters, counted after trimming and without a
// leading byte-order mark). A file that cannot be read, and one of the four texts that is not
// UTF-8, is an error of the result naming the file. Failures: "failed to read directory %s:
// %w", "no locale directories found in %s". Each locale is read only while c goes on, as
// readLocalMetadata reads.
errs::Result<validationResult> validateMetadata(const ctx::Context& c, const std::string& dir);

// Writes the listings of the package into dir through a temporary edit, which is deleted
// before any file is written (kept when listing fails). Then, for each listing whose
// language is in locales (all when empty), the three texts as they are and video_url.txt
// when the video is not blank; a stale video_url.txt is removed when it is.
errs::Error executePull(const ctx::Context& c, const leaf::Play& play, const std::string& dir,
                        const std::vector<std::string>& locales);

// Sends the listings of dir in an edit of its own (insert, one update per locale, commit), or
// in a dry run describes them on the error stream without any call, each text quoted, or
// "(kept)" without a file, or "\"\" (clears)" for an empty one. When a text of some locale has
// no file, or a title is empty, the edit's listings are read first ("failed to list listings:
// %w"): its current text is sent for a text without a file, and a locale without a title that
// the edit has no listing for is refused before any update (sync::checkNewListingTitle). A
// dry run names the locales without a title first (sync::uncheckedNewListingsNotice) and sets
// *unchecked (when given) to whether there was any.
errs::Error executePush(const ctx::Context& c, const leaf::Play& play, const std::string& dir,
                        const std::vector<std::string>& locales, bool dry_run, bool* unchecked = nullptr);

}  // namespace vantor::cli::metadata
