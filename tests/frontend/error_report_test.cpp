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
  const struct {
    std::string_view tail;
    int status;
  } cases[] = {
      {"", 6},
      {"fw.exe", 6},
      {"missing.exe out.bin", 53},
      {"nodir/fw.exe out.bin", 76},
      {"fw*.exe out.bin", 64},
      {"fw.exe fw.exe", 55},  // the output would be the source itself
      {"fw.exe ./FW.exe", 55},
      {"fw.exe dir", 75},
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
  }
}

TEST(ErrorReport, MissingSourceWholeOutput) {
  MemoryFileSystem fs;
  int status = -1;
  EXPECT_EQ(plain_output(fs, "missing.exe out.bin", &status), kPlainBanner + plain_report(53));
  EXPECT_EQ(status, 53);
  EXPECT_TRUE(fs.file_names().empty());
}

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
  p.fs.set_capacity(40000);  // two blocks fit and 7232 bytes of the third
  EXPECT_EQ(p.run("fw.exe out.bin"), 61);
  std::vector<std::string> expected = {"Reading FW.EXE",
                                       "A working sequence with size of 65536 B has been found.",
                                       "Writing to OUT.BIN", error_line(61)};
  std::vector<std::string> lines = p.lines_after_banner();
  ASSERT_GE(lines.size(), 4u);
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
  } cases[] = {
      {Op::TestOpen, ErrorNumber::DiskNotReady},
      {Op::OpenExisting, ErrorNumber::PathFileAccessError},
      {Op::Stamps, ErrorNumber::DeviceIOError},
      {Op::Read, ErrorNumber::DiskMediaError},
      {Op::CreateTemporary, ErrorNumber::PermissionDenied},
      {Op::Write, ErrorNumber::DeviceIOError},
      {Op::Flush, ErrorNumber::DiskFull},
      {Op::Close, ErrorNumber::DeviceIOError},
      {Op::Rename, ErrorNumber::PermissionDenied},
  };
  for (const auto& c : cases) {
    ProgramRun p;
    FlasherBuilder flasher(100000);
    flasher.generic_image(1, 65536);
    p.fs.add_file("fw.exe", flasher.take());
    p.fs.fail(c.op, c.number);
    const int number = static_cast<int>(c.number);
    EXPECT_EQ(p.run("fw.exe out.bin"), number) << number;
    const std::vector<std::string> lines = p.lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[lines.size() - 6], error_line(number));
    EXPECT_EQ(p.fs.open_handles(), 0);
    EXPECT_EQ(p.fs.file_names(), std::vector<std::string>{"/work/fw.exe"});
  }
}

}  // namespace
}  // namespace romsift::testing
