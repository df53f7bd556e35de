#pragma once

#include "generic/locator.h"
#include "run/run_outcome.h"
#include "run/startup_values.h"

namespace romsift {

/// Creates epromfile, copies the memblock into it in 16384-byte blocks, commits it and says
/// "Done OK.". The run ends on it.
RunOutcome write_memblock(StartupValues& values, WorkingSequence memblock);

}  // namespace romsift
