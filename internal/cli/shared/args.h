// The small things nearly every command handler does, done one way: finding the package
// name, reading a JSON request body given on the command line or from a file, deriving an
// update mask, checking a rollout fraction, splitting comma-separated lists and opening a file
// for upload. The credential profile and the time limits are in internal/config (resolve.h),
// the page-walk guard in internal/googleapi (page_guard.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/httpx/body.h"
#include "internal/iox/file.h"

namespace vantor::ctx {
class Context;
}
namespace vantor::apijson {
struct Type;
}
namespace vantor::config {
struct Config;
}
namespace vantor::flag {
class FlagSet;
}
namespace vantor::jsonx {
class ObjectReader;
class Value;
}  // namespace vantor::jsonx

namespace vantor::cli::shared {

// The first of these that is not blank, trimmed: the --package value, VANTOR_PACKAGE,
// VANTOR_PACKAGE_NAME, package_name of the configuration (cfg may be null), and in relay
// mode the package of the Corvane project file. Possibly empty; fails only when a project
// file is there but cannot be read (corvane::DefaultPackage).
errs::Result<std::string> ResolvePackageName(std::string_view flag_value, const config::Config* cfg);

// ResolvePackageName, failing when nothing names a package.
errs::Result<std::string> RequirePackageName(std::string_view flag_value, const config::Config* cfg);

// The most bytes a file named by a JSON flag value ("@path") may hold.
inline constexpr int64_t kMaxJSONArgBytes = int64_t{64} << 20;

// Standard input, as the failures of a JSON input read from it name it.
inline constexpr std::string_view kStdinSource = "standard input";

// The text of a JSON input the user gave (a flag value, a file or standard input), ready for
// the decoder: validation::UserJSONText, the one reader of the user's JSON text. Every such
// input comes through here, so that what the user wrote reaches the store as written.
errs::Result<std::string> UserJSONText(std::string data, std::string_view source, bool typed = false);
// Nothing when a typed value is UTF-8 text, else why not (validation::CheckUserText: the first
// byte that is not, and its offset).
errs::Error CheckTypedText(std::string_view value);

// A text flag whose value goes to the store (or to another service) as typed: a listing text,
// a reply, a contact address, a release name. A value that is not UTF-8 is refused when the
// flags are parsed, before anything is read or sent, naming the flag and the byte offset
// (CheckTypedText): in a JSON body each such byte would become U+FFFD and the store would
// keep that instead of the user's text. Flags that name files, or that take "@file", are
// plain String flags: a path is bytes.
std::string* UserTextFlag(flag::FlagSet& fs, const std::string& name, const std::string& def,
                          const std::string& usage);

// UserJSONText of the whole file at path (any path, links followed), a regular file of at most
// kMaxJSONArgBytes; a read failure is returned as it is.
errs::Result<std::string> ReadUserJSONFile(const std::string& path);
// The same, asking c while the file is read: once c has ended, c's failure.
errs::Result<std::string> ReadUserJSONFile(const ctx::Context& c, const std::string& path);
// The text of a file the user named for a text flag that takes "@file" (the whole file, any
// path, links followed, a regular file of at most kMaxJSONArgBytes), held to what a typed
// value of the flag is held to (validation::DecodeListingText: a leading UTF-8 byte-order
// mark dropped; Latin-1, UTF-16, a zero byte or an encoded surrogate refused as
// "<path>: not valid UTF-8 (...); save the file as UTF-8"): in a JSON body each such byte
// would become U+FFFD. A read failure is returned as it is.
errs::Result<std::string> ReadUserTextFile(const std::string& path);
// UserJSONText of the run's standard input, read to its end (at most kMaxJSONArgBytes).
errs::Result<std::string> ReadUserJSONStdin(const ctx::Context& c);

// The bytes of a JSON flag value: the trimmed value itself, or with "@path" the whole file
// (any path, links followed), each through UserJSONText. The file must be a regular file of at
// most kMaxJSONArgBytes: a named pipe or a device is refused without waiting on it or reading
// it. Fails with "empty json value", "invalid @file path", the read failure or the failure of
// UserJSONText.
errs::Result<std::string> LoadJSONArgRaw(std::string_view value);

// Reads one JSON value from the flag value into a record, strictly: fill reads the record's
// declared fields from a strict reader of the record type type_name, and any other key fails.
// Anything but white space after the value fails with "expected one JSON value".
errs::Error LoadJSONArg(std::string_view value, std::string_view type_name,
                        const std::function<void(jsonx::ObjectReader&)>& fill);
// The same into a JSON value (an API-shaped resource).
errs::Error LoadJSONArg(std::string_view value, jsonx::Value* out);
// The same, decoded strictly as the API type (apijson::Decode): undeclared keys fail, keys
// come out in the declared spelling.
errs::Error LoadJSONArg(std::string_view value, const apijson::Type& type, jsonx::Value* out);

// The update mask of a JSON object: its top-level keys that appear in allowed, sorted and
// joined by ",". Fails with "invalid JSON object: %w" or, when no key is allowed,
// "no updatable fields found in JSON; valid fields: %s".
errs::Result<std::string> DeriveUpdateMask(std::string_view data, const std::vector<std::string>& allowed);

// Whether the name is a fully qualified package name (applicationId): two or more
// dot-separated segments, each an ASCII letter followed by ASCII letters, digits or
// underscores.
bool IsPackageName(std::string_view name);

// No failure for 0 <= fraction <= 1; otherwise (NaN included)
// "--rollout must be between 0.0 and 1.0".
errs::Error ValidateRolloutFraction(double fraction);

// The items of a comma-separated text, trimmed, empty ones dropped, in order.
std::vector<std::string> SplitCSV(std::string_view text);
// SplitCSV without repeated items (the first occurrence stays).
std::vector<std::string> SplitUniqueCSV(std::string_view text);

// A regular, non-empty file opened for reading, usable as a request body. Closed by Close
// or when the last reference goes.
class UploadFile : public httpx::Body {
 public:
  UploadFile(int fd, std::string path, int64_t size) : fd_(fd), path_(std::move(path)), size_(size) {}
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  errs::Result<size_t> Read(char* p, size_t n) override;
  errs::Error Close() override;

  int Fd() const { return fd_.get(); }
  const std::string& Path() const { return path_; }
  // The size when it was opened.
  int64_t Size() const { return size_; }

 private:
  iox::UniqueFd fd_;
  std::string path_;
  int64_t size_;
};

// Opens path for upload. label (trimmed; "upload file" when blank) names the file in the
// failures: an ActionableError "failed to open <label>" with the hint "Check that the file
// exists and is readable.", "inspect %s: %w", "%s must be a regular file: %s" and
// "%s is empty: %s".
errs::Result<std::shared_ptr<UploadFile>> OpenUploadFile(const std::string& path, std::string_view label);

}  // namespace vantor::cli::shared
