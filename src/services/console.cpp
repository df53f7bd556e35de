#include "services/console.h"

namespace romsift {

std::string_view ansi_colour(Colour colour) noexcept {
  static constexpr std::string_view kSequences[16] = {
      "\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m", "\x1b[35m",
      "\x1b[33m", "\x1b[39m", "\x1b[90m", "\x1b[94m", "\x1b[92m", "\x1b[96m",
      "\x1b[91m", "\x1b[95m", "\x1b[93m", "\x1b[97m",
  };
  return kSequences[static_cast<int>(colour) & 15];
}

void TextConsole::print_line(std::string_view text) {
  // One write per line, so that a line never reaches the sink in pieces.
  line_.assign(text);
  line_ += mode_ == ConsoleMode::Plain ? "\r\n" : "\n";
  sink_(line_);
}

void TextConsole::set_colour(Colour colour) {
  if (mode_ == ConsoleMode::Terminal) sink_(ansi_colour(colour));
}

void TextConsole::clear_screen() {
  if (mode_ != ConsoleMode::Plain) sink_("\x1b[H\x1b[2J");
}

void TextConsole::finish() {
  if (mode_ == ConsoleMode::Terminal) sink_("\x1b[0m");
}

}  // namespace romsift
