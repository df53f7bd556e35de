#include "services/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace romsift {
namespace {

/// A console over a string, with every sink call kept apart.
struct Captured {
  std::vector<std::string> writes;
  TextConsole console;

  explicit Captured(ConsoleMode mode)
      : console(mode, [this](std::string_view text) { writes.emplace_back(text); }) {}

  std::string bytes() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }

  /// A fixed sequence of every console action.
  void exercise() {
    console.clear_screen();
    console.set_colour(Colour::Yellow);
    console.print_line("Done OK.");
    console.print_line("");
    console.set_colour(Colour::LightGrey);
    console.print_line("x");
    console.finish();
  }
};

TEST(TextConsole, EachModeRendersTheSameActions) {
  const struct {
    ConsoleMode mode;
    std::string_view bytes;
  } cases[] = {
      // Only the text bytes and CR LF: no escape byte at all.
      {ConsoleMode::Plain, "Done OK.\r\n\r\nx\r\n"},
      // Colours as ANSI sequences, colour 7 as the default foreground, attributes reset last.
      {ConsoleMode::Terminal, "\x1b[H\x1b[2J\x1b[93mDone OK.\n\n\x1b[39mx\n\x1b[0m"},
      // No colour, but the screen is still cleared.
      {ConsoleMode::Monochrome, "\x1b[H\x1b[2JDone OK.\n\nx\n"},
  };
  for (const auto& c : cases) {
    Captured out(c.mode);
    out.exercise();
    EXPECT_EQ(out.bytes(), c.bytes) << static_cast<int>(c.mode);
  }
}

TEST(TextConsole, LineAndItsEndReachTheSinkInOneWrite) {
  for (ConsoleMode mode : {ConsoleMode::Plain, ConsoleMode::Terminal, ConsoleMode::Monochrome}) {
    Captured out(mode);
    out.console.print_line("Reading FW.EXE");
    out.console.print_line(std::string(200, 'x'));
    ASSERT_EQ(out.writes.size(), 2u);
    const std::string_view end = mode == ConsoleMode::Plain ? "\r\n" : "\n";
    EXPECT_EQ(out.writes[0], "Reading FW.EXE" + std::string(end));
    EXPECT_EQ(out.writes[1], std::string(200, 'x') + std::string(end));
  }
}

TEST(TextConsole, TextBytesPassUnchanged) {
  // Bytes are printed as they are: no character-set conversion, no wrapping.
  const std::string text("\xe9\x00\x7f\xff ab", 6);
  Captured out(ConsoleMode::Plain);
  out.console.print_line(text);
  EXPECT_EQ(out.bytes(), text + "\r\n");
}

TEST(AnsiColour, EveryPaletteIndex) {
  const std::string_view expected[16] = {
      "\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m", "\x1b[35m",
      "\x1b[33m", "\x1b[39m", "\x1b[90m", "\x1b[94m", "\x1b[92m", "\x1b[96m",
      "\x1b[91m", "\x1b[95m", "\x1b[93m", "\x1b[97m",
  };
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(ansi_colour(static_cast<Colour>(i)), expected[i]) << i;
    Captured out(ConsoleMode::Terminal);
    out.console.set_colour(static_cast<Colour>(i));
    EXPECT_EQ(out.bytes(), expected[i]) << i;
  }
}

TEST(TextConsole, SetColourIsSilentWithoutColours) {
  for (ConsoleMode mode : {ConsoleMode::Plain, ConsoleMode::Monochrome}) {
    Captured out(mode);
    for (int i = 0; i < 16; ++i) out.console.set_colour(static_cast<Colour>(i));
    out.console.finish();
    EXPECT_TRUE(out.writes.empty()) << static_cast<int>(mode);
  }
}

}  // namespace
}  // namespace romsift
