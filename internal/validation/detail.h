// Text helpers shared by the rules of this package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor::validation::detail {

// A status trimmed of white space and lower-cased.
std::string normalizedStatus(std::string_view s);

// The trimmed, non-blank members of a list, in order.
std::vector<std::string> nonEmptyValues(const std::vector<std::string>& values);

// True when the text is an absolute request URI with scheme http or https (any case) and a host.
bool validHTTPURL(std::string_view s);

// True when the text is an absolute request URI with scheme https (any case), a host, and a
// host name other than "localhost" (any case).
bool validHTTPSURL(std::string_view s);

}  // namespace vantor::validation::detail
