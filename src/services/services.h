#pragma once

#include "services/console.h"
#include "services/files.h"

namespace romsift {

/// Thrown by end_program and caught only by run_program(): the program has ended with this status.
struct ProgramEnd {
  int status;
};

/// The console and the two files: the program's whole contact with its surroundings.
struct Services {
  Console& console;
  Files& files;
};

/// Closes every open file, leaves the console's attributes reset and ends the program with
/// status. Does not return.
[[noreturn]] inline void end_program(Services& io, int status = 0) {
  io.files.close_all();
  io.console.finish();
  throw ProgramEnd{status};
}

}  // namespace romsift
