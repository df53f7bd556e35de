#include <sched.h>
#include <sys/resource.h>

#include <thread>

#include "services/processors.h"

namespace romsift {

namespace {

/// True when the process runs under a limit of its address space or data: a worker's stack is
/// then memory the one main flow may need, and the host keeps a finished thread's stack mapped.
bool memory_is_limited() noexcept {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return true;
  }
  return false;
}

}  // namespace

std::size_t usable_processors() noexcept {
  if (memory_is_limited()) return 1;
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

}  // namespace romsift
