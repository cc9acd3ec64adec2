// Answers printed as the API's generated clients print them, with the answer's type known.
#pragma once

#include <string_view>

#include "internal/jsonx/value.h"

namespace vantor::apijson {

// The answer normalised for printing (googleapi::NormalizeResource), with its type (the API
// as the schema index names it, any case; the schema name) telling a map from a record: a
// map without entries is left out, a present record stays even as {}. Everything else
// follows the schema-less rules, so texts holding 64-bit numbers and free-form values print
// as before. A type the index lacks (or none) gives the schema-less form.
jsonx::Value NormalizeAnswer(jsonx::Value&& v, std::string_view api, std::string_view type);

}  // namespace vantor::apijson
