#include "internal/buildinfo/buildinfo.h"

namespace vantor::buildinfo {

const char* const kVersion = VANTOR_BUILD_VERSION;
const char* const kCommit = VANTOR_BUILD_COMMIT;
const char* const kDate = VANTOR_BUILD_DATE;

}  // namespace vantor::buildinfo
