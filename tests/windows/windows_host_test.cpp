// The Windows command tail and console colours (run under Wine by CI).
#include "services/windows_host.h"

#include <gtest/gtest.h>

#include <string>

namespace romsift {
namespace {

TEST(WindowsCommandTail, IsTheTextBehindTheProgramName) {
  const std::pair<std::string, std::string> cases[] = {
      {"romsift.exe fw.exe out.bin", "fw.exe out.bin"},
      {"romsift fw.exe   out.bin  ", "fw.exe   out.bin  "},
      {"\"C:\\Program Files\\romsift.exe\" fw.exe out.bin", "fw.exe out.bin"},
      {"\"C:\\a b\\romsift.exe\"x fw.exe out", "fw.exe out"},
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

TEST(WindowsConsoleColours, PaletteIndexIsTheAttributeOnBlack) {
  // Attribute bits: 1 blue, 2 green, 4 red, 8 bright, background bits all clear.
  const std::pair<Colour, unsigned short> cases[] = {
      {Colour::Black, 0x00},    {Colour::Blue, 0x01},     {Colour::Green, 0x02},
      {Colour::Red, 0x04},      {Colour::Brown, 0x06},    {Colour::LightGrey, 0x07},
      {Colour::DarkGrey, 0x08}, {Colour::LightRed, 0x0C}, {Colour::Yellow, 0x0E},
      {Colour::White, 0x0F},
  };
  for (const auto& [colour, attribute] : cases) {
    EXPECT_EQ(console_attribute(colour), attribute) << static_cast<int>(colour);
  }
}

}  // namespace
}  // namespace romsift
