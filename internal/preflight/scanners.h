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

// Scan over the given registry, which must hold the registry's IDs in its order (Scan passes
// scannerRegistry()). Tests that need chosen findings from a scanner pass a copy with that
// scanner's function replaced.
errs::Result<Report> scanWith(const ctx::Context& stop, const std::string& path, const Options& opts,
                              const std::vector<registeredScanner>& registry);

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
