#include <algorithm>
#include <array>

#include "internal/rootfs/files.h"

namespace vantor::rootfs {

errs::Result<std::string> ReadAtMost(Reader& in, size_t limit) {
  std::string out;
  std::array<char, 32 * 1024> buf;
  while (out.size() < limit) {
    auto n = in.Read(buf.data(), std::min(buf.size(), limit - out.size()));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

}  // namespace vantor::rootfs
