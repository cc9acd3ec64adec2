// The configuration file config.json.
#pragma once

#include <string>

namespace vantor::config {

// The path of an ignored global "config.yaml" (a legacy file beside a missing global
// config.json while VANTOR_CONFIG_PATH is unset), or empty.
std::string IgnoredLegacyGlobalPath();

}  // namespace vantor::config
