#include "internal/cli/audit/audit.h"

#include <climits>
#include <cstdint>
#include <memory>

#include "internal/audit/audit.h"
#include "internal/cli/shared/group.h"
#include "internal/cli/shared/leaf_command.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/errkind/errors.h"
#include "internal/flag/flag.h"
#include "internal/jsonx/value.h"
#include "internal/output/output.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::audit {

namespace {

shared::OutputFlags bindOutput(flag::FlagSet& fs) {
  return shared::BindOutputFlags(fs, "json", "Output format: json (default), table, markdown");
}

int clampLimit(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < 0) return 0;
  return static_cast<int>(v);
}

// Prints the list and search record: count, then the entries newest first (null when none
// matched), each as the log writes it. The log is read from its end twice, once to count the
// entries and once to print them, so neither the entries nor the answer are held, however long
// the log; the second read goes over the bytes the first has read, so a damaged log fails
// before anything is written.
errs::Error printEntries(const ctx::Context& c, const vantor::audit::Query& q, const shared::OutputFlags& f) {
  auto path = vantor::audit::Path();
  if (!path.ok()) return path.error();
  auto log = vantor::audit::NewestFirst::Open(*path);
  if (!log.ok()) return log.error();
  const size_t limit = q.Limit > 0 ? static_cast<size_t>(q.Limit) : 0;
  vantor::audit::Entry e;
  size_t count = 0;
  for (; limit == 0 || count < limit; ++count) {
    auto more = log->Next(c, q, &e);
    if (!more.ok()) return more.error();
    if (!*more) break;
  }
  log->Rewind();
  shared::RecordPrinter out(
      c, *f.Output, *f.Pretty,
      jsonx::Value::EmptyObject().AppendMember("count", jsonx::Value::Int(static_cast<int64_t>(count))), "entries");
  for (size_t i = 0; i < count; ++i) {
    auto more = log->Next(c, q, &e);
    if (!more.ok()) return more.error();
    // Only a log rewritten in place between the two reads holds fewer entries the second time.
    if (!*more) return errs::Errorf("read %s: the log changed while it was read", *path);
    if (auto err = out.Add(vantor::audit::EntryJSON(e))) return err;
  }
  return out.Finish();
}

command::CommandPtr listCommand() {
  auto c = shared::NewLeafCommand("list", "audit list", "vantor audit list [flags]",
                                  "List recent audit entries (newest first).");
  int64_t* limit = c->FlagSet->Int("limit", 50, "Maximum number of entries to show (0 = all)");
  std::string* since =
      c->FlagSet->String("since", "", "Only include entries newer than this (RFC3339 or duration like 24h)");
  std::string* status = c->FlagSet->String("status", "", "Filter by status (ok, error, started)");
  shared::OutputFlags out = bindOutput(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    vantor::audit::Query q;
    q.Status = textx::TrimSpace(*status);
    std::string since_text = textx::TrimSpace(*since);
    if (!since_text.empty()) {
      auto t = parseSince(since_text, runctx::Now(cx));
      if (!t.ok()) return errs::Errorf("--since: %w", t.error());
      q.Since = *t;
    }
    q.Limit = clampLimit(*limit);
    return printEntries(cx, q, out);
  };
  return c;
}

command::CommandPtr searchCommand() {
  auto c = shared::NewLeafCommand("search", "audit search", "vantor audit search --command <substr> [flags]",
                                  "Search audit entries by command or status.");
  std::string* command_flag = c->FlagSet->String("command", "", "Substring to match against command name");
  std::string* status = c->FlagSet->String("status", "", "Filter by status");
  int64_t* limit = c->FlagSet->Int("limit", 100, "Maximum number of results");
  shared::OutputFlags out = bindOutput(*c->FlagSet);
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    vantor::audit::Query q;
    q.Command = textx::TrimSpace(*command_flag);
    q.Status = textx::TrimSpace(*status);
    if (q.Command.empty() && q.Status.empty()) return errs::New("at least one of --command or --status is required");
    q.Limit = clampLimit(*limit);
    return printEntries(cx, q, out);
  };
  return c;
}

command::CommandPtr clearCommand() {
  auto c = shared::NewLeafCommand("clear", "audit clear", "vantor audit clear --confirm", "Truncate the audit log.");
  bool* confirm = c->FlagSet->Bool("confirm", false, "Required to actually truncate the log");
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (!*confirm) return errs::New("--confirm is required");
    auto path = vantor::audit::Path();
    if (!path.ok()) return path.error();
    jsonx::Value rec = jsonx::Value::EmptyObject();
    if (runctx::IsDryRun(cx)) {
      // A local effect: the dry run names the file it would empty and leaves it alone.
      if (auto err = runctx::Stderr(cx)->Write(
              textx::Sprintf("[DRY RUN] Would truncate the audit log at %s. No changes were made.\n", *path))) {
        return err;
      }
      rec.AppendMember("cleared", false);
      rec.AppendMember("path", *path);
      rec.AppendMember("dry_run", true);
      return output::PrintJSONTo(*runctx::Stdout(cx), rec);
    }
    if (auto err = vantor::audit::ClearAt(*path)) return err;
    rec.AppendMember("cleared", true);
    rec.AppendMember("path", *path);
    return output::PrintJSONTo(*runctx::Stdout(cx), rec);
  };
  return c;
}

command::CommandPtr pathCommand() {
  auto c = shared::NewLeafCommand("path", "audit path", "vantor audit path", "Print the active audit log path.");
  c->Exec = [](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    auto path = vantor::audit::Path();
    if (!path.ok()) return path.error();
    return runctx::Stdout(cx)->Write(*path + "\n");
  };
  return c;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

}  // namespace

errs::Result<timex::Time> parseSince(std::string_view text, timex::Time now) {
  if (auto t = timex::ParseRFC3339(text); t.ok()) return *t;
  if (textx::HasSuffix(text, "d")) {
    std::string_view digits = text.substr(0, text.size() - 1);
    int64_t days = 0;
    bool ok = allDigits(digits);
    for (size_t i = 0; ok && i < digits.size(); ++i) {
      ok = !__builtin_mul_overflow(days, int64_t{10}, &days) && !__builtin_add_overflow(days, digits[i] - '0', &days);
    }
    if (!ok) return errs::Errorf("invalid days value: %s", text);
    // Whole days of 24 hours; a span beyond what an instant can hold saturates.
    int64_t secs = 0;
    if (__builtin_mul_overflow(days, int64_t{86400}, &secs)) secs = INT64_MAX;
    int64_t start = 0;
    if (__builtin_sub_overflow(now.Unix(), secs, &start)) start = INT64_MIN;
    return timex::Time::FromUnix(start, now.Nanosecond());
  }
  auto d = timex::ParseDuration(text);
  if (!d.ok()) return errs::Errorf("expected RFC3339 or duration, got %q", text);
  // Negating the smallest duration would overflow; one nanosecond less changes nothing.
  timex::Duration back = d->count() == INT64_MIN ? timex::Duration(INT64_MAX) : -*d;
  return now.Add(back);
}

command::CommandPtr AuditCommand() {
  return shared::NewGroup({.Name = "audit",
                           .ShortUsage = "vantor audit <subcommand> [flags]",
                           .LongHelp = "Query and manage the local command audit log.\n"
                                       "\n"
                                       "Every vantor command invocation appends a JSON entry to ~/.vantor/audit.log.\n"
                                       "Disable with VANTOR_AUDIT=0. Override the path with VANTOR_AUDIT_LOG.",
                           .Subcommands = {listCommand(), searchCommand(), clearCommand(), pathCommand()},
                           .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::audit
