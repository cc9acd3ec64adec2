// The API JSON codec: request bodies and flag values in an API's JSON form, checked against
// the schema types of the embedded API schema index (their properties, $ref and formats), the
// way a generated client's types decode and encode them. Answers are not decoded here: callers
// keep them as jsonx values, with every member the API sent, known or not.
//
//   auto releases = apijson::Decode(v, {.Name = "TrackRelease", .List = true}, apijson::Mode::kStrict);
//   call.Body(apijson::Encode(track, {.Name = "Track"}, {"releases.userFraction"}));
//
// A type is compiled from the index the first time it is asked for and kept for the rest of
// the process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::apijson {

enum class Mode {
  kStrict,   // a key the type does not declare fails
  kLenient,  // a key the type does not declare is ignored and dropped
};

// A schema type of an API in the index; List: a JSON array of it.
struct Type {
  std::string_view API = "androidpublisher";
  std::string_view Name;
  bool List = false;
};

// The value decoded as the type: keys matched to the declared members without regard to case
// (an exact match first) and rewritten to the declared spelling, members in declared order;
// int64 and uint64 members must be JSON strings holding an integer; nested objects, lists and
// maps checked the same way; free-form ("any") values kept as they are. Numbers and 64-bit
// integer texts come out in their canonical form ("012" as "12", 1.50 as 1.5). A null member
// is kept as null; a null inside a list or map becomes the element's zero value, as in the
// client. Fails with the decoder's error, the first in input order ("json: unknown field
// \"foo\"", "json: cannot unmarshal number into field versionCodes of TrackRelease (want
// string)"), or "unknown API type %s.%s" when the index has no such type.
errs::Result<jsonx::Value> Decode(const jsonx::Value& v, const Type& type, Mode mode);

// The request body a generated client sends for the value of this type: members in name
// order, empty members ("", 0, an int64 "0", false, null, [], a map without entries) left out
// at every depth except the force-sent ones (dotted member paths from the top; lists add no
// path element). As the client's pointers are, a nested record that is present is sent even
// when it has no members left ({}); map entries and free-form values are sent as they are.
// A type the index lacks gives the schema-less form (googleapi::NormalizeResource).
jsonx::Value Encode(const jsonx::Value& v, const Type& type, const std::vector<std::string>& force_send = {});

}  // namespace vantor::apijson
