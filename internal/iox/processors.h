// How many processors the program may use at once.
#pragma once

namespace vantor::iox {

// The processors this process may run on: its affinity mask (one system call), else the
// processors online; at least 1.
unsigned UsableProcessors();

}  // namespace vantor::iox
