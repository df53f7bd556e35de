#pragma once

#include "services/services.h"

namespace romsift {

/// The credits screen; ends the program.
[[noreturn]] void show_credits(Services& io);

}  // namespace romsift
