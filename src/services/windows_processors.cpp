/*
 * Counts the set bits of the process's affinity mask: 0x0B gives 3.
 */
#include <windows.h>

#include <bit>
#include <cstdint>

#include "services/processors.h"

namespace romsift {

std::size_t usable_processors() noexcept {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // A failed query or a zero mask falls back to 1, so the result is at least 1.
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) == 0 || process == 0) {
    return 1;
  }
  return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process)));
}

}  // namespace romsift
