#include "internal/cli/shared/args.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include "internal/apijson/apijson.h"
#include "internal/config/config.h"
#include "internal/corvane/config.h"
#include "internal/corvane/mode.h"
#include "internal/errkind/errors.h"
#include "internal/flag/flag.h"
#include "internal/iox/file.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/parse.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"
#include "internal/validation/listing_text.h"

namespace vantor::cli::shared {

namespace {

std::string getenvTrimmed(const char* name) {
  const char* v = std::getenv(name);
  return v ? textx::TrimSpace(v) : std::string();
}

// Decodes the one JSON value of data with decode, then requires the end of the input.
errs::Error decodeOne(std::string_view data, const std::function<errs::Error(const jsonx::Value&)>& decode) {
  jsonx::Decoder dec(data);
  auto v = dec.Decode();
  if (!v.ok()) return v.error();
  if (auto err = decode(*v)) return err;
  auto next = dec.Decode();
  if (next.ok() || !errs::Is(next.error(), jsonx::ErrEOF)) return errs::New("expected one JSON value");
  return {};
}

}  // namespace

errs::Result<std::string> ResolvePackageName(std::string_view flag_value, const config::Config* cfg) {
  if (std::string v = textx::TrimSpace(flag_value); !v.empty()) return v;
  if (std::string v = getenvTrimmed("VANTOR_PACKAGE"); !v.empty()) return v;
  if (std::string v = getenvTrimmed("VANTOR_PACKAGE_NAME"); !v.empty()) return v;
  if (cfg) {
    if (std::string v = textx::TrimSpace(cfg->PackageName); !v.empty()) return v;
  }
  if (!vantor::corvane::Enabled()) return std::string();
  auto project = vantor::corvane::DefaultPackage();
  if (!project.ok()) return project.error();
  return textx::TrimSpace(*project);
}

errs::Result<std::string> RequirePackageName(std::string_view flag_value, const config::Config* cfg) {
  auto resolved = ResolvePackageName(flag_value, cfg);
  if (!resolved.ok()) return resolved.error();
  std::string name = std::move(resolved).value();
  if (name.empty()) {
    return errs::New(
        "package name required: specify --package, set VANTOR_PACKAGE (legacy alias: VANTOR_PACKAGE_NAME), or add "
        "package_name to config");
  }
  return name;
}

errs::Result<std::string> UserJSONText(std::string data, std::string_view source, bool typed) {
  return validation::UserJSONText(std::move(data), source, typed);
}

errs::Error CheckTypedText(std::string_view value) { return validation::CheckUserText(value); }

std::string* UserTextFlag(flag::FlagSet& fs, const std::string& name, const std::string& def,
                          const std::string& usage) {
  return fs.CheckedString(name, def, usage, CheckTypedText);
}

errs::Result<std::string> ReadUserJSONFile(const std::string& path) {
  auto data = rootfs::ReadFileFollowingLinks(path, kMaxJSONArgBytes);
  if (!data.ok()) return data.error();
  return UserJSONText(std::move(data).value(), path);
}

errs::Result<std::string> ReadUserJSONFile(const ctx::Context& c, const std::string& path) {
  auto data = rootfs::ReadFileFollowingLinks(c, path, kMaxJSONArgBytes);
  if (!data.ok()) return data.error();
  return UserJSONText(std::move(data).value(), path);
}

errs::Result<std::string> ReadUserTextFile(const std::string& path) {
  auto data = rootfs::ReadFileFollowingLinks(path, kMaxJSONArgBytes);
  if (!data.ok()) return data.error();
  auto text = validation::DecodeListingText(*data);
  if (!text.ok()) return errs::Errorf("%s: %w", path, text.error());
  return std::string(*text);
}

errs::Result<std::string> ReadUserJSONStdin(const ctx::Context& c) {
  auto data = runctx::ReadStdin(c, kMaxJSONArgBytes);
  if (!data.ok()) return data.error();
  return UserJSONText(std::move(data).value(), kStdinSource);
}

errs::Result<std::string> LoadJSONArgRaw(std::string_view value) {
  std::string v = textx::TrimSpace(value);
  if (v.empty()) return errs::New("empty json value");
  if (v[0] != '@') return UserJSONText(std::move(v), "JSON value", true);
  std::string path = textx::TrimSpace(std::string_view(v).substr(1));
  if (path.empty()) return errs::New("invalid @file path");
  return ReadUserJSONFile(path);
}

errs::Error LoadJSONArg(std::string_view value, std::string_view type_name,
                        const std::function<void(jsonx::ObjectReader&)>& fill) {
  auto data = LoadJSONArgRaw(value);
  if (!data.ok()) return data.error();
  return decodeOne(*data, [&](const jsonx::Value& v) {
    jsonx::ObjectReader r(v, jsonx::DecodePolicy::kStrict, type_name);
    r.SetSource(*data);
    fill(r);
    return r.Finish();
  });
}

errs::Error LoadJSONArg(std::string_view value, jsonx::Value* out) {
  auto data = LoadJSONArgRaw(value);
  if (!data.ok()) return data.error();
  return decodeOne(*data, [&](const jsonx::Value& v) {
    *out = v;
    return errs::Error();
  });
}

errs::Error LoadJSONArg(std::string_view value, const apijson::Type& type, jsonx::Value* out) {
  auto data = LoadJSONArgRaw(value);
  if (!data.ok()) return data.error();
  return decodeOne(*data, [&](const jsonx::Value& v) {
    auto decoded = apijson::Decode(v, type, apijson::Mode::kStrict);
    if (!decoded.ok()) return decoded.error();
    *out = std::move(decoded).value();
    return errs::Error();
  });
}

errs::Result<std::string> DeriveUpdateMask(std::string_view data, const std::vector<std::string>& allowed) {
  auto v = jsonx::Parse(data);
  if (!v.ok()) return errs::Errorf("invalid JSON object: %w", v.error());
  if (!v->is_object() && !v->is_null()) {
    return errs::Errorf("invalid JSON object: %w",
                        errs::Make<jsonx::UnmarshalTypeError>(jsonx::DescribeValue(*v), "map[string]json.RawMessage"));
  }
  std::set<std::string> kept;
  for (const auto& m : v->members()) {
    if (std::find(allowed.begin(), allowed.end(), m.key) != allowed.end()) kept.insert(m.key);
  }
  if (kept.empty()) {
    return errs::Errorf("no updatable fields found in JSON; valid fields: %s", textx::Join(allowed, ", "));
  }
  return textx::Join(std::vector<std::string>(kept.begin(), kept.end()), ",");
}

bool IsPackageName(std::string_view name) {
  auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
  auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  size_t segments = 0;
  size_t i = 0;
  for (;;) {
    if (i >= name.size() || !letter(name[i])) return false;
    ++i;
    while (i < name.size() && (letter(name[i]) || digit(name[i]) || name[i] == '_')) ++i;
    ++segments;
    if (i == name.size()) return segments >= 2;
    if (name[i] != '.') return false;
    ++i;
  }
}

errs::Error ValidateRolloutFraction(double fraction) {
  if (fraction >= 0 && fraction <= 1) return {};
  return errs::New("--rollout must be between 0.0 and 1.0");
}

std::vector<std::string> SplitCSV(std::string_view text) {
  std::vector<std::string> out;
  if (textx::TrimSpace(text).empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string item =
        textx::TrimSpace(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!item.empty()) out.push_back(std::move(item));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> SplitUniqueCSV(std::string_view text) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (auto& item : SplitCSV(text)) {
    if (seen.insert(item).second) out.push_back(std::move(item));
  }
  return out;
}

errs::Result<size_t> UploadFile::Read(char* p, size_t n) {
  if (!fd_.valid()) return errs::NewPathError("read", path_, EBADF);
  for (;;) {
    ssize_t got = ::read(fd_.get(), p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errs::NewPathError("read", path_, errno);
    return static_cast<size_t>(got);
  }
}

errs::Error UploadFile::Close() {
  int e = fd_.Close();
  if (e != 0 && e != EINTR) return errs::NewPathError("close", path_, e);
  return {};
}

errs::Result<std::shared_ptr<UploadFile>> OpenUploadFile(const std::string& path, std::string_view label_in) {
  std::string label = textx::TrimSpace(label_in);
  if (label.empty()) label = "upload file";
  // Opened without blocking, so that a named pipe is refused below instead of waiting for
  // a writer; a regular file reads the same either way.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errkind::WrapActionable("failed to open " + label, errs::NewPathError("open", path, errno),
                                   "Check that the file exists and is readable.");
  }
  iox::UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errs::Errorf("inspect %s: %w", label, errs::NewPathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return errs::Errorf("%s must be a regular file: %s", label, path);
  if (st.st_size == 0) return errs::Errorf("%s is empty: %s", label, path);
  if (int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_shared<UploadFile>(owned.Release(), path, static_cast<int64_t>(st.st_size));
}

}  // namespace vantor::cli::shared
