#include "internal/workflow/secrets.h"

#include <algorithm>

namespace vantor::workflow {

namespace {

struct runSecretsKey {
  using type = std::vector<std::string>;
};

}  // namespace

ctx::Context WithRunSecrets(const ctx::Context& c, std::vector<std::string> values) {
  if (const auto* held = c.Value<runSecretsKey>()) values.insert(values.begin(), held->begin(), held->end());
  return ctx::WithValue<runSecretsKey>(c, std::move(values));
}

std::vector<std::string> RunSecretsFrom(const ctx::Context& c) {
  const auto* held = c.Value<runSecretsKey>();
  if (held == nullptr) return {};
  std::vector<std::string> out;
  for (const std::string& v : *held) {
    if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

}  // namespace vantor::workflow
