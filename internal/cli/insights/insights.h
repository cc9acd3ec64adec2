// The insights commands: trend comparisons of the Play Console's exported statistics files,
// entirely local (no credentials, no API, no changes on Google Play).
#pragma once

#include <functional>
#include <string_view>

#include "internal/cli/command/command.h"

namespace vantor::cli::insights {

// The group "insights" with weekly and daily. has_command, when given, says whether the
// running program has a command: the help names the reports download only where it exists.
command::CommandPtr InsightsCommand(const std::function<bool(std::string_view command)>& has_command = {});
// "insights weekly": a Monday-to-Sunday week against the week before.
command::CommandPtr WeeklyCommand();
// "insights daily": one UTC date against the day before.
command::CommandPtr DailyCommand();

}  // namespace vantor::cli::insights
