// The small things nearly every command handler does, done one way: finding the package
// name and the credential profile, bounding a call with the configured timeout, reading a
// JSON request body given on the command line or from a file, deriving an update mask,
// stopping endless page walks, checking a rollout fraction, splitting comma-separated lists
// and opening a file for upload.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/httpx/body.h"
#include "internal/timex/time.h"

namespace vantor::config {
struct Config;
}
namespace vantor::jsonx {
class ObjectReader;
class Value;
}  // namespace vantor::jsonx

namespace vantor::cli::shared {

// The first of these that is not blank, trimmed: the --package value, VANTOR_PACKAGE,
// VANTOR_PACKAGE_NAME, package_name of the configuration (cfg may be null), and in relay
// mode the package of the Corvane project file. Possibly empty.
std::string ResolvePackageName(std::string_view flag_value, const config::Config* cfg);

// ResolvePackageName, failing when nothing names a package.
errs::Result<std::string> RequirePackageName(std::string_view flag_value, const config::Config* cfg);

// VANTOR_PROFILE, else default_profile of the configuration (both trimmed, when not blank),
// else the name of the only profile, else "".
std::string ResolveProfileName(const config::Config* cfg);

// VANTOR_STRICT_AUTH read as a truth value (1, t, true... ); anything else is false.
bool StrictAuthEnabled();

// The request and upload time limits; zero or less means no deadline.
struct Timeouts {
  timex::Duration Request{0};
  timex::Duration Upload{0};
};

// Each limit from the first usable of: VANTOR_TIMEOUT / VANTOR_UPLOAD_TIMEOUT (a duration
// text, zero and negative values included), VANTOR_TIMEOUT_SECONDS /
// VANTOR_UPLOAD_TIMEOUT_SECONDS (whole seconds), then timeout / upload_timeout and
// timeout_seconds / upload_timeout_seconds of the configuration when above zero. There is
// no built-in default.
Timeouts ParseTimeouts(const config::Config* cfg);

// The context bounded by the request (or upload) limit, and its cancel operation, which the
// caller calls when the work is done. Without a limit the context is returned as it is with
// a cancel operation that does nothing.
std::pair<ctx::Context, ctx::CancelFunc> ContextWithTimeout(const ctx::Context& c, const config::Config* cfg);
std::pair<ctx::Context, ctx::CancelFunc> ContextWithUploadTimeout(const ctx::Context& c, const config::Config* cfg);

// The bytes of a JSON flag value: the trimmed value itself, or with "@path" the whole file
// (any path). Fails with "empty json value", "invalid @file path" or the read failure.
errs::Result<std::string> LoadJSONArgRaw(std::string_view value);

// Reads one JSON value from the flag value into a record, strictly: fill reads the record's
// declared fields from a strict reader of the Go type type_name, and any other key fails.
// Anything but white space after the value fails with "expected one JSON value".
errs::Error LoadJSONArg(std::string_view value, std::string_view type_name,
                        const std::function<void(jsonx::ObjectReader&)>& fill);
// The same into a JSON value (an API-shaped resource).
errs::Error LoadJSONArg(std::string_view value, jsonx::Value* out);

// The update mask of a JSON object: its top-level keys that appear in allowed, sorted and
// joined by ",". Fails with "invalid JSON object: %w" or, when no key is allowed,
// "no updatable fields found in JSON; valid fields: %s".
errs::Result<std::string> DeriveUpdateMask(std::string_view data, const std::vector<std::string>& allowed);

// Stops page walks that never end: a repeated page token, or more pages than the limit.
class PaginationGuard {
 public:
  static constexpr int kDefaultLimit = 1000;

  // Counts a fetched page. A blank next token: done (true). A token seen before or the
  // page limit reached: a failure. Otherwise false, and the caller fetches the next page.
  errs::Result<bool> Advance(std::string_view next_token);

 private:
  std::unordered_set<std::string> seen_;
  int calls_ = 0;
  int limit_ = kDefaultLimit;
};

// A fresh guard with the limit of 1000 pages.
PaginationGuard NewPaginationGuard();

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
  ~UploadFile() override;
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  errs::Result<size_t> Read(char* p, size_t n) override;
  errs::Error Close() override;

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  // The size when it was opened.
  int64_t Size() const { return size_; }

 private:
  int fd_;
  std::string path_;
  int64_t size_;
};

// Opens path for upload. label (trimmed; "upload file" when blank) names the file in the
// failures: an ActionableError "failed to open <label>" with the hint "Check that the file
// exists and is readable.", "inspect %s: %w", "%s must be a regular file: %s" and
// "%s is empty: %s".
errs::Result<std::shared_ptr<UploadFile>> OpenUploadFile(const std::string& path, std::string_view label);

}  // namespace vantor::cli::shared
