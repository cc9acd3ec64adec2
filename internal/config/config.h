// The configuration file config.json: credential profiles, the default profile and package,
// timeouts, retry settings and two service settings. Finding it (VANTOR_CONFIG_PATH, the
// nearest project file upwards from the working directory, the global file in the home
// directory), reading, validating and writing it back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/timex/time.h"

namespace vantor::ctx {
class Context;
}  // namespace vantor::ctx

namespace vantor::config {

// Directory and file names of the configuration.
inline constexpr std::string_view kConfigDirName = ".vantor";
inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kLegacyConfigFileName = "config.yaml";
// The largest configuration file read: a few profiles and settings take a few KB.
inline constexpr int64_t kMaxConfigFileBytes = int64_t{1} << 20;

// The fixed failure "configuration not found": Load and LoadAt return this very value when
// the file does not exist; compare with errs::Is.
extern const errs::Error ErrNotFound;

// A configured duration: a duration text ("90s", "2m") or a whole number of seconds ("120"),
// always a JSON string. Raw keeps the trimmed text as written, even when it does not parse,
// so that it is written back unchanged.
struct DurationValue {
  timex::Duration Duration{0};
  std::string Raw;

  // (span, true) when the value is above zero: Duration, else Raw parsed again; zero and
  // negative values count as not set.
  std::pair<timex::Duration, bool> Value() const;
  // Raw when not blank; else "" for a zero Duration, or its canonical text ("1m30s").
  std::string String() const;
};

// Trims the text; "" gives the zero value; a duration text or a whole number of seconds
// gives the value with Raw set to the trimmed text; anything else fails with
// "invalid duration %q".
errs::Result<DurationValue> ParseDurationValue(std::string_view text);

// One named credential profile.
struct Profile {
  std::string Name;
  std::string Type;  // "service_account" or "oauth"
  std::string KeyPath;
  std::string TokenPath;
  std::string ClientID;
  std::string ClientSecret;
};

// The content of config.json.
struct Config {
  std::string DefaultProfile;
  std::vector<Profile> Profiles;
  std::string PackageName;
  DurationValue Timeout;
  DurationValue TimeoutSeconds;
  DurationValue UploadTimeout;
  DurationValue UploadTimeoutSeconds;
  int64_t MaxRetries = 0;
  std::string RetryDelay;
  std::string Debug;  // kept and written back, not interpreted
  std::string ChecksAccount;
  std::string GamesApplicationID;

  // Whether the file read holds a profile list, an empty one included ("profiles": []); a
  // missing or null "profiles" holds none.
  bool ProfilesPresent = false;

  // Whether the key "max_retries" (exactly so spelled) was in the file read, even with 0.
  // Set it to keep an explicit 0 when writing a configuration built in code.
  bool MaxRetriesPresent = false;

  // True when max_retries was present or is not 0: the retry layer then keeps the value,
  // an explicit 0 included, instead of its default.
  bool MaxRetriesConfigured() const { return MaxRetriesPresent || MaxRetries != 0; }

  // Unique non-blank profile names (compared trimmed), a default_profile naming a profile
  // when there are profiles, max_retries within 0..30.
  errs::Error Validate() const;
};

// The same for "a configuration or none": false and no failure for none.
inline bool MaxRetriesConfigured(const Config* cfg) { return cfg != nullptr && cfg->MaxRetriesConfigured(); }
inline errs::Error Validate(const Config* cfg) { return cfg ? cfg->Validate() : errs::Error(); }

// A legacy YAML configuration file, which is not read: "legacy YAML configuration at <path> is
// unsupported; in <dir>, run vantor init --force with your --package, --service-account and
// --timeout values to create .vantor/config.json".
class LegacyYAMLError : public errs::ErrorNode {
 public:
  LegacyYAMLError(std::string path, std::string dir) : Path(std::move(path)), Dir(std::move(dir)) {}
  std::string Message() const override;
  // The same for a program without the init command: "legacy YAML configuration at <path> is
  // unsupported; create .vantor/config.json in <dir> in its place".
  std::string MessageWithoutInit() const;

  std::string Path;
  std::string Dir;
};

// The file in use, read and validated. A missing file gives ErrNotFound, and so does the
// global file of a user without a home directory; a validation failure gives
// "invalid config at %s: %w".
errs::Result<Config> Load();
// That file, read leniently but not validated. A legacy YAML path and a missing file fail.
errs::Result<Config> LoadAt(const std::string& path);

// Every write of a configuration file holds the file's lock, "<file>.lock" beside it (mode
// 0600, there only while held), from before the file is read until it is replaced: runs that
// change one file at the same time follow one another, and none loses what another wrote.
// Readers take no lock; the atomic replace shows them the old file or the new one.

// How long a writer waits for the lock of a file that another run is changing.
inline constexpr std::chrono::seconds kLockWait{30};

// What Update hands its edit: the file as found under the lock, and the configuration to write.
struct Edit {
  std::string path;
  // The file existed when it was read (with UpdateOptions::read), or when its lock was taken.
  bool exists = false;
  // The file's content, read and validated as Load does, when it exists and reading was
  // asked for; else an empty configuration. The edit changes it into the one to write.
  Config cfg;
  // Set to false to leave the file as it is.
  bool write = true;
};

struct UpdateOptions {
  // Read the file under the lock and hand it to the edit; else the edit starts empty.
  bool read = true;
  // A missing file fails with ErrNotFound, before anything is created.
  bool must_exist = false;
  // Only preview: the file is read and edited, but no lock is taken and nothing is written.
  bool dry_run = false;
  // How long to wait for a lock that another run holds before failing with
  // "configuration file %s is in use by another run; gave up waiting for its lock after %s".
  std::chrono::nanoseconds lock_wait = kLockWait;
};

// Changes the configuration file at path under its lock: reads it (see Edit), runs edit, and
// unless the edit fails or clears write, replaces the file as SaveAt does. A failure of the
// edit or of the read is returned unchanged and nothing is written. Waiting for the lock ends
// when c ends, with its failure. A legacy YAML path is never locked: reading and writing it
// are refused anyway.
errs::Error Update(const ctx::Context& c, const std::string& path, const std::function<errs::Error(Edit&)>& edit,
                   const UpdateOptions& opts = {});

// Replaces the file at path with cfg under its lock: JSON indented by two spaces, written
// atomically with file mode 0600, missing directories created with mode 0700. A YAML path is
// refused.
errs::Error SaveAt(const std::string& path, const Config& cfg);

// The file in use: VANTOR_CONFIG_PATH (cleaned; not checked), else the project file when it
// exists, else the global file.
errs::Result<std::string> Path();
// <home>/.vantor/config.json; "failed to get home directory: %w" without a home directory.
errs::Result<std::string> GlobalPath();
// Nothing when the user's home directory exists; else "failed to get home directory: %w". The
// tool never makes a user's home itself: a writer of anything below it (and a program it
// starts that keeps its state there) asks this first.
errs::Error RequireExistingHome();
// The nearest <dir>/.vantor/config.json (or config.yaml) from the working directory upwards,
// stopping before the home directory and after a directory holding .git; else
// <working directory>/.vantor/config.json.
errs::Result<std::string> LocalPath();

// The path of an ignored global "config.yaml" (a legacy file beside a missing global
// config.json while VANTOR_CONFIG_PATH is unset and the global file is the one in use), or
// empty.
std::string IgnoredLegacyGlobalPath();

}  // namespace vantor::config
