#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/error.h"
#include "support/flasher_builder.h"
#include "support/harness.h"
#include "support/program_texts.h"

namespace romsift::testing {
namespace {

TEST(ErrorReport, PlainBytesAndExitStatus) {
  const std::string two_names =
      "two names are needed: romsift <exefile> <epromfile> (romsift --help tells more)";
  const struct {
    std::string_view tail;
    int status;
    std::string cause;  // the line behind the report on standard error
  } cases[] = {
      {"", 6, two_names},
      {"fw.exe", 6, two_names},
      {"missing.exe out.bin", 53, "cannot open \"missing.exe\": No such file or directory"},
      {"nodir/fw.exe out.bin", 76, "cannot open \"nodir/fw.exe\": No such file or directory"},
      {"fw*.exe out.bin", 64,
       "\"fw*.exe\": the byte '*' (2A) is not allowed in a name" + kByteWayOut},
      {"fw.exe fw.exe", 55, "\"fw.exe\" is the source file"},  // the output is the source itself
      {"fw.exe ./FW.exe", 55, "\"./FW.exe\" is the source file"},
      {"fw.exe dir", 75, "\"dir\" is a folder, not a file"},
      {"fw.exe a/../../../x", 64,
       "\"a/../../../x\": \"..\" climbs above the root"
       "; give the name without the \"..\" that climbs above the root"},
      {"fw.exe a.b.c", 64, "\"a.b.c\": the part \"a.b.c\" holds more than one dot" + kDotsWayOut},
      {"fw.exe \x01\x7f", 64, "\"\\x01\\x7F\": the byte 01 is not allowed in a name" + kByteWayOut},
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    FlasherBuilder flasher(100000);
    flasher.generic_image(1, 65536);
    const std::vector<std::uint8_t> bytes = flasher.bytes();
    fs.add_file("fw.exe", flasher.take());
    fs.add_link("FW.exe", "fw.exe");
    fs.add_directory("dir");
    int status = -1;
    const std::string out = plain_output(fs, c.tail, &status);
    EXPECT_EQ(status, c.status) << c.tail;
    const std::string report = plain_report(c.status);
    ASSERT_TRUE(out.starts_with(kPlainBanner)) << c.tail;
    ASSERT_TRUE(out.ends_with(report)) << c.tail << "\n" << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(fs.contents("fw.exe"), bytes) << c.tail;
    EXPECT_EQ(fs.standard_error_text(), cause_line(c.status, c.cause)) << c.tail;
  }
}

// Compares the output as a whole, so a progress line between the banner and the report would fail
// here, though the table above would let it pass.
TEST(ErrorReport, MissingSourceWholeOutput) {
  MemoryFileSystem fs;
  int status = -1;
  EXPECT_EQ(plain_output(fs, "missing.exe out.bin", &status), kPlainBanner + plain_report(53));
  EXPECT_EQ(status, 53);
  // Standard output is as it always was: the cause is on standard error alone.
  EXPECT_EQ(fs.standard_error_text(),
            cause_line(53, "cannot open \"missing.exe\": No such file or directory"));
  EXPECT_TRUE(fs.file_names().empty());
}

// Events 0 to 5 are the banner. The report takes the next six, five in red and the last in light
// red, and the colour must be set back afterwards so that it doesn't stay on the user's console.
TEST(ErrorReport, ColoursAndTheConsoleLeftInLightGrey) {
  ProgramRun p;
  EXPECT_EQ(p.run("fw.exe"), 6);
  const std::vector<ConsoleEvent>& e = p.console.events;
  ASSERT_EQ(e.size(), 12u);
  for (std::size_t i = 6; i < 11; ++i) EXPECT_EQ(e[i].colour, Colour::Red) << i;
  EXPECT_EQ(e[11].colour, Colour::LightRed);
  EXPECT_EQ(p.console.colour, Colour::LightGrey);
  EXPECT_EQ(p.console.finishes, 1);
}

TEST(ErrorReport, AFailedWriteKeepsTheProgressLinesAndLeavesNoPartialOutput) {
  ProgramRun p;
  FlasherBuilder flasher(100000);
  flasher.generic_image(1, 65536);
  p.fs.add_file("fw.exe", flasher.take());
  // Two blocks take 2 * 16384 = 32768 bytes, which leaves 40000 - 32768 = 7232 for the third. The
  // source, whose image alone is larger than the limit, was added before and doesn't count against
  // it.
  p.fs.set_capacity(40000);  // two blocks fit and 7232 bytes of the third
  EXPECT_EQ(p.run("fw.exe out.bin"), 61);
  EXPECT_EQ(p.fs.standard_error_text(),
            cause_line(61,
                       "cannot write \"out.bin\": only 7232 of 16384 bytes fitted (the disk is "
                       "full or a size limit was reached)"));
  std::vector<std::string> expected = {"Reading FW.EXE",
                                       "A working sequence with size of 65536 B has been found.",
                                       "Writing to OUT.BIN", error_line(61)};
  std::vector<std::string> lines = p.lines_after_banner();
  ASSERT_GE(lines.size(), 4u);
  // Keeps the progress lines and the first line of the report. The size is asserted first because
  // resize would fill a shorter list with empty lines.
  lines.resize(4);
  EXPECT_EQ(lines, expected);
  // The 40000 bytes that were written never reach the output's name.
  EXPECT_FALSE(p.fs.exists("out.bin"));
  EXPECT_EQ(p.fs.file_names(), std::vector<std::string>{"/work/fw.exe"});
  EXPECT_EQ(p.fs.open_handles(), 0);
}

TEST(ErrorReport, FaultsOfTheHostEndInTheReport) {
  using Op = MemoryFileSystem::Op;
  const struct {
    Op op;
    ErrorNumber number;
    std::string cause;
  } cases[] = {
      {Op::TestOpen, ErrorNumber::DiskNotReady, "cannot open \"fw.exe\""},
      {Op::OpenExisting, ErrorNumber::PathFileAccessError, "cannot open \"fw.exe\""},
      {Op::Stamps, ErrorNumber::DeviceIOError, "cannot look up \"fw.exe\""},
      {Op::Read, ErrorNumber::DiskMediaError, "cannot read \"fw.exe\""},
      {Op::CreateTemporary, ErrorNumber::PermissionDenied, "cannot create \"Out.bin\""},
      {Op::Write, ErrorNumber::DeviceIOError, "cannot write \"Out.bin\""},
      {Op::Flush, ErrorNumber::DiskFull, "cannot flush \"Out.bin\""},
      {Op::Close, ErrorNumber::DeviceIOError, "cannot close \"Out.bin\""},
      {Op::Rename, ErrorNumber::PermissionDenied, "cannot replace \"Out.bin\" with the new file"},
  };
  for (const auto& c : cases) {
    ProgramRun p;
    FlasherBuilder flasher(100000);
    flasher.generic_image(1, 65536);
    p.fs.add_file("fw.exe", flasher.take());
    // The first read is made ahead, and its failure is an answer: the second is a window's.
    p.fs.fail_at({c.op, {}, 0, 0, c.op == Op::Read ? 2 : 1}, c.number);
    const int number = static_cast<int>(c.number);
    EXPECT_EQ(p.run("fw.exe Out.bin"), number) << number;
    const std::vector<std::string> lines = p.lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[lines.size() - 6], error_line(number));
    // What was being done, to the file as the run named it (the temporary file by its output's
    // name), and the host's message.
    EXPECT_EQ(p.fs.standard_error_text(), cause_line(number, c.cause + ": a planned fault"));
    EXPECT_EQ(p.fs.open_handles(), 0);
    EXPECT_EQ(p.fs.file_names(), std::vector<std::string>{"/work/fw.exe"});
  }
}

}  // namespace
}  // namespace romsift::testing
