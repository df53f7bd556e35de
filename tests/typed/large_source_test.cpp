// A typed piece in a real sparse source, beyond the 4 GiB mark: its hit, tail, trailer and copy
// positions lie past what 32 bits can hold. The piece saver is called directly, since the typed
// scan of the 4 GiB of 00 before the piece would take long.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/posix_file_system.h"
#include "support/flasher_builder.h"
#include "support/harness.h"
#include "typed/piece_saver.h"
#include "typed/signatures.h"

namespace romsift::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Position k4GiB = Position{1} << 32;

TEST(Slow, TypedPieceBeyond4GiB) {
  ScratchDirectory dir;
  const std::string source = dir.file("fw.exe");
  const SignatureSet& set = kSignatureTable[1];
  const Position hit = k4GiB + 12345;
  const Bytes locator(set.locator.begin(), set.locator.end());
  const Bytes tail(set.tail.begin(), set.tail.end());
  const Bytes marker(set.trailer_marker.begin(), set.trailer_marker.end());
  // Tails at 128 KiB and 256 KiB; the trailer marker behind 128 KiB decides.
  write_sparse_file(source, k4GiB + 400000,
                    {{hit, locator},
                     {hit + 131072 - 4, tail},
                     {hit + 131072 + 100, marker},
                     {hit + 262144 - 4, tail}});

  PosixFileSystem host;
  Files files(host);
  RecordingConsole console;
  Services io{console, files};
  files.open_source(source);
  const NameForms output{upper_case(dir.file("fw.bin")), dir.file("fw.bin")};

  EXPECT_EQ(save_piece(io, set.tail, output, hit, set.trailer_marker), hit + 131072);

  files.close_all();
  const Bytes piece = read_real_file(dir.file("fw.bin"), 1, 300000);
  EXPECT_EQ(piece, read_real_file(source, hit, 131072));
  ASSERT_EQ(piece.size(), 131072u);
  EXPECT_EQ(Bytes(piece.begin(), piece.begin() + 4), locator);
  EXPECT_EQ(Bytes(piece.end() - 4, piece.end()), tail);
}

}  // namespace
}  // namespace romsift::testing

#endif
