#include "internal/config/config.h"

namespace vantor::config {

// The lookup of config.json comes with the configuration file's own change; until then no
// legacy file is reported.
std::string IgnoredLegacyGlobalPath() { return ""; }

}  // namespace vantor::config
