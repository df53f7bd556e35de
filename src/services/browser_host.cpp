// The host of ROMSIFT in a web page, compiled to WebAssembly by Emscripten. Its POSIX layer
// serves the file system: the page mounts the dropped file read on demand (WORKERFS) and runs
// the program in an in-memory folder (MEMFS); under Node.js the real one (NODERAWFS). The page
// script hands in the hooks this file calls: the console's bytes and the copies' spans.

#include <cxxabi.h>
#include <emscripten.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>

#include "services/error.h"
#include "services/file_name.h"
#include "services/gathered_line.h"
#include "services/host.h"
#include "services/posix_file_system.h"

namespace {

// The page's hooks, written in JavaScript.
// clang-format off

/// True in a page that takes the console's bytes itself (Module.romsiftOutput).
EM_JS(int, page_takes_output, (), { return Module['romsiftOutput'] ? 1 : 0; });

/// Hands the console's bytes to the page.
EM_JS(void, page_output, (const char* data, std::size_t size), {
  Module['romsiftOutput'](HEAPU8.slice(data, data + size));
});

/// Tells the page that size bytes at output_offset of the file numbered file came from
/// source_offset of the source (Module.romsiftCopied), when it asks.
EM_JS(void, page_copied, (double file, double output_offset, double source_offset, double size), {
  if (Module['romsiftCopied']) Module['romsiftCopied'](file, output_offset, source_offset, size);
});

/// The console's mode: 0 Terminal in a page (its log panel shows the colours); under Node.js as
/// on a POSIX host, 0 on a terminal, 1 there with NO_COLOR set, 2 with TERM=dumb, 3 (Plain)
/// elsewhere.
EM_JS(int, host_console_mode, (), {
  if (Module['romsiftOutput']) return 0;
  if (typeof process !== 'object' || !require('tty').isatty(1)) return 3;
  if (process.env['TERM'] === 'dumb') return 2;
  return process.env['NO_COLOR'] ? 1 : 0;
});

// clang-format on

bool in_page() noexcept {
  static const bool in = page_takes_output() != 0;
  return in;
}

/// The POSIX file system that also tells the page where each output's bytes came from: a write
/// of the very buffer that the last read of the source filled (the one block copy of every
/// writer) is a copy of the bytes that read got. The searches never see it.
class BrowserFileSystem final : public romsift::PosixFileSystem {
 public:
  romsift::OpenResult try_open(const std::string& name, romsift::OpenKind kind) override {
    romsift::OpenResult result = PosixFileSystem::try_open(name, kind);
    if (!result.failure && kind == romsift::OpenKind::BinaryOpen) source_ = result.handle;
    return result;
  }

  romsift::ReadResult try_read(romsift::Handle handle, romsift::Offset offset,
                               std::span<std::uint8_t> buffer) override {
    // Emscripten's positioned read passes on only the low 32 bits of its offset: past 2 GiB it
    // would fail, or read bytes from the wrong place. No read goes there; a read that ends past
    // it at the end of a shorter file reads what the file holds.
    if (offset > kReach - static_cast<romsift::Offset>(buffer.size())) {
      struct stat st {};
      const bool short_file = ::fstat(static_cast<int>(handle), &st) == 0 && st.st_size <= kReach &&
                              offset <= st.st_size;
      if (!short_file) {
        last_read_ = {};
        return {0, romsift::ErrorNumber::DeviceIOError,
                "cannot read past 2 GiB in the web build: use the command-line program"};
      }
      buffer = buffer.first(static_cast<std::size_t>(st.st_size - offset));
    }
    romsift::ReadResult result = PosixFileSystem::try_read(handle, offset, buffer);
    last_read_ = handle == source_ ? LastRead{buffer.data(), offset, result.got} : LastRead{};
    return result;
  }

  std::size_t write(romsift::Handle handle, romsift::Offset offset,
                    std::span<const std::uint8_t> buffer) override {
    const std::size_t written = PosixFileSystem::write(handle, offset, buffer);
    if (last_read_.data == buffer.data() && last_read_.got > 0) {
      struct stat st {};
      if (::fstat(static_cast<int>(handle), &st) == 0) {
        page_copied(static_cast<double>(st.st_ino), static_cast<double>(offset),
                    static_cast<double>(last_read_.offset),
                    static_cast<double>(std::min(last_read_.got, written)));
      }
    }
    last_read_ = {};
    return written;
  }

 private:
  static constexpr romsift::Offset kReach = std::numeric_limits<std::int32_t>::max();
  struct LastRead {
    const std::uint8_t* data = nullptr;
    romsift::Offset offset = 0;
    std::size_t got = 0;
  };
  std::optional<romsift::Handle> source_;
  LastRead last_read_;
};

/// Where a throw ends that finds no memory even for its exception: out of memory (7), the
/// temporary file of an output not yet complete removed. Anything else aborts.
[[noreturn]] void end_without_memory() noexcept {
  const std::type_info* const active = abi::__cxa_current_exception_type();
  if (active != nullptr && *active != typeid(std::bad_alloc)) std::abort();
  romsift::remove_pending_temporary();
  std::_Exit(static_cast<int>(romsift::ErrorNumber::OutOfMemory));
}

}  // namespace

/// The temporary names' random bits: Emscripten declares getrandom but its library has only
/// getentropy (the browser's crypto.getRandomValues, Node.js's crypto), at most 256 bytes a call.
extern "C" ssize_t getrandom(void* buffer, std::size_t size, unsigned /*flags*/) {
  const std::size_t taken = std::min<std::size_t>(size, 256);
  return ::getentropy(buffer, taken) == 0 ? static_cast<ssize_t>(taken) : -1;
}

/// For the page, before the run: 1 when name passes the name rules as the source's name in the
/// run's folder, 0 when the run would refuse it (the page then gives the source another name).
extern "C" EMSCRIPTEN_KEEPALIVE int romsift_name_passes(const char* name) {
  try {
    romsift::check_file_name(name, "/run");
    return 1;
  } catch (const romsift::RuntimeError&) {
    return 0;
  }
}

namespace romsift {

void prepare_host_process() noexcept {
  std::set_terminate(end_without_memory);
}

std::string read_command_tail(int argc, const char* const* argv) {
  // The page hands the tail as the user gave it, in one argument; the Node.js tests hand it in
  // words, as a shell would split a tail of names without spaces.
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail.substr(0, tail.find('\r'));
}

std::optional<OutputFailure> write_standard_output(std::string_view text) noexcept {
  if (!in_page()) return write_all(STDOUT_FILENO, text);
  page_output(text.data(), text.size());
  return std::nullopt;
}

void write_standard_error_parts(std::span<const std::string_view> parts) noexcept {
  write_gathered_line(parts, "\n",
                      [](std::string_view text) { return !write_all(STDERR_FILENO, text); });
}

std::unique_ptr<Console> host_console() {
  static constexpr ConsoleMode kModes[] = {ConsoleMode::Terminal, ConsoleMode::Monochrome,
                                           ConsoleMode::Dumb, ConsoleMode::Plain};
  return std::make_unique<TextConsole>(kModes[host_console_mode() & 3], write_standard_output);
}

std::unique_ptr<FileSystem> host_file_system() {
  return std::make_unique<BrowserFileSystem>();
}

StandardStreamFiles standard_stream_files() noexcept {
  return standard_regular_files();
}

std::string_view host_line_end() noexcept {
  return "\n";
}

std::string_view host_manual_line() noexcept {
  // Under Node.js the program stands for the Linux one, whose help it must match.
  return in_page() ? "The manual: the page's Help section, and the README beside the page."
                   : "The manual: man romsift, or the README that comes with the program.";
}

void hold_window_open(int /*status*/) noexcept {
  // The page keeps its log: nothing to hold.
}

}  // namespace romsift
