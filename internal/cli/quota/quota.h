// The "quota" command group: an estimate of Play Developer API usage on this machine, counted
// from the runs recorded in the audit log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/audit/audit.h"
#include "internal/cli/command/command.h"
#include "internal/jsonx/value.h"
#include "internal/timex/time.h"

namespace vantor::cli::quota {

// Published limits of the API per developer account, and the share at which to warn.
inline constexpr int64_t kDailyLimit = 200000;
inline constexpr int64_t kMinuteLimit = 6000;
inline constexpr double kWarnRatio = 0.8;

struct CommandCount {
  std::string Command;
  int64_t Count = 0;
};

// The printed estimate.
struct Status {
  int64_t DailyCount = 0;
  int64_t DailyLimit = kDailyLimit;
  double DailyRatio = 0;
  bool DailyWarning = false;
  int64_t MinuteCount = 0;
  int64_t MinuteLimit = kMinuteLimit;
  double MinuteRatio = 0;
  bool MinuteWarning = false;
  timex::Time WindowStart;
  timex::Time WindowEnd;
  std::vector<CommandCount> TopCommands;  // omitted when empty
  bool AuditDisabled = false;             // omitted when false
  std::string AuditLogPath;               // omitted when empty
  int64_t TotalEntries = 0;
  double ErrorRateRatio = 0;
};

jsonx::Value ToJSON(const CommandCount& c);
jsonx::Value ToJSON(const Status& s);

// The top-level command "quota".
command::CommandPtr QuotaCommand();

// The counts over the entries read: the day is the 24 hours before now, the minute the 60
// seconds before now (both strictly after their start), whatever window was read; top is the
// number of top commands wanted.
Status Compute(const std::vector<vantor::audit::Entry>& entries, timex::Time now, int64_t top);

// The same counts taken one entry at a time, so a reader of the log holds one entry and the
// counts, never the entries: what it keeps grows with the number of distinct commands, not
// with the log.
class Counter {
 public:
  explicit Counter(timex::Time now);
  void Add(const vantor::audit::Entry& e);
  Status Finish(int64_t top) const;

 private:
  Status status_;
  timex::Time minute_start_;
  std::unordered_map<std::string, int64_t> counts_;
  int64_t errors_ = 0;
};

// The n commands (blank ones left out) with the highest counts; equal counts by command
// text in byte order.
std::vector<CommandCount> sortedTop(const std::unordered_map<std::string, int64_t>& counts, int64_t n);

}  // namespace vantor::cli::quota
