#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "services/console.h"
#include "services/files.h"

namespace romsift {

/// Writes the parts one after another and the host's line end to standard error as one line,
/// building no string; failures are ignored. The program's is the host's
/// write_standard_error_parts; a test's records the lines.
using StandardErrorWriter = std::function<void(std::span<const std::string_view> parts)>;

/// The console, the two files and standard error: the program's whole contact with its
/// surroundings.
struct Services {
  Console& console;
  Files& files;
  StandardErrorWriter standard_error;
};

/// The exit statuses of a run that reached its verdict; a failure ends with its error number.
/// 0: exactly one firmware file to trust was written (or a screen of its own was shown).
inline constexpr int kStatusDone = 0;
/// 1: nothing was found, so nothing was written: an older file of that name is no result.
inline constexpr int kStatusNothingWritten = 1;
/// 2: a file was written, but the verdict warns: do not flash it as it stands.
inline constexpr int kStatusDoNotFlash = 2;
/// 3: two or more pieces were saved: the user must choose the one to flash.
inline constexpr int kStatusChoose = 3;

/// Ends a run: closes every open file (an output not committed is abandoned), leaves the
/// console's attributes reset, writes the parts of standard_error_line (if any) as one line to
/// standard error, and returns status, the program's exit status. The main flow calls it once,
/// as the last step of a run; it needs no memory.
[[nodiscard]] inline int end_program(Services& io, int status = kStatusDone,
                                     std::span<const std::string_view> standard_error_line = {}) {
  io.files.close_all();
  io.console.finish();
  // Behind the console's reset, so that a terminal shows it in its own colours.
  if (!standard_error_line.empty()) io.standard_error(standard_error_line);
  return status;
}

}  // namespace romsift
