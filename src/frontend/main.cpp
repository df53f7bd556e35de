#include "frontend/romsift.h"
#include "services/posix_file_system.h"
#include "services/posix_host.h"

int main(int argc, char** argv) {
  romsift::prepare_process();
  romsift::TextConsole console(romsift::standard_output_mode(), romsift::write_standard_output);
  romsift::PosixFileSystem host;
  romsift::Files files(host);
  romsift::Services io{console, files};
  return romsift::run(romsift::command_tail(argc, argv), io);
}
