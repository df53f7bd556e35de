#include "services/console.h"

#include <algorithm>
#include <string>

#include "services/error.h"

namespace romsift {

std::string_view ansi_colour(Colour colour) noexcept {
  static constexpr std::string_view kSequences[16] = {
      "\x1b[30;40m", "\x1b[34;40m", "\x1b[32;40m", "\x1b[36;40m", "\x1b[31;40m", "\x1b[35;40m",
      "\x1b[33;40m", "\x1b[37;40m", "\x1b[90;40m", "\x1b[94;40m", "\x1b[92;40m", "\x1b[96;40m",
      "\x1b[91;40m", "\x1b[95;40m", "\x1b[93;40m", "\x1b[97;40m",
  };
  return kSequences[static_cast<int>(colour) & 15];
}

void TextConsole::print_line(std::string_view text) {
  // A terminal is shown no control from a name (an escape, a C1 control, a change of writing
  // direction); plain mode keeps every byte. The program's own texts need no change, so the line
  // of an error 7 still needs no memory.
  std::string shown;
  if (mode_ != ConsoleMode::Plain &&
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
    shown = shown_safely(text);
    text = shown;
  }
  // One write per line, so that a line never reaches the sink in pieces. On a colour terminal
  // each text carries its colour on black and ends with the terminal's own attributes, so that
  // it reads on any background and nothing is left in force between lines.
  const bool coloured = mode_ == ConsoleMode::Terminal && !text.empty();
  const std::string_view parts[] = {
      coloured ? ansi_colour(colour_) : std::string_view(),
      text,
      coloured ? std::string_view("\x1b[0m") : std::string_view(),
      mode_ == ConsoleMode::Plain ? std::string_view("\r\n") : std::string_view("\n"),
  };
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  if (size <= short_line_.size()) {
    char* end = short_line_.data();
    for (const std::string_view part : parts) end = std::copy(part.begin(), part.end(), end);
    sink_(std::string_view(short_line_.data(), size));
    return;
  }
  line_.clear();
  for (const std::string_view part : parts) line_ += part;
  sink_(line_);
}

void TextConsole::set_colour(Colour colour) {
  colour_ = colour;
}

void TextConsole::clear_screen() {
  // Blanks on black: the clear takes the background in force.
  if (mode_ == ConsoleMode::Terminal) sink_("\x1b[40m\x1b[H\x1b[2J\x1b[0m");
  if (mode_ == ConsoleMode::Monochrome) sink_("\x1b[H\x1b[2J");
}

void TextConsole::finish() {
  if (mode_ == ConsoleMode::Terminal) sink_("\x1b[0m");
}

}  // namespace romsift
