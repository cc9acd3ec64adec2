// The API schema index document stored in the program (embedded_index.S places the committed
// api_schema_index.json in it byte for byte).
#pragma once

#include <string_view>

namespace vantor::apischema {

// The index document as generated (api_schema_index.json), constant data of the program.
std::string_view EmbeddedDocument();

}  // namespace vantor::apischema
