// API resources as the API's generated clients write them: a resource decoded into a generated
// struct and encoded again has its members in name order and its empty members left out,
// except the members named in the struct's force-send list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/jsonx/value.h"

namespace vantor::googleapi {

// What the schema of a typed resource says about one value in it, for NormalizeResource: the
// generated client's field types decide what counts as empty. A value whose JSON kind does
// not fit its form (an object where a list is declared) is normalised without a shape.
class ResourceShape {
 public:
  enum class Form {
    kScalar,     // a text, number or bool: empty when "", zero or false
    kInt64Text,  // a 64-bit integer written as a text: empty when its value is zero
    kList,       // a list: empty without elements; each element has Element()'s shape
    kRecord,     // a nested record (a pointer in the client): members by Member(); sent whenever
                 // present, even as {}
    kMap,        // a map: empty without entries; every entry is sent, its value by Element()
    kOpaque,     // a free-form value: sent exactly as it is, empty only when null
  };
  virtual Form form() const = 0;
  // The shape of a record's member; nullptr when the record does not declare it.
  virtual const ResourceShape* Member(std::string_view key) const = 0;
  // The shape of a list's elements or a map's values.
  virtual const ResourceShape* Element() const = 0;

 protected:
  ~ResourceShape() = default;
};

// The resource normalised for printing or sending: the members of every object sorted by
// name (of repeated names the last one kept), and every member whose value is empty after
// normalising ("", a zero number, false, null or []) left out, at every depth. List
// elements are normalised but never left out. A member whose value is an object is a present
// record and stays, even when it is or becomes {} (an offer phase's "free":{}).
//
// force_keep names members that stay even when empty (the members a client is told to send always), as dotted paths
// of member names from the top ("title", "listing.video"); lists are passed through without
// a path element, so "releases.userFraction" names that member in every element of
// "releases". Members are kept, never added.
//
// Without a schema a text holding a 64-bit number ("0") is a text like any other and is kept.
// With shape (the resource's type), each value is judged by its form instead: there a map
// without entries is left out.
jsonx::Value NormalizeResource(const jsonx::Value& v, const std::vector<std::string>& force_keep = {},
                               const ResourceShape* shape = nullptr);
// The same of a value that is no longer needed: its texts and elements are moved into the
// result instead of copied.
jsonx::Value NormalizeResource(jsonx::Value&& v, const std::vector<std::string>& force_keep = {},
                               const ResourceShape* shape = nullptr);

}  // namespace vantor::googleapi
