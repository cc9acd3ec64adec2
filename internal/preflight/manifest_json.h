// The JSON form of the manifest records (keys in field order, empty fields left out as the
// records define). The element tree is never serialised.
#pragma once

#include "internal/jsonx/value.h"
#include "internal/preflight/manifest.h"

namespace vantor::preflight {

jsonx::Value ToJSON(const Manifest& m);
jsonx::Value ToJSON(const Application& app);
jsonx::Value ToJSON(const Component& c);

}  // namespace vantor::preflight
