#include "internal/config/config.h"

#include "internal/pathx/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include "internal/ctx/context.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/value.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"
#include "internal/validation/listing_text.h"

namespace vantor::config {

const errs::Error ErrNotFound = errs::New("configuration not found");

namespace {

constexpr int64_t kMaxRetriesLimit = 30;

std::string trimmedEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? textx::TrimSpace(v) : std::string();
}

// ---- paths ----

std::string cleanPath(std::string_view p) { return pathx::Clean(p); }

std::string joinPath(std::string_view a, std::string_view b, std::string_view c = {}) { return pathx::Join({a, b, c}); }

std::string dirOf(std::string_view p) { return pathx::Dir(p); }

std::string_view extOf(std::string_view p) { return pathx::Ext(p); }

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Whether a failure to read a file means there is none: it, or a directory on its way, is
// missing, or a component of its path is a file (a service user's HOME=/dev/null).
bool noSuchFile(const errs::Error& err) {
  if (errs::Is(err, errs::ErrNotExist)) return true;
  const auto* errno_err = errs::As<errs::ErrnoError>(err);
  return errno_err != nullptr && errno_err->code() == ENOTDIR;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

errs::Result<std::string> userHomeDir() { return pathx::UserHomeDir(); }

errs::Result<std::string> getwd() { return pathx::Getwd(); }

errs::Result<std::string> configDir() {
  auto home = userHomeDir();
  if (!home.ok()) return errs::Errorf("failed to get home directory: %w", home.error());
  return joinPath(*home, kConfigDirName);
}

errs::Result<std::string> resolvePath() {
  if (std::string explicit_path = trimmedEnv("VANTOR_CONFIG_PATH"); !explicit_path.empty()) {
    return cleanPath(explicit_path);
  }
  if (auto local = LocalPath(); local.ok() && exists(*local)) return local;
  return GlobalPath();
}

// ---- durations ----

// A whole number of seconds (an optionally signed decimal integer that fits 64 bits); the
// span wraps like integer arithmetic on nanoseconds.
std::optional<timex::Duration> parseWholeSeconds(std::string_view s) {
  size_t i = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  uint64_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(s[i] - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (n > kMaxPositive + (neg ? 1 : 0)) return std::nullopt;
  uint64_t signed_n = neg ? uint64_t{0} - n : n;
  return timex::Duration(static_cast<int64_t>(signed_n * uint64_t{1000000000}));
}

// A duration text first, then whole seconds.
std::optional<timex::Duration> parseDurationText(std::string_view s) {
  if (auto d = timex::ParseDuration(s); d.ok()) return *d;
  return parseWholeSeconds(s);
}

DurationValue durationFromText(std::string_view text) {
  DurationValue d;
  d.Raw = textx::TrimSpace(text);
  if (!d.Raw.empty()) {
    if (auto v = parseDurationText(d.Raw)) d.Duration = *v;
  }
  return d;
}

jsonx::Value encodeDuration(const DurationValue& d) {
  if (std::string raw = textx::TrimSpace(d.Raw); !raw.empty()) return jsonx::Value(std::move(raw));
  if (d.Duration.count() == 0) return jsonx::Value("");
  return jsonx::Value(timex::FormatDuration(d.Duration));
}

// ---- decoding ----

// Calls fn for each member whose key names the field (exactly or without regard to case),
// in input order; fn returns false to stop.
template <class F>
void eachField(const jsonx::Value& obj, std::string_view name, F&& fn) {
  if (!obj.is_object()) return;
  for (const auto& m : obj.members()) {
    if (jsonx::KeyMatchesFold(m.key, name) && !fn(m.value)) return;
  }
}

// A duration field: a JSON string (null is the zero value); any other JSON type stops the
// decoding with a type error.
void readDuration(jsonx::ObjectReader& r, const jsonx::Value& obj, std::string_view name, DurationValue* out) {
  r.Field(name);
  eachField(obj, name, [&](const jsonx::Value& v) {
    if (v.is_null()) {
      *out = DurationValue();
      return true;
    }
    if (!v.is_string()) {
      r.Fail(name, r.TypeError(name, v, "string"), true);
      return false;
    }
    *out = durationFromText(v.string_value());
    return true;
  });
}

// max_retries is a 64-bit int; a value that is no integer or out of range is a type error.
void readMaxRetries(jsonx::ObjectReader& r, const jsonx::Value& obj, int64_t* out) {
  constexpr std::string_view kName = "max_retries";
  r.Field(kName);
  eachField(obj, kName, [&](const jsonx::Value& v) {
    int64_t n = *out;
    if (jsonx::Decode(v, &n)) {
      r.Fail(kName, r.TypeError(kName, v, "int", v.is_number()));
    } else {
      *out = n;
    }
    return true;
  });
}

void readProfile(jsonx::ObjectReader& parent, const jsonx::Value& v, Profile* p) {
  jsonx::ObjectReader r(v, parent, "profiles", "config.Profile");
  r.Read("name", &p->Name)
      .Read("type", &p->Type)
      .Read("key_path", &p->KeyPath)
      .Read("token_path", &p->TokenPath)
      .Read("client_id", &p->ClientID)
      .Read("client_secret", &p->ClientSecret);
  if (auto err = r.Finish()) parent.Fail("profiles", err);
}

// A list decoded into an existing one reuses its elements (a later value fills the
// element in place); null clears it.
void readProfiles(jsonx::ObjectReader& r, const jsonx::Value& obj, std::vector<Profile>* out, bool* present) {
  constexpr std::string_view kName = "profiles";
  r.Field(kName);
  eachField(obj, kName, [&](const jsonx::Value& v) {
    if (v.is_null()) {
      out->clear();
      *present = false;
    } else if (!v.is_array()) {
      r.Fail(kName, r.TypeError(kName, v, "[]config.Profile"));
    } else {
      *present = true;
      const auto& items = v.items();
      if (out->size() > items.size()) out->resize(items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        if (i == out->size()) out->emplace_back();
        readProfile(r, items[i], &(*out)[i]);
      }
    }
    return true;
  });
}

errs::Result<Config> decodeConfig(std::string_view data) {
  auto parsed = jsonx::Parse(data);
  if (!parsed.ok()) return parsed.error();
  const jsonx::Value& v = *parsed;
  Config cfg;
  jsonx::ObjectReader r(v, jsonx::DecodePolicy::kLenient, "config.Config");
  r.Read("default_profile", &cfg.DefaultProfile);
  readProfiles(r, v, &cfg.Profiles, &cfg.ProfilesPresent);
  r.Read("package_name", &cfg.PackageName);
  readDuration(r, v, "timeout", &cfg.Timeout);
  readDuration(r, v, "timeout_seconds", &cfg.TimeoutSeconds);
  readDuration(r, v, "upload_timeout", &cfg.UploadTimeout);
  readDuration(r, v, "upload_timeout_seconds", &cfg.UploadTimeoutSeconds);
  readMaxRetries(r, v, &cfg.MaxRetries);
  r.Read("retry_delay", &cfg.RetryDelay)
      .Read("debug", &cfg.Debug)
      .Read("checks_account", &cfg.ChecksAccount)
      .Read("games_application_id", &cfg.GamesApplicationID);
  if (auto err = r.Finish()) return err;
  cfg.MaxRetriesPresent = v.is_object() && v.Has("max_retries");
  return cfg;
}

// ---- encoding ----

void appendIfSet(jsonx::Value& obj, std::string key, const std::string& value) {
  if (!value.empty()) obj.AppendMember(std::move(key), jsonx::Value(value));
}

jsonx::Value encodeProfile(const Profile& p) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("name", p.Name);
  o.AppendMember("type", p.Type);
  appendIfSet(o, "key_path", p.KeyPath);
  appendIfSet(o, "token_path", p.TokenPath);
  appendIfSet(o, "client_id", p.ClientID);
  appendIfSet(o, "client_secret", p.ClientSecret);
  return o;
}

jsonx::Value encodeConfig(const Config& c) {
  jsonx::Value o = jsonx::Value::EmptyObject();
  o.AppendMember("default_profile", c.DefaultProfile);
  if (!c.Profiles.empty()) o.AppendMember("profiles", jsonx::ArrayOf(c.Profiles, encodeProfile));
  appendIfSet(o, "package_name", c.PackageName);
  o.AppendMember("timeout", encodeDuration(c.Timeout));
  o.AppendMember("timeout_seconds", encodeDuration(c.TimeoutSeconds));
  o.AppendMember("upload_timeout", encodeDuration(c.UploadTimeout));
  o.AppendMember("upload_timeout_seconds", encodeDuration(c.UploadTimeoutSeconds));
  if (c.MaxRetries != 0) o.AppendMember("max_retries", c.MaxRetries);
  appendIfSet(o, "retry_delay", c.RetryDelay);
  o.AppendMember("debug", c.Debug);
  appendIfSet(o, "checks_account", c.ChecksAccount);
  appendIfSet(o, "games_application_id", c.GamesApplicationID);
  // An explicit 0 read from the file is kept, after every other key.
  if (c.MaxRetries == 0 && c.MaxRetriesPresent) o.AppendMember("max_retries", int64_t{0});
  return o;
}

}  // namespace

// ---- DurationValue ----

std::pair<timex::Duration, bool> DurationValue::Value() const {
  if (Duration.count() > 0) return {Duration, true};
  if (auto d = parseDurationText(textx::TrimSpace(Raw)); d && d->count() > 0) return {*d, true};
  return {timex::Duration(0), false};
}

std::string DurationValue::String() const {
  if (!textx::TrimSpace(Raw).empty()) return Raw;
  if (Duration.count() == 0) return "";
  return timex::FormatDuration(Duration);
}

errs::Result<DurationValue> ParseDurationValue(std::string_view text) {
  std::string trimmed = textx::TrimSpace(text);
  if (trimmed.empty()) return DurationValue();
  auto d = parseDurationText(trimmed);
  if (!d) return errs::Errorf("invalid duration %q", trimmed);
  return DurationValue{*d, trimmed};
}

// ---- Config ----

errs::Error Config::Validate() const {
  std::unordered_set<std::string> seen;
  seen.reserve(Profiles.size());
  for (size_t i = 0; i < Profiles.size(); ++i) {
    std::string name = textx::TrimSpace(Profiles[i].Name);
    if (name.empty()) return errs::Errorf("profile at index %d has empty name", i);
    if (!seen.insert(name).second) return errs::Errorf("duplicate profile name: %q", name);
  }
  if (std::string def = textx::TrimSpace(DefaultProfile); !def.empty() && !Profiles.empty()) {
    bool found = false;
    for (const auto& p : Profiles) found = found || p.Name == def;
    if (!found) return errs::Errorf("default_profile %q not found in profiles", def);
  }
  if (MaxRetries < 0 || MaxRetries > kMaxRetriesLimit) {
    return errs::Errorf("max_retries must be between 0 and %d, got %d", kMaxRetriesLimit, MaxRetries);
  }
  return {};
}

// ---- paths ----

errs::Result<std::string> GlobalPath() {
  auto dir = configDir();
  if (!dir.ok()) return dir.error();
  return joinPath(*dir, kConfigFileName);
}

errs::Result<std::string> LocalPath() {
  auto wd = getwd();
  if (!wd.ok()) return wd.error();
  struct stat home_st {};
  bool have_home = false;
  if (auto home = userHomeDir(); home.ok()) have_home = ::stat(home->c_str(), &home_st) == 0;
  std::string dir = *wd;
  for (;;) {
    if (have_home) {
      struct stat st {};
      if (::stat(dir.c_str(), &st) == 0 && sameFile(st, home_st)) break;
    }
    if (std::string candidate = joinPath(dir, kConfigDirName, kConfigFileName); exists(candidate)) return candidate;
    if (std::string legacy = joinPath(dir, kConfigDirName, kLegacyConfigFileName); exists(legacy)) return legacy;
    if (exists(joinPath(dir, ".git"))) break;
    std::string parent = dirOf(dir);
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return joinPath(*wd, kConfigDirName, kConfigFileName);
}

errs::Result<std::string> Path() { return resolvePath(); }

std::string IgnoredLegacyGlobalPath() {
  if (!trimmedEnv("VANTOR_CONFIG_PATH").empty()) return "";
  auto resolved = resolvePath();
  auto global = GlobalPath();
  if (!resolved.ok() || !global.ok() || *resolved != *global || exists(*global)) return "";
  std::string legacy = joinPath(dirOf(*global), kLegacyConfigFileName);
  return exists(legacy) ? legacy : "";
}

// ---- load and save ----

std::string LegacyYAMLError::Message() const {
  return textx::Sprintf(
      "legacy YAML configuration at %s is unsupported; in %s, run vantor init --force with your --package, "
      "--service-account and --timeout values to create .vantor/config.json",
      Path, Dir);
}

std::string LegacyYAMLError::MessageWithoutInit() const {
  return textx::Sprintf("legacy YAML configuration at %s is unsupported; create .vantor/config.json in %s in its place",
                        Path, Dir);
}

errs::Result<Config> Load() {
  auto path = resolvePath();
  if (!path.ok()) {
    // Without a home directory there is no global file to read: as a file that does not
    // exist. Writers still fail on the path, saying why.
    if (errs::Is(path.error(), pathx::ErrNoHomeDir)) return ErrNotFound;
    return path.error();
  }
  auto cfg = LoadAt(*path);
  if (!cfg.ok()) return cfg;
  if (auto err = cfg->Validate()) return errs::Errorf("invalid config at %s: %w", *path, err);
  return cfg;
}

errs::Result<Config> LoadAt(const std::string& path) {
  if (std::string_view ext = extOf(path); ext == ".yaml" || ext == ".yml") {
    return errs::Make<LegacyYAMLError>(path, dirOf(dirOf(path)));
  }
  // A linked config.json (a dotfile manager's) is read through its link; writing it stays
  // confined. Only a regular file of a sane size is read: a device or a named pipe there
  // must neither exhaust memory nor wait.
  auto data = rootfs::ReadFileFollowingLinks(path, kMaxConfigFileBytes);
  if (!data.ok()) {
    if (noSuchFile(data.error())) return ErrNotFound;
    return data.error();
  }
  // Saved by an editor that writes a byte-order mark, the file is read without it; in another
  // encoding it is refused, naming the byte, rather than read with U+FFFD in its names.
  auto text = validation::UserJSONText(std::move(data).value(), "");
  if (!text.ok()) return errs::Errorf("invalid config at %s: %w", path, text.error());
  auto cfg = decodeConfig(*text);
  if (!cfg.ok()) return errs::Errorf("invalid config at %s: %w", path, cfg.error());
  return cfg;
}

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0700;

bool isYAMLPath(std::string_view path) {
  std::string ext = textx::ToLower(extOf(path));
  return ext == ".yaml" || ext == ".yml";
}

// The one place that writes a configuration file; its callers hold the file's lock.
errs::Error writeLocked(const std::string& path, const Config& cfg) {
  if (isYAMLPath(path)) {
    return errs::Errorf(
        "legacy YAML configuration at %s is unsupported; recreate it as config.json using vantor init --force", path);
  }
  std::string data = jsonx::MarshalIndent(encodeConfig(cfg), "", "  ");
  return rootfs::AtomicWriteFile(path, data, kFileMode, kDirMode);
}

// The lock of the file at path, a file of its own beside it (every write replaces the
// configuration file itself, so a lock on that file would go with the file it replaced). It
// exists only while held: no stray file stays in a repository's .vantor directory.
errs::Result<rootfs::TransientLock> lockConfig(const ctx::Context& c, const std::string& path,
                                               std::chrono::nanoseconds wait) {
  auto lock = rootfs::LockTransient(c, path + ".lock", kFileMode, kDirMode, wait);
  if (lock.ok()) return lock;
  if (errs::Is(lock.error(), rootfs::ErrLocked)) {
    return errs::Errorf("configuration file %s is in use by another run; gave up waiting for its lock after %s", path,
                        timex::FormatDuration(wait));
  }
  return errs::Errorf("lock configuration file %s: %w", path, lock.error());
}

bool missing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// A file below the user's home is written only when that home exists: the tool never makes a
// user's home directory itself (its directories are created with their parents), so a home
// that is not there fails as having none does.
errs::Error requireHomeFor(const std::string& path) {
  auto home = userHomeDir();
  if (!home.ok() || !pathx::IsAbs(path)) return {};
  const std::string clean_home = pathx::Clean(*home);
  const std::string clean_path = pathx::Clean(path);
  if (clean_path != clean_home && !textx::HasPrefix(clean_path, clean_home == "/" ? "/" : clean_home + "/")) return {};
  return RequireExistingHome();
}

}  // namespace

errs::Error RequireExistingHome() {
  if (auto existing = pathx::ExistingUserHomeDir(); !existing.ok()) {
    return errs::Errorf("failed to get home directory: %w", existing.error());
  }
  return {};
}

errs::Error Update(const ctx::Context& c, const std::string& path, const std::function<errs::Error(Edit&)>& edit,
                   const UpdateOptions& opts) {
  const bool yaml = isYAMLPath(path);
  // Nothing is created (not even the lock) for a file that must exist and does not.
  if (opts.must_exist && !yaml && missing(path)) return ErrNotFound;
  rootfs::TransientLock lock;
  if (!opts.dry_run && !yaml) {
    if (auto err = requireHomeFor(path)) return err;
    auto held = lockConfig(c, path, opts.lock_wait);
    if (!held.ok()) return held.error();
    lock = std::move(held).value();
  }
  Edit e;
  e.path = path;
  if (opts.read) {
    auto cfg = LoadAt(path);
    if (cfg.ok()) {
      if (auto err = cfg->Validate()) return errs::Errorf("invalid config at %s: %w", path, err);
      e.exists = true;
      e.cfg = std::move(cfg).value();
    } else if (opts.must_exist || !errs::Is(cfg.error(), ErrNotFound)) {
      return cfg.error();
    }
  } else {
    e.exists = !missing(path);
  }
  if (auto err = edit(e)) return err;
  if (opts.dry_run || !e.write) return {};
  return writeLocked(path, e.cfg);
}

errs::Error SaveAt(const std::string& path, const Config& cfg) {
  return Update(ctx::Context::Background(), path,
                [&](Edit& e) {
                  e.cfg = cfg;
                  return errs::Error();
                },
                {.read = false});
}

}  // namespace vantor::config
