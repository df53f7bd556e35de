#include "services/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "services/error.h"
#include "services/file_name.h"
#include "support/errors.h"
#include "support/flasher_builder.h"
#include "support/memory_file_system.h"
#include "support/program_texts.h"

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

TEST_F(FilesTest, TheMapOfHolesIsCutAtTheLengthAtStartUp) {
  EXPECT_EQ(files.source().next_data(0), std::nullopt);  // no source open
  fs.set_data_ranges("fw.exe", {{100, 200}, {40000, 50000}});
  files.open_source("fw.exe");
  const struct {
    Offset at;
    std::optional<ByteRange> data;
  } cases[] = {
      {0, ByteRange{100, 200}},         {150, ByteRange{150, 200}},
      {200, ByteRange{40000, kLength}}, {44999, ByteRange{44999, kLength}},
      {kLength, std::nullopt},          {kLength + 10, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(files.source().next_data(c.at), c.data) << c.at;
  // Without a map the rest of the source is data.
  MemoryFileSystem dense;
  dense.add_file("fw.exe", source_bytes);
  Files run(dense);
  run.open_source("fw.exe");
  EXPECT_EQ(run.source().next_data(7), (ByteRange{7, kLength}));
}

TEST_F(FilesTest, ReadRunningIntoTheEndFillsWithZeros) {
  files.open_source("fw.exe");
  std::vector<std::uint8_t> window(20008, 0xAA);
  files.source().read_at(kLength - 19999, window);
  const std::vector<std::uint8_t> tail(source_bytes.end() - 20000, source_bytes.end());
  EXPECT_EQ(std::vector<std::uint8_t>(window.begin(), window.begin() + 20000), tail);
  EXPECT_EQ(std::vector<std::uint8_t>(window.begin() + 20000, window.end()),
            std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(files.source().file_position(), kLength);
}

TEST_F(FilesTest, ReadsBeyondTheEndGiveZerosOnly) {
  files.open_source("fw.exe");
  const std::vector<std::uint8_t> zeros(200, 0);
  std::vector<std::uint8_t> buffer(200, 0xAA);

  files.source().read_at(kLength + 1, buffer);
  EXPECT_EQ(buffer, zeros);
  EXPECT_EQ(files.source().file_position(), kLength);

  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xAA});
  files.source().read_at(kLength + 5000, buffer);
  EXPECT_EQ(buffer, zeros);
  // Nothing was read, so the position stays where the read began.
  EXPECT_EQ(files.source().file_position(), kLength + 4999);

  files.source().seek_to(kLength + 1);
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0xAA});
  files.source().read_next(buffer);
  EXPECT_EQ(buffer, zeros);
  EXPECT_EQ(files.source().file_position(), kLength);
}

TEST_F(FilesTest, PositionsMoveByTheBytesActuallyRead) {
  files.open_source("fw.exe");
  EXPECT_EQ(files.source().file_position(), 0);
  std::vector<std::uint8_t> four(4);
  files.source().read_next(four);
  EXPECT_EQ(four, std::vector<std::uint8_t>(source_bytes.begin(), source_bytes.begin() + 4));
  files.source().read_next(four);
  EXPECT_EQ(four, std::vector<std::uint8_t>(source_bytes.begin() + 4, source_bytes.begin() + 8));
  EXPECT_EQ(files.source().file_position(), 8);

  files.source().read_at(1001, four);
  EXPECT_EQ(four,
            std::vector<std::uint8_t>(source_bytes.begin() + 1000, source_bytes.begin() + 1004));
  EXPECT_EQ(files.source().file_position(), 1004);

  // The length is asked without moving; a seek moves without reading.
  const int reads = fs.calls(Op::Read);
  EXPECT_EQ(files.source().file_length(), kLength);
  files.source().seek_to(7);
  EXPECT_EQ(files.source().file_position(), 6);
  EXPECT_EQ(fs.calls(Op::Read), reads);

  // An empty buffer moves nothing and asks the host for nothing.
  std::vector<std::uint8_t> none;
  files.source().read_at(30000, none);
  files.source().read_next(none);
  EXPECT_EQ(files.source().file_position(), 6);
  EXPECT_EQ(fs.calls(Op::Read), reads);
}

TEST_F(FilesTest, EachTransferIsOneHostRequest) {
  files.open_source("fw.exe");
  files.create_output("out.bin");
  std::vector<std::uint8_t> window(20038);
  files.source().read_at(1, window);
  EXPECT_EQ(fs.calls(Op::Read), 1);
  std::vector<std::uint8_t> block(16384, 0x5A);
  files.output().write_next(block);
  files.output().write_next(std::vector<std::uint8_t>{});
  EXPECT_EQ(fs.calls(Op::Write), 1);
}

TEST_F(FilesTest, PositionsBelowOneAreBadRecordNumbers) {
  files.open_source("fw.exe");
  std::vector<std::uint8_t> buffer(4);
  for (Position position : {Position{0}, Position{-1}, Position{-20000}}) {
    EXPECT_EQ(error_of([&] { files.source().read_at(position, buffer); }),
              ErrorNumber::BadRecordNumber)
        << position;
    EXPECT_EQ(error_of([&] { files.source().seek_to(position); }), ErrorNumber::BadRecordNumber)
        << position;
  }
  EXPECT_EQ(cause_of([&] { files.source().read_at(0, buffer); }),
            "position 0 of \"fw.exe\" is below 1: positions begin at 1");
  EXPECT_EQ(files.source().file_position(), 0);
}

TEST_F(FilesTest, AnExistingOutputIsReplacedWholeAtTheCommit) {
  const std::vector<std::uint8_t> old = pattern(100000, 3);
  fs.add_file("out.bin", old);
  fs.add_link("other-name.bin", "out.bin");
  files.create_output("out.bin");
  EXPECT_EQ(files.output().file_position(), 0);
  const std::vector<std::uint8_t> block = pattern(16384, 9);
  files.output().write_next(block);
  EXPECT_EQ(files.output().file_position(), 16384);
  // Until the commit the target keeps its bytes; the new ones are in a dot-file beside it.
  EXPECT_EQ(fs.contents("out.bin"), old);
  EXPECT_EQ(fs.contents("/work/.romsift-1.tmp"), block);
  files.commit_output();
  EXPECT_EQ(fs.contents("out.bin"), block);
  EXPECT_EQ(fs.contents("other-name.bin"), old);  // another link keeps the old file
  EXPECT_FALSE(fs.exists("/work/.romsift-1.tmp"));
  EXPECT_FALSE(files.output().is_open());
  EXPECT_EQ(fs.open_handles(), 0);
}

TEST_F(FilesTest, WritesFollowEachOtherFromTheCurrentPosition) {
  files.create_output("out.bin");
  files.output().write_next(std::vector<std::uint8_t>{1, 2, 3});
  files.output().write_next(std::vector<std::uint8_t>{4, 5});
  EXPECT_EQ(files.output().file_position(), 5);
  files.commit_output();
  EXPECT_EQ(fs.contents("out.bin"), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(FilesTest, OutputThatIsTheSourceIsRefused) {
  fs.add_directory("/other");
  fs.add_link("/other/copy.exe", "fw.exe");
  files.open_source("fw.exe");
  for (const char* name :
       {"fw.exe", "./fw.exe", "/work/fw.exe", "../work/fw.exe", "/other/copy.exe"}) {
    EXPECT_EQ(error_of([&] { files.create_output(name); }), ErrorNumber::FileAlreadyOpen) << name;
    EXPECT_FALSE(files.output().is_open()) << name;
    EXPECT_EQ(fs.contents("fw.exe"), source_bytes) << name;
  }
  EXPECT_EQ(fs.calls(Op::Create) + fs.calls(Op::CreateTemporary), 0);
}

// A file that holds the source's bytes is the source reached by a path whose identity differs
// (an overlay mount, a network share); one that differs anywhere, or cannot be read, is not.
TEST_F(FilesTest, AnOutputWithTheSourcesBytesIsTheSource) {
  std::vector<std::uint8_t> last_byte_differs = source_bytes;
  last_byte_differs.back() ^= 1;
  std::vector<std::uint8_t> longer = source_bytes;
  longer.push_back(0);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<Op> failing;
    std::optional<ErrorNumber> error;
  } cases[] = {
      {"same bytes", source_bytes, std::nullopt, ErrorNumber::FileAlreadyOpen},
      {"last byte differs", last_byte_differs, std::nullopt, std::nullopt},
      {"one byte longer", longer, std::nullopt, std::nullopt},
      {"same bytes, the copy cannot be opened", source_bytes, Op::OpenQuietly, std::nullopt},
      {"same bytes, the copy cannot be read", source_bytes, Op::Read, std::nullopt},
      {"same bytes, the source cannot be read", source_bytes, Op::Read, ErrorNumber::DeviceIOError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem host;
    host.add_file("fw.exe", source_bytes);
    host.add_file("copy.bin", c.bytes);
    Files run(host);
    run.open_source("fw.exe");
    // The source is read first, then the copy: the second read is the copy's.
    if (c.failing) {
      const bool source_read = c.error == ErrorNumber::DeviceIOError;
      host.fail_at({*c.failing, {}, 0, 0, *c.failing == Op::Read && !source_read ? 2 : 1},
                   ErrorNumber::DeviceIOError);
    }
    if (c.error) {
      EXPECT_EQ(error_of([&] { run.create_output("copy.bin"); }), *c.error);
      EXPECT_FALSE(run.output().is_open());
    } else {
      run.create_output("copy.bin");
      EXPECT_TRUE(run.output().is_open());
    }
    run.close_all();
    EXPECT_EQ(host.contents("copy.bin"), c.bytes);
    EXPECT_EQ(host.open_handles(), 0);
  }
}

TEST_F(FilesTest, BadNamesAreRefusedBeforeTheHostIsAsked) {
  const struct {
    std::string name;
    ErrorNumber error;
    std::string source_cause;
    std::string output_cause;
  } cases[] = {
      {"", ErrorNumber::BadFileNameOrNumber, "the source name is empty",
       "the output name is empty"},
      {"*", ErrorNumber::BadFileName, "", ""},
      {"fw?.exe", ErrorNumber::BadFileName, "", ""},
      {"../../fw.exe", ErrorNumber::BadFileName, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { files.open_source(c.name); }), c.error) << c.name;
    EXPECT_EQ(error_of([&] { files.create_output(c.name); }), c.error) << c.name;
    // Which name is empty; the rules a malformed name breaks are file_name_test's.
    if (c.source_cause.empty()) continue;
    EXPECT_EQ(cause_of([&] { files.open_source(c.name); }), c.source_cause);
    EXPECT_EQ(cause_of([&] { files.create_output(c.name); }), c.output_cause);
  }
  EXPECT_FALSE(files.source().is_open());
  EXPECT_FALSE(files.output().is_open());
  EXPECT_EQ(fs.operations().size(), 0u);
}

TEST_F(FilesTest, FailedSourceOpensLeaveTheNumberClosed) {
  fs.add_directory("firmware");
  const struct {
    std::string name;
    ErrorNumber error;
    std::string cause;
  } cases[] = {
      {"missing.exe", ErrorNumber::FileNotFound,
       "cannot open \"missing.exe\": No such file or directory"},
      {"firmware", ErrorNumber::PathFileAccessError, "\"firmware\" is a folder, not a file"},
      {"nodir/fw.exe", ErrorNumber::PathNotFound,
       "cannot open \"nodir/fw.exe\": No such file or directory"},
      // 0 bytes long, yet a read yields bytes: a procfs or sysfs file.
      {"environ", ErrorNumber::PathFileAccessError,
       "\"environ\" measures 0 bytes but yields bytes when read: it is no file"},
      {"Pipe.exe", ErrorNumber::PathFileAccessError, "\"Pipe.exe\" is a pipe, not a regular file"},
  };
  fs.add_file("environ", pattern(300));
  fs.set_sizeless("environ");
  fs.add_file("Pipe.exe", pattern(30));
  fs.set_kind("Pipe.exe", FileKind::Fifo);
  for (const auto& c : cases) {
    const std::optional<RuntimeError> failure = failure_of([&] { files.open_source(c.name); });
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->number(), c.error) << c.name;
    EXPECT_EQ(failure->cause(), c.cause) << c.name;
    EXPECT_FALSE(files.source().is_open()) << c.name;
    EXPECT_EQ(fs.exists(c.name), c.name == "environ" || c.name == "Pipe.exe") << c.name;
  }
  EXPECT_EQ(fs.open_handles(), 0);
  // A file that is empty indeed is a source of 0 bytes.
  fs.add_file("empty.exe", {});
  files.open_source("empty.exe");
  EXPECT_EQ(files.source().file_length(), 0);
}

TEST_F(FilesTest, ReadOnlySourceOpensAndReads) {
  fs.set_read_only("fw.exe");
  files.open_source("fw.exe");
  std::vector<std::uint8_t> buffer(200);
  files.source().read_at(1, buffer);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(source_bytes.begin(), source_bytes.begin() + 200));
}

TEST_F(FilesTest, OpeningAnOpenNumberIsRefused) {
  fs.add_file("other.exe", pattern(10));
  files.open_source("fw.exe");
  EXPECT_EQ(error_of([&] { files.open_source("other.exe"); }), ErrorNumber::FileAlreadyOpen);
  files.create_output("a.bin");
  const std::size_t calls = fs.operations().size();
  EXPECT_EQ(error_of([&] { files.create_output("b.bin"); }), ErrorNumber::FileAlreadyOpen);
  EXPECT_EQ(fs.operations().size(), calls);
  // The open files are untouched, and a closed number opens again.
  EXPECT_EQ(files.source().file_length(), kLength);
  files.output().close_file();
  files.create_output("b.bin");
  files.commit_output();
  EXPECT_TRUE(fs.exists("b.bin"));
  EXPECT_FALSE(fs.exists("a.bin"));
}

TEST_F(FilesTest, ClosingAClosedNumberDoesNothing) {
  files.source().close_file();
  files.output().close_file();
  files.open_source("fw.exe");
  files.source().close_file();
  files.source().close_file();
  EXPECT_FALSE(files.source().is_open());
  EXPECT_EQ(fs.open_handles(), 0);
  files.open_source("fw.exe");
  EXPECT_EQ(files.source().file_position(), 0);
}

TEST_F(FilesTest, ClosedNumbersTransferNothing) {
  std::vector<std::uint8_t> buffer(4);
  EXPECT_EQ(error_of([&] { files.source().read_at(1, buffer); }), ErrorNumber::BadFileNameOrNumber);
  EXPECT_EQ(error_of([&] { files.output().write_next(buffer); }), ErrorNumber::BadFileNameOrNumber);
  EXPECT_EQ(error_of([&] { files.source().file_length(); }), ErrorNumber::BadFileNameOrNumber);
  EXPECT_EQ(cause_of([&] { files.output().write_next(buffer); }), "file 2 is not open");
}

TEST_F(FilesTest, ShortWriteRaisesDiskFullAndTheTargetKeepsItsBytes) {
  fs.add_file("out.bin", pattern(70000, 4));
  files.create_output("out.bin");
  const std::vector<std::uint8_t> first = pattern(16384, 1);
  const std::vector<std::uint8_t> second = pattern(16384, 2);
  files.output().write_next(first);
  fs.set_capacity(5000);
  const std::optional<RuntimeError> full = failure_of([&] { files.output().write_next(second); });
  ASSERT_TRUE(full);
  EXPECT_EQ(full->number(), ErrorNumber::DiskFull);
  EXPECT_EQ(full->cause(),
            "cannot write \"out.bin\": only 5000 of 16384 bytes fitted (the disk is full or a "
            "size limit was reached)");
  // File 2 stays open until the program ends, and its position is behind what was written.
  EXPECT_TRUE(files.output().is_open());
  EXPECT_EQ(files.output().file_position(), 16384 + 5000);
  files.close_all();
  EXPECT_EQ(fs.contents("out.bin"), pattern(70000, 4));
  EXPECT_EQ(fs.file_names(), (std::vector<std::string>{"/work/fw.exe", "/work/out.bin"}));
}

TEST_F(FilesTest, HostFailuresArriveWithTheirNumbers) {
  files.open_source("fw.exe");
  files.create_output("out.bin");
  std::vector<std::uint8_t> buffer(16384);
  fs.fail_at({Op::Read, {}, 0, 0, 1}, ErrorNumber::DeviceIOError);
  EXPECT_EQ(error_of([&] { files.source().read_next(buffer); }), ErrorNumber::DeviceIOError);
  fs.fail_at({Op::Write, {}, 0, 0, 1}, ErrorNumber::DiskNotReady);
  EXPECT_EQ(error_of([&] { files.output().write_next(buffer); }), ErrorNumber::DiskNotReady);
  // The causes name the files as the run gave them, the temporary file by its output's name.
  fs.fail_at({Op::Read, {}, 0, 0, 1}, ErrorNumber::DeviceIOError);
  EXPECT_EQ(cause_of([&] { files.source().read_next(buffer); }),
            "cannot read \"fw.exe\": a planned fault");
  fs.fail_at({Op::Write, {}, 0, 0, 1}, ErrorNumber::DiskNotReady);
  EXPECT_EQ(cause_of([&] { files.output().write_next(buffer); }),
            "cannot write \"out.bin\": a planned fault");
  EXPECT_EQ(files.source().file_position(), 0);
  EXPECT_EQ(files.output().file_position(), 0);
}

// The checks of create_output in their order: each case makes one stage fail and shows that the
// stages before it ran and none after it did, and the cause standard error is told.
TEST_F(FilesTest, CreateOutputChecksInItsOrder) {
  // The target's folder is opened first; an existing regular target is then read for its first
  // two bytes, then probed.
  const std::vector<Op> looked_at = {Op::OpenFolder, Op::Status, Op::OpenQuietly, Op::Read};
  const auto then = [&looked_at](std::vector<Op> more) {
    std::vector<Op> calls = looked_at;
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  const struct {
    const char* name;
    std::string output;
    std::optional<Op> failing;
    ErrorNumber planned;
    ErrorNumber error;
    std::vector<Op> calls;
    std::string cause;
  } cases[] = {
      {"bad name",
       "a*b",
       std::nullopt,
       ErrorNumber::DeviceIOError,
       ErrorNumber::BadFileName,
       {},
       "\"a*b\": the byte '*' (2A) is not allowed in a name" + kByteWayOut},
      {"empty name",
       "",
       std::nullopt,
       ErrorNumber::DeviceIOError,
       ErrorNumber::BadFileNameOrNumber,
       {},
       "the output name is empty"},
      {"the source",
       "fw.exe",
       std::nullopt,
       ErrorNumber::DeviceIOError,
       ErrorNumber::FileAlreadyOpen,
       {Op::OpenFolder, Op::Status},
       "\"fw.exe\" is the source file"},
      {"an earlier output through a link",
       "link.bin",
       std::nullopt,
       ErrorNumber::DeviceIOError,
       ErrorNumber::FileAlreadyOpen,
       {Op::OpenFolder, Op::Status},
       "\"link.bin\" is a file this run has already written"},
      {"standard output",
       "stdout.txt",
       std::nullopt,
       ErrorNumber::DeviceIOError,
       ErrorNumber::FileAlreadyOpen,
       {Op::OpenFolder, Op::Status},
       "standard output is redirected into \"stdout.txt\""},
      // Standard error is never written when it is the file: no cause to tell.
      {"standard error",
       "stderr.txt",
       std::nullopt,
       ErrorNumber::DeviceIOError,
       ErrorNumber::FileAlreadyOpen,
       {Op::OpenFolder, Op::Status},
       ""},
      {"status fails",
       "old.bin",
       Op::Status,
       ErrorNumber::DeviceIOError,
       ErrorNumber::DeviceIOError,
       {Op::OpenFolder, Op::Status},
       "cannot look up \"old.bin\": a planned fault"},
      {"a program", "Prog.exe", std::nullopt, ErrorNumber::DeviceIOError,
       ErrorNumber::PathFileAccessError, looked_at,
       "\"Prog.exe\" is a program (it begins with MZ); it is never replaced"},
      {"read-only target", "ro.bin", std::nullopt, ErrorNumber::DeviceIOError,
       ErrorNumber::PathFileAccessError, then({Op::ProbeWritable}),
       "cannot open for writing \"ro.bin\": Permission denied"},
      {"locked target", "old.bin", Op::ProbeWritable, ErrorNumber::PermissionDenied,
       ErrorNumber::PermissionDenied, then({Op::ProbeWritable}),
       "cannot open for writing \"old.bin\": a planned fault"},
      {"missing folder",
       "nodir/new.bin",
       std::nullopt,
       ErrorNumber::DeviceIOError,
       ErrorNumber::PathNotFound,
       {Op::OpenFolder},
       "cannot create \"nodir/new.bin\": No such file or directory"},
      {"the folder cannot be opened",
       "old.bin",
       Op::OpenFolder,
       ErrorNumber::TooManyFiles,
       ErrorNumber::TooManyFiles,
       {Op::OpenFolder},
       "cannot create \"old.bin\": a planned fault"},
      {"no handle for the temporary file", "old.bin", Op::CreateTemporary,
       ErrorNumber::TooManyFiles, ErrorNumber::TooManyFiles,
       then({Op::ProbeWritable, Op::CreateTemporary}),
       "cannot create \"old.bin\": a planned fault"},
      {"a directory",
       "dir",
       std::nullopt,
       ErrorNumber::DeviceIOError,
       ErrorNumber::PathFileAccessError,
       {Op::OpenFolder, Op::Status, Op::ProbeWritable},
       "\"dir\" is a folder, not a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem host;
    host.add_file("fw.exe", source_bytes);
    host.add_file("old.bin", pattern(10));
    host.add_file("ro.bin", pattern(10));
    host.set_read_only("ro.bin");
    host.add_file("Prog.exe", {'M', 'Z', 0x90, 0x00});
    host.add_directory("dir");
    host.add_file("stdout.txt", {});
    host.add_file("stderr.txt", {});
    Files run(host, {host.identity_of("stdout.txt"), host.identity_of("stderr.txt")});
    run.open_source("fw.exe");
    // An output of this run, then a link to it under another name.
    run.create_output("earlier.bin");
    run.commit_output();
    host.add_symbolic_link("link.bin", "earlier.bin");
    const std::size_t before = host.operations().size();
    if (c.failing) host.fail_at({*c.failing, {}, 0, 0, 1}, c.planned);
    const std::optional<RuntimeError> failure = failure_of([&] { run.create_output(c.output); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->number(), c.error);
    EXPECT_EQ(failure->cause(), c.cause);
    std::vector<Op> calls;
    for (std::size_t i = before; i < host.operations().size(); ++i)
      calls.push_back(host.operations()[i].op);
    EXPECT_EQ(calls, c.calls);
    EXPECT_FALSE(run.output().is_open());
    EXPECT_EQ(host.contents("old.bin"), pattern(10));
    EXPECT_EQ(host.contents("Prog.exe"), (std::vector<std::uint8_t>{'M', 'Z', 0x90, 0x00}));
    EXPECT_EQ(host.contents("earlier.bin"), std::vector<std::uint8_t>{});
    EXPECT_EQ(host.file_names().size(), 7u);
    EXPECT_EQ(host.open_handles(), 1);
  }
}

// An existing output that is a DOS or Windows program, such as the flasher given in the place of
// the output, is never replaced: one that begins with MZ or ZM, in that case, or whose name ends
// in .exe or .com in any case (a .COM program has no header). A target that cannot be opened or
// read is judged by its name alone.
TEST_F(FilesTest, AProgramIsNeverReplaced) {
  const std::vector<std::uint8_t> program = {'M', 'Z', 0x50, 0x00, 0x02};
  const struct {
    const char* name;
    const char* target;
    std::vector<std::uint8_t> bytes;
    std::optional<Op> failing;
    /// Why it is a program; none: it is replaced.
    const char* why;
  } cases[] = {
      {"MZ", "Flash.bin", program, std::nullopt, "it begins with MZ"},
      {"MZ alone", "Flash.bin", {'M', 'Z'}, std::nullopt, "it begins with MZ"},
      {"ZM", "Flash.bin", {'Z', 'M', 0x50}, std::nullopt, "it begins with ZM"},
      {"ZM alone", "Flash.bin", {'Z', 'M'}, std::nullopt, "it begins with ZM"},
      {"MZ with an .EXE name", "Flash.EXE", program, std::nullopt, "it begins with MZ"},
      {"a .COM program", "FLASH.COM", {0xE9, 0x10, 0x00}, std::nullopt, "its name ends in .COM"},
      {"an empty .com", "flash.com", {}, std::nullopt, "its name ends in .com"},
      {"an .Exe that cannot be read", "Flash.Exe", program, Op::Read, "its name ends in .Exe"},
      {"a .cOm that cannot be opened", "Flash.cOm", program, Op::OpenQuietly,
       "its name ends in .cOm"},
      {"mz", "Flash.bin", {'m', 'z', 0x50}, std::nullopt, nullptr},
      {"Mz", "Flash.bin", {'M', 'z', 0x50}, std::nullopt, nullptr},
      {"zm", "Flash.bin", {'z', 'm', 0x50}, std::nullopt, nullptr},
      {"M alone", "Flash.bin", {'M'}, std::nullopt, nullptr},
      {"empty", "Flash.bin", {}, std::nullopt, nullptr},
      {"MZ further on", "Flash.bin", {0x00, 'M', 'Z'}, std::nullopt, nullptr},
      {"MZ that cannot be opened", "Flash.bin", program, Op::OpenQuietly, nullptr},
      {"MZ that cannot be read", "Flash.bin", program, Op::Read, nullptr},
      {"exe without a dot", "Flashexe", program, Op::Read, nullptr},
      {"a name ending in .ex", "Flash.ex", {}, std::nullopt, nullptr},
  };
  const std::vector<std::uint8_t> image = pattern(16384, 9);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem host;
    host.add_file("fw.exe", source_bytes);
    host.add_file(c.target, c.bytes);
    Files run(host);
    run.open_source("fw.exe");
    // The look before the copy fails, and so does the one again before the replace.
    for (const int nth : {1, 2}) {
      if (!c.failing) break;
      const bool read = *c.failing == Op::Read;
      host.fail_at(
          {*c.failing, read ? "/work/" + std::string(c.target) : "", 0, read ? 2u : 0u, nth},
          ErrorNumber::DeviceIOError);
    }
    if (c.why != nullptr) {
      const std::optional<RuntimeError> failure = failure_of([&] { run.create_output(c.target); });
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->number(), ErrorNumber::PathFileAccessError);
      EXPECT_EQ(failure->cause(), "\"" + std::string(c.target) + "\" is a program (" + c.why +
                                      "); it is never replaced");
      EXPECT_EQ(host.calls(Op::ProbeWritable) + host.calls(Op::CreateTemporary), 0);
      EXPECT_EQ(host.contents(c.target), c.bytes);
    } else {
      run.create_output(c.target);
      run.output().write_next(image);
      run.commit_output();
      EXPECT_EQ(host.contents(c.target), image);
    }
    run.close_all();
    EXPECT_EQ(host.open_handles(), 0);
  }
  // A program named through a link is judged by its final target's name.
  fs.add_file("flash.com", {0xE9, 0x10, 0x00});
  fs.add_symbolic_link("fw.bin", "flash.com");
  files.open_source("fw.exe");
  EXPECT_EQ(cause_of([&] { files.create_output("fw.bin"); }),
            "\"fw.bin\" is a program (its name ends in .com); it is never replaced");
  fs.remove_entry("fw.bin");
  // An output this run wrote that begins with MZ is no flasher: the same name again replaces it.
  const std::vector<std::uint8_t> mz_piece = {'M', 'Z', 0x01, 0x02};
  files.create_output("fw.bin");
  files.output().write_next(mz_piece);
  files.commit_output();
  files.create_output("fw.bin");
  files.output().write_next(image);
  files.commit_output();
  EXPECT_EQ(fs.contents("fw.bin"), image);
}

// An output is refused under another name that leads to a file this run already wrote; the same
// name again (BenQ's output over the piece saved under epromfile) replaces it, and so does a name
// whose earlier file has since been replaced by another.
TEST_F(FilesTest, AnEarlierOutputIsReplacedOnlyUnderItsOwnName) {
  fs.add_symbolic_link("fw.bi1", "fw.bin");
  fs.add_link("copy.bin", "fw.exe");
  files.open_source("fw.exe");
  files.create_output("fw.bin");
  files.output().write_next(pattern(100, 1));
  files.commit_output();
  EXPECT_EQ(error_of([&] { files.create_output("fw.bi1"); }), ErrorNumber::FileAlreadyOpen);
  EXPECT_EQ(error_of([&] { files.create_output("/work/fw.bin"); }), ErrorNumber::FileAlreadyOpen);
  files.create_output("fw.bin");
  files.output().write_next(pattern(200, 2));
  files.commit_output();
  EXPECT_EQ(fs.contents("fw.bin"), pattern(200, 2));
  // The link now leads to the second file, itself written under fw.bin only.
  EXPECT_EQ(error_of([&] { files.create_output("fw.bi1"); }), ErrorNumber::FileAlreadyOpen);
  EXPECT_EQ(fs.contents("fw.bin"), pattern(200, 2));
}

// Windows device names, whatever the extension and the letter case; the rules of POSIX have none.
// Another program changes the target or the temporary file while the run checks and replaces
// (in a folder others may write): the output's links are followed once, and the run writes where
// it checked or refuses; a program put at the target is never replaced; a file at the target
// that is not the one written is never reported as the output.
TEST(Files, ATargetChangedUnderTheRunIsNeverMistaken) {
  const std::vector<std::uint8_t> program = {'M', 'Z', 0x90, 0x00};
  const std::vector<std::uint8_t> theirs(14, 0x66);
  const std::vector<std::uint8_t> old = pattern(10, 4);
  const std::vector<std::uint8_t> image = pattern(16384, 3);
  const auto link_to_program = [](MemoryFileSystem& fs) {
    fs.remove_entry("fw.bin");
    fs.add_symbolic_link("fw.bin", "prog.exe");
  };
  const auto program_at_target = [&program](MemoryFileSystem& fs) {
    fs.add_file("fw.bin", program);
  };
  const auto theirs_at_target = [&theirs](MemoryFileSystem& fs) { fs.add_file("fw.bin", theirs); };
  const struct {
    const char* name;
    /// The call before which the change is made, and which such call it is.
    Op at;
    int nth;
    std::function<void(MemoryFileSystem&)> change;
    /// None: the output is written.
    std::optional<ErrorNumber> error;
    std::string cause;
    /// What fw.bin leads to afterwards.
    std::vector<std::uint8_t> left;
  } cases[] = {
      {"nothing changes", Op::Flush, 1, [](MemoryFileSystem&) {}, std::nullopt, "", image},
      // The link was not there when it was followed: never followed now.
      {"a link to a program put at the target before its write test", Op::ProbeWritable, 1,
       link_to_program, ErrorNumber::PathFileAccessError,
       "another program put a link at \"fw.bin\" while it was checked", program},
      {"a link to a program put at the target before the temporary file", Op::CreateTemporary, 1,
       link_to_program, std::nullopt, "", image},
      {"a link to a program put at the target during the flush", Op::Flush, 1, link_to_program,
       std::nullopt, "", image},
      {"a program copied to the target during the flush", Op::Flush, 1, program_at_target,
       ErrorNumber::PathFileAccessError,
       "\"fw.bin\" is a program (it begins with MZ); it is never replaced", program},
      // The second look at the target's status is the one right before the replace.
      {"a program copied to the target right before the replace", Op::Status, 2, program_at_target,
       ErrorNumber::PathFileAccessError,
       "\"fw.bin\" is a program (it begins with MZ); it is never replaced", program},
      {"the temporary file swapped for another's during the flush", Op::Flush, 1,
       [&theirs](MemoryFileSystem& fs) {
         fs.remove_entry("/work/.romsift-1.tmp");
         fs.add_file("/work/.romsift-1.tmp", theirs);
       },
       ErrorNumber::DeviceIOError, "another program put a file at \"fw.bin\" while it was replaced",
       theirs},
      {"another's file put at the target right after the replace", Op::Status, 3, theirs_at_target,
       ErrorNumber::DeviceIOError, "another program put a file at \"fw.bin\" while it was replaced",
       theirs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem fs;
    fs.add_file("fw.exe", pattern(45000));
    fs.add_file("fw.bin", old);
    fs.add_file("prog.exe", program);
    Files files(fs);
    files.open_source("fw.exe");
    fs.before_at({c.at, "", 0, 0, c.nth}, [&] { c.change(fs); });
    const std::optional<RuntimeError> failure = failure_of([&] {
      files.create_output("fw.bin");
      files.output().write_next(image);
      files.commit_output();
    });
    files.close_all();
    if (c.error) {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->number(), *c.error);
      EXPECT_EQ(failure->cause(), c.cause);
    } else {
      EXPECT_FALSE(failure) << failure->cause();
    }
    EXPECT_EQ(fs.contents("prog.exe"), program);
    EXPECT_EQ(fs.contents("fw.bin"), c.left);
    EXPECT_FALSE(fs.exists("/work/.romsift-1.tmp"));
    EXPECT_EQ(fs.open_handles(), 0);
  }
}

TEST(DeviceNames, TheLastNamePartBeforeItsDotDecides) {
  for (const char* name : {"NUL", "nul.bin", "con.bin", "Aux.x", "PRN", "com1.bin", "COM9", "lpt1",
                           "LPT9.TXT", "C:NUL.BIN", "C:\\DIR\\aux.bin", "dir/con"}) {
    EXPECT_TRUE(is_device_name(name, NameRules::Windows)) << name;
    EXPECT_FALSE(is_device_name(name, NameRules::Posix)) << name;
  }
  for (const char* name : {"null.bin", "con1.bin", "com0.bin", "com10", "lpt", "acon.bin",
                           "nul\\fw.bin", "fw.nul", "x.con", "COM", "LPT0"}) {
    EXPECT_FALSE(is_device_name(name, NameRules::Windows)) << name;
  }
}

TEST_F(FilesTest, AnExistingDeviceIsWrittenInPlace) {
  fs.add_directory("/dev");
  fs.add_device("/dev/null");
  files.open_source("fw.exe");
  files.create_output("/dev/null");
  files.output().write_next(pattern(100));
  files.commit_output();
  EXPECT_EQ(fs.calls(Op::Create), 1);
  EXPECT_EQ(fs.calls(Op::CreateTemporary), 0);
  EXPECT_EQ(fs.calls(Op::Rename), 0);
}

// A numbered name (a later piece's) is the run's, not the user's: one that leads to a device or a
// pipe is refused before it is opened, and keeps its bytes. The same file typed is written in
// place; a regular file or a new name numbered is written as always.
TEST_F(FilesTest, ANumberedNameThatIsADeviceIsNeverWritten) {
  const std::string way_out =
      " and not the name you gave; it is never written (give an output name whose numbered "
      "names are free, such as a file in a folder)";
  const struct {
    const char* name;
    FileKind kind;
    OutputName origin;
    std::string cause;  // empty: written
  } cases[] = {
      {"block device", FileKind::BlockDevice, OutputName::Numbered,
       "\"dsk2\" is a device" + way_out},
      {"character device", FileKind::CharacterDevice, OutputName::Numbered,
       "\"dsk2\" is a device" + way_out},
      {"pipe", FileKind::Fifo, OutputName::Numbered, "\"dsk2\" is a pipe" + way_out},
      {"socket", FileKind::Other, OutputName::Numbered, "\"dsk2\" is a special file" + way_out},
      {"block device typed", FileKind::BlockDevice, OutputName::Typed, ""},
      {"regular file", FileKind::Regular, OutputName::Numbered, ""},
      {"new name", FileKind::Missing, OutputName::Numbered, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem host;
    host.add_file("fw.exe", source_bytes);
    if (c.kind != FileKind::Missing) {
      host.add_file("dsk2", pattern(10));
      host.set_kind("dsk2", c.kind);
    }
    Files run(host);
    run.open_source("fw.exe");
    if (!c.cause.empty()) {
      EXPECT_EQ(cause_of([&] { run.create_output("dsk2", c.origin); }), c.cause);
      EXPECT_EQ(error_of([&] { run.create_output("dsk2", c.origin); }),
                ErrorNumber::PathFileAccessError);
      EXPECT_FALSE(run.output().is_open());
      // Looked up, never opened.
      EXPECT_EQ(host.calls(Op::ProbeWritable) + host.calls(Op::Create), 0);
      EXPECT_EQ(host.contents("dsk2"), pattern(10));
      EXPECT_EQ(host.open_handles(), 1);
      continue;
    }
    run.create_output("dsk2", c.origin);
    run.output().write_next(pattern(100));
    run.commit_output();
    EXPECT_EQ(host.contents("dsk2"), pattern(100));
    EXPECT_EQ(host.calls(Op::CreateTemporary), c.kind == FileKind::BlockDevice ? 0 : 1);
  }
}

// A folder that refuses new files refuses the output, new or existing: never written in place, so
// the old target keeps its bytes.
TEST_F(FilesTest, AFolderThatRefusesTheTemporaryFile) {
  fs.add_directory("locked");
  fs.add_file("locked/old.bin", pattern(70000, 5));
  fs.refuse_new_files_in("locked");
  files.open_source("fw.exe");
  for (const char* name : {"locked/new.bin", "locked/old.bin"}) {
    EXPECT_EQ(error_of([&] { files.create_output(name); }), ErrorNumber::PathFileAccessError)
        << name;
  }
  EXPECT_FALSE(fs.exists("locked/new.bin"));
  EXPECT_EQ(fs.contents("locked/old.bin"), pattern(70000, 5));
  EXPECT_EQ(fs.calls(Op::Create), 0);
}

// A failing flush, close or rename: the error, the target as it was, and no temporary file left
// once file 2 is closed.
TEST_F(FilesTest, CommitFailuresKeepTheTarget) {
  for (const Op op : {Op::Flush, Op::Stamps, Op::Close, Op::Rename}) {
    for (const ErrorNumber number :
         {ErrorNumber::DiskFull, ErrorNumber::DeviceIOError, ErrorNumber::PermissionDenied,
          ErrorNumber::PathFileAccessError}) {
      SCOPED_TRACE(::testing::Message()
                   << "op " << static_cast<int>(op) << " fails with " << static_cast<int>(number));
      MemoryFileSystem host;
      host.add_file("fw.exe", source_bytes);
      host.add_file("out.bin", pattern(70000, 6));
      Files run(host);
      run.open_source("fw.exe");
      run.create_output("out.bin");
      run.output().write_next(pattern(16384, 7));
      host.fail_at({op, {}, 0, 0, 1}, number);
      EXPECT_EQ(error_of([&] { run.commit_output(); }), number);
      EXPECT_EQ(host.contents("out.bin"), pattern(70000, 6));
      run.close_all();
      EXPECT_EQ(host.file_names(), (std::vector<std::string>{"/work/fw.exe", "/work/out.bin"}));
      EXPECT_EQ(host.open_handles(), 0);
    }
  }
}

// An output abandoned before its commit leaves nothing behind; a removal that fails leaves the
// temporary file and nothing else changes.
TEST_F(FilesTest, AnAbandonedOutputLeavesTheTargetAsItWas) {
  for (const bool removal_fails : {false, true}) {
    MemoryFileSystem host;
    host.add_file("fw.exe", source_bytes);
    {
      Files run(host);
      run.open_source("fw.exe");
      run.create_output("new.bin");
      run.output().write_next(pattern(100));
      if (removal_fails) host.fail_at({Op::Remove, {}, 0, 0, 1}, ErrorNumber::DeviceIOError);
    }
    EXPECT_FALSE(host.exists("new.bin"));
    EXPECT_EQ(host.exists("/work/.romsift-1.tmp"), removal_fails);
    EXPECT_EQ(host.open_handles(), 0);
  }
}

// Every read of the source is judged against L, its length at start-up: the bytes within L must
// all come back (fewer is 57: the file shrank or was replaced under the run), and bytes past L
// read as 00 whatever the file holds now. A read made ahead returns the shortfall as its failure.
TEST_F(FilesTest, SourceReadsAreJudgedAgainstTheLengthAtStartUp) {
  enum class Read { At, Next, Ahead };
  const struct {
    const char* name;
    Read read;
    Position position;
    std::size_t size;
    /// The read comes back with this many bytes.
    std::optional<std::size_t> cut;
    /// The file has grown by 1000 bytes since start-up.
    bool grown;
    std::optional<ErrorNumber> error;
  } cases[] = {
      {"whole, inside L", Read::At, 1, 16384, std::nullopt, false, std::nullopt},
      {"running past L", Read::At, kLength - 100, 16384, std::nullopt, false, std::nullopt},
      {"a 4-byte header cut short", Read::At, 200, 4, 3, false, ErrorNumber::DeviceIOError},
      {"one byte short", Read::At, 1, 16384, 16383, false, ErrorNumber::DeviceIOError},
      {"nothing back", Read::Next, 1, 16384, 0, false, ErrorNumber::DeviceIOError},
      {"short of L's last byte", Read::At, kLength - 99, 16384, 99, false,
       ErrorNumber::DeviceIOError},
      {"short only past L", Read::At, kLength - 99, 16384, 100, false, std::nullopt},
      {"past L of a grown file", Read::At, kLength - 99, 16384, std::nullopt, true, std::nullopt},
      {"wholly past L of a grown file", Read::Next, kLength + 1, 500, std::nullopt, true,
       std::nullopt},
      {"ahead, whole", Read::Ahead, 1, 20000, std::nullopt, false, std::nullopt},
      {"ahead, past L of a grown file", Read::Ahead, kLength - 99, 16384, std::nullopt, true,
       std::nullopt},
      {"ahead, cut short", Read::Ahead, 1, 20000, 19999, false, ErrorNumber::DeviceIOError},
      {"ahead, below 1: returned, not raised", Read::Ahead, 0, 100, std::nullopt, false,
       ErrorNumber::BadRecordNumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem host;
    host.add_file("fw.exe", source_bytes);
    Files run(host);
    run.open_source("fw.exe");
    if (c.grown) {
      std::vector<std::uint8_t> grown = source_bytes;
      const std::vector<std::uint8_t> more = pattern(1000, 3);
      grown.insert(grown.end(), more.begin(), more.end());
      host.rewrite("fw.exe", grown);
    }
    if (c.cut) host.cut_read(1, *c.cut);
    std::vector<std::uint8_t> buffer(c.size, 0xAA);
    std::optional<ErrorNumber> error;
    if (c.read == Read::Ahead) {
      error = run.source().try_read_at(c.position, buffer).failure;
    } else if (c.read == Read::At) {
      error = error_of([&] { run.source().read_at(c.position, buffer); });
    } else {
      run.source().seek_to(c.position);
      error = error_of([&] { run.source().read_next(buffer); });
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(run.source().file_length(), kLength);
    if (c.error) continue;
    std::vector<std::uint8_t> expected(c.size, 0);
    for (std::size_t i = 0; i < c.size; ++i) {
      const Position at = c.position + static_cast<Position>(i);
      if (at <= kLength) expected[i] = source_bytes[static_cast<std::size_t>(at - 1)];
    }
    EXPECT_EQ(buffer, expected);
  }
}

// The source's stamps at start-up against its stamps at each commit, taken after the output's
// close and before its rename: any change is 57 and the target keeps its bytes; outputs committed
// before the change stay.
TEST_F(FilesTest, ACommitOverASourceChangedSinceStartUpIsRefused) {
  // The first output is copied from block 1 of the source, the second from blocks 2 and 3
  // (bytes 16385 to 45000, and 00 past them); then the source changes.
  const auto in_place = [](MemoryFileSystem& host, Offset at) {
    host.change_in_place("fw.exe", [at](std::span<std::uint8_t> bytes) {
      bytes[static_cast<std::size_t>(at)] ^= 0x40;
    });
  };
  const struct {
    const char* name;
    std::function<void(MemoryFileSystem&, const std::vector<std::uint8_t>&)> change;
    /// The commit's last call before it refuses; none when the commit goes through.
    std::optional<Op> refused_at;
  } cases[] = {
      {"touched",
       [](MemoryFileSystem& host, const std::vector<std::uint8_t>&) { host.touch("fw.exe"); },
       Op::Stamps},
      {"rewritten with other bytes of the same length",
       [](MemoryFileSystem& host, const std::vector<std::uint8_t>& bytes) {
         host.rewrite("fw.exe", pattern(bytes.size(), 9));
       },
       Op::Stamps},
      // A writer through a shared mapping: the stamps stay, the copy's bytes are read again.
      {"changed in place in the span copied",
       [&](MemoryFileSystem& host, const std::vector<std::uint8_t>&) { in_place(host, 44999); },
       Op::Read},
      {"changed in place where only the first output was copied",
       [&](MemoryFileSystem& host, const std::vector<std::uint8_t>&) { in_place(host, 16383); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem host;
    host.add_file("fw.exe", source_bytes);
    host.add_file("out.bin", pattern(70000, 6));
    Files run(host);
    run.open_source("fw.exe");
    run.create_output("first.bin");
    run.copy_next(kCopyBlock);
    run.commit_output();
    run.check_source_unchanged();
    run.create_output("out.bin");
    run.copy_next(2 * kCopyBlock);
    c.change(host, source_bytes);
    std::vector<std::uint8_t> copied = slice(source_bytes, kCopyBlock + 1, kLength - kCopyBlock);
    copied.resize(std::size_t{2} * kCopyBlock);
    if (!c.refused_at) {
      run.commit_output();
      EXPECT_EQ(host.contents("out.bin"), copied);
      continue;
    }
    const std::optional<RuntimeError> failure = failure_of([&] { run.commit_output(); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->number(), ErrorNumber::DeviceIOError);
    EXPECT_EQ(failure->cause(), "\"fw.exe\" changed while it was read");
    EXPECT_EQ(host.operations().back().op, *c.refused_at);
    run.close_all();
    EXPECT_EQ(host.contents("out.bin"), pattern(70000, 6));
    EXPECT_EQ(host.contents("first.bin"), slice(source_bytes, 1, 16384));
    EXPECT_EQ(host.file_names(),
              (std::vector<std::string>{"/work/first.bin", "/work/fw.exe", "/work/out.bin"}));
  }
}

TEST(Files, EndClosesEveryHandle) {
  MemoryFileSystem fs;
  fs.add_file("fw.exe", pattern(10));
  {
    Files files(fs);
    files.open_source("fw.exe");
    files.create_output("out.bin");
    // The source, the temporary file and the folder of the output's target.
    EXPECT_EQ(fs.open_handles(), 3);
    files.close_all();
    EXPECT_EQ(fs.open_handles(), 0);
    files.open_source("fw.exe");
  }
  EXPECT_EQ(fs.open_handles(), 0);
}

}  // namespace
}  // namespace romsift::testing
