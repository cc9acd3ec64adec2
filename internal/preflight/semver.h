// Semantic versions written with a leading "v": v8, v8.0, v8.0.0, v8.0.0-rc01, v1.2.3+build.
// Each number is decimal without leading zeros and of any length; a missing minor or patch
// counts as 0; a pre-release part and a build part may follow only a full major.minor.patch.
// Comparison follows semantic-version precedence: the build part is ignored and a
// pre-release ranks below its release.
#pragma once

#include <string_view>

namespace vantor::preflight {

// The text is a valid semantic version in the form above.
bool semverValid(std::string_view v);

// -1, 0 or +1 as a ranks below, equal to or above b. An invalid version ranks below every
// valid one, and two invalid versions are equal.
int semverCompare(std::string_view a, std::string_view b);

}  // namespace vantor::preflight
