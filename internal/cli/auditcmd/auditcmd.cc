#include "internal/cli/auditcmd/auditcmd.h"

#include "internal/cli/shared/group.h"

namespace vantor::auditcmd {

command::CommandPtr AuditCommand() {
  return shared::NewGroup("audit", "vantor audit <subcommand> [flags]", "Query and manage the local command audit log.", "", {});
}

}  // namespace vantor::auditcmd
