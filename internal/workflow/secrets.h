// Values that the steps of a run receive but that no record of the run may hold: the tool's
// own credentials, which the command that runs a workflow hands in through the context, and
// the value of every variable of a step's environment whose name says it holds a secret
// (IsSecretName), whether the step reads it through a placeholder or by its name. They are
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
// holds TOKEN, SECRET, PASSWORD, PASSWD, PASSPHRASE, CREDENTIAL, PRIVATE_KEY, ACCESS_KEY,
// API_KEY, SERVICE_ACCOUNT (its JSON holds a private key) or WEBHOOK (its URL is the
// credential), holds KEYSTORE but ends in neither _PATH nor _DIR, or ends in _KEY, _PAT or _PASS
// (ANDROID_KEYSTORE_PASS; BYPASS and PASSENGER do not). Ordinary settings (CI, a branch, a
// build number) do not.
bool IsSecretName(std::string_view name);

// Secret values shorter than this are not masked: masking them would hide ordinary text and
// protect nothing.
inline constexpr size_t kMinMaskedBytes = 4;

// Whether masking a value hides anything. Not when, without its surrounding white space, it
// is shorter than kMinMaskedBytes (empty, "1", "no") or is a word that says yes, no or
// nothing in any letter case (true, false, null, none): anyone can guess such a value, and
// masking it would only replace that text wherever a record holds it (a variable named
// SKIP_TOKEN_CHECK=true would turn every "true" of every record into "***").
bool WorthMasking(std::string_view value);

// What masking a secret value hides: the value; for a value of one line, the value without its
// surrounding white space too; for a value of several lines, each line (the body of a key,
// which a step may print reflowed) but the armour lines of a key ("-----BEGIN ..."), which
// are no secret. Only forms worth masking (WorthMasking).
std::vector<std::string> MaskedForms(const std::string& value);

// The values of the variables of this process's environment whose names say they hold a
// secret (IsSecretName): every step receives them.
std::vector<std::string> SecretEnvironmentValues();

}  // namespace vantor::workflow
