// A reader shared by the decoders of workflow files and state files.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/jsonx/decode.h"

namespace vantor::workflow {

// A 64-bit integer; anything else is the reader's type error naming "int".
void readInt(jsonx::ObjectReader& r, std::string_view name, int64_t* out);

}  // namespace vantor::workflow
