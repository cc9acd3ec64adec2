#include "internal/googleapi/print.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace vantor::googleapi {

namespace {

using keepSet = std::set<std::string, std::less<>>;
using Form = ResourceShape::Form;

// The shape when the value's JSON kind fits its form; otherwise none (the schema-less rules).
const ResourceShape* fitting(const jsonx::Value& v, const ResourceShape* shape) {
  if (!shape) return nullptr;
  switch (shape->form()) {
    case Form::kScalar: return v.is_array() || v.is_object() ? nullptr : shape;
    case Form::kInt64Text: return v.is_string() ? shape : nullptr;
    case Form::kList: return v.is_array() ? shape : nullptr;
    case Form::kRecord:
    case Form::kMap: return v.is_object() ? shape : nullptr;
    case Form::kOpaque: return shape;
  }
  return nullptr;
}

bool isZeroInteger(std::string_view text) {
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of('0') == std::string_view::npos;
}

// Emptiness of a generated client's member: a record is a pointer (empty only when absent), a
// free-form value an interface, a 64-bit integer text an int64.
bool isEmpty(const jsonx::Value& v, const ResourceShape* shape) {
  if (shape) {
    switch (shape->form()) {
      case Form::kRecord: return false;
      case Form::kOpaque: return v.is_null();
      case Form::kInt64Text: return isZeroInteger(v.string_value());
      default: break;
    }
  }
  return v.IsEmptyForOmit();
}

jsonx::Value normalize(const jsonx::Value& v, std::string& path, const keepSet& keep, const ResourceShape* shape) {
  shape = fitting(v, shape);
  if (shape && shape->form() == Form::kOpaque) return v;
  if (v.is_array()) {
    const ResourceShape* element = shape ? shape->Element() : nullptr;
    jsonx::Value::Array items;
    items.reserve(v.size());
    for (const auto& item : v.items()) items.push_back(normalize(item, path, keep, element));
    return jsonx::Value(std::move(items));
  }
  if (!v.is_object()) return v;
  const bool is_map = shape && shape->form() == Form::kMap;

  // Members in name order; of repeated names the last one counts, as a decoder keeps it.
  const auto& members = v.members();
  std::vector<size_t> order(members.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return members[a].key < members[b].key; });

  jsonx::Value::Object out;
  out.reserve(members.size());
  for (size_t k = 0; k < order.size(); ++k) {
    const auto& m = members[order[k]];
    if (k + 1 < order.size() && members[order[k + 1]].key == m.key) continue;
    const size_t path_len = path.size();
    if (!keep.empty()) {
      if (!path.empty()) path.push_back('.');
      path += m.key;
    }
    const ResourceShape* member = !shape ? nullptr : is_map ? shape->Element() : shape->Member(m.key);
    jsonx::Value value = normalize(m.value, path, keep, member);
    bool kept = is_map || !isEmpty(value, fitting(value, member)) || (!keep.empty() && keep.count(path) > 0);
    path.resize(path_len);
    if (kept) out.push_back(jsonx::Member{m.key, std::move(value)});
  }
  return jsonx::Value(std::move(out));
}

}  // namespace

jsonx::Value NormalizeResource(const jsonx::Value& v, const std::vector<std::string>& force_keep,
                               const ResourceShape* shape) {
  keepSet keep(force_keep.begin(), force_keep.end());
  std::string path;
  return normalize(v, path, keep, shape);
}

}  // namespace vantor::googleapi
