#pragma once

#include "generic/locator.h"
#include "run/startup_values.h"

namespace romsift {

/// Creates epromfile, copies the memblock into it in 16384-byte blocks, says "Done OK." and ends
/// the program.
[[noreturn]] void write_memblock(StartupValues& values, WorkingSequence memblock);

}  // namespace romsift
