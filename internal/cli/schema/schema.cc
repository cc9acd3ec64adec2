#include "internal/cli/schema/schema.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::schema {

command::CommandPtr SchemaCommand() {
  return shared::NewGroup("schema", "vantor schema <subcommand> [flags]", "Inspect embedded official Google Play API endpoint and type schemas.", "", {});
}

}  // namespace vantor::cli::schema
