// The checks of the permissions scanner (declared permissions against the built-in tables,
// legacy storage permissions, duplicates, and a byte-level fallback for a manifest that could
// not be decoded) and of the policy scanner (the target-SDK floor, the upload format,
// restricted system services, ads and the Families policy).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/preflight/manifest.h"
#include "internal/preflight/report.h"
#include "internal/preflight/scan_context.h"

namespace vantor::preflight {

// Permissions scanner.
std::vector<Finding> checkStoragePermissions(const Manifest& m);
// One finding listing, sorted, every name counted more than once.
std::vector<Finding> checkDuplicatePermissions(const std::map<std::string, int>& counts);
// The restricted and sensitive permissions that the raw bytes hold as whole names, each
// reported once, in name order.
std::vector<Finding> heuristicPermissionChecks(std::string_view raw);
// Whether raw holds the (ASCII) name as one whole string in an encoding a manifest uses: a
// binary-XML string-pool entry in UTF-8 or UTF-16, a protocol-buffer string field, or a
// quoted attribute value of text XML. The name inside a longer string does not count.
bool holdsWholeString(std::string_view raw, std::string_view name);

// Policy scanner.
std::vector<Finding> checkTargetSDKFloor(const scanContext& c);
std::vector<Finding> checkUploadFormat(const scanContext& c);
std::vector<Finding> checkRestrictedServices(const scanContext& c);
std::vector<Finding> checkFamiliesExposure(scanContext& c);

}  // namespace vantor::preflight
