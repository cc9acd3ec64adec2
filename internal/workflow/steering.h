// The environment variables that steer vantor, the shell or the programs a step starts: their
// values change how programs are found, loaded and configured, which servers and certificates
// they trust, and what vantor itself reads. A run guards them: a parameter that the workflow
// does not declare may not set them, and no workflow value may name them.
#pragma once

#include <string>
#include <string_view>

namespace vantor::workflow {

// What a variable named `name` steers, in any letter case, as the end of a sentence ("a
// variable that changes how a language runtime behaves"); null when it steers nothing of these.
const char* SteeredBy(std::string_view name);

// Whether a variable of this name (as the shell reads it, in capitals) changes how bash reads a
// step's text: its compatibility level, the options it turns on as it starts (compat44 makes it
// expand a key of an associative array a second time in arithmetic, as a level of 5.1 or below
// does), POSIX mode. What the tool concludes from a step's text holds only for the reading it
// was made against, so no "env" entry or "with" key may set one, nor a parameter the workflow
// does not declare (SteeredBy names them too).
bool ChangesHowBashReads(std::string_view name);

// The refusal of `setter` ("\"env\" entry", "\"with\" key") named `name`, which sets such a
// variable.
std::string ShellReadingRefusal(std::string_view setter, std::string_view name);

}  // namespace vantor::workflow
