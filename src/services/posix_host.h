#pragma once

#include <string>

#include "services/console.h"
#include "services/host.h"

namespace romsift {

/// Opens /dev/null on any closed standard descriptor, so that no file of the run can take its
/// number (when that open fails, the process ends at once with exit status 57, having written
/// nothing); ignores SIGPIPE (a failed write to standard output is ignored) and SIGXFSZ (a
/// file-size limit then shows as a short write, error 61). Each of kEndingSignals removes the
/// temporary file of an output not yet complete and, in console mode with colours, resets the
/// terminal's attributes, then ends the run as the signal would. A signal the caller ignores
/// stays ignored.
void prepare_process() noexcept;

/// The command tail: the arguments behind the program's name, joined by single spaces, ending at
/// the first CR. An argument whose part before a CR still holds a space once trimmed of spaces,
/// and holds no double quote, goes in double quotes as it is: one name, its spaces kept.
std::string command_tail(int argc, const char* const* argv);

/// The console mode for standard output: Terminal when it is a terminal (Dumb when TERM is
/// "dumb", else Monochrome when NO_COLOR is set and not empty), Plain otherwise.
ConsoleMode standard_output_mode() noexcept;

}  // namespace romsift
