/*
 * Runs the program from its command line over an in-memory file system and checks exit status,
 * messages and the files left behind. A test builds a source with FlasherBuilder, stores it as
 * fw.exe, runs, then compares the results with a copy of the source bytes taken beforehand. Most
 * tests go through ProgramRun, which ties the file system to a recording console; the last one
 * calls plain_output to see the raw text. Call counters and capacity limits belong to the file
 * system, so each case builds a fresh one.
 */
#include "generic/image_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/flasher_builder.h"
#include "support/harness.h"
#include "support/memory_runs.h"

namespace romsift::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// A whole run over a source called fw.exe; returns the source bytes for the checks.
Bytes add_source(ProgramRun& p, FlasherBuilder& flasher) {
  // The copy has to be taken before take() gives up the builder's buffer; it is the reference for
  // both the output and the untouched source.
  Bytes bytes = flasher.bytes();
  p.fs.add_file("fw.exe", flasher.take());
  return bytes;
}

TEST(ImageWriter, CopiesTheMemblockInWholeBlocks) {
  struct Case {
    Position size;
    // Expected number of Write calls at 16384 bytes a block: 65536 / 16384 = 4 and 2097152 / 16384
    // = 128.
    int blocks;
  };
  for (const Case c : {Case{65536, 4}, Case{2097152, 128}}) {
    SCOPED_TRACE(c.size);
    ProgramRun p;
    // The extra 30000 bytes leave room for data before and after the image, so a copy with the
    // wrong start or length fails the comparison.
    FlasherBuilder flasher(static_cast<std::size_t>(c.size) + 30000);
    flasher.generic_image(12345, c.size);
    const Bytes source = add_source(p, flasher);

    EXPECT_EQ(p.run("fw.exe fw.bin"), 0);

    const auto out = p.fs.contents("fw.bin");
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, slice(source, 12345, c.size));
    EXPECT_EQ(p.fs.calls(MemoryFileSystem::Op::Write), c.blocks);
    EXPECT_EQ(Bytes(out->begin(), out->begin() + 4),
              Bytes(kMemoryHeader.begin(), kMemoryHeader.end()));
    EXPECT_EQ(Bytes(out->end() - 8, out->end()),
              Bytes(kTypicalString.begin(), kTypicalString.end()));
    // audit_files reports problems as text, so an empty string is the passing result.
    EXPECT_EQ(audit_files(p.fs, "fw.exe", source), "");
    EXPECT_EQ(p.fs.open_handles(), 0);
  }
}

TEST(ImageWriter, ReplacesAnExistingLongerFile) {
  ProgramRun p;
  FlasherBuilder flasher(300000);
  // With positions counted from 1, the image ends at 37857 + 262144 - 1 = 300000, the very last
  // byte of the source.
  flasher.generic_image(37857, 262144);
  const Bytes source = add_source(p, flasher);
  p.fs.add_file("fw.bin", Bytes(500000, 0x55));

  EXPECT_EQ(p.run("fw.exe fw.bin"), 0);

  // Equality covers the length too: if the old file were only overwritten from its start, 500000 -
  // 262144 = 237856 bytes of 0x55 would remain and fail here.
  EXPECT_EQ(p.fs.contents("fw.bin"), slice(source, 37857, 262144));
  EXPECT_EQ(audit_files(p.fs, "fw.exe", source), "");
}

TEST(ImageWriter, OnlyDoneOkIsYellowAndTheConsoleEndsLightGrey) {
  ProgramRun p;
  FlasherBuilder flasher(300000);
  flasher.generic_image(37857, 262144);
  add_source(p, flasher);

  EXPECT_EQ(p.run("fw.exe fw.bin"), 0);

  // The first six events come before the search begins and are skipped; the size check below keeps
  // the indexed loop within range.
  const std::vector<ConsoleEvent> events(p.console.events.begin() + 6, p.console.events.end());
  ASSERT_EQ(events.size(), 4u);
  const std::vector<std::pair<std::string, Colour>> expected = {
      {"Reading FW.EXE", Colour::LightGrey},
      {"A working sequence with size of 262144 B has been found.", Colour::LightGrey},
      {"Writing to FW.BIN", Colour::LightGrey},
      {"Done OK.", Colour::Yellow},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].text, expected[i].first);
    EXPECT_EQ(events[i].colour, expected[i].second) << events[i].text;
  }
  EXPECT_EQ(p.console.colour, Colour::LightGrey);
  EXPECT_EQ(p.console.finishes, 1);
}

TEST(ImageWriter, RefusesAnOutputThatIsTheSource) {
  // Four ways to name the same file: the plain name, a dot path, a link and a detour through the
  // parent directory. Comparing the two arguments as text would catch only the first.
  const char* tails[] = {"fw.exe fw.exe", "fw.exe ./fw.exe", "fw.exe alias.exe",
                         "fw.exe ../work/fw.exe"};
  for (const char* tail : tails) {
    SCOPED_TRACE(tail);
    ProgramRun p;
    FlasherBuilder flasher(300000);
    flasher.generic_image(37857, 262144);
    const Bytes source = add_source(p, flasher);
    p.fs.add_link("alias.exe", "fw.exe");

    EXPECT_EQ(p.run(tail), 55);

    const std::vector<std::string> lines = p.lines_after_banner();
    ASSERT_GE(lines.size(), 3u);
    // The refusal comes after a successful search but before the "Writing to" line, which would
    // otherwise stand at index 2.
    EXPECT_EQ(lines[1], "A working sequence with size of 262144 B has been found.");
    EXPECT_EQ(lines[2], "Error 55 has occured. ");
    // Creating the output could already empty the source, so the refusal must come before any
    // Create, not merely before the first Write.
    EXPECT_EQ(p.fs.calls(MemoryFileSystem::Op::Create), 0);
    EXPECT_EQ(p.fs.calls(MemoryFileSystem::Op::Write), 0);
    EXPECT_EQ(audit_files(p.fs, "fw.exe", source, 0, {"alias.exe"}), "");
    // The two names are fw.exe and alias.exe; the link is added for every tail, so the count holds
    // for all four cases.
    EXPECT_EQ(p.fs.file_names().size(), 2u);
  }
}

TEST(ImageWriter, AFullDiskLeavesTheOldImageAsItWas) {
  ProgramRun p;
  FlasherBuilder flasher(300000);
  flasher.generic_image(37857, 262144);
  const Bytes source = add_source(p, flasher);
  const Bytes old(1048576, 0x5A);
  p.fs.add_file("fw.bin", old);
  // Set once both files are in place; 40000 bytes cannot hold the 262144-byte image, so the run
  // fails while writing.
  p.fs.set_capacity(40000);

  EXPECT_EQ(p.run("fw.exe fw.bin"), 61);

  EXPECT_EQ(p.fs.contents("fw.bin"), old);
  // Only fw.exe and fw.bin may remain: a partial or temporary file left by the failed write would
  // make the count three.
  EXPECT_EQ(p.fs.file_names().size(), 2u);
  const std::vector<std::string> lines = p.lines_after_banner();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2], "Writing to FW.BIN");
  EXPECT_EQ(lines[3], "Error 61 has occured. ");
}

// The verdict of a run in which neither search found anything depends on how many generic
// windows held the typical string; checked byte for byte as redirected output shows it.
TEST(GenericOutcome, PlainVerdictFollowsTheTypicalStringCount) {
  struct Case {
    const char* name;
    std::function<void(FlasherBuilder&)> layout;
    const char* verdict;
  };
  // The count is of windows, not of strings: the single string at 20001 lies in two windows and is
  // reported as 2, which selects the plural verdict instead of the "per 64 kB" one.
  const Case cases[] = {
      {"no typical string", [](FlasherBuilder&) {},
       "The file FW.EXE doesn't contain any Lite-ON Firmware. Sorry..."},
      {"one typical string without headers", [](FlasherBuilder& f) { f.put(30000, "LITEONIT"); },
       "The file FW.EXE contains a typical string for firmware file, but it doesn't contain valid "
       "memory headers per 64 kB!"},
      {"one string straddling two windows", [](FlasherBuilder& f) { f.put(20001, "LITEONIT"); },
       "The file FW.EXE contains 2 typical strings, but none of them fits to valid memory "
       "headers!"},
      {"strings in three windows",
       [](FlasherBuilder& f) {
         f.put(5000, "LITEONIT").put(25000, "LITEONIT").put(45000, "LITEONIT");
       },
       "The file FW.EXE contains 3 typical strings, but none of them fits to valid memory "
       "headers!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    FlasherBuilder flasher(60000);
    c.layout(flasher);
    const Bytes source = flasher.bytes();
    fs.add_file("fw.exe", flasher.take());
    // Starts at a value that differs from the expected 1, so a status that was never filled in
    // cannot pass.
    int status = -1;
    const std::string out = plain_output(fs, "fw.exe fw.bin", &status);
    EXPECT_EQ(status, 1);  // nothing written
    // Finds the first "Reading" line and so drops the banner; adding 2 to the position steps over
    // the CR LF in front of it. The comparison then runs to the end of the output, so extra text
    // after the verdict fails as well.
    const std::size_t from = out.find("\r\nReading ");
    ASSERT_NE(from, std::string::npos);
    EXPECT_EQ(out.substr(from + 2),
              "Reading FW.EXE\r\n"
              "No generic firmware for new CD writer by Lite-ON found.\r\n"
              "Now trying to search for some specific supported types.\r\n"
              "Reading FW.EXE\r\n" +
                  std::string(c.verdict) + "\r\n");
    EXPECT_FALSE(fs.exists("fw.bin"));
    EXPECT_EQ(audit_files(fs, "fw.exe", source), "");
  }
}

}  // namespace
}  // namespace romsift::testing
