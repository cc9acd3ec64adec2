// The pieces of `checks classify` (and `checks content classify`) that have rules of their
// own: the policy list, reading the text and the verdict that trips the switch.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "internal/ctx/context.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::checks {

// The classification policies, in the order "all" expands to.
inline constexpr std::array<std::string_view, 8> kClassifyPolicies = {
    "DANGEROUS_CONTENT", "PII_SOLICITING_RECITING", "HARASSMENT", "SEXUALLY_EXPLICIT", "HATE_SPEECH", "MEDICAL_INFO",
    "VIOLENCE_AND_GORE", "OBSCENITY_AND_PROFANITY",
};

// The policy configurations of a --policies value, a JSON array of {"policyType": name}:
// every policy in list order when the trimmed value is empty or "all" in any letter case;
// otherwise the comma-separated items, trimmed and upper-cased, empty ones skipped, repeats
// kept, in input order. Fails with "unsupported policy %q" (the upper-cased item) or, when no
// item is left, "--policies must include at least one policy".
errs::Result<jsonx::Value> parsePolicies(std::string_view value);

// The text of --text: with "@" after trimming, the whole file named by the rest, byte for
// byte ("read text file: %w" when it cannot be read); otherwise the trimmed value.
errs::Result<std::string> readTextArg(std::string_view value);

// Whether a policy result of the response has the violation result exactly "VIOLATIVE".
bool classificationViolates(const jsonx::Value& response);

}  // namespace vantor::cli::checks
