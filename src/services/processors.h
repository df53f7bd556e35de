#pragma once

#include <cstddef>

namespace romsift {

/// How many processors this process may run on (its affinity), at least 1; 1 on a POSIX host
/// under a limit of its address space or data (RLIMIT_AS, RLIMIT_DATA), where a worker's stack
/// would take memory that the one main flow may need. Implemented by each host's
/// services/<host>_processors.cpp.
std::size_t usable_processors() noexcept;

}  // namespace romsift
