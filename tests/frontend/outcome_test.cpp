#include "frontend/outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/errors.h"
#include "support/harness.h"

namespace romsift::testing {
namespace {

struct Line {
  Colour colour;
  std::string text;
  // Colour and text both take part, so a right text in a wrong colour still fails the comparison
  // of whole vectors.
  bool operator==(const Line&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Line;
// without it a failed comparison would print raw bytes.
void PrintTo(const Line& line, std::ostream* out) {
  *out << static_cast<int>(line.colour) << ":\"" << line.text << '"';
}

TEST(Outcome, VerdictLinesAndColours) {
  constexpr Colour Y = Colour::Yellow, R = Colour::Red, G = Colour::LightGrey;
  // Set before the verdict, to show which lines set no colour of their own.
  constexpr Colour Before = Colour::Green;
  const std::vector<Line> many_tail = {
      {Y, "Usually, the last one is the newest. But be very careful!"},
      {R, "I shall take no responsibility for any hardware damage!"},
      {G, "This happens when more CD-writers' revisions are supported"},
      {G, "by a single EXE file. A wrong choice shouldn't damage anything."},
  };
  const auto many = [&](const std::string& count) {
    std::vector<Line> lines = {{Y, count + " binary files have been created."}};
    lines.insert(lines.end(), many_tail.begin(), many_tail.end());
    return lines;
  };
  const struct {
    std::int64_t pieces;
    std::int64_t typical;
    std::vector<Line> lines;
    Colour after;
    int status;  // 3: several pieces to choose from; 1: no piece, nothing written
  } cases[] = {
      {1, 0, {{Y, "Congratulations! The file is extracted."}}, G, 0},
      {1, 7, {{Y, "Congratulations! The file is extracted."}}, G, 0},
      {2, 0, many(" 2"), G, 3},
      {3, 5, many(" 3"), G, 3},
      {9999999, 0, many(" 9999999"), G, 3},
      {10000000, 0, many(" 1E+07"), G, 3},
      {0,
       0,
       {{Before, "The file FW.EXE doesn't contain any Lite-ON Firmware. Sorry..."}},
       Before,
       1},
      {0,
       1,
       {{Before,
         "The file FW.EXE contains a typical string for firmware file, but it doesn't "
         "contain valid memory headers per 64 kB!"}},
       Before,
       1},
      {0,
       2,
       {{Before,
         "The file FW.EXE contains 2 typical strings, but none of them fits to valid memory "
         "headers!"}},
       Before,
       1},
      {0,
       60,
       {{Before,
         "The file FW.EXE contains 60 typical strings, but none of them fits to valid memory "
         "headers!"}},
       Before,
       1},
      {0,
       12345678,
       {{Before,
         "The file FW.EXE contains 1.234568E+07 typical strings, but none of them fits to valid "
         "memory headers!"}},
       Before,
       1},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    fs.add_file("fw.exe", {1, 2, 3});
    RecordingConsole console;
    console.colour = Before;
    Files files(fs);
    files.open_source("fw.exe");
    Services io{console, files, fs.standard_error_writer()};
    const int status =
        end_program(io, exit_status(report_outcome(io, c.pieces, c.typical, "FW.EXE")));
    std::vector<Line> lines;
    for (const ConsoleEvent& e : console.events) lines.push_back({e.colour, e.text});
    EXPECT_EQ(lines, c.lines) << c.pieces << " pieces, " << c.typical << " strings";
    EXPECT_EQ(console.colour, c.after) << c.pieces;
    EXPECT_EQ(status, c.status) << c.pieces << " pieces, " << c.typical << " strings";
    EXPECT_EQ(console.finishes, 1);
    EXPECT_FALSE(files.source().is_open());
  }
}

// A source whose stamps moved on since start-up (rewritten under the run) gets no verdict: 57
// before the first line.
TEST(Outcome, NoVerdictOverASourceChangedUnderTheRun) {
  MemoryFileSystem fs;
  fs.add_file("fw.exe", {1, 2, 3});
  RecordingConsole console;
  Files files(fs);
  files.open_source("fw.exe");
  Services io{console, files, fs.standard_error_writer()};
  fs.touch("fw.exe");
  EXPECT_EQ(error_of([&] { (void)report_outcome(io, 2, 0, "FW.EXE"); }),
            ErrorNumber::DeviceIOError);
  EXPECT_TRUE(console.events.empty());
}

}  // namespace
}  // namespace romsift::testing
