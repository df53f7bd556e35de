// A real source of more than 4 GiB, all 00 but for one generic image beyond the 4 GiB mark: every
// window start, hit and header position lies past what 32 bits can hold. Reading the whole
// sparse file takes seconds, so the suite is named to be picked out.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frontend/program.h"
#include "generic/locator.h"
#include "services/posix_file_system.h"
#include "support/flasher_builder.h"
#include "support/harness.h"

namespace romsift::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Position k4GiB = Position{1} << 32;

TEST(Slow, GenericImageBeyond4GiB) {
  ScratchDirectory dir;
  const std::string source = dir.file("fw.exe");
  const Position length = k4GiB + 300000;
  const Position start = k4GiB + 100001;
  const Bytes header(kMemoryHeader.begin(), kMemoryHeader.end());
  const Bytes typical(kTypicalString.begin(), kTypicalString.end());
  write_sparse_file(source, length,
                    {{start, header}, {start + 65536, header}, {start + 131072 - 8, typical}});

  PosixFileSystem host;
  Files files(host);
  RecordingConsole console;
  Services io{console, files};
  const int status = run_program(source + " " + dir.file("fw.bin"), io);

  EXPECT_EQ(status, 0);
  const std::vector<std::string> lines = console.lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[7], "A working sequence with size of 131072 B has been found.");
  EXPECT_EQ(lines[9], "Done OK.");
  Bytes expected = zeros(131072);
  std::copy(header.begin(), header.end(), expected.begin());
  std::copy(header.begin(), header.end(), expected.begin() + 65536);
  std::copy(typical.begin(), typical.end(), expected.end() - 8);
  EXPECT_EQ(read_real_file(dir.file("fw.bin"), 1, 200000), expected);
  EXPECT_EQ(static_cast<Position>(std::filesystem::file_size(source)), length);
  EXPECT_EQ(read_real_file(source, start, 131072), expected);
}

}  // namespace
}  // namespace romsift::testing

#endif
