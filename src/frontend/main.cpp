#include <new>

#include "frontend/program.h"
#include "services/error.h"

#ifdef _WIN32
#include "services/windows_file_system.h"
#include "services/windows_host.h"

int main() {
  romsift::prepare_process();
  try {
    const auto console = romsift::standard_output_console();
    romsift::WindowsFileSystem host;
    romsift::Files files(host);
    romsift::Services io{*console, files};
    // The raw command line, not argv: the tail keeps its spaces exactly as typed.
    return romsift::run_program(romsift::command_tail(), io,
                                {romsift::write_standard_output, "\r\n"});
  } catch (const std::bad_alloc&) {
    // No memory for the console or the tail: nothing was written, nothing is open.
    return static_cast<int>(romsift::ErrorNumber::OutOfMemory);
  }
}

#else
#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <typeinfo>

#include "services/posix_file_system.h"
#include "services/posix_host.h"

namespace {

/// Where a throw ends that finds no memory even for its exception, or a failed allocation where
/// none may fail: out of memory, not an abort. The temporary file of an output not yet complete
/// is removed; the target keeps its bytes. Any other exception that ends here is a fault of the
/// program and aborts as before.
[[noreturn]] void end_without_memory() noexcept {
  const std::type_info* const active = abi::__cxa_current_exception_type();
  if (active != nullptr && *active != typeid(std::bad_alloc)) std::abort();
  romsift::remove_pending_temporary();
  std::_Exit(static_cast<int>(romsift::ErrorNumber::OutOfMemory));
}

}  // namespace

int main(int argc, char** argv) {
  romsift::prepare_process();
  std::set_terminate(end_without_memory);
  try {
    romsift::TextConsole console(romsift::standard_output_mode(), romsift::write_standard_output);
    romsift::PosixFileSystem host;
    romsift::Files files(host);
    romsift::Services io{console, files};
    return romsift::run_program(romsift::command_tail(argc, argv), io,
                                {romsift::write_standard_output, "\n"});
  } catch (const std::bad_alloc&) {
    // No memory for the tail: nothing was written, nothing is open.
    return static_cast<int>(romsift::ErrorNumber::OutOfMemory);
  }
}
#endif
