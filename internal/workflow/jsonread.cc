#include "internal/workflow/jsonread.h"

namespace vantor::workflow {

void readInt(jsonx::ObjectReader& r, std::string_view name, int64_t* out) {
  const jsonx::Value* v = r.Field(name);
  if (v == nullptr) return;
  int64_t n = *out;
  if (jsonx::Decode(*v, &n)) {
    r.Fail(name, r.TypeError(name, *v, "int", v->is_number()));
    return;
  }
  *out = n;
}

}  // namespace vantor::workflow
