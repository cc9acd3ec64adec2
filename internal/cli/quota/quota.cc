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
    auto entries = vantor::audit::Read(q);
    if (!entries.ok()) return errs::Errorf("read audit log: %w", entries.error());
    Status status = Compute(*entries, now, *top);
    return shared::PrintOutputContext(cx, status, *out.Output, *out.Pretty);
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

Status Compute(const std::vector<vantor::audit::Entry>& entries, timex::Time now, int64_t top) {
  Status s;
  s.WindowEnd = now;
  s.WindowStart = daysBefore(now, 1);
  const timex::Time minute_start = now.Add(-std::chrono::seconds(60));
  std::unordered_map<std::string, int64_t> counts;
  int64_t errors = 0;
  for (const auto& e : entries) {
    if (e.Timestamp.After(s.WindowStart)) ++s.DailyCount;
    if (e.Timestamp.After(minute_start)) ++s.MinuteCount;
    ++counts[e.Command];
    if (e.Status == "error") ++errors;
  }
  s.TotalEntries = static_cast<int64_t>(entries.size());
  if (s.DailyCount > 0) s.ErrorRateRatio = static_cast<double>(errors) / static_cast<double>(s.DailyCount);
  s.DailyRatio = static_cast<double>(s.DailyCount) / static_cast<double>(kDailyLimit);
  s.MinuteRatio = static_cast<double>(s.MinuteCount) / static_cast<double>(kMinuteLimit);
  s.DailyWarning = s.DailyRatio >= kWarnRatio;
  s.MinuteWarning = s.MinuteRatio >= kWarnRatio;
  if (top > 0 && !counts.empty()) s.TopCommands = sortedTop(counts, top);
  s.AuditDisabled = !vantor::audit::Enabled();
  if (auto path = vantor::audit::Path(); path.ok()) s.AuditLogPath = *path;
  return s;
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
