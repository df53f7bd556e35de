#include "services/files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/error.h"
#include "services/memory_file_system.h"
#include "support/errors.h"

namespace romsift::testing {
namespace {

using Op = MemoryFileSystem::Op;

/// Bytes that differ from their neighbours and are never 00, so a stray zero shows.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t salt = 0) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(1 + (i * 7 + salt) % 251);
  return bytes;
}

class FilesTest : public ::testing::Test {
 protected:
  static constexpr Position kLength = 45000;

  void SetUp() override {
    source_bytes = pattern(kLength);
    fs.add_file("fw.exe", source_bytes);
  }

  MemoryFileSystem fs;
  std::vector<std::uint8_t> source_bytes;
  Files files{fs};
};

TEST_F(FilesTest, ReadRunningIntoTheEndFillsWithZeros) {
  files.open_source("fw.exe");
  std::vector<std::uint8_t> window(20008, 0xAA);
  files.read_at(FileNumber::Source, kLength - 19999, window);
  const std::vector<std::uint8_t> tail(source_bytes.end() - 20000, source_bytes.end());
  EXPECT_EQ(std::vector<std::uint8_t>(window.begin(), window.begin() + 20000), tail);
  EXPECT_EQ(std::vector<std::uint8_t>(window.begin() + 20000, window.end()),
            std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(files.file_position(FileNumber::Source), kLength);
}

TEST_F(FilesTest, ReadsBeyondTheEndGiveZerosOnly) {
  files.open_source("fw.exe");
  const std::vector<std::uint8_t> zeros(200, 0);
  std::vector<std::uint8_t> buffer(200, 0xAA);

  files.read_at(FileNumber::Source, kLength + 1, buffer);
  EXPECT_EQ(buffer, zeros);
  EXPECT_EQ(files.file_position(FileNumber::Source), kLength);

  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xAA});
  files.read_at(FileNumber::Source, kLength + 5000, buffer);
  EXPECT_EQ(buffer, zeros);
  // Nothing was read, so the position stays where the read began.
  EXPECT_EQ(files.file_position(FileNumber::Source), kLength + 4999);

  files.seek_to(FileNumber::Source, kLength + 1);
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xAA});
  files.read_next(FileNumber::Source, buffer);
  EXPECT_EQ(buffer, zeros);
  EXPECT_EQ(files.file_position(FileNumber::Source), kLength);
}

TEST_F(FilesTest, PositionsMoveByTheBytesActuallyRead) {
  files.open_source("fw.exe");
  EXPECT_EQ(files.file_position(FileNumber::Source), 0);
  std::vector<std::uint8_t> four(4);
  files.read_next(FileNumber::Source, four);
  EXPECT_EQ(four, std::vector<std::uint8_t>(source_bytes.begin(), source_bytes.begin() + 4));
  files.read_next(FileNumber::Source, four);
  EXPECT_EQ(four, std::vector<std::uint8_t>(source_bytes.begin() + 4, source_bytes.begin() + 8));
  EXPECT_EQ(files.file_position(FileNumber::Source), 8);

  files.read_at(FileNumber::Source, 1001, four);
  EXPECT_EQ(four,
            std::vector<std::uint8_t>(source_bytes.begin() + 1000, source_bytes.begin() + 1004));
  EXPECT_EQ(files.file_position(FileNumber::Source), 1004);

  // The length is asked without moving; a seek moves without reading.
  const int reads = fs.calls(Op::Read);
  EXPECT_EQ(files.file_length(FileNumber::Source), kLength);
  files.seek_to(FileNumber::Source, 7);
  EXPECT_EQ(files.file_position(FileNumber::Source), 6);
  EXPECT_EQ(fs.calls(Op::Read), reads);

  // An empty buffer moves nothing and asks the host for nothing.
  std::vector<std::uint8_t> none;
  files.read_at(FileNumber::Source, 30000, none);
  files.read_next(FileNumber::Source, none);
  EXPECT_EQ(files.file_position(FileNumber::Source), 6);
  EXPECT_EQ(fs.calls(Op::Read), reads);
}

TEST_F(FilesTest, EachTransferIsOneHostRequest) {
  files.open_source("fw.exe");
  files.create_output("out.bin");
  std::vector<std::uint8_t> window(20038);
  files.read_at(FileNumber::Source, 1, window);
  EXPECT_EQ(fs.calls(Op::Read), 1);
  std::vector<std::uint8_t> block(16384, 0x5A);
  files.write_next(FileNumber::Output, block);
  files.write_next(FileNumber::Output, std::vector<std::uint8_t>{});
  EXPECT_EQ(fs.calls(Op::Write), 1);
}

TEST_F(FilesTest, PositionsBelowOneAreBadRecordNumbers) {
  files.open_source("fw.exe");
  std::vector<std::uint8_t> buffer(4);
  for (Position position : {Position{0}, Position{-1}, Position{-20000}}) {
    EXPECT_EQ(error_of([&] { files.read_at(FileNumber::Source, position, buffer); }),
              ErrorNumber::BadRecordNumber)
        << position;
    EXPECT_EQ(error_of([&] { files.seek_to(FileNumber::Source, position); }),
              ErrorNumber::BadRecordNumber)
        << position;
  }
  EXPECT_EQ(files.file_position(FileNumber::Source), 0);
}

TEST_F(FilesTest, CreateOutputEmptiesAnExistingFile) {
  fs.add_file("out.bin", pattern(100000, 3));
  files.create_output("out.bin");
  EXPECT_EQ(fs.contents("out.bin"), std::vector<std::uint8_t>{});
  EXPECT_EQ(files.file_position(FileNumber::Output), 0);
  const std::vector<std::uint8_t> block = pattern(16384, 9);
  files.write_next(FileNumber::Output, block);
  EXPECT_EQ(fs.contents("out.bin"), block);
  EXPECT_EQ(files.file_position(FileNumber::Output), 16384);
}

TEST_F(FilesTest, WritesFollowEachOtherFromTheCurrentPosition) {
  files.create_output("out.bin");
  files.write_next(FileNumber::Output, std::vector<std::uint8_t>{1, 2, 3});
  files.write_next(FileNumber::Output, std::vector<std::uint8_t>{4, 5});
  files.seek_to(FileNumber::Output, 2);
  files.write_next(FileNumber::Output, std::vector<std::uint8_t>{9});
  EXPECT_EQ(fs.contents("out.bin"), (std::vector<std::uint8_t>{1, 9, 3, 4, 5}));
  EXPECT_EQ(files.file_position(FileNumber::Output), 2);
}

TEST_F(FilesTest, OutputThatIsTheSourceIsRefused) {
  fs.add_directory("/other");
  fs.add_link("/other/copy.exe", "fw.exe");
  files.open_source("fw.exe");
  for (const char* name :
       {"fw.exe", "./fw.exe", "/work/fw.exe", "../work/fw.exe", "/other/copy.exe"}) {
    EXPECT_EQ(error_of([&] { files.create_output(name); }), ErrorNumber::FileAlreadyOpen) << name;
    EXPECT_FALSE(files.is_open(FileNumber::Output)) << name;
    EXPECT_EQ(fs.contents("fw.exe"), source_bytes) << name;
  }
  EXPECT_EQ(fs.calls(Op::Create), 0);
  // Another file of the same length is no problem.
  fs.add_file("twin.exe", source_bytes);
  files.create_output("twin.exe");
  EXPECT_TRUE(files.is_open(FileNumber::Output));
}

TEST_F(FilesTest, BadNamesAreRefusedBeforeTheHostIsAsked) {
  const struct {
    std::string name;
    ErrorNumber error;
  } cases[] = {
      {"", ErrorNumber::BadFileNameOrNumber},
      {"*", ErrorNumber::BadFileName},
      {"fw?.exe", ErrorNumber::BadFileName},
      {"../../fw.exe", ErrorNumber::BadFileName},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { files.open_source(c.name); }), c.error) << c.name;
    EXPECT_EQ(error_of([&] { files.create_output(c.name); }), c.error) << c.name;
  }
  EXPECT_FALSE(files.is_open(FileNumber::Source));
  EXPECT_FALSE(files.is_open(FileNumber::Output));
  EXPECT_EQ(fs.calls(Op::TestOpen) + fs.calls(Op::OpenExisting) + fs.calls(Op::Create), 0);
}

TEST_F(FilesTest, FailedSourceOpensLeaveTheNumberClosed) {
  fs.add_directory("firmware");
  const struct {
    std::string name;
    ErrorNumber error;
  } cases[] = {
      {"missing.exe", ErrorNumber::FileNotFound},
      {"firmware", ErrorNumber::PathFileAccessError},
      {"nodir/fw.exe", ErrorNumber::PathNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { files.open_source(c.name); }), c.error) << c.name;
    EXPECT_FALSE(files.is_open(FileNumber::Source)) << c.name;
    EXPECT_FALSE(fs.exists(c.name)) << c.name;
  }
  EXPECT_EQ(fs.open_handles(), 0);
}

TEST_F(FilesTest, ReadOnlySourceOpensAndReads) {
  fs.set_read_only("fw.exe");
  files.open_source("fw.exe");
  std::vector<std::uint8_t> buffer(200);
  files.read_at(FileNumber::Source, 1, buffer);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(source_bytes.begin(), source_bytes.begin() + 200));
}

TEST_F(FilesTest, OpeningAnOpenNumberIsRefused) {
  fs.add_file("other.exe", pattern(10));
  files.open_source("fw.exe");
  EXPECT_EQ(error_of([&] { files.open_source("other.exe"); }), ErrorNumber::FileAlreadyOpen);
  files.create_output("a.bin");
  EXPECT_EQ(error_of([&] { files.create_output("b.bin"); }), ErrorNumber::FileAlreadyOpen);
  EXPECT_FALSE(fs.exists("b.bin"));
  // The open files are untouched, and a closed number opens again.
  EXPECT_EQ(files.file_length(FileNumber::Source), kLength);
  files.close_file(FileNumber::Output);
  files.create_output("b.bin");
  EXPECT_TRUE(fs.exists("b.bin"));
}

TEST_F(FilesTest, ClosingAClosedNumberDoesNothing) {
  files.close_file(FileNumber::Source);
  files.close_file(FileNumber::Output);
  files.open_source("fw.exe");
  files.close_file(FileNumber::Source);
  files.close_file(FileNumber::Source);
  EXPECT_FALSE(files.is_open(FileNumber::Source));
  EXPECT_EQ(fs.open_handles(), 0);
  files.open_source("fw.exe");
  EXPECT_EQ(files.file_position(FileNumber::Source), 0);
}

TEST_F(FilesTest, ClosedNumbersTransferNothing) {
  std::vector<std::uint8_t> buffer(4);
  EXPECT_EQ(error_of([&] { files.read_at(FileNumber::Source, 1, buffer); }),
            ErrorNumber::BadFileNameOrNumber);
  EXPECT_EQ(error_of([&] { files.write_next(FileNumber::Output, buffer); }),
            ErrorNumber::BadFileNameOrNumber);
  EXPECT_EQ(error_of([&] { files.file_length(FileNumber::Source); }),
            ErrorNumber::BadFileNameOrNumber);
}

TEST_F(FilesTest, ShortWriteKeepsWhatFittedAndRaisesDiskFull) {
  files.create_output("out.bin");
  const std::vector<std::uint8_t> first = pattern(16384, 1);
  const std::vector<std::uint8_t> second = pattern(16384, 2);
  files.write_next(FileNumber::Output, first);
  fs.set_capacity(5000);
  EXPECT_EQ(error_of([&] { files.write_next(FileNumber::Output, second); }), ErrorNumber::DiskFull);
  std::vector<std::uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.begin() + 5000);
  EXPECT_EQ(fs.contents("out.bin"), expected);
  // File 2 stays open until the program ends, and its position is behind what was written.
  EXPECT_TRUE(files.is_open(FileNumber::Output));
  EXPECT_EQ(files.file_position(FileNumber::Output), 16384 + 5000);
}

TEST_F(FilesTest, HostFailuresArriveWithTheirNumbers) {
  files.open_source("fw.exe");
  files.create_output("out.bin");
  std::vector<std::uint8_t> buffer(16384);
  fs.fail(Op::Read, ErrorNumber::DeviceIOError);
  EXPECT_EQ(error_of([&] { files.read_next(FileNumber::Source, buffer); }),
            ErrorNumber::DeviceIOError);
  fs.fail(Op::Write, ErrorNumber::DiskNotReady);
  EXPECT_EQ(error_of([&] { files.write_next(FileNumber::Output, buffer); }),
            ErrorNumber::DiskNotReady);
  EXPECT_EQ(files.file_position(FileNumber::Source), 0);
  EXPECT_EQ(files.file_position(FileNumber::Output), 0);
}

TEST(Files, EndClosesEveryHandle) {
  MemoryFileSystem fs;
  fs.add_file("fw.exe", pattern(10));
  {
    Files files(fs);
    files.open_source("fw.exe");
    files.create_output("out.bin");
    EXPECT_EQ(fs.open_handles(), 2);
    files.close_all();
    EXPECT_EQ(fs.open_handles(), 0);
    files.open_source("fw.exe");
  }
  EXPECT_EQ(fs.open_handles(), 0);
}

}  // namespace
}  // namespace romsift::testing
