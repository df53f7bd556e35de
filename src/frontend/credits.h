#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "run/run_outcome.h"
#include "services/services.h"

namespace romsift {

/// The credits screen; the run ends on it.
RunOutcome show_credits(Services& io);

/// A screen of plain text: its text, and what it is called in a cause ("help", "version").
struct InformationScreen {
  std::string text;
  std::string_view name;
};

/// The help or the version screen that a command tail typed as one of their words asks for
/// (--help, -h, -?, /? or --version, -V; letter case counts), with any spaces and tabs behind
/// the word, each line followed by line_end, the help ending with manual_line (where the manual
/// is on this host) unless it is empty; none for any other tail, which is split as usual.
std::optional<InformationScreen> information_screen(std::string_view typed_tail,
                                                    std::string_view line_end,
                                                    std::string_view manual_line);

}  // namespace romsift
