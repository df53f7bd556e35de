#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "services/error.h"

namespace romsift {

/// The sixteen text-mode palette indices. A colour is the text's: a colour terminal shows each
/// line in it on black (ansi_colour); the other modes print no colour.
enum class Colour : int {
  Black = 0,
  Blue = 1,
  Green = 2,
  Cyan = 3,
  Red = 4,
  Magenta = 5,
  Brown = 6,
  LightGrey = 7,
  DarkGrey = 8,
  LightBlue = 9,
  LightGreen = 10,
  LightCyan = 11,
  LightRed = 12,
  LightMagenta = 13,
  Yellow = 14,
  White = 15,
};

/// A write to standard output that did not write all of its text: the number its failure maps
/// to (61 when there was no room, 57 otherwise, standard output closed included) and the host's
/// own text for it, in storage that outlives the run.
struct OutputFailure {
  ErrorNumber number = ErrorNumber::DeviceIOError;
  std::string_view host_text;
};

/// The line console every message goes through.
class Console {
 public:
  Console() = default;
  virtual ~Console() = default;
  // A base of several consoles: a copy through it would slice the one behind it.
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  Console(Console&&) = delete;
  Console& operator=(Console&&) = delete;

  /// Prints the text and a line end in the current colour.
  virtual void print_line(std::string_view text) = 0;
  /// Makes colour the current colour for everything printed after it.
  virtual void set_colour(Colour colour) = 0;
  /// Clears the screen and puts the cursor top left (nothing in plain mode or on a dumb terminal).
  virtual void clear_screen() = 0;
  /// Called once at every end of the program: leaves the terminal's own attributes in force.
  virtual void finish() = 0;
};

/// How a TextConsole renders: Terminal carries colours as ANSI sequences, each line's own colour
/// on black, and can clear the screen; Monochrome is a terminal without colours (NO_COLOR) that
/// can still clear; Dumb is a terminal without any escape sequence (TERM=dumb); Plain carries
/// only the text bytes and CR LF.
enum class ConsoleMode { Terminal, Monochrome, Dumb, Plain };

/// A console over a byte sink (standard output on the host, a string in tests). Failures of the
/// sink are the sink's business: the console never raises.
class TextConsole final : public Console {
 public:
  using Sink = std::function<void(std::string_view)>;
  TextConsole(ConsoleMode mode, Sink sink) : mode_(mode), sink_(std::move(sink)) {}

  void print_line(std::string_view text) override;
  void set_colour(Colour colour) override;
  void clear_screen() override;
  void finish() override;

 private:
  ConsoleMode mode_;
  Sink sink_;
  Colour colour_ = Colour::LightGrey;
  /// A line that fits is assembled here, without an allocation: the error report for "Out of
  /// memory" prints through it. A longer line is built in line_.
  std::array<char, 256> short_line_{};
  std::string line_;
};

/// The ANSI sequence that selects a palette colour as the foreground on a black background; colour
/// 7 is light grey (37), never the terminal's own default.
std::string_view ansi_colour(Colour colour) noexcept;

}  // namespace romsift
