// A real source of more than 4 GiB, all 00 but for firmware of one kind beyond the 4 GiB mark:
// every window start, hit, header, marker and copy position lies past what 32 bits can hold. The
// generic image is found by the whole program; the typed piece and the BenQ run are handed to
// their part directly, since the typed scan of the 4 GiB of 00 before them would take long.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "benq/extractor.h"
#include "benq/marker.h"
#include "frontend/program.h"
#include "generic/locator.h"
#include "services/host.h"
#include "services/posix_file_system.h"
#include "support/flasher_builder.h"
#include "support/harness.h"
#include "support/real_files.h"
#include "typed/piece_saver.h"
#include "typed/signatures.h"

namespace romsift::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Runs = std::vector<std::pair<Position, Bytes>>;

constexpr Position k4GiB = Position{1} << 32;

Bytes bytes(ByteView view) {
  return {view.begin(), view.end()};
}

/// The part under test, run on the source: it checks what it returns itself.
struct Act {
  const std::string& source;
  const std::string& output;
  Services& io;
};

struct LargeSource {
  const char* name;
  Position length;
  /// The bytes laid into the sparse source, by 1-based position.
  Runs runs;
  std::function<void(const Act&)> act;
  /// The source ranges (1-based start, length) the output holds, in order.
  std::vector<std::pair<Position, Position>> image;
  /// The last line the part prints.
  std::string last_line;
};

void PrintTo(const LargeSource& c, std::ostream* out) {
  *out << c.name;
}

const Position kGenericStart = k4GiB + 100001;
const SignatureSet& kTypedSet = kSignatureTable[1];
const Position kTypedHit = k4GiB + 12345;
const Position kBenqMarkerAt = k4GiB + 777;
const Position kChunk1 = kBenqMarkerAt + 30;
const Position kChunk2 = kChunk1 + 32768 + 100 + 30;  // 100 bytes between the chunks

const LargeSource kCases[] = {
    {"GenericImage",
     k4GiB + 300000,
     {{kGenericStart, bytes(kMemoryHeader)},
      {kGenericStart + 65536, bytes(kMemoryHeader)},
      {kGenericStart + 131072 - 8, bytes(kTypicalString)}},
     [](const Act& a) { EXPECT_EQ(run_program(a.source + " " + a.output, a.io), 0); },
     {{kGenericStart, 131072}},
     "Done OK."},
    // Tails at 128 KiB and 256 KiB; the trailer marker behind 128 KiB decides.
    {"TypedPiece",
     k4GiB + 400000,
     {{kTypedHit, bytes(kTypedSet.locator)},
      {kTypedHit + 131072 - 4, bytes(kTypedSet.tail)},
      {kTypedHit + 131072 + 100, bytes(kTypedSet.trailer_marker)},
      {kTypedHit + 262144 - 4, bytes(kTypedSet.tail)}},
     [](const Act& a) {
       a.io.files.open_source(a.source);
       const NameForms output{upper_case(a.output), a.output};
       StartupValues run{a.io, {upper_case(a.source), a.source}, output};
       run.length = a.io.files.source().file_length();
       EXPECT_EQ(save_piece(run, kTypedSet.tail, output, kTypedHit, kTypedSet.trailer_marker),
                 kTypedHit + 131072);
     },
     {{kTypedHit, 131072}},
     "A piece of firmware has been saved to "},
    // Each chunk begins and ends with bytes of its own, so that a chunk copied from the wrong
    // place shows.
    {"BenqRun",
     k4GiB + 200000,
     {{kBenqMarkerAt, bytes(kBenqMarker)},
      {kChunk1, {0x11, 0x12}},
      {kChunk1 + 32766, {0x13, 0x14}},
      {kChunk2 - 30, bytes(kBenqMarker)},
      {kChunk2, {0x21, 0x22}},
      {kChunk2 + 32766, {0x23, 0x24}}},
     [](const Act& a) {
       a.io.files.open_source(a.source);
       StartupValues run{a.io, {upper_case(a.source), a.source}, {upper_case(a.output), a.output}};
       run.length = a.io.files.source().file_length();
       EXPECT_EQ(extract_benq(run, kBenqMarkerAt), RunOutcome{RunOutcome::Kind::BenqExtracted});
     },
     {{kChunk1, 32768}, {kChunk2, 32768}},
     "BENQ firmware is extracted. FileSize is 65536"},
};

class LargeSourceParts : public ::testing::TestWithParam<LargeSource> {};

TEST_P(LargeSourceParts, FirmwareBeyond4GiBComesOutFromItsExactPosition) {
  const LargeSource& c = GetParam();
  ScratchDirectory dir;
  const std::string source = dir / "fw.exe";
  const std::string output = dir / "fw.bin";
  write_sparse_file(source, c.length, c.runs);

  PosixFileSystem host;
  Files files(host);
  RecordingConsole console;
  Services io{console, files, write_standard_error_parts};
  c.act({source, output, io});
  files.close_all();

  Bytes expected;
  for (const auto& [from, count] : c.image) {
    const Bytes part = read_real_file(source, from, count);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(read_real_file(output, 1, static_cast<Position>(expected.size()) + 100000), expected);
  // The laid bytes are where they were put, so the image above is not made of 00 alone.
  for (const auto& [position, run] : c.runs) {
    EXPECT_EQ(read_real_file(source, position, static_cast<Position>(run.size())), run);
  }
  EXPECT_EQ(static_cast<Position>(std::filesystem::file_size(source)), c.length);
  ASSERT_FALSE(console.lines().empty());
  EXPECT_TRUE(console.lines().back().starts_with(c.last_line)) << console.lines().back();
}

INSTANTIATE_TEST_SUITE_P(Slow, LargeSourceParts, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LargeSource>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace romsift::testing
