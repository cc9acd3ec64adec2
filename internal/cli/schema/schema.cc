#include "internal/cli/schema/schema.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::schema {

command::CommandPtr SchemaCommand() {
  return shared::NewGroup({.Name = "schema", .ShortUsage = "vantor schema <subcommand> [flags]"});
}

}  // namespace vantor::cli::schema
