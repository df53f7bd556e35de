// Bad input at scale, in memory: every source length around the window sizes, uniform bytes,
// and sources made only of the markers the searches look for. Each run must keep every property
// the fuzz target checks, read exactly the windows its length gives, and end with its verdict.
#include <gtest/gtest.h>

#include "benq/marker.h"
#include "generic/locator.h"
#include "support/fuzz_invariants.h"
#include "typed/signatures.h"

namespace romsift::fuzz {
namespace {

using Op = MemoryFileSystem::Op;

std::vector<std::size_t> edge_lengths() {
  std::vector<std::size_t> lengths = {0, 1, 8, 4096, 65536, 100000};
  const auto range = [&](std::size_t from, std::size_t to) {
    for (std::size_t n = from; n <= to; ++n) lengths.push_back(n);
  };
  range(19990, 20010);
  range(20030, 20040);
  range(39990, 40040);
  range(59990, 60040);
  return lengths;
}

/// The reads of one kind made on the source, as (0-based offset, length).
std::vector<std::pair<Position, std::size_t>> reads(const MemoryFileSystem& fs, Op kind) {
  std::vector<std::pair<Position, std::size_t>> found;
  for (const MemoryFileSystem::Operation& op : fs.operations()) {
    if (op.op == kind) found.emplace_back(op.offset, op.length);
  }
  return found;
}

// The pass reads, in spans from the first byte, exactly the bytes the windows of both scans
// cover (past the end too, where they read as 00), once; no window is read on its own. An empty
// source is read once, for one byte, to show that it is empty indeed.
TEST(BadInput, EveryLengthAroundTheWindowsReadsExactlyItsWindows) {
  for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
    for (const std::size_t length : edge_lengths()) {
      SCOPED_TRACE(::testing::Message() << length << " bytes of " << int{fill});
      const Case c{std::vector<std::uint8_t>(length, fill), "f.exe out.bin"};
      testing::ProgramRun p;
      lay_out(p.fs, c);
      const testing::FileContents before = testing::snapshot(p.fs);
      EXPECT_EQ(p.run(c.tail), 1);  // nothing found
      const std::vector<std::string> problems = check_run(c, p, before);
      EXPECT_TRUE(problems.empty()) << problems.front();
      const Position blocks = static_cast<Position>(length) / 20000;
      const Position rem = static_cast<Position>(length) % 20000;
      const Position end =
          blocks == 0 ? 0 : (blocks - 1) * 20000 + std::max<Position>(rem + 20008, 20038);
      std::vector<std::pair<Position, std::size_t>> spans;
      for (Position at = 0; at < end; at += 131072) {
        spans.emplace_back(at, static_cast<std::size_t>(std::min<Position>(131072, end - at)));
      }
      // The spans read ahead are every read but the one byte read of a source of 0 bytes.
      if (length == 0) spans.emplace_back(0, 1);
      EXPECT_EQ(reads(p.fs, Op::Read), spans);
      EXPECT_EQ(p.lines().back(), "The file F.EXE doesn't contain any Lite-ON Firmware. Sorry...");
    }
  }
}

/// A source that is one byte string over and over.
std::vector<std::uint8_t> repeated(ByteView unit, std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = unit[i % unit.size()];
  return bytes;
}

struct MarkerSource {
  const char* name;
  std::vector<std::uint8_t> source;
  /// The last line the run must print.
  std::string verdict;
  /// Its exit status: 1 when nothing was found, 2 when the file written is not to be flashed.
  int status;
};

TEST(BadInput, SourcesMadeOnlyOfMarkersKeepEveryProperty) {
  const std::uint8_t header_and_string[] = {0x02, 0x00, 0x2E, 0x02, 'L', 'I',
                                            'T',  'E',  'O',  'N',  'I', 'T'};
  const MarkerSource cases[] = {
      {"typical strings", repeated(ByteView(kTypicalString), 400000),
       "The file F.EXE contains 20 typical strings, but none of them fits to valid memory "
       "headers!",
       1},
      {"typical strings, one byte short of whole windows",
       repeated(ByteView(kTypicalString), 399999),
       "The file F.EXE contains 19 typical strings, but none of them fits to valid memory "
       "headers!",
       1},
      {"memory headers", repeated(ByteView(kMemoryHeader), 300000),
       "The file F.EXE doesn't contain any Lite-ON Firmware. Sorry...", 1},
      {"headers and typical strings", repeated(header_and_string, 300000), "", 1},
      {"locators of set 1", repeated(kSignatureTable[0].locator, 300000),
       "The file F.EXE doesn't contain any Lite-ON Firmware. Sorry...", 1},
      {"locators and tails of set 3",
       repeated(std::vector<std::uint8_t>{0x00, 0x00, 0x05, 0xF4, 0xFF, 0xFF, 0xFF, 0xFF}, 300000),
       "", 0},
      {"BenQ markers", repeated(kBenqMarker, 400000), "", 2},
      {"BenQ markers cut short by the end", repeated(kBenqMarker, 400000 - 12), "", 2},
  };
  for (const MarkerSource& m : cases) {
    SCOPED_TRACE(m.name);
    int status = -1;
    const std::vector<std::string> problems = run_and_check({m.source, "f.exe out.bin"}, &status);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(status, m.status);
    if (!m.verdict.empty()) {
      testing::ProgramRun p;
      p.fs.add_file("f.exe", m.source);
      p.run("f.exe out.bin");
      EXPECT_EQ(p.lines().back(), m.verdict);
    }
  }
}

}  // namespace
}  // namespace romsift::fuzz
