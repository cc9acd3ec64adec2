// API resources as the generated Go clients write them: a resource decoded into a generated
// struct and encoded again has its members in name order and its empty members left out,
// except the members named in the struct's force-send list.
#pragma once

#include <string>
#include <vector>

#include "internal/jsonx/value.h"

namespace vantor::googleapi {

// The resource normalised for printing or sending: the members of every object sorted by
// name (of repeated names the last one kept), and every member whose value is empty after
// normalising ("", a zero number, false, null, [] or {}) left out, at every depth. List
// elements are normalised but never left out.
//
// force_keep names members that stay even when empty (Go's ForceSendFields), as dotted paths
// of member names from the top ("title", "listing.video"); lists are passed through without
// a path element, so "releases.userFraction" names that member in every element of
// "releases".
//
// Without a schema a text holding a 64-bit number ("0") is a text like any other and is kept,
// and an object is left out once its members are.
jsonx::Value NormalizeResource(const jsonx::Value& v, const std::vector<std::string>& force_keep = {});

}  // namespace vantor::googleapi
