#include "internal/audit/audit.h"

#include <cstdlib>
#include <mutex>

#include "internal/textx/format.h"

namespace vantor::audit {
namespace {

std::mutex g_lock;

bool ReadDisabledSwitch() {
  const char* v = std::getenv("VANTOR_AUDIT");
  std::string s = textx::ToLower(textx::TrimSpace(v ? v : ""));
  return s == "0" || s == "no" || s == "off" || s == "false";
}

bool& DisabledFlag() {
  static bool disabled = ReadDisabledSwitch();
  return disabled;
}

}  // namespace

bool Enabled() {
  std::lock_guard<std::mutex> lock(g_lock);
  return !DisabledFlag();
}

errs::Error Write(Entry) {
  // The log file itself is written by the audit log's own change; until then nothing is
  // appended.
  return {};
}

}  // namespace vantor::audit
