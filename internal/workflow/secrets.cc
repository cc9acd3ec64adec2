#include "internal/workflow/secrets.h"

#include <iterator>
#include <utility>

namespace vantor::workflow {

namespace {

struct runSecretSourcesKey {
  using type = std::vector<RunSecretSource>;
};

}  // namespace

ctx::Context WithRunSecretSource(const ctx::Context& c, RunSecretSource source) {
  std::vector<RunSecretSource> sources;
  if (const auto* held = c.Value<runSecretSourcesKey>()) sources = *held;
  sources.push_back(std::move(source));
  return ctx::WithValue<runSecretSourcesKey>(c, std::move(sources));
}

std::vector<std::string> RunSecretsFrom(const ctx::Context& c) {
  std::vector<std::string> out;
  if (const auto* sources = c.Value<runSecretSourcesKey>()) {
    for (const RunSecretSource& source : *sources) {
      std::vector<std::string> values = source();
      out.insert(out.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    }
  }
  return out;
}

}  // namespace vantor::workflow
