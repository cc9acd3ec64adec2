// The build mode marker: a link-time constant, true only in executables built for the
// program's own tests.
#pragma once

namespace vantor::buildmode {
extern const bool kTestBuild;
}
