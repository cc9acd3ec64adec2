// Redaction of credentials and tokens in texts that the tool prints: sensitive names, URLs and
// every http or https URL inside a free text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::urlx {
struct URL;
}

namespace vantor::redact {

// The text that stands in for a redacted value.
inline constexpr std::string_view kRedactedMarker = "<redacted>";

// Splits a name written in camel case, snake case, kebab case or with dots into lower-cased
// words: "APIKey" gives api and key, "signed_data" gives signed and data.
std::vector<std::string> NameWords(std::string_view name);

// True when a query parameter or JSON member of this name holds a secret: its lower-cased
// form ends in token, secret, password, credential(s), key or payload; one of its words is a
// sensitive word; or its last word is "data".
bool IsSensitiveName(std::string_view name);

// The URL written out without user information and fragment, with sensitive query values and
// every path segment after a "tokens" segment replaced by the (percent-encoded) marker, and
// the query re-encoded with its names sorted (so "?" disappears with an empty query, and the
// order of the parameters may change even when nothing was redacted).
std::string redactURL(const urlx::URL& u);

// Parses raw as a URL and writes it out again without user information and fragment, with
// sensitive query values and every path segment after a "tokens" segment replaced by the
// (percent-encoded) marker, and the query re-encoded with its names sorted. nullopt when raw
// is not a parsable URL.
std::optional<std::string> RedactURL(std::string_view raw);

// Redacts every http or https URL in text; a match that does not parse becomes
// "<redacted-url>". The rest of the text is unchanged.
std::string RedactURLsInText(std::string_view text);

// RedactURLsInText, and then every credential-shaped token in text replaced by the marker: a
// JSON Web Token in compact form ("eyJ" and three dot-separated segments, such as a signed
// assertion), a Google OAuth access token ("ya29." and what follows) and refresh token ("1//"
// and what follows). For texts that a remote party wrote and the tool prints, such as the
// description of a refused token request.
std::string RedactCredentialsInText(std::string_view text);

// Credentials that this process has sent: the layer that puts one on a request (the access
// token, the Team token, an API key) notes it here before sending, so that what a server
// writes back (an error message that quotes the request) can be cleared of it wherever such a
// text is printed or stored. Values shorter than kMinNotedCredential bytes are not noted: a
// credential is longer, and matching a short text would mangle ordinary words. Safe for
// concurrent use; a value is kept once, for the life of the process.
inline constexpr size_t kMinNotedCredential = 8;
void NoteSentCredential(std::string_view credential);

// The text with every noted credential replaced by the marker, in the form it was sent and in
// its percent-encoded form.
std::string RedactSentCredentials(std::string_view text);

// A failure's text as the tool prints or stores it (the error stream, the JUnit report, the
// audit log): RedactSentCredentials, then RedactURLsInText.
std::string RedactErrorText(std::string_view text);

}  // namespace vantor::redact
