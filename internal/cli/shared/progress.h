// Progress lines of commands: what a command tells while it works, on the error stream, so
// that the result on the output stream stays clean.
#pragma once

#include <string_view>

#include "internal/ctx/context.h"
#include "internal/textx/format.h"

namespace vantor::cli::shared {

// Writes the line to the context's error stream. Like any progress output its failure does
// not fail the command, so nothing is returned.
void Progress(const ctx::Context& c, std::string_view line);

// Progress of the formatted text (textx::Sprintf).
template <class... A>
void Progressf(const ctx::Context& c, std::string_view format, const A&... args) {
  Progress(c, textx::Sprintf(format, args...));
}

}  // namespace vantor::cli::shared
