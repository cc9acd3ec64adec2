#include "internal/apijson/apijson.h"

#include "internal/googleapi/print.h"

namespace vantor::apijson {

// Placeholder until the schema-driven codec lands: values pass through unchecked.
errs::Result<jsonx::Value> Decode(const jsonx::Value& v, const Type&, Mode) { return v; }

jsonx::Value Encode(const jsonx::Value& v, const Type&, const std::vector<std::string>& force_send) {
  return googleapi::NormalizeResource(v, force_send);
}

}  // namespace vantor::apijson
