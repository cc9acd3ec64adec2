// Random bytes from the kernel's generator, for names that must be neither guessed nor
// repeated: temporary files, multipart boundaries.
#pragma once

#include <cstddef>
#include <string>

#include "internal/errs/errors.h"

namespace vantor::hashx {

// n random bytes as 2n lower-case hexadecimal digits. Fails only when the generator does,
// with its system-call failure ("getrandom: ...").
errs::Result<std::string> RandomHex(size_t n);

}  // namespace vantor::hashx
