#pragma once

#include "common/run.h"
#include "generic/locator.h"

namespace romsift {

/// Creates epromfile, copies the memblock into it in 16384-byte blocks, says "Done OK." and ends
/// the program.
[[noreturn]] void write_memblock(Run& run, WorkingSequence memblock);

}  // namespace romsift
