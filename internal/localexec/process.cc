// What the system tells of running processes: a process's start time and whether a process
// group still has a live member, read from /proc.
#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/iox/file.h"
#include "internal/localexec/localexec.h"
#include "internal/textx/format.h"

namespace vantor::localexec {

namespace {

struct procStat {
  char state = '?';
  long pgrp = 0;
  uint64_t start = 0;
};

// The fields of /proc/<pid>/stat that tell a process apart; false when there is no such
// process (or it cannot be read). The command name may hold blanks, parentheses and line
// breaks, so the fields are counted from the last ")".
bool readStat(const std::string& pid, procStat* out) {
  auto data = iox::ReadFile("/proc/" + pid + "/stat");
  if (!data.ok()) return false;
  const size_t close = data->rfind(')');
  if (close == std::string::npos) return false;
  // After the name: state (field 3), ppid, pgrp (5), ..., starttime (22).
  const std::vector<std::string> fields = textx::Fields(std::string_view(*data).substr(close + 1));
  if (fields.size() < 20) return false;
  out->state = fields[0][0];
  out->pgrp = std::strtol(fields[2].c_str(), nullptr, 10);
  out->start = std::strtoull(fields[19].c_str(), nullptr, 10);
  return true;
}

// Neither a zombie waiting to be reaped nor dead.
bool running(const procStat& st) { return st.state != 'Z' && st.state != 'X'; }

bool isDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

}  // namespace

errs::Result<uint64_t> ProcessStartTime(int pid) {
  procStat st;
  if (!readStat(std::to_string(pid), &st)) return errs::Errorf("read start time of process %d: no such process", pid);
  return st.start;
}

bool ProcessGroupLives(int pgid, uint64_t leader_start) {
  if (pgid <= 1) return false;
  procStat leader;
  if (readStat(std::to_string(pgid), &leader)) {
    // The id belongs to a later process: the group it led had ended before the id was reused.
    if (leader_start != 0 && leader.start != leader_start) return false;
    if (running(leader) && leader.pgrp == pgid) return true;
  }
  // The leader has ended (or left the group): any other member counts.
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return ::kill(-pgid, 0) == 0 || errno == EPERM;
  bool lives = false;
  while (const dirent* e = ::readdir(dir)) {
    if (!isDigits(e->d_name)) continue;
    procStat st;
    if (readStat(e->d_name, &st) && st.pgrp == pgid && running(st)) {
      lives = true;
      break;
    }
  }
  ::closedir(dir);
  return lives;
}

}  // namespace vantor::localexec
