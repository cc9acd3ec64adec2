#include "internal/corvane/mode.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

#include "buildmode/mode.h"
#include "internal/corvane/relay_error.h"
#include "internal/textx/format.h"

namespace vantor::corvane {
namespace {
std::atomic<int> g_override{0};
}

void SetModeOverride(int value) { g_override.store(value); }
int ModeOverride() { return g_override.load(); }

bool Enabled() {
  int o = g_override.load();
  if (o == 1) return true;
  return o != 2 && !buildmode::kTestBuild;
}

void DisableUpstreamPhoneHome() { ::setenv("VANTOR_NO_UPDATE", "1", 1); }

bool IsProjectID(std::string_view text) {
  std::string t = textx::TrimSpace(text);
  static const int groups[] = {8, 4, 4, 4, 12};
  size_t i = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (i >= t.size() || t[i] != '-') return false;
      ++i;
    }
    for (int k = 0; k < groups[g]; ++k, ++i) {
      if (i >= t.size() || !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
    }
  }
  return i == t.size();
}

errs::Result<std::vector<std::string>> LiftGlobalFlags(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      out.insert(out.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (a.empty() || a[0] != '-') {
      out.push_back(a);
      continue;
    }
    std::string rest = a.substr(a.find_first_not_of('-') == std::string::npos ? a.size() : a.find_first_not_of('-'));
    auto eq = rest.find('=');
    std::string name = rest.substr(0, eq);
    if (name != "account" && name != "project") {
      out.push_back(a);
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = rest.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return localErrorf("corvane_unconfigured", "--%s needs a value.", name);
    }
    value = textx::TrimSpace(value);
    if (name == "project" && !IsProjectID(value)) {
      return localErrorf("corvane_unconfigured", "--project expects a Project id (uuid), got %q.", value);
    }
    ::setenv(name == "account" ? "VANTOR_ACCOUNT" : "VANTOR_PROJECT", value.c_str(), 1);
  }
  return out;
}

}  // namespace vantor::corvane
