#include "buildmode/mode.h"

namespace vantor::buildmode {
extern const bool kTestBuild = false;
}
