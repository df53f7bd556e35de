#include <algorithm>
#include <new>

#include "frontend/program.h"
#include "services/error.h"
#include "services/host.h"
#include "services/processors.h"

namespace {

int run(int argc, char** argv) {
  try {
    const auto console = romsift::host_console();
    const auto host = romsift::host_file_system();
    romsift::Files files(*host, romsift::standard_stream_files());
    romsift::Services io{*console, files, romsift::write_standard_error_parts};
    // The pass's workers, as many as the processors the process may run on, at most four.
    romsift::PassOptions pass;
    pass.workers = std::min(romsift::SourcePass::kMaxWorkers, romsift::usable_processors());
    return romsift::run_program(
        romsift::read_command_tail(argc, argv), io,
        {romsift::write_standard_output, romsift::host_line_end(), romsift::host_manual_line()},
        pass);
  } catch (const std::bad_alloc&) {
    // No memory for the console, the file system or the tail: nothing was written, nothing is
    // open.
    return static_cast<int>(romsift::ErrorNumber::OutOfMemory);
  }
}

}  // namespace

// The same on every host: services/host.h is implemented by the host's own file, the one the
// build compiles.
int main(int argc, char** argv) {
  romsift::prepare_host_process();
  const int status = run(argc, argv);
  // Every line is written and every file closed: a window of its own waits for a key here.
  romsift::hold_window_open(status);
  return status;
}
