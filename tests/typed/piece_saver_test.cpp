#include "typed/piece_saver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/error.h"
#include "support/flasher_builder.h"
#include "support/memory_runs.h"
#include "typed/signatures.h"

namespace romsift::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Positions are 1-based: a 64 KiB piece from here covers 1001 to 66536, and its four tail bytes
// start at 66533.
constexpr Position kHit = 1001;
constexpr Position k64 = 65536, k128 = 131072, k256 = 262144, k512 = 524288, k2M = 2097152;

const SignatureSet& set_of(int set) {
  // Sets are numbered from 1 and the table from 0, so set 3 is entry 2; a set of 0 would index far
  // outside the table.
  return kSignatureTable[static_cast<std::size_t>(set - 1)];
}

/// Where a trailer marker goes: offset bytes behind the candidate of size bytes, or, with
/// from_span_end, offset bytes behind the place where it ends on the last of the 18000 bytes
/// that follow the candidate.
struct Trailer {
  Position size;
  Position offset = 0;
  // With offset 0 the marker's last byte falls on the 18000th byte behind the candidate; with
  // offset 1 it falls on the 18001st, one too far to be found.
  bool from_span_end = false;
};

struct SizeCase {
  const char* name;
  std::vector<int> sets;
  std::vector<Position> tails;
  std::vector<Trailer> trailers;
  Position expected;  // 0: nothing saved
};

/// Saves from a source of noise with the locator at kHit, the set's tail at the end of each
/// candidate in tails and its trailer marker behind the candidates in trailers.
TEST(PieceSaver, ChoosesTheSizeFromTailsAndTrailerMarkers) {
  const std::vector<int> ff_sets = {2, 3, 4};
  const SizeCase cases[] = {
      {"set 1, tail at 64 KiB only", {1}, {k64}, {}, k64},
      {"set 1, tails at 64 KiB and 256 KiB: the empty marker is always found",
       {1},
       {k64, k256},
       {},
       k256},
      {"set 1 takes the smallest candidate from 128 KiB up", {1}, {k64, k128, k256}, {}, k128},
      {"set 1, a tail of which only the last byte matches", {1}, {}, {}, 0},
      {"tails at 256 KiB and 512 KiB, marker after 256 KiB", ff_sets, {k256, k512}, {{k256}}, k256},
      {"tails at 64 KiB and 512 KiB, no marker: the largest", ff_sets, {k64, k512}, {}, k512},
      {"tails at 256 KiB and 512 KiB, no marker: the largest", ff_sets, {k256, k512}, {}, k512},
      {"a marker behind 64 KiB never ends the search", ff_sets, {k64, k128}, {{k64}}, k128},
      {"tail and marker at 64 KiB only", ff_sets, {k64}, {{k64}}, k64},
      {"a marker that ends on the 18000th byte behind the candidate",
       ff_sets,
       {k128, k256},
       {{k128, 0, true}},
       k128},
      {"a marker cut by the end of the 18000 bytes is not found",
       ff_sets,
       {k128, k256},
       {{k128, 1, true}},
       k256},
      {"a marker further behind than 18000 bytes is not found",
       ff_sets,
       {k128, k256},
       {{k128, 20000}},
       k256},
      {"a marker behind a candidate whose tail differs counts for nothing",
       ff_sets,
       {k256},
       {{k128}},
       k256},
      {"2 MiB, the largest candidate", {1, 2, 3, 4}, {k2M}, {}, k2M},
      {"no tail anywhere", {1, 2, 3, 4}, {}, {}, 0},
  };
  for (const SizeCase& c : cases) {
    for (int set : c.sets) {
      SCOPED_TRACE(std::string(c.name) + ", set " + std::to_string(set));
      const SignatureSet& signature = set_of(set);
      // Room for every candidate of the case and the 18000 bytes behind it.
      Position longest = k512;
      for (Position size : c.tails) longest = std::max(longest, size);
      FlasherBuilder flasher(static_cast<std::size_t>(kHit + 2 * longest + 20000));
      flasher.put(kHit, signature.locator);
      // The tail's last byte alone, behind noise: it must not be taken for the tail.
      flasher.put(kHit + k64 - 1, {signature.tail.back()});
      for (Position size : c.tails) flasher.put(kHit + size - 4, signature.tail);
      for (const Trailer& t : c.trailers) {
        const Position marker_length = static_cast<Position>(signature.trailer_marker.size());
        const Position at = t.offset + (t.from_span_end ? 18000 - marker_length : 0);
        flasher.put(kHit + t.size + at, signature.trailer_marker);
      }
      const Bytes source = flasher.bytes();
      SearchBench bench(flasher.take());

      const Position result = save_piece(bench.run, signature.tail, bench.run.epromfile, kHit,
                                         signature.trailer_marker);

      EXPECT_EQ(bench.files.output().is_open(), false);
      if (c.expected == 0) {
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(bench.fs.exists("fw.bin"));
        EXPECT_TRUE(bench.console.events.empty());
        continue;
      }
      EXPECT_EQ(result, kHit + c.expected);
      EXPECT_EQ(bench.fs.contents("fw.bin"), slice(source, kHit, c.expected));
      ASSERT_EQ(bench.console.events.size(), 1u);
      EXPECT_EQ(bench.console.events[0].text, "A piece of firmware has been saved to FW.BIN");
      EXPECT_EQ(bench.console.events[0].colour, Colour::LightGreen);
    }
  }
}

TEST(PieceSaver, NeverReadsOrSavesPastTheEndOfTheSource) {
  struct Case {
    const char* name;
    int set;
    Position length;  // of the source, which ends ...
    Position expected;
  };
  const Case cases[] = {
      {"a 64 KiB candidate that would run past the end", 2, kHit + k64 - 6, 0},
      {"a tail that begins inside the source and ends past it", 2, kHit + k64 - 3, 0},
      {"a piece that ends on the source's last byte", 2, kHit + k128 - 1, k128},
      {"set 1: a piece that ends on the source's last byte", 1, kHit + k128 - 1, k128},
      {"set 1: a tail that ends past the end never matches", 1, kHit + k64 - 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignatureSet& signature = set_of(c.set);
    FlasherBuilder flasher(static_cast<std::size_t>(c.length));
    flasher.put(kHit, signature.locator);
    // The tail's bytes as far as the source reaches: past its end they read as 00.
    for (Position size : {k64, k128}) {
      for (Position i = 0; i < 4; ++i) {
        const Position at = kHit + size - 4 + i;
        if (at <= c.length) flasher.put(at, {signature.tail[static_cast<std::size_t>(i)]});
      }
    }
    ASSERT_EQ(static_cast<Position>(flasher.size()), c.length);
    const Bytes source = flasher.bytes();
    SearchBench bench(flasher.take());

    const Position result =
        save_piece(bench.run, signature.tail, bench.run.epromfile, kHit, signature.trailer_marker);

    EXPECT_EQ(result, c.expected == 0 ? 0 : kHit + c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(bench.fs.calls(MemoryFileSystem::Op::Create), 0);
    } else {
      EXPECT_EQ(bench.fs.contents("fw.bin"), slice(source, kHit, c.expected));
    }
    for (const auto& [position, length] : bench.log.reads) {
      if (length == 4) {
        EXPECT_LE(position, c.length) << "a tail read wholly past the end";
      }
    }
  }
}

TEST(PieceSaver, CopiesInBlocksUnderTheTypedNameAndShowsTheShownOne) {
  FlasherBuilder flasher(300000);
  flasher.typed_piece(3, kHit, k128, true);
  const Bytes source = flasher.bytes();
  SearchBench bench(flasher.take());
  bench.fs.add_file("Fw.Bi1", Bytes(400000, 0x55));
  const NameForms name{"FW.BI1", "Fw.Bi1"};

  const Position result =
      save_piece(bench.run, set_of(3).tail, name, kHit, set_of(3).trailer_marker);

  EXPECT_EQ(result, kHit + k128);
  EXPECT_EQ(bench.fs.contents("Fw.Bi1"), slice(source, kHit, k128));
  std::vector<Position> blocks;
  for (Position p = kHit; p < kHit + k128; p += 16384) blocks.push_back(p);
  // The copy, then the same blocks again before the commit.
  blocks.insert(blocks.end(), blocks.begin(), blocks.end());
  EXPECT_EQ(bench.log.reads_of(16384), blocks);
  EXPECT_EQ(bench.console.lines(),
            std::vector<std::string>{"A piece of firmware has been saved to FW.BI1"});
}

TEST(PieceSaver, AnOutputThatCannotBeWrittenRaisesItsError) {
  struct Case {
    const char* name;
    std::string output;
    std::size_t capacity;
    ErrorNumber expected;
    Position kept;  // bytes the output holds, -1 when it does not exist
  };
  const Case cases[] = {
      {"a missing directory", "nodir/fw.bin", 1u << 30, ErrorNumber::PathNotFound, -1},
      {"a full disk after two blocks", "fw.bin", 40000, ErrorNumber::DiskFull, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlasherBuilder flasher(300000);
    flasher.typed_piece(2, kHit, k128, true);
    const Bytes source = flasher.bytes();
    SearchBench bench(flasher.take());
    bench.fs.set_capacity(c.capacity);
    const NameForms name{upper_case(c.output), c.output};
    try {
      save_piece(bench.run, set_of(2).tail, name, kHit, set_of(2).trailer_marker);
      ADD_FAILURE() << "no error raised";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), c.expected);
    }
    bench.files.close_all();  // as the end of the run does
    if (c.kept < 0) {
      EXPECT_FALSE(bench.fs.exists(c.output));
      EXPECT_EQ(bench.fs.file_names().size(), 1u);
    } else {
      EXPECT_EQ(bench.fs.contents(c.output), slice(source, kHit, c.kept));
    }
    EXPECT_TRUE(bench.console.events.empty());
  }
}

}  // namespace
}  // namespace romsift::testing
