// The API schema index carried inside the program: every method of the Google APIs the tool
// talks to (HTTP method, path, parameters, request and response types, scopes) and every
// schema type with its full definition, for looking up request shapes without network access.
// The document is decoded on the first Load only; commands that never ask pay nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/apischema/embedded.h"
#include "internal/errs/errors.h"
#include "internal/jsonx/value.h"

namespace vantor::apischema {

struct API {
  std::string Name;          // "androidpublisher"
  std::string Version;       // "v3"
  std::string Revision;      // revision date of the API description, eight digits
  std::string DiscoveryURL;  // address of the API's discovery document
  std::string BaseURL;       // root address; may be empty
  std::string ServicePath;   // may be empty
};

struct Parameter {
  std::string Name;
  std::string Location;  // "path" or "query"
  std::string Type;      // "string", "integer", "boolean"...
  std::string Format;
  std::string Description;
  bool Required = false;
  bool Repeated = false;
  bool Deprecated = false;
};

struct MediaUpload {
  std::vector<std::string> Accept;
  std::string MaxSize;  // a byte count
  std::string SimplePath;
  std::string ResumablePath;
};

struct Endpoint {
  std::string API;  // API name as indexed (lower case)
  std::string Version;
  std::string ID;          // "androidpublisher.edits.tracks.list"
  std::string HTTPMethod;  // upper case
  std::string Path;        // template relative to the base address, with {name} and {+name}
  std::string Description;
  std::vector<Parameter> Parameters;
  std::vector<std::string> ParameterOrder;
  std::string RequestType;   // name of a Type; empty when none
  std::string ResponseType;  // name of a Type; empty when none
  std::vector<std::string> Scopes;
  std::optional<apischema::MediaUpload> MediaUpload;
};

struct Type {
  std::string API;
  std::string Name;
  // The schema object exactly as stored (id, type, description, properties...), a raw JSON
  // value written back unchanged.
  jsonx::Value Definition;
};

// A query of the index; all texts are optional. API and Method are compared without regard to
// case and surrounding blanks; Query is a case-insensitive substring.
struct Filter {
  std::string API;
  std::string Method;
  std::string Query;
};

struct Index {
  int64_t SchemaVersion = 0;
  std::vector<apischema::API> APIs;
  std::vector<Endpoint> Endpoints;
  std::vector<Type> Types;

  // The endpoints of the filter's API (when set) and HTTP method (when set) whose API, id,
  // "METHOD path", request type and response type, joined by blanks, contain the query in
  // lower case; sorted by id. Fails with "unknown API %q" for an API the index lacks and
  // "invalid HTTP method %q" for a method other than GET, PUT, POST, PATCH and DELETE.
  errs::Result<std::vector<Endpoint>> FindEndpoints(const Filter& filter) const;
  // The types of the filter's API (when set) whose lower-cased name contains the query;
  // sorted by API, then name. The filter's Method is not used.
  errs::Result<std::vector<Type>> FindTypes(const Filter& filter) const;
};

// The index of the program, decoded on the first call (once, however many threads ask at the
// same time); every call returns the same index, or the same failure: "decode embedded API
// schema index: %w" or "unsupported embedded API schema version %d". The index lives until
// the process ends.
errs::Result<const Index*> Load();

// The type of the program's index whose API and name are exactly these (the first such one,
// as listed), or nullptr when there is none: the same type as Load's Types hold. Only the
// asked type's definition is decoded; the rest of the document is skimmed once to find where
// each type is, so a command that needs a few types does not pay for the whole index. A
// document this skimming cannot follow is decoded whole instead, with Load's failures.
// Types live until the process ends; safe to call from any thread.
errs::Result<const Type*> FindType(std::string_view api, std::string_view name);

// Decodes an index document as Load does with the one in the program (keys matched without
// regard to case, unknown keys ignored), with the same failures. For tests and tools.
errs::Result<Index> DecodeIndex(std::string_view document);

// Records as JSON objects with the index's keys in declaration order, empty members left out
// as the document leaves them out.
jsonx::Value ToJSON(const apischema::API& api);
jsonx::Value ToJSON(const Endpoint& endpoint);
jsonx::Value ToJSON(const Type& type);

}  // namespace vantor::apischema
