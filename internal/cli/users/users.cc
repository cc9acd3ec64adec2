#include "internal/cli/users/users.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::users {

command::CommandPtr UsersCommand() {
  return shared::NewGroup("users", "vantor users <subcommand> [flags]", "Manage developer account team members.", "", {});
}

}  // namespace vantor::cli::users
