#include "internal/iox/pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace vantor::iox {

namespace {

constexpr uintptr_t kPage = 4096;
constexpr int kPopulateWrite = 23;  // MADV_POPULATE_WRITE, which older headers lack

// The whole units of size unit inside [p, p + n): [*begin, *end), empty when none.
void inside(const void* p, size_t n, uintptr_t unit, uintptr_t* begin, uintptr_t* end) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  *begin = (at + unit - 1) & ~(unit - 1);
  *end = (at + n) & ~(unit - 1);
}

}  // namespace

void AdviseLargePages(const void* p, size_t n) {
  uintptr_t begin, end;
  inside(p, n, kLargePage, &begin, &end);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void FillPages(const void* p, size_t n) {
  uintptr_t begin, end;
  inside(p, n, kPage, &begin, &end);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
}

}  // namespace vantor::iox
