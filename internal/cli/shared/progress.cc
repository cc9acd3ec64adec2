#include "internal/cli/shared/progress.h"

#include "internal/runctx/context.h"

namespace vantor::cli::shared {

void Progress(const ctx::Context& c, std::string_view line) { (void)runctx::Stderr(c)->Write(line); }

}  // namespace vantor::cli::shared
