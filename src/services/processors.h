#pragma once

#include <cstddef>

namespace romsift {

/// How many processors this process may run on (its affinity), at least 1. Implemented by each
/// host's services/<host>_processors.cpp.
std::size_t usable_processors() noexcept;

}  // namespace romsift
