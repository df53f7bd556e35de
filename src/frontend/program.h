#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "run/source_pass.h"
#include "services/services.h"

namespace romsift {

/// Standard output as plain text, for the help and version screens: the bytes go out as given,
/// with no colour and no escape byte whatever the console's mode, and lines end with the host's
/// own line end (the console's plain mode keeps the DOS program's CR LF everywhere).
struct PlainOutput {
  /// Writes all of the text; none when it did, else why not.
  std::function<std::optional<OutputFailure>(std::string_view)> write;
  std::string_view line_end = "\n";
  /// The help screen's last line, where the manual is on this host (host_manual_line); none
  /// when empty.
  std::string_view manual_line;
};

/// The whole program over the given services: start-up, the searches in their order, and the
/// verdict. Returns the exit status: 0 when exactly one file to trust was written and for the
/// credits, help and version screens (61 or 57 when their text could not be written: no room, or
/// any other failure, with a cause line), 3 when two or more pieces were saved, 2 when a file was
/// written but the verdict warns (the BenQ warnings, the too-many stop), 1 when nothing was found
/// and nothing written, the error number after the error report (7 when memory ran out after the
/// banner), 55 when standard output or standard error is the source or an existing file the run
/// could write and nothing was done, or 7 when memory ran out before the banner and nothing was
/// written. Behind a verdict, standard error gets one note for each name the run could write that
/// holds a file of an earlier run. The help and version screens go to plain. pass is how the
/// source pass runs: the host's worker count, and for tests the rest.
int run_program(std::string_view raw_tail, Services& io, const PlainOutput& plain = {},
                const PassOptions& pass = {});

}  // namespace romsift
