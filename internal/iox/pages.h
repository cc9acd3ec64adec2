// Advice to the system about memory the program is about to fill. Both calls are advice only:
// where the system cannot follow it the memory is used as it would be without, each page
// filled on its first use.
#pragma once

#include <cstddef>

namespace vantor::iox {

// The size of a large page where the system offers them.
inline constexpr size_t kLargePage = size_t{2} << 20;

// Offers the whole large pages inside [p, p + n) to the system as large pages: filling them
// then costs one page fault each in place of some 512.
void AdviseLargePages(const void* p, size_t n);

// Fills the whole pages inside [p, p + n) for writing in one call instead of one page fault
// each, which is far cheaper where a fault is dear (under a hypervisor). Only for memory that
// is about to be written anyway. The first and last pages, which may be shared with other
// memory, are left as they are.
void FillPages(const void* p, size_t n);

}  // namespace vantor::iox
