#include "services/posix_host.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <typeinfo>

#include "common/text.h"
#include "services/error.h"
#include "services/gathered_line.h"
#include "services/posix_file_system.h"

namespace romsift {

namespace {

volatile std::sig_atomic_t g_reset_attributes = 0;

/// Standard output was closed when the run began: /dev/null stands in for it, and nothing
/// written there has reached anyone.
bool g_output_was_closed = false;

/// Standard output's console mode, as prepare_process found it (asked once: each question is a
/// system call).
ConsoleMode g_output_mode = ConsoleMode::Plain;
bool g_output_mode_known = false;

/// An interrupted run ends too: the temporary file of an output not yet complete is removed (the
/// target keeps its bytes), the terminal gets its own attributes back, then the signal takes its
/// default course (the handler was installed with SA_RESETHAND, and the signal raised here is
/// held until the handler returns).
extern "C" void clean_up_and_end(int signal_number) {
  remove_pending_temporary();
  if (g_reset_attributes != 0) {
    static constexpr char kReset[] = "\x1b[0m";
    [[maybe_unused]] const ssize_t ignored = ::write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  }
  ::raise(signal_number);
}

/// Where a throw ends that finds no memory even for its exception, or a failed allocation where
/// none may fail: out of memory, not an abort. The temporary file of an output not yet complete
/// is removed; the target keeps its bytes. Any other exception that ends here is a fault of the
/// program and aborts as before.
[[noreturn]] void end_without_memory() noexcept {
  const std::type_info* const active = abi::__cxa_current_exception_type();
  if (active != nullptr && *active != typeid(std::bad_alloc)) std::abort();
  remove_pending_temporary();
  std::_Exit(static_cast<int>(ErrorNumber::OutOfMemory));
}

}  // namespace

void prepare_process() noexcept {
  // A closed standard descriptor would be handed to the source or the output file by the next
  // open, and the console's lines would then be written into the firmware image. Every lower
  // number is open by the time fd is looked at, so the open must hand out fd itself; when it
  // cannot, the run ends here, before anything is written.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (::open("/dev/null", O_RDWR) != fd) ::_exit(static_cast<int>(ErrorNumber::DeviceIOError));
    if (fd == STDOUT_FILENO) g_output_was_closed = true;
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  g_output_mode = standard_output_mode();
  g_output_mode_known = true;
  g_reset_attributes = g_output_mode == ConsoleMode::Terminal ? 1 : 0;
  // The faults (SEGV, BUS, ILL, FPE, ABRT, TRAP, SYS) and the real-time signals keep their
  // defaults, so that a crash still reports as one.
  struct sigaction clean_up {};
  clean_up.sa_handler = clean_up_and_end;
  clean_up.sa_flags = static_cast<int>(SA_RESETHAND);
  ::sigemptyset(&clean_up.sa_mask);
  for (const int signal_number : kEndingSignals) ::sigaddset(&clean_up.sa_mask, signal_number);
  // One call per signal sets the handler and tells what was there. The signals are held
  // meanwhile, so that one the caller chose to ignore (nohup, a background job) is ignored again
  // before it could reach the handler: a held signal is dropped when it is ignored again.
  sigset_t caller_mask;
  ::sigprocmask(SIG_BLOCK, &clean_up.sa_mask, &caller_mask);
  for (const int signal_number : kEndingSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, &clean_up, &previous) == 0 && previous.sa_handler == SIG_IGN)
      ::sigaction(signal_number, &previous, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &caller_mask, nullptr);
}

std::string command_tail(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    const std::string_view argument = argv[i];
    // A CR ends the tail as the start-up would end it (a 00 already ends the argument).
    const std::size_t cut = argument.find('\r');
    const std::string_view kept = argument.substr(0, cut);
    // One name that holds a space goes in double quotes, so that the split keeps it whole.
    if (trim_spaces(kept).find(' ') != std::string_view::npos &&
        kept.find('"') == std::string_view::npos) {
      tail += '"';
      tail += kept;
      tail += '"';
    } else {
      tail += kept;
    }
    if (cut != std::string_view::npos) break;
  }
  return tail;
}

ConsoleMode standard_output_mode() noexcept {
  if (::isatty(STDOUT_FILENO) == 0) return ConsoleMode::Plain;
  // A terminal that understands no escape sequence at all gets none.
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return ConsoleMode::Dumb;
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour != nullptr && *no_colour != '\0' ? ConsoleMode::Monochrome
                                                    : ConsoleMode::Terminal;
}

std::optional<OutputFailure> write_standard_output(std::string_view text) noexcept {
  if (g_output_was_closed) return OutputFailure{ErrorNumber::DeviceIOError, std::strerror(EBADF)};
  return write_all(STDOUT_FILENO, text);
}

void write_standard_error_parts(std::span<const std::string_view> parts) noexcept {
  write_gathered_line(parts, "\n",
                      [](std::string_view text) { return !write_all(STDERR_FILENO, text); });
}

void prepare_host_process() noexcept {
  prepare_process();
  std::set_terminate(end_without_memory);
}

std::string read_command_tail(int argc, const char* const* argv) {
  return command_tail(argc, argv);
}

std::unique_ptr<Console> host_console() {
  return std::make_unique<TextConsole>(g_output_mode_known ? g_output_mode : standard_output_mode(),
                                       write_standard_output);
}

std::unique_ptr<FileSystem> host_file_system() {
  return std::make_unique<PosixFileSystem>();
}

StandardStreamFiles standard_stream_files() noexcept {
  return standard_regular_files();
}

std::string_view host_line_end() noexcept {
  return "\n";
}

std::string_view host_manual_line() noexcept {
  return "The manual: man romsift, or the README that comes with the program.";
}

void hold_window_open(int /*status*/) noexcept {
  // A terminal stays open when a program ends: nothing to hold.
}

}  // namespace romsift
