// A BenQ run in a real sparse source, beyond the 4 GiB mark: the marker, chunk and probe
// positions lie past what 32 bits can hold. The extractor is called directly, since the typed
// scan of the 4 GiB of 00 before the run would take long.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "benq/extractor.h"
#include "benq/marker.h"
#include "services/posix_file_system.h"
#include "support/flasher_builder.h"
#include "support/harness.h"
#include "typed/signatures.h"

namespace romsift::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Position k4GiB = Position{1} << 32;

TEST(Slow, BenqRunBeyond4GiB) {
  ScratchDirectory dir;
  const std::string source = dir.file("fw.exe");
  const Position marker = k4GiB + 777;
  const Bytes marker_bytes(kBenqMarker.begin(), kBenqMarker.end());
  // Each chunk begins and ends with bytes of its own, so that a chunk copied from the wrong
  // place shows; 100 bytes lie between the two chunks.
  const Position chunk1 = marker + 30;
  const Position chunk2 = chunk1 + 32768 + 100 + 30;
  write_sparse_file(source, k4GiB + 200000,
                    {{marker, marker_bytes},
                     {chunk1, {0x11, 0x12}},
                     {chunk1 + 32766, {0x13, 0x14}},
                     {chunk2 - 30, marker_bytes},
                     {chunk2, {0x21, 0x22}},
                     {chunk2 + 32766, {0x23, 0x24}}});

  PosixFileSystem host;
  Files files(host);
  RecordingConsole console;
  Services io{console, files};
  files.open_source(source);
  romsift::StartupValues run{
      io, {"FW.EXE", source}, {upper_case(dir.file("fw.bin")), dir.file("fw.bin")}};
  run.length = files.file_length(FileNumber::Source);

  EXPECT_THROW(extract_benq(run, marker), ProgramEnd);

  EXPECT_EQ(read_real_file(dir.file("fw.bin"), 1, 100000),
            joined({read_real_file(source, chunk1, 32768), read_real_file(source, chunk2, 32768)}));
  ASSERT_EQ(console.lines().size(), 2u);
  EXPECT_EQ(console.lines()[1], "BENQ firmware is extracted. FileSize is 65536");
}

}  // namespace
}  // namespace romsift::testing

#endif
