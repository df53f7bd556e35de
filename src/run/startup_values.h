#pragma once

#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "services/services.h"

namespace romsift {

/// One file name in its two forms: as messages show it (from the upper-cased command tail) and as
/// the host opens it (as typed, case kept). Both have the same length.
struct NameForms {
  std::string shown;
  std::string typed;
};

/// The run-wide values the start-up leaves behind for the searches.
struct StartupValues {
  Services& io;
  /// The source name.
  NameForms exefile;
  /// The output name, trimmed; may be empty or hold inner spaces.
  NameForms epromfile;
  /// The source's length in bytes, split into 20000-byte blocks and a remainder.
  Position length = 0;
  Position blocks = 0;
  Position rem = 0;
  /// Generic-scan windows in which the typical string was found.
  std::int64_t typical_count = 0;
};

/// The unit in which the source's length is split into scan windows.
inline constexpr Position kBlockSpan = 20000;

}  // namespace romsift
