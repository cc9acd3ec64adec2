#include "internal/googleapi/print.h"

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
// free-form value an interface, a 64-bit integer text an int64. Without a shape an object is
// taken for a record: the API answered with it (or the user wrote it), so it is present.
bool isEmpty(const jsonx::Value& v, const ResourceShape* shape) {
  if (shape) {
    switch (shape->form()) {
      case Form::kRecord: return false;
      case Form::kOpaque: return v.is_null();
      case Form::kInt64Text: return isZeroInteger(v.string_value());
      default: break;
    }
  } else if (v.is_object()) {
    return false;
  }
  return v.IsEmptyForOmit();
}

// Normalises the value where it stands: members are sorted and dropped inside their own
// list, so no container is made anew.
void normalizeInPlace(jsonx::Value& v, std::string& path, const keepSet& keep, const ResourceShape* shape) {
  shape = fitting(v, shape);
  if (shape && shape->form() == Form::kOpaque) return;
  if (v.is_array()) {
    const ResourceShape* element = shape ? shape->Element() : nullptr;
    for (jsonx::Value& item : v.items()) normalizeInPlace(item, path, keep, element);
    return;
  }
  if (!v.is_object()) return;
  const bool is_map = shape && shape->form() == Form::kMap;

  // Members in name order; of repeated names the last one counts, as a decoder keeps it.
  v.SortKeys();
  jsonx::Value::Object& members = v.members();
  size_t kept_count = 0;
  for (size_t k = 0; k < members.size(); ++k) {
    jsonx::Member& m = members[k];
    const size_t path_len = path.size();
    if (!keep.empty()) {
      if (!path.empty()) path.push_back('.');
      path += m.key;
    }
    const ResourceShape* member = !shape ? nullptr : is_map ? shape->Element() : shape->Member(m.key);
    normalizeInPlace(m.value, path, keep, member);
    bool kept = is_map || !isEmpty(m.value, fitting(m.value, member)) || (!keep.empty() && keep.count(path) > 0);
    path.resize(path_len);
    if (!kept) continue;
    if (kept_count != k) members[kept_count] = std::move(m);
    ++kept_count;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept_count), members.end());
}

}  // namespace

jsonx::Value NormalizeResource(const jsonx::Value& v, const std::vector<std::string>& force_keep,
                               const ResourceShape* shape) {
  return NormalizeResource(jsonx::Value(v), force_keep, shape);
}

jsonx::Value NormalizeResource(jsonx::Value&& v, const std::vector<std::string>& force_keep,
                               const ResourceShape* shape) {
  keepSet keep(force_keep.begin(), force_keep.end());
  std::string path;
  normalizeInPlace(v, path, keep, shape);
  return std::move(v);
}

}  // namespace vantor::googleapi
