// `vantor vitals performance`: slow start, slow rendering and battery (excessive wake-ups,
// stuck background wake locks) rates, run by the vitals family's metric-rate query.
#pragma once

#include "internal/cli/command/command.h"

namespace vantor::cli::vitals::performance {

command::CommandPtr PerformanceCommand();
command::CommandPtr StartupCommand();
command::CommandPtr RenderingCommand();
command::CommandPtr BatteryCommand();

}  // namespace vantor::cli::vitals::performance
