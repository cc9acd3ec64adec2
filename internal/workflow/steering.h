// The environment variables that steer vantor, the shell or the programs a step starts: their
// values change how programs are found, loaded and configured, which servers and certificates
// they trust, and what vantor itself reads. A run guards them: a parameter that the workflow
// does not declare may not set them, and no workflow value may name them.
#pragma once

#include <string_view>

namespace vantor::workflow {

// What a variable named `name` steers, in any letter case, as the end of a sentence ("a
// variable that changes how a language runtime behaves"); null when it steers nothing of these.
const char* SteeredBy(std::string_view name);

}  // namespace vantor::workflow
