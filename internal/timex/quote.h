// The time package's own quoting for its error texts.
#pragma once

#include <string>
#include <string_view>

namespace vantor::timex::detail {

// Double quotes; '"' and '\' escaped; every byte outside printable ASCII as \xHH (so "µ"
// reads "\xc2\xb5"), unlike the general %q.
std::string QuoteTime(std::string_view s);

}  // namespace vantor::timex::detail
