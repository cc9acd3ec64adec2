#include "internal/cli/snitch/snitch.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "internal/cli/shared/args.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/errkind/errors.h"
#include "internal/httpx/http.h"
#include "internal/iox/file.h"
#include "internal/jsonx/decode.h"
#include "internal/jsonx/encode.h"
#include "internal/jsonx/parse.h"
#include "internal/output/output.h"
#include "internal/rootfs/files.h"
#include "internal/runctx/context.h"
#include "internal/runctx/service_factory.h"
#include "internal/textx/format.h"
#include "internal/timex/time.h"
#include "internal/update/update.h"
#include "internal/urlx/url.h"

namespace vantor::cli::snitch {
namespace {

constexpr const char* kLogDir = ".vantor";
constexpr const char* kLogPath = ".vantor/snitch.log";
// The most bytes flush reads of a log: far more than anyone logs by hand.
constexpr int64_t kMaxLogBytes = int64_t{64} << 20;
constexpr size_t kErrorBodyLimit = 8192;
const std::vector<std::string> kSeverities = {"bug", "enhancement"};

// "linux/amd64": the system and processor in the names the release files use.
std::string platformName() {
  struct utsname u {};
  std::string os = "linux", arch = "unknown";
  if (::uname(&u) == 0) {
    os = textx::ToLower(u.sysname);
    arch = u.machine;
    if (arch == "x86_64") arch = "amd64";
    if (arch == "aarch64") arch = "arm64";
    if (arch == "i686" || arch == "i386") arch = "386";
  }
  return os + "/" + arch;
}

struct repoTarget {
  std::string base, owner, repo;
};

repoTarget target() {
  update::Settings s = update::CurrentSettings();
  std::string base = s.APIURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  repoTarget t{base, s.Repository, ""};
  size_t slash = s.Repository.find('/');
  if (slash != std::string::npos) {
    t.owner = s.Repository.substr(0, slash);
    t.repo = s.Repository.substr(slash + 1);
  }
  return t;
}

// Every request gets a new client with a 30-second limit, unless the context carries a
// replacement (tests).
errs::Result<std::shared_ptr<httpx::Client>> httpClient(const ctx::Context& c) {
  if (const auto* f = runctx::ServiceFactoryFrom<httpx::Client>(c)) return (*f)(c);
  auto client = std::make_shared<httpx::Client>();
  client->Timeout = std::chrono::seconds(30);
  return client;
}

struct reply {
  int status = 0;
  std::string body;
};

errs::Result<reply> send(const ctx::Context& c, const std::string& method, const std::string& url,
                         const std::string& token, const std::string* json) {
  auto req = httpx::NewRequest(method, url);
  if (!req) return req.error();
  req->Header.Set("Accept", "application/vnd.github+json");
  if (json) {
    req->Header.Set("Content-Type", "application/json");
    httpx::SetBodyBytes(*req, *json);
  }
  if (!token.empty()) req->Header.Set("Authorization", "Bearer " + token);
  auto client = httpClient(c);
  if (!client) return client.error();
  auto resp = (*client)->Do(c, std::move(*req));
  if (!resp) return resp.error();
  reply r{resp->StatusCode, ""};
  auto body = resp->ReadBody(64 << 20);
  if (!body) return body.error();
  r.body = std::move(*body);
  return r;
}

errs::Error gitHubAPIError(const reply& r) {
  return errs::Errorf("GitHub returned %d: %s", r.status, textx::TrimSpace(r.body.substr(0, kErrorBodyLimit)));
}

struct issueRecord {
  int64_t number = 0;
  std::string title, url;
};

issueRecord issueFrom(const jsonx::Value& v) {
  issueRecord i;
  if (const auto* n = v.Find("number"); n && n->is_number())
    i.number = std::strtoll(n->number_text().c_str(), nullptr, 10);
  if (const auto* t = v.Find("title"); t && t->is_string()) i.title = t->string_value();
  if (const auto* u = v.Find("html_url"); u && u->is_string()) i.url = u->string_value();
  return i;
}

class labelList : public flag::Value {
 public:
  std::vector<std::string> values;
  std::string String() const override { return textx::Join(values, ","); }
  errs::Error Set(std::string_view text) override {
    std::string v = textx::TrimSpace(text);
    if (v.empty()) return errs::New("label must not be empty");
    values.push_back(v);
    return {};
  }
};

}  // namespace

std::vector<std::string> dedupeLabels(const std::vector<std::string>& labels) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& l : labels) {
    std::string t = textx::TrimSpace(l);
    if (t.empty() || !seen.insert(textx::ToLower(t)).second) continue;
    out.push_back(t);
  }
  return out;
}

std::string issueTitle(const LogEntry& e) {
  return e.Severity == "enhancement" ? "Enhancement: " + e.Description : e.Description;
}

std::string issueBody(const LogEntry& e) {
  std::string b;
  if (!e.Repro.empty()) b += "## Reproduction Steps\n" + e.Repro + "\n\n";
  if (!e.Expected.empty()) b += "## Expected Behavior\n" + e.Expected + "\n\n";
  if (!e.Actual.empty()) b += "## Actual Behavior\n" + e.Actual + "\n\n";
  b += "## Environment\n- vantor version: " + e.VantorVersion + "\n- OS: " + e.OS + "\n";
  return b;
}

std::vector<std::string> issueLabels(const LogEntry& e) {
  std::vector<std::string> l = {"vantor-snitch"};
  if (e.Severity == "bug" || e.Severity == "enhancement") l.push_back(e.Severity);
  l.insert(l.end(), e.Labels.begin(), e.Labels.end());
  return dedupeLabels(l);
}

errs::Result<LabelListing> listRepoLabels(const ctx::Context& c, const std::string& token) {
  const repoTarget t = target();
  LabelListing out;
  std::set<std::string> seen;
  for (int page = 1; page <= 10; ++page) {
    auto r =
        send(c, "GET", textx::Sprintf("%s/repos/%s/%s/labels?per_page=%d&page=%d", t.base, t.owner, t.repo, 100, page),
             token, nullptr);
    if (!r) return r.error();
    if (r->status != 200) return gitHubAPIError(*r);
    auto v = jsonx::Parse(r->body);
    if (!v || !v->is_array()) return errs::New("failed to decode labels response");
    for (const jsonx::Value& l : v->items()) {
      const jsonx::Value* n = l.Find("name");
      std::string name = n && n->is_string() ? textx::TrimSpace(n->string_value()) : "";
      if (name.empty() || !seen.insert(textx::ToLower(name)).second) continue;
      out.Names.push_back(name);
    }
    if (v->items().size() < 100) break;
    // Ten full pages: the listing stops here and may not hold every label.
    if (page == 10) out.Truncated = true;
  }
  std::sort(out.Names.begin(), out.Names.end());
  return out;
}

errs::Result<std::vector<std::string>> validateRequestedLabels(const ctx::Context& c, const std::string& token,
                                                               const std::vector<std::string>& labels) {
  std::vector<std::string> wanted = dedupeLabels(labels);
  if (wanted.empty()) return wanted;
  auto listed = listRepoLabels(c, token);
  if (!listed) return errs::Errorf("failed to validate --label values: %w", listed.error());
  std::map<std::string, std::string> index;
  for (const std::string& n : listed->Names) index.emplace(textx::ToLower(n), n);
  std::vector<std::string> out, missing;
  for (const std::string& l : wanted) {
    auto it = index.find(textx::ToLower(l));
    if (it != index.end()) {
      out.push_back(it->second);
    } else if (listed->Truncated) {
      out.push_back(l);  // beyond what was read: kept as typed, with a warning
      missing.push_back(l);
    } else {
      missing.push_back(l);
    }
  }
  std::sort(missing.begin(), missing.end());
  if (!missing.empty() && !listed->Truncated) {
    return errkind::UsageErrorf("--label must reference existing repo labels; unknown label(s): %s",
                                textx::Join(missing, ", "));
  }
  if (!missing.empty()) {
    (void)runctx::Stderr(c)->Write(textx::Sprintf(
        "Warning: the repository has more than 1000 labels; label(s) not verified: %s\n", textx::Join(missing, ", ")));
  }
  return out;
}

jsonx::Value ToJSON(const LogEntry& e) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("description", e.Description);
  if (!e.Repro.empty()) v.AppendMember("repro", e.Repro);
  if (!e.Expected.empty()) v.AppendMember("expected", e.Expected);
  if (!e.Actual.empty()) v.AppendMember("actual", e.Actual);
  if (!e.Labels.empty()) {
    jsonx::Value l = jsonx::Value::EmptyArray();
    for (const auto& x : e.Labels) l.Append(jsonx::Value::String(x));
    v.AppendMember("labels", std::move(l));
  }
  v.AppendMember("severity", e.Severity);
  v.AppendMember("timestamp", e.Timestamp);
  v.AppendMember("vantor_version", e.VantorVersion);
  v.AppendMember("os", e.OS);
  return v;
}

namespace {

// One logged report, read as the log was written; the timestamp must be an RFC 3339 time.
void readEntry(jsonx::ObjectReader& r, LogEntry* e) {
  r.Read("description", &e->Description).Read("repro", &e->Repro).Read("expected", &e->Expected);
  r.Read("actual", &e->Actual).Read("labels", &e->Labels).Read("severity", &e->Severity);
  if (const jsonx::Value* t = r.Field("timestamp"); t != nullptr && !t->is_null()) {
    if (!t->is_string()) {
      r.Fail("timestamp", errs::New("Time.UnmarshalJSON: input is not a JSON string"));
    } else if (auto parsed = timex::ParseRFC3339(t->string_value()); !parsed.ok()) {
      r.Fail("timestamp", parsed.error());
    } else {
      e->Timestamp = t->string_value();
    }
  }
  r.Read("vantor_version", &e->VantorVersion).Read("os", &e->OS);
}

}  // namespace

namespace {

// The log at path, open; none when it does not exist. A log past kMaxLogBytes is refused as a
// whole read of it is, before anything is read.
errs::Result<std::optional<rootfs::File>> openLocalLog(const std::string& path) {
  auto file = rootfs::OpenReadFollowingLinks(path);
  if (!file) {
    if (errs::Is(file.error(), errs::ErrNotExist)) return std::optional<rootfs::File>();
    return file.error();
  }
  if (file->Size() > kMaxLogBytes) {
    auto whole = rootfs::ReadFileFollowingLinks(path, kMaxLogBytes);
    if (!whole) return whole.error();
  }
  return std::optional<rootfs::File>(std::move(file).value());
}

// Reads an open file from its start by position, leaving its read position alone: a file
// read through one any number of times gives the same bytes each time (as far as it still
// holds them).
class fromStart : public rootfs::Reader {
 public:
  explicit fromStart(const rootfs::File& file) : file_(file) {}
  errs::Result<size_t> Read(char* buf, size_t n) override {
    const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), file_.Size() - at_));
    if (take == 0) return size_t{0};
    if (auto err = file_.ReadAt(buf, take, at_)) return err;
    at_ += static_cast<int64_t>(take);
    return take;
  }

 private:
  const rootfs::File& file_;
  int64_t at_ = 0;
};

// forEachLocalEntry of the log already open: the bytes it held when it was opened.
errs::Error forEachOpenEntry(const ctx::Context* c, const rootfs::File& log,
                             const std::function<errs::Error(LogEntry&)>& visit);

}  // namespace

errs::Error forEachLocalEntry(const ctx::Context* c, const std::string& path,
                              const std::function<errs::Error(LogEntry&)>& visit) {
  auto file = openLocalLog(path);
  if (!file) return file.error();
  if (!file->has_value()) return {};
  return forEachOpenEntry(c, **file, visit);
}

namespace {

errs::Error forEachOpenEntry(const ctx::Context* c, const rootfs::File& log,
                             const std::function<errs::Error(LogEntry&)>& visit) {
  // Blank lines before the first other line are not counted: the log's leading white space
  // is not part of it.
  int line_no = 0;
  auto take = [&](std::string_view raw) -> errs::Error {
    std::string line = textx::TrimSpace(raw);
    if (line.empty()) {
      if (line_no > 0) ++line_no;
      return {};
    }
    ++line_no;
    LogEntry e;
    errs::Error bad = jsonx::UnmarshalRecord(line, jsonx::DecodePolicy::kLenient, "snitch.LogEntry",
                                             [&](jsonx::ObjectReader& r) { readEntry(r, &e); });
    if (bad) return errs::Errorf("invalid log entry on line %d: %w", line_no, bad);
    return visit(e);
  };
  fromStart file(log);
  std::optional<rootfs::ContextReader> stoppable;
  if (c) stoppable.emplace(*c, &file);
  rootfs::Reader& in = c ? static_cast<rootfs::Reader&>(*stoppable) : file;
  std::string pending;
  char buf[64 * 1024];
  for (int64_t left = log.Size(); left > 0;) {
    auto n = in.Read(buf, static_cast<size_t>(std::min<int64_t>(left, sizeof buf)));
    if (!n) return n.error();
    if (*n == 0) break;
    left -= static_cast<int64_t>(*n);
    size_t from = 0;
    for (std::string_view chunk(buf, *n);;) {
      size_t nl = chunk.find('\n', from);
      if (nl == std::string_view::npos) {
        pending.append(chunk.substr(from));
        break;
      }
      if (pending.empty()) {
        if (auto err = take(chunk.substr(from, nl - from))) return err;
      } else {
        pending.append(chunk.substr(from, nl - from));
        if (auto err = take(pending)) return err;
        pending.clear();
      }
      from = nl + 1;
    }
  }
  return take(pending);
}

}  // namespace

errs::Result<std::vector<LogEntry>> readLocalLog(const std::string& path) {
  std::vector<LogEntry> out;
  if (auto err = forEachLocalEntry(nullptr, path, [&](LogEntry& e) -> errs::Error {
        out.push_back(std::move(e));
        return {};
      })) {
    return err;
  }
  return out;
}

std::string formatLocalEntry(const LogEntry& e, size_t n) {
  std::string out;
  if (n > 1) out += "\n";
  out += textx::Sprintf("[%d] %s: %s\n", static_cast<int64_t>(n), e.Severity, e.Description);
  if (auto t = timex::ParseRFC3339(e.Timestamp); t.ok() && !t->IsZero()) {
    out += "Timestamp: " + t->FormatRFC3339() + "\n";
  }
  if (!e.VantorVersion.empty()) out += "vantor version: " + e.VantorVersion + "\n";
  if (!e.OS.empty()) out += "OS: " + e.OS + "\n";
  if (!e.Repro.empty()) out += "Reproduction:\n" + e.Repro + "\n";
  if (!e.Expected.empty()) out += "Expected:\n" + e.Expected + "\n";
  if (!e.Actual.empty()) out += "Actual:\n" + e.Actual + "\n";
  if (!e.Labels.empty()) out += "Labels: " + textx::Join(e.Labels, ", ") + "\n";
  // The log comes from the working directory, which may be anyone's: its texts reach the
  // terminal without control characters, as table cells do.
  return output::SanitizeTerminal(out);
}

std::string formatLocalEntries(const std::vector<LogEntry>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) out += formatLocalEntry(entries[i], i + 1);
  return out;
}

namespace {

errs::Error writeLocalLog(const ctx::Context& c, const LogEntry& e) {
  auto root = rootfs::OpenOrCreate(kLogDir, 0700);
  if (!root) return errs::Errorf("snitch: failed to create %s: %w", kLogDir, root.error());
  const std::string line = jsonx::Marshal(ToJSON(e)) + "\n";
  if (auto err = root->Append("snitch.log", line, 0600)) return errs::Errorf("snitch: failed to write entry: %w", err);
  (void)runctx::Stderr(c)->Write(textx::Sprintf("Friction logged to %s\n", kLogPath));
  return {};
}

std::string resolveGitHubToken() {
  for (const char* name : {"GITHUB_TOKEN", "GH_TOKEN"}) {
    const char* v = std::getenv(name);
    std::string t = v ? textx::TrimSpace(v) : "";
    if (!t.empty()) return t;
  }
  return "";
}

errs::Result<std::vector<issueRecord>> searchIssues(const ctx::Context& c, const std::string& token,
                                                    const std::string& title) {
  const repoTarget t = target();
  std::string q =
      textx::Sprintf("repo:%s/%s is:issue is:open in:title %s", t.owner, t.repo, textx::Quote(textx::TrimSpace(title)));
  auto r = send(c, "GET", textx::Sprintf("%s/search/issues?q=%s&per_page=%d", t.base, urlx::QueryEscape(q), 5), token,
                nullptr);
  if (!r) return r.error();
  if (r->status != 200) {
    return errs::Errorf("GitHub search returned %d: %s", r->status,
                        textx::TrimSpace(r->body.substr(0, kErrorBodyLimit)));
  }
  auto v = jsonx::Parse(r->body);
  if (!v) return errs::Errorf("failed to decode search results: %w", v.error());
  std::vector<issueRecord> out;
  if (const auto* items = v->Find("items"); items && items->is_array()) {
    for (const auto& i : items->items()) out.push_back(issueFrom(i));
  }
  return out;
}

void printPreview(const ctx::Context& c, bool dry_run, const LogEntry& e) {
  std::string out = dry_run ? "--- Dry run: would create issue ---\n"
                            : "--- Preview only: rerun with --confirm to create issue ---\n";
  out += "Title: " + issueTitle(e) + "\n";
  auto labels = issueLabels(e);
  if (!labels.empty()) out += "Labels: " + textx::Join(labels, ", ") + "\n";
  out += "Body:\n" + issueBody(e) + "\n";
  (void)runctx::Stderr(c)->Write(out);
}

command::CommandPtr flushCommand() {
  auto c = shared::NewLeafCommand("flush", "snitch flush", "vantor snitch flush [--file PATH]",
                                  "Review locally logged friction entries.",
                                  "Review friction entries logged with --local.\n\n"
                                  "Prints all entries from .vantor/snitch.log (or --file path) in a readable format.\n"
                                  "Filing from flush is manual: copy the description and rerun \"vantor snitch\"\n"
                                  "with --confirm when you're ready to create the issue.\n\n"
                                  "Examples:\n"
                                  "  vantor snitch flush\n"
                                  "  vantor snitch flush --file .vantor/snitch.log");
  std::string* file = c->FlagSet->String("file", "", "Path to snitch log file (default: .vantor/snitch.log)");
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>& args) -> errs::Error {
    if (!args.empty()) {
      return errkind::UsageError(
          "snitch flush does not accept positional arguments; use --file PATH to specify a log file");
    }
    std::string path = textx::TrimSpace(*file);
    if (path.empty()) path = kLogPath;
    // Read twice, one entry at a time: once to check every line (a damaged log prints
    // nothing), once to print; only the entries the first read counted are printed. Both
    // reads are of one open file, so that a log replaced between them is not printed
    // unchecked.
    auto log = openLocalLog(path);
    if (!log) return errs::Errorf("snitch flush: %w", log.error());
    size_t count = 0;
    if (log->has_value()) {
      if (auto err = forEachOpenEntry(&cx, **log, [&](LogEntry&) -> errs::Error {
            ++count;
            return {};
          })) {
        return errs::Errorf("snitch flush: %w", err);
      }
    }
    if (count == 0) return runctx::Stderr(cx)->Write("No local snitch entries found.\n");
    size_t n = 0;
    auto out = runctx::Stdout(cx);
    errs::Error err = forEachOpenEntry(&cx, **log, [&](LogEntry& e) -> errs::Error {
      if (n == count) return {};
      return out->Write(formatLocalEntry(e, ++n));
    });
    if (!err && n < count) err = errs::Errorf("read %s: the log changed while it was read", path);
    if (err) return errs::Errorf("snitch flush: %w", err);
    return {};
  };
  return c;
}

}  // namespace

command::CommandPtr SnitchCommand(const std::string& version_line) {
  auto c = shared::NewLeafCommand("snitch", "snitch", "vantor snitch [flags]", "Report CLI friction as a GitHub issue.",
                                  "Report CLI friction directly from the terminal.\n\n"
                                  "Searches for duplicate issues when GITHUB_TOKEN or GH_TOKEN is available.\n"
                                  "Without --confirm, snitch prints a preview only. Use --local to log friction\n"
                                  "offline for later review with \"vantor snitch flush\".\n\n"
                                  "Examples:\n"
                                  "  vantor snitch --repro \"vantor vitals crashes list fails\" --expected \"a list\" "
                                  "--actual \"an error\" --confirm\n"
                                  "  vantor snitch --repro \"vantor tracks list times out\" --expected \"tracks\" "
                                  "--actual \"timeout\" --dry-run\n"
                                  "  vantor snitch --repro \"vantor tracks list times out\" --expected \"tracks\" "
                                  "--actual \"timeout\" --local\n"
                                  "  vantor snitch flush\n"
                                  "  vantor snitch flush --file .vantor/snitch.log");
  std::string* repro = shared::UserTextFlag(*c->FlagSet, "repro", "", "Reproduction steps (required)");
  std::string* expected = shared::UserTextFlag(*c->FlagSet, "expected", "", "Expected behavior (required)");
  std::string* actual = shared::UserTextFlag(*c->FlagSet, "actual", "", "Actual behavior (required)");
  std::string* severity = c->FlagSet->String("severity", "bug", "Severity: bug or enhancement");
  bool* dry_run = c->FlagSet->Bool("dry-run", false, "Show what would be filed without filing");
  bool* local = c->FlagSet->Bool("local", false, "Log to .vantor/snitch.log instead of filing on GitHub");
  bool* confirm = c->FlagSet->Bool("confirm", false, "Create the GitHub issue after duplicate search");
  auto labels = std::make_shared<labelList>();
  c->FlagSet->Var(labels, "label", "Existing repo label to attach (repeatable)");
  c->Subcommands.push_back(flushCommand());
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    const bool dry = *dry_run || runctx::IsDryRun(cx);
    LogEntry e;
    e.Description = e.Repro = textx::TrimSpace(*repro);
    e.Expected = textx::TrimSpace(*expected);
    e.Actual = textx::TrimSpace(*actual);
    if (e.Repro.empty()) return errkind::UsageError("--repro is required");
    if (e.Expected.empty()) return errkind::UsageError("--expected is required");
    if (e.Actual.empty()) return errkind::UsageError("--actual is required");
    e.Severity = textx::ToLower(textx::TrimSpace(*severity));
    if (std::find(kSeverities.begin(), kSeverities.end(), e.Severity) == kSeverities.end()) {
      return errkind::UsageErrorf("--severity must be one of: %s", textx::Join(kSeverities, ", "));
    }
    e.Labels = labels->values;
    e.Timestamp = runctx::Now(cx).UTC().FormatRFC3339Nano();
    e.VantorVersion = version_line;
    e.OS = platformName();
    const std::string token = resolveGitHubToken();
    // Notes on standard error carry error texts and the server's titles and addresses: they
    // reach the terminal without control characters.
    auto note = [err_out = runctx::Stderr(cx)](const std::string& text) {
      (void)err_out->Write(output::SanitizeTerminal(text));
    };
    if (!e.Labels.empty() && (!*local || dry)) {
      auto checked = validateRequestedLabels(cx, token, e.Labels);
      if (checked.ok()) {
        e.Labels = *checked;
      } else if (errs::As<errkind::CommandUsageError>(checked.error())) {
        return checked.error();
      } else {
        note(
            textx::Sprintf("Warning: %s; continuing without preflight label validation.\n", checked.error().Message()));
        e.Labels = dedupeLabels(e.Labels);
      }
    }
    if (*local && !dry) return writeLocalLog(cx, e);
    std::vector<issueRecord> dups;
    if (!token.empty()) {
      auto found = searchIssues(cx, token, issueTitle(e));
      if (found.ok()) {
        dups = *found;
      } else {
        note(textx::Sprintf("Warning: duplicate search failed: %s\n", found.error().Message()));
      }
    } else {
      note("Note: skipping duplicate search because GITHUB_TOKEN or GH_TOKEN is not set.\n");
    }
    if (!dups.empty()) {
      std::string out = textx::Sprintf("Potentially related issues (%d):\n", static_cast<int>(dups.size()));
      for (const auto& d : dups) out += textx::Sprintf("  #%d %s\n       %s\n", d.number, d.title, d.url);
      note(out + "\n");
    }
    if (dry || !*confirm) {
      printPreview(cx, dry, e);
      return {};
    }
    if (token.empty()) return errs::New("snitch: GITHUB_TOKEN or GH_TOKEN is required to create issues");
    const repoTarget t = target();
    jsonx::Value body = jsonx::Value::EmptyObject();
    body.AppendMember("body", issueBody(e));
    body.AppendMember("title", issueTitle(e));
    const std::string body_json = jsonx::Marshal(body);
    auto created =
        send(cx, "POST", textx::Sprintf("%s/repos/%s/%s/issues", t.base, t.owner, t.repo), token, &body_json);
    errs::Error create_err;
    issueRecord issue;
    if (!created) {
      create_err = created.error();
    } else if (created->status != 201) {
      create_err = gitHubAPIError(*created);
    } else {
      auto v = jsonx::Parse(created->body);
      if (!v)
        create_err = errs::Errorf("failed to decode issue response: %w", v.error());
      else
        issue = issueFrom(*v);
    }
    if (create_err) return errs::Errorf("snitch: failed to create issue: %w", create_err);
    auto to_add = issueLabels(e);
    if (!to_add.empty()) {
      jsonx::Value lv = jsonx::Value::EmptyObject();
      jsonx::Value arr = jsonx::Value::EmptyArray();
      for (const auto& l : to_add) arr.Append(jsonx::Value::String(l));
      lv.AppendMember("labels", std::move(arr));
      const std::string labels_json = jsonx::Marshal(lv);
      auto added =
          send(cx, "POST", textx::Sprintf("%s/repos/%s/%s/issues/%d/labels", t.base, t.owner, t.repo, issue.number),
               token, &labels_json);
      errs::Error label_err =
          added.ok() ? ((added->status == 200 || added->status == 201) ? errs::Error{} : gitHubAPIError(*added))
                     : added.error();
      if (label_err) {
        note(textx::Sprintf("Warning: issue created, but labels could not be applied: %s\n", label_err.Message()));
      }
    }
    note(textx::Sprintf("Issue created: #%d %s\n", issue.number, issue.url));
    jsonx::Value out = jsonx::Value::EmptyObject();
    out.AppendMember("html_url", issue.url);
    out.AppendMember("number", jsonx::Value::Int(issue.number));
    out.AppendMember("title", issue.title);
    return runctx::Stdout(cx)->Write(jsonx::Marshal(out) + "\n");
  };
  return c;
}

}  // namespace vantor::cli::snitch
