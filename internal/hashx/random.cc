#include "internal/hashx/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "internal/textx/hex.h"

namespace vantor::hashx {

errs::Result<std::string> RandomHex(size_t n) {
  std::vector<unsigned char> raw(n);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(raw.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errs::NewSyscallError("getrandom", errno);
    }
    got += static_cast<size_t>(r);
  }
  return textx::EncodeHex(raw.data(), n);
}

}  // namespace vantor::hashx
