#include "internal/cli/rtdn/rtdn.h"

#include "internal/cli/shared/group.h"

namespace vantor::cli::rtdn {

command::CommandPtr RtdnCommand() {
  return shared::NewGroup(
      {.Name = "rtdn", .ShortUsage = "vantor rtdn <subcommand> [flags]", .OnStrayWord = shared::StrayWord::kReport});
}

}  // namespace vantor::cli::rtdn
