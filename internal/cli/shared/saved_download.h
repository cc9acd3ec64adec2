// The file a download is saved to, holding only bytes of the kind the command saves. A store
// or a proxy in front of it can answer 200 with a sign-in or error page; saved under the name
// of an APK or a report, such a page would replace the user's good file and be reported as a
// success. Every command that saves a binary the store serves writes it through here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/errs/errors.h"
#include "internal/iox/writer.h"
#include "internal/rootfs/files.h"

namespace vantor::cli::shared {

// What the bytes of a download must be.
enum class SavedKind {
  // A ZIP archive (an APK, an app bundle, a zipped report): it starts with a local file header
  // and ends with the archive's end record.
  kZip,
  // Text (a CSV report): anything but an HTML or XML page.
  kText,
};

// Judges the bytes of a download as they arrive, without holding them: the head as soon as it
// tells (a ZIP signature, the first character of a text), the end once all has come. what
// names what is saved in the failures ("an APK"):
//   "the answer is not a ZIP archive as %s must be (it begins %q)", "... (it is empty)",
//   "the answer is not a whole ZIP archive as %s must be (its end record is missing)",
//   "the answer is not %s but an HTML or XML page (it begins %q)".
class SavedBytesCheck {
 public:
  SavedBytesCheck(SavedKind kind, std::string what) : kind_(kind), what_(std::move(what)) {}
  // Takes the next bytes; fails once the head shows they are not of the kind.
  errs::Error Feed(std::string_view data);
  // Whether the head has been judged and passed: the bytes may go to a file.
  bool Passed() const { return passed_; }
  // After the last bytes: fails when the whole is not of the kind.
  errs::Error Finish();

 private:
  errs::Error judgeHead(bool at_end);

  SavedKind kind_;
  std::string what_;
  std::string head_;  // the first bytes, kept until the head is judged
  std::string tail_;  // the last bytes (ZIP: up to the largest end record)
  bool passed_ = false;
};

// A download's destination: the bytes are judged by a SavedBytesCheck as they come; the file
// (open gives it, a temporary file beside the destination) is opened only once the head has
// passed, so a refused answer creates nothing, not even a missing directory; Commit judges
// the whole and only then moves the file into place. A refusal or a failure leaves the
// destination as it was.
class SavedDownload : public iox::Writer {
 public:
  using Opener = std::function<errs::Result<rootfs::AtomicFile>()>;
  SavedDownload(SavedKind kind, std::string what, Opener open)
      : check_(kind, std::move(what)), open_(std::move(open)) {}

  errs::Error Write(std::string_view data) override;
  // Judges the whole, then moves the complete file into place.
  errs::Error Commit();
  // The bytes taken so far.
  int64_t Written() const { return written_; }
  // The refusal of the bytes, as opposed to a failure of the file.
  const errs::Error& Refused() const { return refused_; }
  // The failure of the file (opening, writing or moving it), as opposed to a refusal.
  const errs::Error& Failed() const { return failed_; }

 private:
  errs::Error open();

  SavedBytesCheck check_;
  Opener open_;
  std::optional<rootfs::AtomicFile> file_;
  std::string pending_;  // bytes taken before the head passed
  int64_t written_ = 0;
  errs::Error refused_;
  errs::Error failed_;
};

}  // namespace vantor::cli::shared
