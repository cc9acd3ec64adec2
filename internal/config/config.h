// The configuration file config.json: credential profiles, the default profile and package,
// timeouts, retry settings and two service settings. Finding it (VANTOR_CONFIG_PATH, the
// nearest project file upwards from the working directory, the global file in the home
// directory), reading, validating and writing it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/timex/time.h"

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

// The file in use, read and validated. A missing file gives ErrNotFound; a validation
// failure gives "invalid config at %s: %w".
errs::Result<Config> Load();
// That file, read leniently but not validated. A legacy YAML path and a missing file fail.
errs::Result<Config> LoadAt(const std::string& path);
// Writes the configuration as JSON indented by two spaces, atomically, with file mode 0600,
// creating missing directories with mode 0700. A YAML path is refused.
errs::Error SaveAt(const std::string& path, const Config& cfg);

// The file in use: VANTOR_CONFIG_PATH (cleaned; not checked), else the project file when it
// exists, else the global file.
errs::Result<std::string> Path();
// <home>/.vantor/config.json; "failed to get home directory: %w" without a home directory.
errs::Result<std::string> GlobalPath();
// The nearest <dir>/.vantor/config.json (or config.yaml) from the working directory upwards,
// stopping before the home directory and after a directory holding .git; else
// <working directory>/.vantor/config.json.
errs::Result<std::string> LocalPath();

// The path of an ignored global "config.yaml" (a legacy file beside a missing global
// config.json while VANTOR_CONFIG_PATH is unset and the global file is the one in use), or
// empty.
std::string IgnoredLegacyGlobalPath();

}  // namespace vantor::config
