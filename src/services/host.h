#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/console.h"
#include "services/file_system.h"

namespace romsift {

// What the program takes from the host it runs on. Each host implements all of it in its own
// services/<host>_host.cpp, and the build compiles the one of its target, so that main() is the
// same on every host. main() calls them in this order: prepare_host_process first, then the
// console, the file system, the standard streams' files and the command tail inside its
// out-of-memory catch, and hold_window_open last.

/// Readies the process before anything else runs: the host's prepare_process, and on a POSIX
/// host a terminate handler that ends a run out of memory with error 7 (the temporary file of an
/// output not yet complete removed) where an exception finds no memory even for itself; any
/// other exception that reaches it aborts.
void prepare_host_process() noexcept;

/// The command tail of this run. A POSIX host makes it of argv (command_tail in posix_host.h); a
/// Windows host reads the raw command line instead, so that the tail keeps its spaces exactly
/// as typed, and ignores argc and argv.
std::string read_command_tail(int argc, const char* const* argv);

/// The console for standard output, in the mode the host finds it in.
std::unique_ptr<Console> host_console();

/// The host's own file system.
std::unique_ptr<FileSystem> host_file_system();

/// The files that standard output and standard error are redirected into, as they are now: the
/// identity of each that is a regular file (a POSIX fstat; on Windows a disk file's
/// GetFileInformationByHandle). A stream whose identity cannot be told is none.
StandardStreamFiles standard_stream_files() noexcept;

/// Writes all of text to standard output; none when all of it was written, else the failure
/// that stopped it (the console ignores it; the help and version screens end with it).
std::optional<OutputFailure> write_standard_output(std::string_view text) noexcept;

/// Writes the parts one after another and the host's line end to standard error as one line;
/// builds no string, so that it serves when memory has run out. Failures are ignored.
void write_standard_error_parts(std::span<const std::string_view> parts) noexcept;

/// The help screen's last line: where this host's user finds the manual.
std::string_view host_manual_line() noexcept;

/// The last step of every run, behind its last line and its standard-error line. On Windows,
/// when the console was made for this process alone (started from Explorer) and standard input
/// and output are that console, it prints "Press any key to close this window." and waits for
/// one key, so that the window does not close before it is read (closing the window then ends
/// the process with status, the run's exit status); otherwise, and on POSIX, nothing.
void hold_window_open(int status) noexcept;

/// The line end of the plain help and version screens: the host's own ("\n" or "\r\n").
std::string_view host_line_end() noexcept;

}  // namespace romsift
