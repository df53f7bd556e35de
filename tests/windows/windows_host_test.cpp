// The Windows command tail and console colours (run under Wine by CI).
#include "services/windows_host.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "frontend/command_tail.h"
#include "services/windows_file_system.h"

namespace romsift {
namespace {

// The program name ends at the first space or tab outside quotes, so in "C:\a b\romsift.exe"x the
// x still belongs to it. Blanks right behind the name are dropped, while those inside or at the
// end of the tail stay. An unclosed quote takes the whole line into the name and leaves an empty
// tail.
TEST(WindowsCommandTail, IsTheTextBehindTheProgramName) {
  const std::pair<std::string, std::string> cases[] = {
      {"romsift.exe fw.exe out.bin", "fw.exe out.bin"},
      {"romsift fw.exe   out.bin  ", "fw.exe   out.bin  "},
      {"\"C:\\Program Files\\romsift.exe\" fw.exe out.bin", "fw.exe out.bin"},
      {"\"C:\\a b\\romsift.exe\"x fw.exe out", "fw.exe out"},
      // A quote anywhere in the name opens or closes a quoted run, as the C runtime reads it.
      {"C:\\\"Program Files\"\\romsift.exe fw.exe fw.bin", "fw.exe fw.bin"},
      {"C:\\\"Program Files\"\\\"my tools\"\\romsift.exe\tfw.exe fw.bin", "fw.exe fw.bin"},
      {"\"C:\\Program Files\"\\romsift.exe fw.exe fw.bin", "fw.exe fw.bin"},
      {"romsift\"\".exe fw.exe", "fw.exe"},
      {"romsift.exe\tfw.exe out.bin", "fw.exe out.bin"},
      {"romsift.exe  \t /thanx", "/thanx"},
      {"romsift.exe fw.exe\tout.bin", "fw.exe\tout.bin"},
      {"romsift.exe \"my fw.exe\" out", "\"my fw.exe\" out"},
      {"romsift.exe", ""},
      {"romsift.exe   ", ""},
      {"\"C:\\unclosed quote fw.exe out", ""},
      {"", ""},
  };
  for (const auto& [line, tail] : cases) {
    EXPECT_EQ(tail_behind_program_name(line), tail) << line;
  }
}

// Quotes come off only when they enclose a whole name: "fw.exe"x keeps them, and an unclosed
// "fw.exe fw.bin is cut at its space with the quote left on. The second name is all the rest, so
// my out.bin needs no quotes, but its outer blanks survive only inside quotes.
TEST(WindowsCommandTail, NamesTheStartUpCutsFromTheCommandLine) {
  // The raw tail reaches the split unchanged: names in double quotes may hold spaces.
  const struct {
    std::string line;
    // One blank behind the first name is enough for true, even with no second name after it.
    bool complete;  // false: error 6
    std::string exefile;
    std::string epromfile;
  } cases[] = {
      {"romsift \"My Flasher.exe\" fw.bin", true, "My Flasher.exe", "fw.bin"},
      {"C:\\\"Program Files\"\\romsift.exe \"my fw.exe\" \"my fw.bin\"", true, "my fw.exe",
       "my fw.bin"},
      {"romsift.exe fw.exe \" out.bin\"", true, "fw.exe", " out.bin"},
      {"romsift.exe \"fw.exe fw.bin\"", false, "fw.exe fw.bin", ""},
      {"romsift.exe \"\" fw.bin", true, "", "fw.bin"},
      {"romsift.exe \"fw.exe fw.bin", true, "\"fw.exe", "fw.bin"},
      {"romsift.exe \"fw.exe\"x fw.bin", true, "\"fw.exe\"x", "fw.bin"},
      {"romsift.exe \"my fw.exe\" ", true, "my fw.exe", ""},
      {"romsift.exe fw.exe my out.bin", true, "fw.exe", "my out.bin"},
      {"romsift.exe   fw.exe   out bin  ", true, "fw.exe", "out bin"},
  };
  for (const auto& c : cases) {
    const TailSplit split =
        split_command_tail(typed_command_tail(tail_behind_program_name(c.line)));
    EXPECT_EQ(split.complete, c.complete) << c.line;
    // Both names are checked for an incomplete split too: the first is still filled in, the second
    // empty.
    EXPECT_EQ(split.exefile.typed, c.exefile) << c.line;
    EXPECT_EQ(split.epromfile.typed, c.epromfile) << c.line;
  }
}

TEST(WindowsCommandTail, IsUtf8OfTheUtf16CommandLine) {
  // Each character as its UTF-8 bytes, turned back by the W calls' conversion; a lone surrogate
  // as the three bytes that would encode it, which that conversion refuses (64 where it is
  // used), and a character cut in two likewise.
  const struct {
    std::wstring line;
    std::string tail;
    bool names_a_file;  // the tail converts back to UTF-16 as it was
  } cases[] = {
      {L"romsift src.exe f\u0151.bin", "src.exe f\xc5\x91.bin", true},
      {L"romsift src.exe \uff46\uff57.bin", "src.exe \xef\xbd\x86\xef\xbd\x97.bin", true},
      {L"romsift src.exe sub\uff3cfw.bin",
       "src.exe sub\xef\xbc\xbc"
       "fw.bin",
       true},
      {L"romsift \u56fa\u4ef6.exe fw\U0001f600.bin",
       "\xe5\x9b\xba\xe4\xbb\xb6.exe fw\xf0\x9f\x98\x80.bin", true},
      {L"\"C:\\Pr\u00f8gram\\romsift.exe\" a b", "a b", true},
      {L"romsift src.exe fw\xd800.bin", "src.exe fw\xed\xa0\x80.bin", false},
      {L"romsift src.exe fw\xdfff", "src.exe fw\xed\xbf\xbf", false},
      {L"romsift src.exe \xdc00\xd800", "src.exe \xed\xb0\x80\xed\xa0\x80", false},
  };
  for (const auto& c : cases) {
    const std::string tail = tail_behind_program_name(utf8_of(c.line));
    EXPECT_EQ(tail, c.tail);
    const std::optional<std::wstring> back = wide_name(tail);
    EXPECT_EQ(back.has_value(), c.names_a_file) << c.tail;
    if (back) {
      EXPECT_TRUE(c.line.ends_with(*back)) << c.tail;
    }
  }
  EXPECT_EQ(wide_name("f\xc5"
                      "1"),
            std::nullopt);
  EXPECT_EQ(wide_name(""), std::wstring());
}

TEST(WindowsConsoleAtEnd, TheWindowIsHeldOpenOnlyWhenItIsTheRunsAlone) {
  const struct {
    const char* what;
    ConsoleAtEnd console;
    bool held;
  } cases[] = {
      {"started from Explorer: a console of its own", {1, true, true}, true},
      {"started from cmd or PowerShell", {2, true, true}, false},
      {"a batch file's run: cmd and the batch around it", {3, true, true}, false},
      {"its own console, input redirected", {1, false, true}, false},
      {"its own console, output redirected (plain mode)", {1, true, false}, false},
      {"no console at all", {0, false, false}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_window_open(c.console), c.held) << c.what;
}

TEST(WindowsHelp, EndsWithTheReadmeBesideTheProgram) {
  EXPECT_EQ(host_manual_line(), "The manual: README.txt, beside romsift.exe.");
}

// Mixed colours add their bits: Brown is 4 + 2 = 0x06, and Yellow is the same with bright, 8 + 6 =
// 0x0E.
TEST(WindowsConsoleColours, PaletteIndexIsTheAttributeOnBlack) {
  // Attribute bits: 1 blue, 2 green, 4 red, 8 bright, background bits all clear.
  const std::pair<Colour, unsigned short> cases[] = {
      {Colour::Black, 0x00},    {Colour::Blue, 0x01},     {Colour::Green, 0x02},
      {Colour::Red, 0x04},      {Colour::Brown, 0x06},    {Colour::LightGrey, 0x07},
      {Colour::DarkGrey, 0x08}, {Colour::LightRed, 0x0C}, {Colour::Yellow, 0x0E},
      {Colour::White, 0x0F},
  };
  for (const auto& [colour, attribute] : cases) {
    // The cast puts the colour's number in the failure message.
    EXPECT_EQ(console_attribute(colour), attribute) << static_cast<int>(colour);
  }
}

}  // namespace
}  // namespace romsift
