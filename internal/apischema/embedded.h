// The API schema index document stored in the program. Kept apart from index.h so that the
// generated file holding the document compiles without the program's other headers.
#pragma once

#include <string_view>

namespace vantor::apischema {

// The index document as generated (api_schema_index.json), constant data of the program.
std::string_view EmbeddedDocument();

}  // namespace vantor::apischema
