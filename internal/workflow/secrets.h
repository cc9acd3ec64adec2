// Values that the steps of a run receive but that no record of the run may hold: the tool's
// own credentials, which the command that runs a workflow hands in through the context, and
// the environment values that placeholders read through variables named as secrets. They are
// masked as "***" wherever a step's output or errors are recorded, printed or saved; what the
// steps themselves receive is never masked.
#pragma once

#include <functional>
#include <string>
#include <string_view>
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

// Whether an environment variable's name says that it holds a secret, in any letter case: it
// holds TOKEN, SECRET, PASSWORD, PASSWD, PASSPHRASE, CREDENTIAL, PRIVATE_KEY, ACCESS_KEY or
// API_KEY, or ends in _KEY or _PAT. Ordinary settings (CI, a branch, a build number) do not.
bool IsSecretName(std::string_view name);

// Secret values shorter than this are not masked: masking them would hide ordinary text and
// protect nothing.
inline constexpr size_t kMinMaskedBytes = 4;

// What masking a secret value hides: the value, and each line of a value of several lines
// (the body of a key, which a step may print reflowed) that is long enough to mask, but the
// armour lines of a key ("-----BEGIN ..."), which are no secret. Nothing too short to mask.
std::vector<std::string> MaskedForms(const std::string& value);

}  // namespace vantor::workflow
