// Plain mail addresses: the bare address form of RFC 5322 ("local@domain") with nothing around it.
#pragma once

#include <string_view>

namespace vantor::validation {

// True when the whole text is one mail address in its bare form: a dot-atom local part
// (RFC 5322 atext, UTF-8 letters allowed as RFC 6532 does), "@", and a dot-atom domain or a
// bracketed IP address ("[192.0.2.1]", "[2001:db8::1]"). This is exactly the set of texts that
// a full mailbox parser reads as an address whose bare address equals the text: display names,
// angle brackets, comments, quoted local parts, white space and groups all make the bare
// address differ from the text, so they are refused here. The text is not trimmed.
bool IsPlainMailAddress(std::string_view text);

// True when the text is an IPv4 address (four decimal fields, no leading zeros) or an IPv6
// address (hex groups, one "::", an optional embedded IPv4 tail) without a zone.
bool IsIPAddress(std::string_view text);

}  // namespace vantor::validation
