#include "internal/workflow/secrets.h"

#include <algorithm>

namespace vantor::workflow {

namespace {

struct runSecretsKey {
  using type = std::vector<std::string>;
};

struct runSecretSourcesKey {
  using type = std::vector<RunSecretSource>;
};

}  // namespace

ctx::Context WithRunSecrets(const ctx::Context& c, std::vector<std::string> values) {
  if (const auto* held = c.Value<runSecretsKey>()) values.insert(values.begin(), held->begin(), held->end());
  return ctx::WithValue<runSecretsKey>(c, std::move(values));
}

ctx::Context WithRunSecretSource(const ctx::Context& c, RunSecretSource source) {
  std::vector<RunSecretSource> sources;
  if (const auto* held = c.Value<runSecretSourcesKey>()) sources = *held;
  sources.push_back(std::move(source));
  return ctx::WithValue<runSecretSourcesKey>(c, std::move(sources));
}

std::vector<std::string> RunSecretsFrom(const ctx::Context& c) {
  std::vector<std::string> out;
  auto add = [&out](const std::vector<std::string>& values) {
    for (const std::string& v : values) {
      if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    }
  };
  if (const auto* held = c.Value<runSecretsKey>()) add(*held);
  if (const auto* sources = c.Value<runSecretSourcesKey>()) {
    for (const RunSecretSource& source : *sources) add(source());
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

}  // namespace vantor::workflow
