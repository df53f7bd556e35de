#include "services/file_name.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/error.h"

namespace romsift {
namespace {

// The rules of a host whose names are '/'-separated, whatever host the tests run on.
constexpr std::string_view kCwd = "/work";  // 5 bytes: a name of 123 bytes makes 129 in full

enum class Verdict { Ok, Empty, Malformed };

// Empty stands for BadFileNameOrNumber and Malformed for BadFileName. Another number still returns
// Malformed, but the expectation in the handler fails the test, so a wrong number cannot hide
// behind the right verdict.
Verdict judge(std::string_view name, std::string_view cwd = kCwd) {
  try {
    check_file_name(name, cwd, NameRules::Posix);
  } catch (const RuntimeError& error) {
    if (error.number() == ErrorNumber::BadFileNameOrNumber) return Verdict::Empty;
    EXPECT_EQ(error.number(), ErrorNumber::BadFileName) << name;
    return Verdict::Malformed;
  }
  return Verdict::Ok;
}

struct NameCase {
  std::string name;
  Verdict verdict;
};

// Keeps failure messages readable when the name holds control or high bytes: E9 comes out as \xe9,
// its high half 14 picking 'e' and its low half 9 picking '9'.
std::string printable(const std::string& name) {
  std::string out;
  for (const char byte : name) {
    // Where char is signed, a byte from 80 up would be negative and give a negative index into the
    // digits below.
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c >= 0x7f) {
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    } else {
      out += byte;
    }
  }
  return out;
}

TEST(CheckFileName, EmptyNameIsBadNameOrNumber) {
  EXPECT_EQ(judge(""), Verdict::Empty);
}

TEST(CheckFileName, EveryByteBelowSpaceIsMalformed) {
  for (int c = 0; c < 0x20; ++c) {
    // The byte goes in through a counted string, so for 0 the name really holds a NUL and is 7
    // bytes long instead of ending after "fw".
    const std::string name = "fw" + std::string(1, static_cast<char>(c)) + ".exe";
    EXPECT_EQ(judge(name), Verdict::Malformed) << c;
  }
}

TEST(CheckFileName, ForbiddenCharacters) {
  for (char c : std::string_view("*?\"+,:;<=>[]|")) {
    // Each character is tried alone, inside the last part and inside a folder part. In none of
    // them is the colon the second byte, so the drive-letter exception never applies.
    for (const std::string& name : {std::string(1, c), "fw" + std::string(1, c) + ".exe",
                                    "dir" + std::string(1, c) + "/fw"}) {
      EXPECT_EQ(judge(name), Verdict::Malformed) << name;
    }
  }
  // Every other printable byte, the space included, and the bytes from 7F up are fine.
  for (int c = 0x20; c < 0x100; ++c) {
    // The dot and the slash are skipped because the template would break other rules: "fw..exe"
    // has two dots, and "fw/.exe" has a part that starts with one. The backslash is not skipped:
    // under these rules it is an ordinary byte.
    if (c == '.' || c == '/' ||
        std::string_view("*?\"+,:;<=>[]|").find(static_cast<char>(c)) != std::string_view::npos) {
      continue;
    }
    const std::string name = "fw" + std::string(1, static_cast<char>(c)) + ".exe";
    EXPECT_EQ(judge(name), Verdict::Ok) << printable(name);
  }
}

TEST(CheckFileName, NameShapes) {
  const NameCase cases[] = {
      {"fw.exe", Verdict::Ok},
      {"FW.EXE", Verdict::Ok},
      {"out bin", Verdict::Ok},
      {"firmware.binary", Verdict::Ok},  // no 8.3 limit
      {"fw.", Verdict::Ok},
      {"fw", Verdict::Ok},
      // The colon: only as the second byte, behind a drive letter.
      {"C:fw.exe", Verdict::Ok},
      {"c:fw.exe", Verdict::Ok},
      {"1:fw.exe", Verdict::Malformed},
      {":fw.exe", Verdict::Malformed},
      {"C::fw.exe", Verdict::Malformed},
      {"CD:fw.exe", Verdict::Malformed},
      // One dot per name part, and no part that starts with one.
      {"fw.exe.bak", Verdict::Malformed},
      {"a.b/c.d", Verdict::Ok},
      {"a.b.c/d", Verdict::Malformed},
      {"d/a.b.c", Verdict::Malformed},
      {".hidden", Verdict::Malformed},
      {"dir/.hidden", Verdict::Malformed},
      {".dir/fw.exe", Verdict::Malformed},
      {"...", Verdict::Malformed},
      {"./fw.exe", Verdict::Ok},
      {"../fw.exe", Verdict::Ok},
      {"dir/../fw.exe", Verdict::Ok},
      {"dir/./fw.exe", Verdict::Ok},
      {"dir//fw.exe", Verdict::Ok},
      {"/tmp/fw.exe", Verdict::Ok},
      {".", Verdict::Ok},
      {"..", Verdict::Ok},
      {"/", Verdict::Ok},
      // A ".." that climbs above the root.
      {"../..", Verdict::Malformed},
      {"../../fw.exe", Verdict::Malformed},
      {"/..", Verdict::Malformed},
      {"/../tmp/fw.exe", Verdict::Malformed},
      {"dir/../../../fw.exe", Verdict::Malformed},
      {"../work/../../fw.exe", Verdict::Malformed},
  };
  // The folder /work is one level deep, so a single ".." reaches the root and is fine, while a
  // second one climbs above it. In "../work/../../fw.exe" the path goes to /, /work, / and then
  // fails.
  for (const NameCase& c : cases) EXPECT_EQ(judge(c.name), c.verdict) << c.name;
}

TEST(CheckFileName, FullNameLengthLimit) {
  const std::string a123(123, 'a');
  std::string climbing;
  // 40 rounds of 7 bytes make 280, far over the limit as typed, yet with "fw.exe" added the name
  // resolves to the 12 bytes of /work/fw.exe.
  for (int i = 0; i < 40; ++i) climbing += "sub/../";
  const NameCase cases[] = {
      {a123, Verdict::Ok},                                // /work/ + 123 = 129
      {a123 + "b", Verdict::Malformed},                   // 130
      {"/" + std::string(128, 'a'), Verdict::Ok},         // absolute, 129
      {"/" + std::string(129, 'a'), Verdict::Malformed},  // absolute, 130
      {"dir/" + std::string(119, 'a'), Verdict::Ok},      // parts count with their slashes
      {"dir/" + std::string(120, 'a'), Verdict::Malformed},
      // Judged after "." and ".." are resolved, not on the name as typed.
      {climbing + "fw.exe", Verdict::Ok},
      {"./././././././././././././././././././././././././././././" + a123, Verdict::Ok},
      {"../" + std::string(127, 'a'), Verdict::Ok},  // /aaa...: 128
      {"../work/" + a123, Verdict::Ok},
      {"../work/" + a123 + "b", Verdict::Malformed},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(judge(c.name), c.verdict) << c.name.size() << " bytes: " << c.name;
  }
}

TEST(CheckFileName, LengthDependsOnTheCurrentDirectory) {
  const std::string name(100, 'a');
  // The root adds no second slash: 1 + 100 = 101.
  EXPECT_EQ(judge(name, "/"), Verdict::Ok);
  EXPECT_EQ(judge(name, "/" + std::string(27, 'd')), Verdict::Ok);  // 1 + 27 + 1 + 100 = 129
  EXPECT_EQ(judge(name, "/" + std::string(28, 'd')), Verdict::Malformed);
  // An absolute name ignores the folder, so 101 bytes pass even though the folder alone is 201.
  EXPECT_EQ(judge("/" + name, "/" + std::string(200, 'd')), Verdict::Ok);
}

// The cause of each refusal tells the rule the name broke, the name quoted with its control
// bytes in hex, and then the way out: another name for the same file, as each host gives one.
TEST(CheckFileName, EachRefusalTellsItsRuleAndTheWayOut) {
  const std::string long_name(124, 'a');
  const std::string long_windows(127, 'A');  // C:\WORK\ is 8 bytes
  constexpr std::string_view kPosixFolder =
      "change into the file's folder first, or give a link that does not pass through it";
  constexpr std::string_view kWindowsFolder =
      "change into the file's folder first, or copy the file out of it";
  const auto with = [](std::string_view rule, std::string_view way_out) {
    return std::string(rule) + "; " + std::string(way_out);
  };
  const struct {
    std::string name;
    NameRules rules;
    std::string cause;
  } cases[] = {
      {"", NameRules::Posix, "the name is empty"},
      // A byte that is not allowed: in the file's own name, or in a folder on the way.
      {"a*b.bin", NameRules::Posix,
       with("\"a*b.bin\": the byte '*' (2A) is not allowed in a name",
            "give the file a name without that byte, or a link to it with such a name")},
      {"Fw|1.bin", NameRules::Posix,
       with("\"Fw|1.bin\": the byte '|' (7C) is not allowed in a name",
            "give the file a name without that byte, or a link to it with such a name")},
      {"fw\x01.bin", NameRules::Posix,
       with("\"fw\\x01.bin\": the byte 01 is not allowed in a name",
            "give the file a name without that byte, or a link to it with such a name")},
      {"fw\x1f", NameRules::Posix,
       with("\"fw\\x1F\": the byte 1F is not allowed in a name",
            "give the file a name without that byte, or a link to it with such a name")},
      {"ab:c", NameRules::Posix,
       with("\"ab:c\": the byte ':' (3A) is not allowed in a name",
            "give the file a name without that byte, or a link to it with such a name")},
      // The first forbidden byte is the one named.
      {"a?b*c", NameRules::Posix,
       with("\"a?b*c\": the byte '?' (3F) is not allowed in a name",
            "give the file a name without that byte, or a link to it with such a name")},
      {"fw[new]/fw.exe", NameRules::Posix,
       with("\"fw[new]/fw.exe\": the byte '[' (5B) is not allowed in a name", kPosixFolder)},
      {"FW[NEW].EXE", NameRules::Windows,
       with("\"FW[NEW].EXE\": the byte '[' (5B) is not allowed in a name",
            "rename the file, or a copy of it, to a name without that byte")},
      {"A+B\\FW.EXE", NameRules::Windows,
       with("\"A+B\\FW.EXE\": the byte '+' (2B) is not allowed in a name", kWindowsFolder)},
      // More than one dot in a part.
      {"fw-v1.2.bin", NameRules::Posix,
       with("\"fw-v1.2.bin\": the part \"fw-v1.2.bin\" holds more than one dot",
            "give the file a name with one dot, or a link to it with such a name")},
      {"Dir/fw.exe.bak", NameRules::Posix,
       with("\"Dir/fw.exe.bak\": the part \"fw.exe.bak\" holds more than one dot",
            "give the file a name with one dot, or a link to it with such a name")},
      {"v1.2.3/fw.exe", NameRules::Posix,
       with("\"v1.2.3/fw.exe\": the part \"v1.2.3\" holds more than one dot", kPosixFolder)},
      {"C:FW-V1.2.BIN", NameRules::Windows,
       with("\"C:FW-V1.2.BIN\": the part \"FW-V1.2.BIN\" holds more than one dot",
            "rename the file, or a copy of it, to a name with one dot")},
      {"V1.2.3\\FW.EXE", NameRules::Windows,
       with("\"V1.2.3\\FW.EXE\": the part \"V1.2.3\" holds more than one dot", kWindowsFolder)},
      // A part that begins with a dot.
      {"dir/.Hidden", NameRules::Posix,
       with("\"dir/.Hidden\": the part \".Hidden\" begins with a dot",
            "give the file a name that does not begin with a dot, or a link to it with such a "
            "name")},
      {"/home/me/.wine/drive_c/fw.exe", NameRules::Posix,
       with("\"/home/me/.wine/drive_c/fw.exe\": the part \".wine\" begins with a dot",
            kPosixFolder)},
      {".FW", NameRules::Windows,
       with("\".FW\": the part \".FW\" begins with a dot",
            "rename the file, or a copy of it, to a name that does not begin with a dot")},
      {"SUB\\.GIT\\X", NameRules::Windows,
       with("\"SUB\\.GIT\\X\": the part \".GIT\" begins with a dot", kWindowsFolder)},
      // A ".." above the root.
      {"../../fw.exe", NameRules::Posix,
       with("\"../../fw.exe\": \"..\" climbs above the root",
            "give the name without the \"..\" that climbs above the root")},
      {"C:\\..\\FW.EXE", NameRules::Windows,
       with("\"C:\\..\\FW.EXE\": \"..\" climbs above the root",
            "give the name without the \"..\" that climbs above the root")},
      // The full name's length: the current folder counts for a relative name only.
      {long_name, NameRules::Posix,
       with(
           "\"" + long_name + "\": the full name is 130 bytes with the current folder; at most 129",
           "run it from a folder closer to the root, or give a link or copy with a short name")},
      {"/" + long_name + "bcdef", NameRules::Posix,
       with("\"/" + long_name + "bcdef\": the full name is 130 bytes; at most 129",
            "give a link or copy with a short name near the root")},
      {long_windows, NameRules::Windows,
       with("\"" + long_windows +
                "\": the full name is 135 bytes with the current folder; at most 129",
            "run it from a folder closer to the root, or copy the file to a short name near the "
            "root")},
      {"C:\\" + long_windows, NameRules::Windows,
       with("\"C:\\" + long_windows + "\": the full name is 130 bytes; at most 129",
            "copy the file to a short name near the root")},
  };
  for (const auto& c : cases) {
    const std::string_view cwd = c.rules == NameRules::Windows ? "C:\\WORK" : kCwd;
    try {
      check_file_name(c.name, cwd, c.rules);
      ADD_FAILURE() << printable(c.name) << " passed";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.cause(), c.cause) << printable(c.name);
    }
  }
}

// Resolution works on the text alone. "a/./b/../c" under / drops the ".", then lets ".." cancel b,
// leaving /a/c; doubled and trailing slashes vanish. Climbing above the root gives no name at all,
// even for "/../work", where a POSIX host would stay at the root and find /work.
TEST(FullName, ResolvesLexically) {
  const struct {
    std::string_view name;
    std::string_view cwd;
    std::optional<std::string> full;
  } cases[] = {
      {"fw.exe", "/work", "/work/fw.exe"},
      {"FW.EXE", "/work", "/work/FW.EXE"},
      {"/tmp/fw.exe", "/work", "/tmp/fw.exe"},
      {"fw.exe", "/", "/fw.exe"},
      {"a/./b/../c", "/", "/a/c"},
      {"dir//fw.exe", "/work", "/work/dir/fw.exe"},
      {"..", "/work", "/"},
      {".", "/work", "/work"},
      {"sub/", "/work", "/work/sub"},
      {"..", "/", std::nullopt},
      {"../..", "/work", std::nullopt},
      {"/../work", "/work", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(full_name(c.name, c.cwd), c.full) << c.name;
}

}  // namespace
}  // namespace romsift
