// Sources of more than 4 GiB, as real sparse files read by the built program: firmware of each
// kind beyond the 4 GiB mark comes out byte for byte from its exact position, and the program's
// memory stays the same as for a small flasher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "benq/marker.h"
#include "generic/locator.h"
#include "support/child_process.h"
#include "support/flasher_builder.h"
#include "support/program_texts.h"
#include "support/real_files.h"
#include "typed/signatures.h"

namespace romsift::testing {
namespace {

constexpr Position k4GiB = Position{1} << 32;
/// A little over 4 GiB, so that every search window and hit position needs more than 32 bits.
constexpr Position kLength = k4GiB + (Position{5} << 20);
/// Peak memory the program may take on any source, and above what it takes for a small flasher.
constexpr long kMaxRssKb = 64L * 1024;
constexpr long kMaxGrowthKb = 4L * 1024;

/// The bytes laid into a sparse file of kLength 00 bytes, by 1-based position.
using Runs = std::vector<std::pair<Position, std::vector<std::uint8_t>>>;

/// What the source holds at 1-based positions [from, from + count).
std::vector<std::uint8_t> expected_bytes(const Runs& runs, Position from, Position count) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count), 0);
  for (const auto& [position, run] : runs) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      const Position at = position + static_cast<Position>(i);
      if (at >= from && at < from + count) bytes[static_cast<std::size_t>(at - from)] = run[i];
    }
  }
  return bytes;
}

std::vector<std::uint8_t> bytes(ByteView view) {
  return {view.begin(), view.end()};
}
std::vector<std::uint8_t> tag(Position at) {
  const std::string text = "tag@" + std::to_string(at);
  return {text.begin(), text.end()};
}

/// Runs the program on the sparse source and returns the result; the source must stay as laid.
ChildResult run_large(const ScratchDirectory& dir, const Runs& runs) {
  write_sparse_file(dir / "big.exe", kLength, runs);
  ChildOptions options;
  options.cwd = dir.path();
  ChildResult r = run_child({ROMSIFT_BINARY, "big.exe", "fw.bin"}, options);
  // The same program on a small flasher with nothing in it.
  write_file(dir / "small.exe", std::vector<std::uint8_t>(300000, 0));
  const long small_rss_kb =
      run_child({ROMSIFT_BINARY, "small.exe", "small.bin"}, options).max_rss_kb;
  EXPECT_LE(r.max_rss_kb, kMaxRssKb) << "peak memory in KiB";
  EXPECT_LE(r.max_rss_kb, small_rss_kb + kMaxGrowthKb) << "peak memory in KiB";
  std::printf(
      "[ large source ] %lld bytes: exit %d, peak memory %ld KiB (%ld KiB on 300000 bytes)\n",
      static_cast<long long>(kLength), r.status, r.max_rss_kb, small_rss_kb);
  return r;
}

/// Firmware of one kind laid beyond the 4 GiB mark: the runs of the sparse source, the image the
/// program must write, and a line it must print.
struct Laid {
  Runs runs;
  std::vector<std::uint8_t> image;
};

struct LargeFirmware {
  const char* name;
  Laid (*lay)();
  const char* line;
};

void PrintTo(const LargeFirmware& f, std::ostream* out) {
  *out << f.name;
}

Laid generic_image() {
  const Position start = k4GiB + 100001;
  const Position size = 1048576;
  Runs runs = {{start + size - 8, bytes(ByteView(kTypicalString))},
               {start + 777, tag(start + 777)}};
  for (Position bank = 65536; bank <= size; bank *= 2)
    runs.push_back({start + size - bank, bytes(ByteView(kMemoryHeader))});
  return {runs, expected_bytes(runs, start, size)};
}

Laid typed_piece() {
  const SignatureSet& set = kSignatureTable[1];
  const Position hit = k4GiB + 1234567;
  const Position size = 262144;
  const Runs runs = {{hit, bytes(set.locator)},
                     {hit + size - 4, bytes(set.tail)},
                     {hit + size + 100, bytes(set.trailer_marker)},
                     {hit + 4321, tag(hit + 4321)}};
  return {runs, expected_bytes(runs, hit, size)};
}

Laid benq_run() {
  Position marker = k4GiB + 2000001;
  Laid laid;
  for (int chunk = 0; chunk < 2; ++chunk) {
    laid.runs.push_back({marker, bytes(kBenqMarker)});
    laid.runs.push_back({marker + 30 + Position{1000} * (chunk + 1), tag(marker + 30)});
    const std::vector<std::uint8_t> part = expected_bytes(laid.runs, marker + 30, 32768);
    laid.image.insert(laid.image.end(), part.begin(), part.end());
    marker += 30 + 32768 + 170;  // the widest gap that is still followed
  }
  return laid;
}

const LargeFirmware kFirmware[] = {
    {"GenericImage", generic_image, "A working sequence with size of 1048576 B has been found."},
    {"TypedPiece", typed_piece, "Congratulations! The file is extracted."},
    {"BenqRun", benq_run, "BENQ firmware is extracted. FileSize is 65536"},
};

class LargeSourceProgram : public ::testing::TestWithParam<LargeFirmware> {};

TEST_P(LargeSourceProgram, FirmwareBeyond4GiBComesOutWhole) {
  const LargeFirmware& f = GetParam();
  const Laid laid = f.lay();
  ScratchDirectory dir;
  const ChildResult r = run_large(dir, laid.runs);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(std::string(f.line) + "\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir / "fw.bin"), laid.image);
}

INSTANTIATE_TEST_SUITE_P(Slow, LargeSourceProgram, ::testing::ValuesIn(kFirmware),
                         [](const ::testing::TestParamInfo<LargeFirmware>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace romsift::testing
