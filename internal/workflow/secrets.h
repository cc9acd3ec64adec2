// Values that the steps of a run receive but that no record of the run may hold: the tool's
// own credentials, which the command that runs a workflow hands in through the context. They
// join the run's secrets and are masked as "***" wherever a step's output or errors are
// recorded, printed or saved, as the values of secret variables are.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "internal/ctx/context.h"

namespace vantor::workflow {

// A source of such values, which may change while the run goes on (a token file rewritten in
// place): c with source, which RunSecretsFrom asks again each time.
using RunSecretSource = std::function<std::vector<std::string>()>;
ctx::Context WithRunSecretSource(const ctx::Context& c, RunSecretSource source);

// The values that the sources c carries give now, in the order of the sources; the run drops
// repeats and values too short to mask.
std::vector<std::string> RunSecretsFrom(const ctx::Context& c);

}  // namespace vantor::workflow
