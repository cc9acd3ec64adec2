#include "internal/cli/users/users.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::users {

command::CommandPtr UsersCommand() {
  return shared::NewGroup({.Name = "users", .ShortUsage = "vantor users <subcommand> [flags]"});
}

}  // namespace vantor::cli::users
