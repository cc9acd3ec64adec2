#include "internal/cli/quota/quota.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "internal/cli/shared/group.h"
#include "internal/cli/shared/output.h"
#include "internal/cli/shared/output_validation.h"
#include "internal/cli/shared/usage.h"
#include "internal/flag/flag.h"
#include "internal/runctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::quota {

namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

// now minus the given whole days; a span beyond what an instant can hold saturates.
timex::Time daysBefore(timex::Time now, int64_t days) {
  int64_t secs = 0;
  if (__builtin_mul_overflow(days, kSecondsPerDay, &secs)) secs = INT64_MAX;
  int64_t start = 0;
  if (__builtin_sub_overflow(now.Unix(), secs, &start)) start = INT64_MIN;
  return timex::Time::FromUnix(start, now.Nanosecond());
}

// Counts the log's entries that q matches, read one at a time from the end of the file, so
// only the counts are kept however long the log; the run's interrupt ends the read between
// two lines.
errs::Result<Status> countLog(const ctx::Context& c, const vantor::audit::Query& q, timex::Time now, int64_t top) {
  auto path = vantor::audit::Path();
  if (!path.ok()) return path.error();
  auto log = vantor::audit::NewestFirst::Open(*path);
  if (!log.ok()) return log.error();
  Counter counter(now);
  for (vantor::audit::Entry e;;) {
    auto more = log->Next(c, q, &e);
    if (!more.ok()) return more.error();
    if (!*more) break;
    counter.Add(e);
  }
  return counter.Finish(top);
}

command::CommandPtr statusCommand() {
  auto c = std::make_shared<command::Command>();
  c->Name = "status";
  c->ShortUsage = "vantor quota status [flags]";
  c->ShortHelp = "Show current API quota usage (daily and per-minute).";
  c->LongHelp =
      "Show current API quota usage derived from the local audit log.\n"
      "\n"
      "Google Play Developer API enforces ~200,000 calls/day and ~6,000/minute\n"
      "(roughly 100/s sustained) per developer account. This command counts audit\n"
      "entries to estimate usage; it can only see calls made by this machine.\n"
      "\n"
      "Disable audit with VANTOR_AUDIT=0.";
  c->FlagSet = std::make_shared<flag::FlagSet>("quota status");
  c->Usage = shared::DefaultUsageFunc;
  int64_t* days = c->FlagSet->Int("days", 1, "Window in days to include in daily totals");
  int64_t* top = c->FlagSet->Int("top", 5, "Show this many top commands by call count");
  shared::OutputFlags out =
      shared::BindOutputFlags(*c->FlagSet, "json", "Output format: json (default), table, markdown");
  c->Exec = [=](const ctx::Context& cx, const std::vector<std::string>&) -> errs::Error {
    if (auto err = shared::ValidateOutputFlags(*out.Output, *out.Pretty, {})) return err;
    if (*days <= 0) return errs::New("--days must be positive");
    if (*top < 0) return errs::New("--top must be non-negative");
    timex::Time now = runctx::Now(cx).UTC();
    vantor::audit::Query q;
    q.Since = daysBefore(now, *days);
    auto status = countLog(cx, q, now, *top);
    if (!status.ok()) return errs::Errorf("read audit log: %w", status.error());
    return shared::PrintOutputContext(cx, *status, *out.Output, *out.Pretty);
  };
  return c;
}

}  // namespace

jsonx::Value ToJSON(const CommandCount& c) {
  return jsonx::Value::EmptyObject().AppendMember("command", c.Command).AppendMember("count", c.Count);
}

jsonx::Value ToJSON(const Status& s) {
  jsonx::Value v = jsonx::Value::EmptyObject();
  v.AppendMember("daily_count", s.DailyCount);
  v.AppendMember("daily_limit", s.DailyLimit);
  v.AppendMember("daily_ratio", jsonx::Value::Float(s.DailyRatio));
  v.AppendMember("daily_warning", s.DailyWarning);
  v.AppendMember("minute_count", s.MinuteCount);
  v.AppendMember("minute_limit", s.MinuteLimit);
  v.AppendMember("minute_ratio", jsonx::Value::Float(s.MinuteRatio));
  v.AppendMember("minute_warning", s.MinuteWarning);
  v.AppendMember("window_start", s.WindowStart.UTC().FormatRFC3339Nano());
  v.AppendMember("window_end", s.WindowEnd.UTC().FormatRFC3339Nano());
  if (!s.TopCommands.empty())
    v.AppendMember("top_commands", jsonx::ArrayOf(s.TopCommands, [](const CommandCount& c) { return ToJSON(c); }));
  if (s.AuditDisabled) v.AppendMember("audit_disabled", true);
  if (!s.AuditLogPath.empty()) v.AppendMember("audit_log_path", s.AuditLogPath);
  v.AppendMember("total_entries", s.TotalEntries);
  v.AppendMember("error_rate_ratio", jsonx::Value::Float(s.ErrorRateRatio));
  return v;
}

Counter::Counter(timex::Time now) : minute_start_(now.Add(-std::chrono::seconds(60))) {
  status_.WindowEnd = now;
  status_.WindowStart = daysBefore(now, 1);
}

void Counter::Add(const vantor::audit::Entry& e) {
  if (e.Timestamp.After(status_.WindowStart)) ++status_.DailyCount;
  if (e.Timestamp.After(minute_start_)) ++status_.MinuteCount;
  ++counts_[e.Command];
  if (e.Status == "error") ++errors_;
  ++status_.TotalEntries;
}

Status Counter::Finish(int64_t top) const {
  Status s = status_;
  if (s.DailyCount > 0) s.ErrorRateRatio = static_cast<double>(errors_) / static_cast<double>(s.DailyCount);
  s.DailyRatio = static_cast<double>(s.DailyCount) / static_cast<double>(kDailyLimit);
  s.MinuteRatio = static_cast<double>(s.MinuteCount) / static_cast<double>(kMinuteLimit);
  s.DailyWarning = s.DailyRatio >= kWarnRatio;
  s.MinuteWarning = s.MinuteRatio >= kWarnRatio;
  if (top > 0 && !counts_.empty()) s.TopCommands = sortedTop(counts_, top);
  s.AuditDisabled = !vantor::audit::Enabled();
  if (auto path = vantor::audit::Path(); path.ok()) s.AuditLogPath = *path;
  return s;
}

Status Compute(const std::vector<vantor::audit::Entry>& entries, timex::Time now, int64_t top) {
  Counter counter(now);
  for (const auto& e : entries) counter.Add(e);
  return counter.Finish(top);
}

std::vector<CommandCount> sortedTop(const std::unordered_map<std::string, int64_t>& counts, int64_t n) {
  std::vector<CommandCount> out;
  out.reserve(counts.size());
  for (const auto& [command, count] : counts) {
    if (textx::TrimSpace(command).empty()) continue;
    out.push_back({command, count});
  }
  auto before = [](const CommandCount& a, const CommandCount& b) {
    if (a.Count != b.Count) return a.Count > b.Count;
    return a.Command < b.Command;
  };
  if (n < 0) n = 0;
  if (static_cast<uint64_t>(n) < out.size()) {
    std::partial_sort(out.begin(), out.begin() + n, out.end(), before);
    out.resize(static_cast<size_t>(n));
  } else {
    std::sort(out.begin(), out.end(), before);
  }
  return out;
}

command::CommandPtr QuotaCommand() {
  return shared::NewGroup({.Name = "quota",
                           .ShortUsage = "vantor quota <subcommand> [flags]",
                           .Subcommands = {statusCommand()},
                           .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::quota
