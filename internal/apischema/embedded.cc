#include "internal/apischema/embedded.h"

// The bounds of the document that embedded_index.S places in the program.
extern "C" const char vantor_api_schema_index_begin[];
extern "C" const char vantor_api_schema_index_end[];

namespace vantor::apischema {

std::string_view EmbeddedDocument() {
  return std::string_view(vantor_api_schema_index_begin,
                          static_cast<size_t>(vantor_api_schema_index_end - vantor_api_schema_index_begin));
}

}  // namespace vantor::apischema
