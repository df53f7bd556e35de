#include "benq/extractor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/flasher_builder.h"
#include "support/harness.h"
#include "support/memory_runs.h"
#include "typed/signatures.h"

namespace romsift::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

constexpr Position kChunk = 32768;
constexpr Position kMarker = 30;

const std::string kNotRecommended =
    "I do not recommend flashing this file. The source EXE may be corrupted.";
const std::string kEndsInside = "WARNING! The source EXE ends inside the firmware.";

// No space follows "is" because number_text puts one before a number that isn't negative: 65536
// gives "is 65536".
std::string extracted(Position size) {
  return "BENQ firmware is extracted. FileSize is" + number_text(size);
}
std::string not_credible(Position size) {
  return "WARNING! File size" + number_text(size) + " is not credible.";
}

/// The chunk that begins at start as the extractor writes it: the source's bytes, completed with
/// 00 where the source ends.
Bytes chunk_at(const Bytes& source, Position start) {
  Bytes chunk = zeros(kChunk);
  // start counts from 1, hence the <= against the size and the - 1 in the index. A start behind
  // the source's end copies nothing and leaves 32768 bytes of 00.
  for (Position i = 0; i < kChunk && start + i <= static_cast<Position>(source.size()); ++i) {
    chunk[static_cast<std::size_t>(i)] = source[static_cast<std::size_t>(start + i - 1)];
  }
  return chunk;
}

// A first marker at 100001: chunk 1 is bytes 100031 to 132798, so the probe covers 132799 to
// 132998, finds the next marker at g = 1 and chunk 2 begins at 132829.
TEST(BenqExtractor, FollowsTheMarkersFromChunkToChunk) {
  FlasherBuilder flasher(100000);
  flasher.benq_run(100001, 2);
  flasher.put(165597, Bytes(5000, 0x99));
  const Bytes source = flasher.bytes();
  SearchBench bench(flasher.take());

  EXPECT_EQ(extract_benq(bench.run, 100001), RunOutcome{RunOutcome::Kind::BenqExtracted});

  // The chunks and the probes behind them, then the chunks read again before the commit.
  const std::vector<std::pair<Position, std::size_t>> expected = {
      {100031, 16384}, {116415, 16384}, {132799, 200},   {132829, 16384}, {149213, 16384},
      {165597, 200},   {100031, 16384}, {116415, 16384}, {132829, 16384}, {149213, 16384},
  };
  EXPECT_EQ(bench.log.reads, expected);
  EXPECT_EQ(bench.fs.contents("fw.bin"),
            joined({slice(source, 100031, kChunk), slice(source, 132829, kChunk)}));
  EXPECT_EQ(bench.console.lines(), (Lines{"BENQ Detected. Writing to FW.BIN", extracted(65536)}));
  // The output is committed before the verdict; the source stays open until the run's end.
  EXPECT_FALSE(bench.files.output().is_open());
  EXPECT_EQ(bench.fs.open_handles(), 1);
}

// One run of markers and what the program must make of it. A gap not listed in gaps is 0. copied
// is below chunks when a gap hides a marker from the probe, and above it when finish adds a
// marker.
struct BenqCase {
  const char* name;
  int chunks;
  std::vector<int> gaps;
  /// The source's length relative to the end of the last chunk of the run.
  Position after_run;
  int copied;
  Lines verdict;
  /// 0 for a sound image, 2 for one the verdict warns not to flash.
  int status;
  /// Bytes put at the source's end after it was cut to length.
  std::function<void(Bytes&)> finish = nullptr;
};

TEST(BenqExtractor, CopiesTheChunksAndJudgesTheSize) {
  const std::string text = "BENQ CD-RW UPGRADE";
  // The gap limit follows from the probe: 200 bytes less the marker's 30 is 170. With 170 the
  // marker fills probe bytes 171 to 200; with 171 its last byte falls outside, the copy stops
  // there and the size is judged on the chunks copied so far.
  const BenqCase cases[] = {
      {"1 chunk", 1, {}, 1000, 1, {not_credible(32768), kNotRecommended}, 2},
      {"2 chunks", 2, {}, 1000, 2, {extracted(65536)}, 0},
      {"3 chunks", 3, {}, 1000, 3, {not_credible(98304), kNotRecommended}, 2},
      {"32 chunks", 32, {}, 1000, 32, {extracted(1048576)}, 0},
      {"64 chunks", 64, {}, 1000, 64, {extracted(2097152)}, 0},
      {"65 chunks", 65, {}, 1000, 65, {not_credible(2129920), kNotRecommended}, 2},
      {"170 bytes between a chunk and the next marker", 2, {170}, 1000, 2, {extracted(65536)}, 0},
      {"171 bytes: the next marker is not seen",
       2,
       {171},
       1000,
       1,
       {not_credible(32768), kNotRecommended},
       2},
      {"gaps of 170, 0 and 171 bytes",
       4,
       {170, 0, 171},
       1000,
       3,
       {not_credible(98304), kNotRecommended},
       2},
      {"a source that ends with the last chunk", 2, {}, 0, 2, {extracted(65536)}, 0},
      {"a source that ends one byte inside the last chunk",
       2,
       {},
       -1,
       2,
       {kEndsInside, kNotRecommended},
       2},
      {"a source that ends inside the only chunk",
       1,
       {},
       -32000,
       1,
       {not_credible(32768), kEndsInside, kNotRecommended},
       2},
      {"a source that ends inside the third chunk",
       3,
       {},
       -100,
       3,
       {not_credible(98304), kEndsInside, kNotRecommended},
       2},
      {"the marker's text and five 00 bytes end the source: one more chunk of 00",
       1,
       {},
       0,
       2,
       {kEndsInside, kNotRecommended},
       2,
       [&](Bytes& b) {
         // The text's 18 bytes and five 00 make 23 of the marker's 30, and still count as a
         // marker. Its chunk begins past the source's end, so it is 00 throughout; the size of
         // 65536 is credible, and the early end alone brings status 2.
         b.insert(b.end(), text.begin(), text.end());
         b.resize(b.size() + 5, 0);
       }},
  };
  for (const BenqCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlasherBuilder flasher(100000);
    const Position end = flasher.benq_run(100001, c.chunks, c.gaps);
    Bytes source = flasher.take();
    // end is the position right behind the last chunk, so a length of end - 1 stops with it: one
    // chunk gives 100001 + 30 + 32768 = 132799 and a length of 132798.
    source.resize(static_cast<std::size_t>(end - 1 + c.after_run), 0x99);
    if (c.finish) c.finish(source);
    ProgramRun p;
    p.fs.add_file("fw.exe", source);
    // The old output is longer than the largest image here, 65 * 32768 = 2129920 bytes, so
    // leftovers from it would show in the comparison.
    p.fs.add_file("fw.bin", Bytes(3000000, 0x55));

    EXPECT_EQ(p.run("fw.exe fw.bin"), c.status);

    Bytes expected;
    Position at = 100001 + kMarker;
    for (int i = 0; i < c.copied; ++i) {
      const Bytes chunk = chunk_at(source, at);
      expected.insert(expected.end(), chunk.begin(), chunk.end());
      const std::size_t index = static_cast<std::size_t>(i);
      // For gaps of 170, 0 and 171 the three chunks begin at 100031, 132999 and 165797.
      at += kChunk + (index < c.gaps.size() ? c.gaps[index] : 0) + kMarker;
    }
    EXPECT_EQ(p.fs.contents("fw.bin"), expected);

    const std::vector<ConsoleEvent> events(p.console.events.begin() + 10, p.console.events.end());
    ASSERT_EQ(events.size(), 1 + c.verdict.size());
    EXPECT_EQ(events[0].text, "BENQ Detected. Writing to FW.BIN");
    EXPECT_EQ(events[0].colour, Colour::LightGrey);
    for (std::size_t i = 0; i < c.verdict.size(); ++i) {
      EXPECT_EQ(events[i + 1].text, c.verdict[i]);
      EXPECT_EQ(events[i + 1].colour, Colour::Yellow);
    }
    EXPECT_EQ(p.console.colour, Colour::LightGrey);
    EXPECT_EQ(audit_files(p.fs, "fw.exe", source, kChunk), "");
    EXPECT_EQ(p.fs.file_names().size(), 2u);
  }
}

// The output is spelled differently but its path leads back to fw.exe. Error 55 must come before
// anything is created: it follows directly on the "Reading" line, and the source keeps its bytes.
TEST(BenqExtractor, RefusesAnOutputThatIsTheSource) {
  FlasherBuilder flasher(100000);
  flasher.benq_run(100001, 2);
  const Bytes source = flasher.bytes();
  ProgramRun p;
  p.fs.add_file("fw.exe", flasher.take());

  EXPECT_EQ(p.run("fw.exe ./FW/../fw.exe"), 55);

  const Lines lines = p.lines_after_banner();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[3], "Reading FW.EXE");
  EXPECT_EQ(lines[4], "Error 55 has occured. ");
  EXPECT_EQ(p.fs.calls(MemoryFileSystem::Op::Create), 0);
  EXPECT_EQ(p.fs.contents("fw.exe"), source);
  EXPECT_EQ(p.fs.file_names().size(), 1u);
}

}  // namespace
}  // namespace romsift::testing
