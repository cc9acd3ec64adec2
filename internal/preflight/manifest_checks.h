// The checks of the manifest scanner: a missing manifest or resource table, the app's
// identity, risky application flags, carelessly exported components and foreground service
// types without their permissions, with byte-level fallbacks for a manifest that could not
// be decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/preflight/manifest.h"
#include "internal/preflight/report.h"
#include "internal/preflight/scan_context.h"

namespace vantor::preflight {

inline constexpr std::string_view kExportedAttributeURL =
    "https://developer.android.com/guide/topics/manifest/activity-element#exported";
inline constexpr std::string_view kForegroundServiceTypesURL =
    "https://developer.android.com/about/versions/14/changes/fgs-types-required";

// An error when no resource table exists (base/resources.pb, resources.arsc, or a module's
// */resources.pb).
std::vector<Finding> checkResourceTable(const scanContext& c);
std::vector<Finding> checkManifestIdentity(const Manifest& m);
std::vector<Finding> checkManifestSecurityFlags(const Manifest& m);
std::vector<Finding> checkExportedComponents(const Manifest& m);
std::vector<Finding> checkForegroundServiceTypes(const Manifest& m);
// debuggable, testOnly and usesCleartextTraffic guessed from the raw bytes of a manifest
// that could not be decoded.
std::vector<Finding> heuristicManifestChecks(std::string_view raw);

// A package name under com.example, com.android or android (the bare "android" is not).
bool isPlaceholderPackage(std::string_view name);
// Set and true.
inline bool isTrue(const std::optional<bool>& b) { return b.value_or(false); }
// dataSync -> DATA_SYNC: a "_" before every ASCII capital but a leading one, ASCII letters
// upper-cased, everything else kept.
std::string camelToScreamingSnake(std::string_view text);
// Whether marker occurs within the needle's first occurrence plus window bytes (and the
// marker's length) after it.
bool containsNearby(std::string_view data, std::string_view needle, std::string_view marker, size_t window);

}  // namespace vantor::preflight
