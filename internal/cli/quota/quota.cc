#include "internal/cli/quota/quota.h"

#include "internal/cli/shared/group.h"

namespace vantor::quota {

command::CommandPtr QuotaCommand() {
  return shared::NewGroup("quota", "vantor quota <subcommand> [flags]", "Inspect local API quota usage derived from the audit log.", "", {});
}

}  // namespace vantor::quota
