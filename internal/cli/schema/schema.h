// The command "vantor schema": the API schema index carried in the program, searched offline
// for endpoints (method, path, parameters, request and response types, scopes, media upload)
// or for the complete discovery definition of a type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/apischema/index.h"
#include "internal/cli/command/command.h"
#include "internal/jsonx/value.h"

namespace vantor::cli::schema {

// The result of an endpoint search.
struct EndpointResponse {
  std::string Query;   // the query words joined and trimmed, as typed; omitted when empty
  std::string API;     // --api trimmed, as typed; omitted when empty
  std::string Method;  // --method trimmed and upper-cased; omitted when empty
  int64_t Count = 0;
  std::vector<apischema::Endpoint> Results;  // [] when nothing matches
};

// The result of a type search.
struct TypeResponse {
  std::string Query;  // --type trimmed; omitted when empty
  std::string API;    // --api trimmed; omitted when empty
  int64_t Count = 0;
  std::vector<apischema::Type> Results;  // [] when nothing matches
};

jsonx::Value ToJSON(const EndpointResponse& r);
jsonx::Value ToJSON(const TypeResponse& r);

// The leaf command "schema". Registers the table renderers of both responses.
command::CommandPtr SchemaCommand();

}  // namespace vantor::cli::schema
