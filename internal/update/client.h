// The HTTP client of self-update (internal to the package).
#pragma once

#include "internal/httpx/http.h"
#include "internal/urlx/url.h"

namespace vantor::update {

// True for https, and for plain http to a loopback host when the (test-build) settings allow
// it.
bool schemeAllowed(const urlx::URL& u);

// A client with the given overall time limit whose every request, redirects included, must
// pass schemeAllowed.
httpx::Client newUpdateClient(ctx::Duration timeout);

}  // namespace vantor::update
