#include "internal/googleapi/print.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace vantor::googleapi {

namespace {

using keepSet = std::set<std::string, std::less<>>;

jsonx::Value normalize(const jsonx::Value& v, std::string& path, const keepSet& keep) {
  if (v.is_array()) {
    jsonx::Value::Array items;
    items.reserve(v.size());
    for (const auto& item : v.items()) items.push_back(normalize(item, path, keep));
    return jsonx::Value(std::move(items));
  }
  if (!v.is_object()) return v;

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
    jsonx::Value value = normalize(m.value, path, keep);
    bool kept = !value.IsEmptyForOmit() || (!keep.empty() && keep.count(path) > 0);
    path.resize(path_len);
    if (kept) out.push_back(jsonx::Member{m.key, std::move(value)});
  }
  return jsonx::Value(std::move(out));
}

}  // namespace

jsonx::Value NormalizeResource(const jsonx::Value& v, const std::vector<std::string>& force_keep) {
  keepSet keep(force_keep.begin(), force_keep.end());
  std::string path;
  return normalize(v, path, keep);
}

}  // namespace vantor::googleapi
