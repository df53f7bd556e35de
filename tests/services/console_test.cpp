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
      // The clear as blanks on black; each non-empty line in its colour on black, then the
      // terminal's attributes again; an empty line is the line end alone; colour 7 is 37.
      {ConsoleMode::Terminal,
       "\x1b[40m\x1b[H\x1b[2J\x1b[0m\x1b[93;40mDone OK.\x1b[0m\n\n\x1b[37;40mx\x1b[0m\n\x1b[0m"},
      // No colour, but the screen is still cleared.
      {ConsoleMode::Monochrome, "\x1b[H\x1b[2JDone OK.\n\nx\n"},
      // No escape byte at all, and no clear.
      {ConsoleMode::Dumb, "Done OK.\n\nx\n"},
  };
  for (const auto& c : cases) {
    Captured out(c.mode);
    out.exercise();
    EXPECT_EQ(out.bytes(), c.bytes) << static_cast<int>(c.mode);
  }
}

TEST(TextConsole, LineAndItsEndReachTheSinkInOneWrite) {
  const struct {
    ConsoleMode mode;
    std::string_view before;
    std::string_view after;
  } cases[] = {
      {ConsoleMode::Plain, "", "\r\n"},
      {ConsoleMode::Terminal, "\x1b[37;40m", "\x1b[0m\n"},
      {ConsoleMode::Monochrome, "", "\n"},
      {ConsoleMode::Dumb, "", "\n"},
  };
  for (const auto& c : cases) {
    Captured out(c.mode);
    out.console.print_line("Reading FW.EXE");
    out.console.print_line(std::string(200, 'x'));
    ASSERT_EQ(out.writes.size(), 2u);
    const auto framed = [&c](const std::string& text) {
      return std::string(c.before).append(text).append(c.after);
    };
    EXPECT_EQ(out.writes[0], framed("Reading FW.EXE"));
    EXPECT_EQ(out.writes[1], framed(std::string(200, 'x')));
    // Short lines are assembled in a fixed buffer, longer ones in a string: the same bytes on
    // both sides of the border, and a short line after a long one is not cut or padded.
    const std::size_t frame = c.before.size() + c.after.size();
    for (const std::size_t length :
         {255 - frame, 256 - frame, 257 - frame, std::size_t{5000}, std::size_t{3}}) {
      std::string text(length, 'a');
      for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
      out.console.print_line(text);
      EXPECT_EQ(out.writes.back(), framed(text)) << length;
    }
  }
}

TEST(TextConsole, PlainModeKeepsEveryByteATerminalIsShownNoControl) {
  // Plain mode prints the bytes as they are: no character-set conversion, no wrapping. A
  // terminal, in every mode, is shown each byte of a control as \xNN (the name escape's own
  // table), every other byte as it is.
  const std::string text(
      "\xe9\x00\x7f\xff ab \x9b"
      "2J \xc2\x9b \xe2\x80\xae \xc3\xa9\\",
      22);
  const std::string shown = "\xe9\\x00\\x7F\xff ab \\x9B2J \\xC2\\x9B \\xE2\\x80\\xAE \xc3\xa9\\";
  const struct {
    ConsoleMode mode;
    std::string bytes;
  } cases[] = {
      {ConsoleMode::Plain, text + "\r\n"},
      {ConsoleMode::Terminal, "\x1b[37;40m" + shown + "\x1b[0m\n"},
      {ConsoleMode::Monochrome, shown + "\n"},
      {ConsoleMode::Dumb, shown + "\n"},
  };
  for (const auto& c : cases) {
    Captured out(c.mode);
    out.console.print_line(text);
    EXPECT_EQ(out.bytes(), c.bytes) << static_cast<int>(c.mode);
  }
}

TEST(AnsiColour, EveryPaletteIndex) {
  // Foregrounds 30-37 and 90-97 in the palette's order (blue before red), always on black.
  const std::string_view expected[16] = {
      "\x1b[30;40m", "\x1b[34;40m", "\x1b[32;40m", "\x1b[36;40m", "\x1b[31;40m", "\x1b[35;40m",
      "\x1b[33;40m", "\x1b[37;40m", "\x1b[90;40m", "\x1b[94;40m", "\x1b[92;40m", "\x1b[96;40m",
      "\x1b[91;40m", "\x1b[95;40m", "\x1b[93;40m", "\x1b[97;40m",
  };
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(ansi_colour(static_cast<Colour>(i)), expected[i]) << i;
    Captured out(ConsoleMode::Terminal);
    out.console.set_colour(static_cast<Colour>(i));
    EXPECT_TRUE(out.writes.empty()) << i;  // recorded, not written
    out.console.print_line("Done OK.");
    out.console.print_line("");
    EXPECT_EQ(out.bytes(), std::string(expected[i]) + "Done OK.\x1b[0m\n\n") << i;
  }
}

TEST(TextConsole, SetColourIsSilentWithoutColours) {
  for (ConsoleMode mode : {ConsoleMode::Plain, ConsoleMode::Monochrome, ConsoleMode::Dumb}) {
    Captured out(mode);
    for (int i = 0; i < 16; ++i) out.console.set_colour(static_cast<Colour>(i));
    out.console.finish();
    EXPECT_TRUE(out.writes.empty()) << static_cast<int>(mode);
  }
}

}  // namespace
}  // namespace romsift
