#include "services/windows_host.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/error.h"
#include "services/gathered_line.h"
#include "services/windows_file_system.h"

namespace romsift {

namespace {

/// The console whose colours the program changed, and the colours to give back to it when the
/// run is interrupted: set by the main thread, read by the handler's.
std::atomic<HANDLE> g_coloured_console{nullptr};
std::atomic<WORD> g_original_attributes{7};

/// Set while the window waits for a key: the run is over, and a closed window ends the process
/// with the run's status.
std::atomic<bool> g_run_over{false};
std::atomic<int> g_run_status{0};

BOOL WINAPI on_console_event(DWORD event) {
  if (g_run_over.load()) {
    const auto status = static_cast<UINT>(g_run_status.load());
    ::TerminateProcess(::GetCurrentProcess(), status);
    ::ExitProcess(status);
  }
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: end_interrupted_run();
    default: return FALSE;
  }
}

HANDLE standard_output() {
  return ::GetStdHandle(STD_OUTPUT_HANDLE);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

void prepare_process() noexcept {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Ctrl+C, Ctrl+Break, a closed console window, logoff and shutdown. A Ctrl+C that the caller
  // chose to ignore stays ignored: the system then never calls the handler for it.
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void end_interrupted_run() noexcept {
  remove_pending_temporary();
  if (const HANDLE console = g_coloured_console.load(); console != nullptr)
    ::SetConsoleTextAttribute(console, g_original_attributes.load());
  // At once, from the handler's thread: no exit code of the main thread, no clean-up that could
  // wait for a lock the main thread holds.
  ::TerminateProcess(::GetCurrentProcess(), kInterruptedExitCode);
  ::ExitProcess(kInterruptedExitCode);
}

std::string tail_behind_program_name(std::string_view command_line) {
  // The C runtime's reading of the program's name: every double quote opens or closes a quoted
  // run, with no escapes, and the name ends at the first space or tab outside one.
  std::size_t i = 0;
  bool quoted = false;
  for (; i < command_line.size(); ++i) {
    if (command_line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && is_blank(command_line[i])) {
      break;
    }
  }
  while (i < command_line.size() && is_blank(command_line[i])) ++i;
  return std::string(command_line.substr(i));
}

std::string command_tail() {
  // In UTF-16, turned into UTF-8 once: from here on the tail is bytes, and every name reaches
  // the system as typed.
  const wchar_t* line = ::GetCommandLineW();
  return line == nullptr ? std::string() : tail_behind_program_name(utf8_of(line));
}

std::optional<OutputFailure> write_standard_output(std::string_view text) noexcept {
  // The failure's text in storage of its own: the help screen's cause line views it.
  static char message[1536];
  const auto failure = [](DWORD err) {
    const bool no_room = err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL;
    return OutputFailure{no_room ? ErrorNumber::DiskFull : ErrorNumber::DeviceIOError,
                         windows_message_in(err, message)};
  };
  const HANDLE output = standard_output();
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return failure(ERROR_INVALID_HANDLE);
  if (is_console(output)) {
    if (!write_console_text(output, text)) return failure(::GetLastError());
    return std::nullopt;
  }
  while (!text.empty()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(text.size(), 0x10000));
    DWORD put = 0;
    if (::WriteFile(output, text.data(), want, &put, nullptr) == 0)
      return failure(::GetLastError());
    if (put == 0) return failure(ERROR_DISK_FULL);
    text.remove_prefix(put);
  }
  return std::nullopt;
}

void write_standard_error_parts(std::span<const std::string_view> parts) noexcept {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  if (is_console(handle)) {
    // Shown as typed, in one write.
    const std::string_view line_end = "\r\n";
    std::string_view line[8];
    std::size_t count = 0;
    for (const std::string_view part : parts) {
      if (count + 1 == std::size(line)) {
        if (!write_console_text(handle, std::span(line, count))) return;
        count = 0;
      }
      line[count++] = part;
    }
    line[count++] = line_end;
    write_console_text(handle, std::span(line, count));
    return;
  }
  const auto write_all = [handle](std::string_view rest) {
    while (!rest.empty()) {
      const auto want = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 0x10000));
      DWORD put = 0;
      if (::WriteFile(handle, rest.data(), want, &put, nullptr) == 0 || put == 0) return false;
      rest.remove_prefix(put);
    }
    return true;
  };
  write_gathered_line(parts, "\r\n", write_all);
}

void prepare_host_process() noexcept {
  prepare_process();
}

std::string read_command_tail(int /*argc*/, const char* const* /*argv*/) {
  // The raw command line, not argv: the tail keeps its spaces exactly as typed.
  return command_tail();
}

std::unique_ptr<Console> host_console() {
  return standard_output_console();
}

std::unique_ptr<FileSystem> host_file_system() {
  return std::make_unique<WindowsFileSystem>();
}

StandardStreamFiles standard_stream_files() noexcept {
  const auto file_at = [](DWORD standard) -> std::optional<FileIdentity> {
    const HANDLE handle = ::GetStdHandle(standard);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        ::GetFileType(handle) != FILE_TYPE_DISK) {
      return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) != 0) {
      return FileIdentity{
          info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    }
    // Wine refuses that call for a file a Linux shell opened (1<>fw.exe) but tells its file ID,
    // whose low 64 bits are the file index: with the volume unknown (0), the index alone keeps
    // the run out of the flasher.
    FILE_ID_INFO id{};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) == 0) {
      return std::nullopt;
    }
    std::uint64_t index = 0;
    std::memcpy(&index, id.FileId.Identifier, sizeof index);
    return FileIdentity{0, index};
  };
  return {file_at(STD_OUTPUT_HANDLE), file_at(STD_ERROR_HANDLE)};
}

std::string_view host_line_end() noexcept {
  return "\r\n";
}

std::string_view host_manual_line() noexcept {
  return "The manual: README.txt, beside romsift.exe.";
}

bool holds_window_open(const ConsoleAtEnd& console) noexcept {
  return console.processes == 1 && console.input_is_console && console.output_is_console;
}

ConsoleAtEnd console_at_end() noexcept {
  ConsoleAtEnd console;
  // Room for two: whether others share the console is all that is asked.
  DWORD processes[2] = {};
  console.processes = ::GetConsoleProcessList(processes, 2);
  console.input_is_console = is_console(::GetStdHandle(STD_INPUT_HANDLE));
  console.output_is_console = is_console(standard_output());
  return console;
}

void hold_window_open(int status) noexcept {
  if (!holds_window_open(console_at_end())) return;
  g_run_status.store(status);
  g_run_over.store(true);
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  write_console_text(standard_output(), "Press any key to close this window.\r\n");
  DWORD mode = 0;
  ::GetConsoleMode(input, &mode);
  // Keys one by one, Ctrl+C among them: it closes the window as any key does.
  ::SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                     ENABLE_PROCESSED_INPUT));
  // A key pressed during the run does not count: the line is there to be read.
  ::FlushConsoleInputBuffer(input);
  while (true) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (::ReadConsoleInputW(input, &record, 1, &got) == 0 || got == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0) break;
  }
  ::SetConsoleMode(input, mode);
}

std::unique_ptr<Console> standard_output_console() {
  const HANDLE output = standard_output();
  DWORD mode = 0;
  if (output == nullptr || output == INVALID_HANDLE_VALUE || ::GetConsoleMode(output, &mode) == 0) {
    return std::make_unique<TextConsole>(ConsoleMode::Plain, write_standard_output);
  }
  const char* no_colour = std::getenv("NO_COLOR");
  const bool colours = no_colour == nullptr || *no_colour == '\0';
  return std::make_unique<WindowsConsole>(output, colours);
}

unsigned short console_attribute(Colour colour) noexcept {
  // Bit 0 blue, 1 green, 2 red, 3 bright: the text-mode palette order, so the index is the value.
  return static_cast<unsigned short>(static_cast<int>(colour) & 15);
}

WindowsConsole::WindowsConsole(void* output, bool colours) : output_(output), colours_(colours) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(static_cast<HANDLE>(output_), &info) != 0) {
    original_attributes_ = info.wAttributes;
  }
  if (colours_) {
    g_original_attributes.store(original_attributes_);
    g_coloured_console.store(static_cast<HANDLE>(output_));
    set_colour(Colour::LightGrey);
  }
}

void WindowsConsole::print_line(std::string_view text) {
  // The text, then the line end; the console wraps at its width and scrolls at the bottom. No
  // copy is made, so a line needs no memory (the report of error 7 prints through here); only a
  // line with a control from a name is shown through a copy, its controls as \xNN. The UTF-8
  // bytes as the characters they encode: a name shows as typed, whatever the console's code page.
  std::string shown;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    shown = shown_safely(text);
    text = shown;
  }
  const std::string_view line[] = {text, "\r\n"};
  write_console_text(output_, line);
}

void WindowsConsole::set_colour(Colour colour) {
  if (colours_) ::SetConsoleTextAttribute(static_cast<HANDLE>(output_), console_attribute(colour));
}

void WindowsConsole::clear_screen() {
  const HANDLE output = static_cast<HANDLE>(output_);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(output, &info) == 0) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home{0, 0};
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(output, L' ', cells, home, &done);
  // Blanks on black; the current foreground stays in force for what follows.
  ::FillConsoleOutputAttribute(output, static_cast<WORD>(info.wAttributes & 0x0F), cells, home,
                               &done);
  ::SetConsoleCursorPosition(output, home);
}

void WindowsConsole::finish() {
  if (colours_) ::SetConsoleTextAttribute(static_cast<HANDLE>(output_), original_attributes_);
}

}  // namespace romsift
