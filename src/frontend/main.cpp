#include "frontend/program.h"

#ifdef _WIN32
#include "services/windows_file_system.h"
#include "services/windows_host.h"

int main() {
  romsift::prepare_process();
  const auto console = romsift::standard_output_console();
  romsift::WindowsFileSystem host;
  romsift::Files files(host);
  romsift::Services io{*console, files};
  // The raw command line, not argv: the tail keeps its spaces exactly as typed.
  return romsift::run_program(romsift::command_tail(), io);
}

#else
#include "services/posix_file_system.h"
#include "services/posix_host.h"

int main(int argc, char** argv) {
  romsift::prepare_process();
  romsift::TextConsole console(romsift::standard_output_mode(), romsift::write_standard_output);
  romsift::PosixFileSystem host;
  romsift::Files files(host);
  romsift::Services io{console, files};
  return romsift::run_program(romsift::command_tail(argc, argv), io);
}
#endif
