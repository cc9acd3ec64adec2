// Offline release-readiness rules: listing texts, release notes, the app-content inventory and
// screenshot dimensions, each giving CheckResult records; and the readiness report type.
#pragma once

#include "internal/validation/app_content.h"
#include "internal/validation/check_result.h"
#include "internal/validation/listing.h"
#include "internal/validation/readiness.h"
#include "internal/validation/screenshot.h"
