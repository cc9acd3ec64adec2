// The scanner registry: nine scanners in a fixed order, each a function from the scan
// context to its findings (with Scanner left empty; the driver fills it).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/preflight/report.h"
#include "internal/preflight/scan_context.h"

namespace vantor::preflight {

using scannerFunc = std::function<std::vector<Finding>(scanContext&)>;

struct registeredScanner {
  std::string_view id;
  scannerFunc run;
};

// manifest permissions native_libs metadata secrets billing privacy policy size.
const std::vector<registeredScanner>& scannerRegistry();

// Replaces the function of a registered scanner until the returned function is called.
// For tests that need findings from a scanner; aborts for an unknown ID.
std::function<void()> replaceScannerForTesting(std::string_view id, scannerFunc run);

// The scanners, one per registry entry.
std::vector<Finding> scanManifest(scanContext& c);
std::vector<Finding> scanPermissions(scanContext& c);
std::vector<Finding> scanNativeLibs(scanContext& c);
std::vector<Finding> scanMetadata(scanContext& c);
std::vector<Finding> scanSecrets(scanContext& c);
std::vector<Finding> scanBilling(scanContext& c);
std::vector<Finding> scanPrivacy(scanContext& c);
std::vector<Finding> scanPolicy(scanContext& c);
std::vector<Finding> scanSize(scanContext& c);

}  // namespace vantor::preflight
