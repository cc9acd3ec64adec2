#include "internal/audit/audit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal/jsonx/jsonx.h"
#include "internal/pathx/path.h"
#include "internal/rootfs/files.h"
#include "internal/textx/format.h"

namespace vantor::audit {
namespace {

std::mutex g_lock;

bool readDisabledSwitch() {
  const char* v = std::getenv("VANTOR_AUDIT");
  std::string s = textx::ToLower(textx::TrimSpace(v ? v : ""));
  return s == "0" || s == "no" || s == "off" || s == "false";
}

// Read once, before any command runs.
const bool g_disabled = readDisabledSwitch();

constexpr size_t kBlock = 64 << 10;
constexpr size_t kMaxLine = 10 << 20;

bool decodeEntry(std::string_view line, Entry* out) {
  Entry e;
  std::string ts;
  bool have_ts = false;
  errs::Error err =
      jsonx::UnmarshalRecord(line, jsonx::DecodePolicy::kLenient, "audit.Entry", [&](jsonx::ObjectReader& r) {
        if (const jsonx::Value* v = r.Field("timestamp")) {
          if (!v->is_null()) {
            auto s = jsonx::AsString(*v);
            if (!s.ok()) {
              r.Fail("timestamp", s.error());
            } else {
              ts = *s;
              have_ts = true;
            }
          }
        }
        r.Read("command", &e.Command)
            .Read("args", &e.Args)
            .Read("package", &e.Package)
            .Read("profile", &e.Profile)
            .Read("status", &e.Status)
            .Read("duration_ms", &e.DurationM)
            .Read("error", &e.Error)
            .Read("api_call", &e.APICall);
      });
  if (err) return false;
  if (have_ts) {
    auto t = timex::ParseRFC3339(ts);
    if (!t.ok()) return false;
    e.Timestamp = *t;
  }
  *out = std::move(e);
  return true;
}

// The log's path, and in *in_home whether it is the default one, under the home directory.
// A relative home is not used: every working directory would get a log of its own.
errs::Result<std::string> locate(bool* in_home) {
  const char* v = std::getenv("VANTOR_AUDIT_LOG");
  std::string p = textx::TrimSpace(v ? v : "");
  if (!p.empty()) return pathx::Clean(p);
  auto dir = pathx::UserHomeDir();
  if (!dir.ok()) return errs::Errorf("resolving home: %w", dir.error());
  if (!pathx::IsAbs(*dir)) return errs::Errorf("resolving home: home directory %q is not an absolute path", *dir);
  if (in_home) *in_home = true;
  return pathx::Join({*dir, ".vantor", "audit.log"});
}

}  // namespace

bool Enabled() {
  std::lock_guard<std::mutex> lock(g_lock);
  return !g_disabled;
}

errs::Result<std::string> Path() { return locate(nullptr); }

jsonx::Value EntryJSON(const Entry& e) {
  jsonx::Value obj = jsonx::Value::EmptyObject();
  obj.AppendMember("timestamp", e.Timestamp.FormatRFC3339Nano());
  obj.AppendMember("command", e.Command);
  if (!e.Args.empty()) obj.AppendMember("args", jsonx::ArrayOf(e.Args));
  if (!e.Package.empty()) obj.AppendMember("package", e.Package);
  if (!e.Profile.empty()) obj.AppendMember("profile", e.Profile);
  obj.AppendMember("status", e.Status);
  if (e.DurationM != 0) obj.AppendMember("duration_ms", jsonx::Value::Int(e.DurationM));
  if (!e.Error.empty()) obj.AppendMember("error", e.Error);
  if (!e.APICall.empty()) obj.AppendMember("api_call", e.APICall);
  return obj;
}

std::string EncodeEntry(const Entry& e) { return jsonx::Marshal(EntryJSON(e)); }

errs::Error writeTo(const std::string& path_in, Entry entry) {
  if (!Enabled()) return {};
  if (entry.Timestamp.IsZero()) entry.Timestamp = timex::Time::Now().UTC();
  if (textx::TrimSpace(entry.Status).empty()) entry.Status = "ok";
  std::string path = path_in;
  bool in_home = false;
  if (path.empty()) {
    auto p = locate(&in_home);
    if (!p.ok()) return p.error();
    path = *p;
  }
  entry.Timestamp = entry.Timestamp.UTC();
  std::string line = EncodeEntry(entry) + "\n";
  std::lock_guard<std::mutex> lock(g_lock);
  // The log never creates the home directory itself: a home that does not exist (a service
  // user's) skips the write as an unwritable one does.
  if (in_home) {
    if (auto existing = pathx::ExistingUserHomeDir(); !existing.ok()) {
      return errs::Errorf("resolving home: %w", existing.error());
    }
  }
  auto root = rootfs::OpenOrCreate(pathx::Dir(path), 0700);
  if (!root.ok()) return root.error();
  return root->Append(pathx::Base(path), line, 0600);
}

errs::Error Write(Entry entry) { return writeTo("", std::move(entry)); }

bool Query::matches(const Entry& e) const {
  if (!Since.IsZero() && e.Timestamp.Before(Since)) return false;
  if (!Until.IsZero() && e.Timestamp.After(Until)) return false;
  if (!Command.empty() && e.Command.find(Command) == std::string::npos) return false;
  if (!Status.empty() && e.Status != Status) return false;
  return true;
}

errs::Result<NewestFirst> NewestFirst::Open(const std::string& path) {
  NewestFirst log;
  // Opened without waiting and only as a regular file: a named pipe at the log's place must
  // not hang the reader.
  auto file = rootfs::OpenReadFollowingLinks(path);
  if (!file.ok()) {
    if (errs::Is(file.error(), errs::ErrNotExist)) return log;
    return file.error();
  }
  log.size_ = file->Size();
  log.file_ = std::make_shared<rootfs::File>(std::move(file).value());
  log.Rewind();
  return log;
}

void NewestFirst::Rewind() {
  buf_.clear();
  start_ = end_ = size_;
}

errs::Error NewestFirst::nextLine(std::string_view* line) {
  for (;;) {
    const size_t pending = static_cast<size_t>(end_ - start_);
    const size_t nl = std::string_view(buf_.data(), pending).rfind('\n');
    if (nl != std::string_view::npos) {
      *line = std::string_view(buf_.data() + nl + 1, pending - nl - 1);
      end_ = start_ + static_cast<int64_t>(nl);
      if (line->size() > kMaxLine) return errs::New("bufio.Scanner: token too long");
      return {};
    }
    if (pending > kMaxLine) return errs::New("bufio.Scanner: token too long");
    if (start_ == 0) {
      // The first line of the file, which has no line break before it; after it, nothing.
      *line = std::string_view(buf_.data(), pending);
      end_ = -1;
      return {};
    }
    // The line goes on before this block: the block before it is read in front of what is left,
    // at least as long as that, so a long line costs its length a few times over, not squared.
    const size_t want = std::min<size_t>(std::max(kBlock, pending), static_cast<size_t>(start_));
    std::string next;
    next.resize(want + pending);
    if (auto err = file_->ReadAt(next.data(), want, start_ - static_cast<int64_t>(want))) return err;
    std::memcpy(next.data() + want, buf_.data(), pending);
    buf_.swap(next);
    start_ -= static_cast<int64_t>(want);
    end_ = start_ + static_cast<int64_t>(buf_.size());
  }
}

errs::Result<bool> NewestFirst::Next(const Query& q, Entry* out) { return next(nullptr, q, out); }

errs::Result<bool> NewestFirst::Next(const ctx::Context& c, const Query& q, Entry* out) { return next(&c, q, out); }

errs::Result<bool> NewestFirst::next(const ctx::Context* c, const Query& q, Entry* out) {
  if (!file_) return false;
  for (;;) {
    if (end_ < 0) return false;
    if (c) {
      if (auto err = rootfs::CheckPiece(*c)) return err;
    }
    std::string_view line;
    if (auto err = nextLine(&line)) return err;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string trimmed = textx::TrimSpace(line);
    if (trimmed.empty()) continue;
    Entry e;
    if (!decodeEntry(trimmed, &e) || !q.matches(e)) continue;
    *out = std::move(e);
    return true;
  }
}

errs::Result<std::vector<Entry>> ReadFrom(const std::string& path, const Query& q) {
  auto log = NewestFirst::Open(path);
  if (!log.ok()) return log.error();
  // Newest first, and with a limit no further back than the entries it keeps.
  const size_t limit = q.Limit > 0 ? static_cast<size_t>(q.Limit) : 0;
  std::vector<Entry> kept;
  for (Entry e; limit == 0 || kept.size() < limit;) {
    auto more = log->Next(q, &e);
    if (!more.ok()) return more.error();
    if (!*more) break;
    kept.push_back(std::move(e));
  }
  return kept;
}

errs::Result<std::vector<Entry>> Read(const Query& q) {
  auto p = Path();
  if (!p.ok()) return p.error();
  return ReadFrom(*p, q);
}

errs::Error ClearAt(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
  std::lock_guard<std::mutex> lock(g_lock);
  // Through a confined root: the log's own file is emptied in place, never a file that a
  // symbolic link at the log's place (or below its directory) points to.
  errs::Error err;
  auto root = rootfs::Open(pathx::Dir(path));
  if (!root.ok()) {
    err = root.error();
  } else {
    err = root->Truncate(pathx::Base(path));
  }
  if (!err) return {};
  // "truncate <path>: <system message>" when the system refused; the layer's own refusal
  // (a link on the way, not a regular file) keeps its text after the path.
  if (const auto* pe = errs::As<errs::PathError>(err)) {
    return errs::Make<errs::PathError>("truncate", path, pe->Unwrap());
  }
  return errs::Errorf("truncate %s: %w", path, err);
}

errs::Error Clear() {
  auto p = Path();
  if (!p.ok()) return p.error();
  return ClearAt(*p);
}

}  // namespace vantor::audit
