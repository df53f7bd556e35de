#include "services/processors.h"

namespace romsift {

/// A page's program is built without threads: the pass runs on its one thread.
std::size_t usable_processors() noexcept {
  return 1;
}

}  // namespace romsift
