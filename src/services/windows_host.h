#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "services/console.h"
#include "services/host.h"

namespace romsift {

/// Lets a drive that is not ready fail with its error code instead of a system dialog, and
/// installs the console control handler: Ctrl+C, Ctrl+Break, closing the console, logoff and
/// shutdown end the run through end_interrupted_run.
void prepare_process() noexcept;

/// The exit code of a run ended by a console event: STATUS_CONTROL_C_EXIT, as Windows' own
/// handler ends a process.
inline constexpr unsigned kInterruptedExitCode = 0xC000013Au;

/// The console control handler's body: removes the temporary file of an output being written
/// (the target keeps its bytes), gives the console its own colours back and ends the process
/// with kInterruptedExitCode.
[[noreturn]] void end_interrupted_run() noexcept;

/// The command tail of command_line (as GetCommandLineW gives it, in UTF-8): the text behind the
/// program's name, which ends as the C runtime ends it (at the first space or tab outside double
/// quotes), without the spaces and tabs that separate it from the tail.
std::string tail_behind_program_name(std::string_view command_line);

/// The command tail of this process: its command line read in UTF-16 and turned into UTF-8.
std::string command_tail();

/// The console for standard output: a WindowsConsole when it is a console (without colours when
/// NO_COLOR is set and not empty), a plain TextConsole otherwise.
std::unique_ptr<Console> standard_output_console();

/// The Windows console: lines written straight to the console, the sixteen colours through
/// SetConsoleTextAttribute (the palette indices are the console's own attribute values, on a
/// black background), the original attributes restored by finish().
class WindowsConsole final : public Console {
 public:
  /// output is the console's handle (a HANDLE).
  WindowsConsole(void* output, bool colours);

  void print_line(std::string_view text) override;
  void set_colour(Colour colour) override;
  void clear_screen() override;
  void finish() override;

 private:
  void* output_;
  bool colours_;
  unsigned short original_attributes_ = 7;
};

/// What the end of a run is told of its console.
struct ConsoleAtEnd {
  /// How many processes the console serves (GetConsoleProcessList): 1 when it was made for this
  /// one alone, as for a program started from Explorer.
  unsigned long processes = 0;
  /// Whether standard input is the console; whether standard output is (console mode).
  bool input_is_console = false;
  bool output_is_console = false;
};

/// True when the window would close with the run unread: a console of this process alone, with
/// standard input and standard output on it. Started from cmd, PowerShell, a batch file or a
/// script, the console serves their processes too.
bool holds_window_open(const ConsoleAtEnd& console) noexcept;

/// This process's console now.
ConsoleAtEnd console_at_end() noexcept;

/// The console attribute word of a palette colour: foreground colour on black.
unsigned short console_attribute(Colour colour) noexcept;

}  // namespace romsift
