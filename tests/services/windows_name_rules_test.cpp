// The Windows name rules of check_file_name and windows_full_name. They are plain text rules, so
// they are tested on every host, not only in the Windows build.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "services/error.h"
#include "services/file_name.h"

namespace romsift {
namespace {

/// 0 when the name passes, else the error number it raises.
int verdict(const std::string& name, const std::string& cwd) {
  try {
    check_file_name(name, cwd, NameRules::Windows);
    return 0;
  } catch (const RuntimeError& error) {
    return static_cast<int>(error.number());
  }
}

struct NameCase {
  std::string name;
  std::string cwd;
  int expected;
};

TEST(WindowsNameRules, JudgesEachNameAsWindowsSpellsIt) {
  const NameCase cases[] = {
      {"FW.EXE", "C:\\FLASH", 0},
      {"C:\\FLASH\\FW.EXE", "C:\\", 0},
      {"C:FW.EXE", "C:\\FLASH", 0},
      {"d:/flash/fw.exe", "C:\\", 0},
      {"\\FW.EXE", "C:\\FLASH", 0},
      {"SUB\\..\\FW.EXE", "C:\\", 0},
      {".\\FW.EXE", "C:\\", 0},
      {"..\\FW.EXE", "C:\\FLASH", 0},
      {"", "C:\\", 52},
      // '\' separates parts here, so a part may not start with a dot behind it.
      {"FW\\.EXE", "C:\\", 64},
      {"DIR.ONE\\FW.E.XE", "C:\\", 64},
      {"DIR\\.HIDDEN\\FW.EXE", "C:\\", 64},
      {"..\\FW.EXE", "C:\\", 64},
      {"C:\\..\\FW.EXE", "C:\\FLASH", 64},
      {"D:..\\FW.EXE", "C:\\FLASH", 64},
      {"1:FW.EXE", "C:\\", 64},
      {"C:\\A:B", "C:\\", 64},
      {"FW*.EXE", "C:\\", 64},
      {"FW|.EXE", "C:\\", 64},
      {std::string("FW\tEXE"), "C:\\", 64},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(verdict(c.name, c.cwd), c.expected) << c.name << " in " << c.cwd;
  }
}

TEST(WindowsNameRules, FullNameOf129BytesPassesAnd130Fails) {
  // "C:\" and the current directory count; the name completes it to 129 or 130 bytes.
  const std::string cwd = "C:\\" + std::string(60, 'D');
  const std::string fits(129 - cwd.size() - 1, 'F');
  EXPECT_EQ(windows_full_name(fits, cwd)->size(), 129u);
  EXPECT_EQ(verdict(fits, cwd), 0);
  EXPECT_EQ(verdict(fits + "F", cwd), 64);
  // The same name on another drive starts at that drive's root, so it is shorter there.
  EXPECT_EQ(verdict("E:" + fits + "F", cwd), 0);
}

TEST(WindowsNameRules, FullNames) {
  struct Case {
    std::string name;
    std::string cwd;
    std::optional<std::string> full;
  };
  const Case cases[] = {
      {"FW.EXE", "C:\\FLASH", "C:\\FLASH\\FW.EXE"},
      {"fw.exe", "c:\\flash", "C:\\flash\\fw.exe"},
      {"C:FW.EXE", "C:\\FLASH", "C:\\FLASH\\FW.EXE"},
      {"D:FW.EXE", "C:\\FLASH", "D:\\FW.EXE"},
      {"D:\\X\\FW.EXE", "C:\\FLASH", "D:\\X\\FW.EXE"},
      {"\\FW.EXE", "C:\\FLASH", "C:\\FW.EXE"},
      {"/A/./B//../FW.EXE", "C:\\", "C:\\A\\FW.EXE"},
      {"..", "C:\\FLASH", "C:\\"},
      {"..\\..", "C:\\FLASH", std::nullopt},
      // A current directory without a drive, as a POSIX host spells it.
      {"FW.EXE", "/tmp/x", "\\tmp\\x\\FW.EXE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_full_name(c.name, c.cwd), c.full) << c.name << " in " << c.cwd;
  }
}

TEST(WindowsNameRules, DeviceNamesWhateverTheirEndAndCase) {
  // The last part, before its first dot and without the spaces that end it, decides.
  const std::pair<std::string, bool> cases[] = {
      {"nul .bin", true},
      {"nul ", true},
      {"NUL   .X", true},
      {"con.", true},
      {"aux . ", true},
      {"com1 .bin", true},
      {"LPT9 ", true},
      {"CONOUT$", true},
      {"conout$.bin", true},
      {"CONIN$", true},
      {"Conin$ .txt", true},
      {"C:\\FLASH\\conout$.bin", true},
      {"sub/Nul .x", true},
      {"C:prn ", true},
      // The superscript digits one, two and three (UTF-8) are device numbers too.
      {"COM\u00b9", true},
      {"com\u00b2.bin", true},
      {"Lpt\u00b3 .txt", true},
      {"LPT\u00b9", true},
      {"sub\\com\u00b3", true},
      // Near misses: another name, or a device name inside a longer part.
      {"conout", false},
      {"conout$$", false},
      {"conin", false},
      {"conerr$", false},
      {"conout$1.bin", false},
      {"nu l.bin", false},
      {"nul_.bin", false},
      {"nul1 .bin", false},
      {"x.nul ", false},
      {"conout$\\fw.bin", false},
      {"com 1.bin", false},
      {"lpt0 ", false},
      {"com\u2074", false},
      {"lpt\u2070.bin", false},
      {"com\u00b9\u00b9", false},
      {"com\u00b91", false},
      {"com\u00c2", false},
  };
  for (const auto& [name, device] : cases) {
    EXPECT_EQ(is_device_name(name, NameRules::Windows), device) << '"' << name << '"';
    EXPECT_FALSE(is_device_name(name, NameRules::Posix)) << '"' << name << '"';
  }
}

TEST(WindowsNameRules, PosixRulesKeepTheBackslashAsAByte) {
  EXPECT_NO_THROW(check_file_name("FW\\.EXE", "/tmp", NameRules::Posix));
  EXPECT_THROW(check_file_name("FW\\.EXE", "/tmp", NameRules::Windows), RuntimeError);
}

}  // namespace
}  // namespace romsift
