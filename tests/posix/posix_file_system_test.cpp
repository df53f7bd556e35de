#include "services/posix_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/error.h"
#include "services/files.h"
#include "services/host.h"
#include "support/child_process.h"
#include "support/errors.h"
#include "support/real_files.h"
#include "support/sanitizers.h"

namespace romsift::testing {
namespace {

namespace fsys = std::filesystem;

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(1 + i % 253);
  return bytes;
}

/// A temporary directory with a 30000-byte source file fw.exe and a subdirectory sub; removed
/// again at the end of the test.
class PosixFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = pattern(30000);
    write_file(dir / "fw.exe", source);
    fsys::create_directory(dir / "sub");
  }

  std::string path(const std::string& name) const { return dir / name; }

  ScratchDirectory dir;
  std::vector<std::uint8_t> source;
  PosixFileSystem host;
  Files files{host};
};

TEST_F(PosixFilesTest, SourceOpenFailures) {
  // The cause: what was being done ("" when the cause begins with the name), the name, and why:
  // the host's own message, or the rule that refused it.
  const struct {
    std::string name;
    ErrorNumber error;
    std::string doing;
    std::string why;
  } cases[] = {
      {"missing.exe", ErrorNumber::FileNotFound, "cannot open", ": No such file or directory"},
      {"sub", ErrorNumber::PathFileAccessError, "", " is a folder, not a file"},
      {"nodir/fw.exe", ErrorNumber::PathNotFound, "cannot open", ": No such file or directory"},
      // A file where a directory should be.
      {"fw.exe/fw.exe", ErrorNumber::PathNotFound, "cannot open", ": Not a directory"},
      // Only a regular file is a source, links followed; a socket cannot be opened at all.
      {"null.exe", ErrorNumber::PathFileAccessError, "", " is a device, not a regular file"},
      {"zero.exe", ErrorNumber::PathFileAccessError, "", " is a device, not a regular file"},
      {"pipe.exe", ErrorNumber::PathFileAccessError, "", " is a pipe, not a regular file"},
      {"subdir.exe", ErrorNumber::PathFileAccessError, "", " is a folder, not a file"},
      {"socket.exe", ErrorNumber::FileNotFound, "cannot open", ": No such device or address"},
  };
  fsys::create_symlink("/dev/null", dir / "null.exe");
  fsys::create_symlink("/dev/zero", dir / "zero.exe");
  fsys::create_directory_symlink("sub", dir / "subdir.exe");
  ASSERT_EQ(::mkfifo(path("pipe.exe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_name = path("socket.exe");
  ASSERT_LT(socket_name.size(), sizeof address.sun_path);
  socket_name.copy(address.sun_path, socket_name.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  for (const auto& c : cases) {
    const std::optional<RuntimeError> failure =
        failure_of([&] { files.open_source(path(c.name)); });
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->number(), c.error) << c.name;
    EXPECT_EQ(failure->cause(),
              (c.doing.empty() ? "" : c.doing + " ") + romsift::quoted(path(c.name)) + c.why);
    EXPECT_FALSE(files.source().is_open()) << c.name;
  }
  ::close(sock);
  EXPECT_FALSE(fsys::exists(dir / "missing.exe"));
  EXPECT_FALSE(fsys::exists(dir / "nodir"));
  // A block device, where the host has one to show.
  std::error_code ignored;
  for (const auto& entry : fsys::directory_iterator("/dev", ignored)) {
    if (!entry.is_block_file(ignored)) continue;
    EXPECT_EQ(error_of([&] { files.open_source(entry.path().string()); }),
              ErrorNumber::PathFileAccessError)
        << entry.path();
    break;
  }
}

TEST_F(PosixFilesTest, ReadOnlySourceOpensAndReads) {
  fsys::permissions(dir / "fw.exe",
                    fsys::perms::owner_read | fsys::perms::group_read | fsys::perms::others_read);
  files.open_source(path("fw.exe"));
  EXPECT_EQ(files.source().file_length(), 30000);
  std::vector<std::uint8_t> window(20008, 0xAA);
  files.source().read_at(30000 - 19999, window);
  std::vector<std::uint8_t> expected(source.end() - 20000, source.end());
  // GCC 12 at -O2 and above warns, wrongly, that the move inside this resize runs past the old
  // block (-Warray-bounds, a known false positive of its vector code).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif
  expected.resize(20008, 0);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  EXPECT_EQ(window, expected);
  EXPECT_EQ(files.source().file_position(), 30000);
  files.source().read_at(40000, window);
  EXPECT_EQ(window, std::vector<std::uint8_t>(20008, 0));

  // A read made ahead gives the same bytes and 00 fill, and leaves the position alone.
  std::fill(window.begin(), window.end(), std::uint8_t{0xAA});
  const Position before = files.source().file_position();
  const ReadResult ahead = files.source().try_read_at(30000 - 19999, window);
  EXPECT_EQ(ahead.got, 20000u);
  EXPECT_FALSE(ahead.failure);
  EXPECT_EQ(window, expected);
  EXPECT_EQ(files.source().file_position(), before);
}

TEST_F(PosixFilesTest, AReadMadeAheadReturnsItsFailure) {
  // A handle that is no open file: the read fails, and the failure comes back instead of raising.
  std::vector<std::uint8_t> buffer(16);
  ReadResult result;
  EXPECT_NO_THROW(result = host.try_read(Handle{-1}, 0, buffer));
  EXPECT_EQ(result.got, 0u);
  EXPECT_EQ(result.failure, ErrorNumber::PathFileAccessError);
  EXPECT_THROW(host.read(Handle{-1}, 0, buffer), RuntimeError);
}

TEST_F(PosixFilesTest, TheMapOfHolesNeverHidesData) {
  // Files of 8 MiB made by truncation with a few blocks written; wherever the map says a range
  // holds no data, the file must read 00 there. A file system without a map answers "all data".
  constexpr Offset kSize = 8 << 20;
  const struct {
    const char* name;
    std::vector<Offset> blocks;  // 4 KiB blocks written with nonzero bytes
  } cases[] = {
      {"dense", {}},
      {"all holes", {}},
      {"a block inside", {256}},
      {"blocks at both ends", {0, 2047}},
      {"two neighbours and one apart", {100, 101, 1500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = path("sparse.bin");
    std::vector<std::uint8_t> bytes;
    if (std::string_view(c.name) == "dense") {
      bytes = pattern(static_cast<std::size_t>(kSize));
      write_file(name, bytes);
    } else {
      bytes.assign(static_cast<std::size_t>(kSize), 0);
      const int fd = ::open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, kSize), 0);
      for (const Offset block : c.blocks) {
        const std::vector<std::uint8_t> data(4096, static_cast<std::uint8_t>(1 + block % 250));
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), block * 4096), 4096);
        std::copy(data.begin(), data.end(), bytes.begin() + block * 4096);
      }
      ASSERT_EQ(::fsync(fd), 0);
      ::close(fd);
    }
    const Handle handle = host.open(name, OpenKind::BinaryOpen);
    std::vector<bool> mapped(bytes.size(), false);
    for (Offset at = 0; at < kSize;) {
      const std::optional<ByteRange> data = host.next_data(handle, at);
      if (!data) break;
      ASSERT_GE(data->start, at);
      ASSERT_GT(data->end, data->start);
      const Offset end = std::min(data->end, kSize);
      std::fill(mapped.begin() + data->start, mapped.begin() + end, true);
      at = end;
    }
    host.close(handle, false);
    std::size_t hidden = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) hidden += !mapped[i] && bytes[i] != 0;
    EXPECT_EQ(hidden, 0u);
    if (std::string_view(c.name) == "dense") {
      EXPECT_TRUE(std::all_of(mapped.begin(), mapped.end(), [](bool m) { return m; }));
    }
  }
}

TEST_F(PosixFilesTest, OutputOpenFailures) {
  const struct {
    std::string name;
    ErrorNumber error;
    std::string doing;
    std::string why;
  } cases[] = {
      {"sub", ErrorNumber::PathFileAccessError, "cannot open for writing", ": Is a directory"},
      {"nodir/out.bin", ErrorNumber::PathNotFound, "cannot create", ": No such file or directory"},
      {"fw.exe/out.bin", ErrorNumber::PathNotFound, "cannot create", ": Not a directory"},
  };
  for (const auto& c : cases) {
    const std::optional<RuntimeError> failure =
        failure_of([&] { files.create_output(path(c.name)); });
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->number(), c.error) << c.name;
    EXPECT_EQ(failure->cause(), c.doing + " " + romsift::quoted(path(c.name)) + c.why);
    EXPECT_FALSE(files.output().is_open()) << c.name;
  }
  EXPECT_TRUE(fsys::is_directory(dir / "sub"));
  EXPECT_FALSE(fsys::exists(dir / "nodir"));
}

TEST_F(PosixFilesTest, OutputThatDenotesTheSourceIsRefused) {
  fsys::create_symlink(dir / "fw.exe", dir / "soft.bin");
  fsys::create_hard_link(dir / "fw.exe", dir / "hard.bin");
  fsys::create_symlink("soft.bin", dir / "chain.bin");  // relative, and a link to a link
  files.open_source(path("fw.exe"));
  for (const std::string name : {"fw.exe", "soft.bin", "hard.bin", "chain.bin", "sub/../fw.exe"}) {
    EXPECT_EQ(error_of([&] { files.create_output(path(name)); }), ErrorNumber::FileAlreadyOpen)
        << name;
    EXPECT_FALSE(files.output().is_open()) << name;
    EXPECT_EQ(read_file(dir / "fw.exe"), source) << name;
  }
  // A copy with the same bytes counts as the source (another mount may show the source so);
  // one that differs in its last byte is another file.
  write_file(dir / "copy.bin", source);
  EXPECT_EQ(error_of([&] { files.create_output(path("copy.bin")); }), ErrorNumber::FileAlreadyOpen);
  EXPECT_EQ(read_file(dir / "copy.bin"), source);
  std::vector<std::uint8_t> other = source;
  other.back() ^= 1;
  write_file(dir / "other.bin", other);
  files.create_output(path("other.bin"));
  files.commit_output();
  EXPECT_EQ(read_file(dir / "other.bin"), std::vector<std::uint8_t>{});
  EXPECT_EQ(read_file(dir / "fw.exe"), source);
}

TEST_F(PosixFilesTest, EveryLinkToTheSourceIsTheSource) {
  // The source's identity is judged, whatever name leads to it.
  fsys::create_symlink(dir / "fw.exe", dir / "soft.bin");
  fsys::create_hard_link(dir / "fw.exe", dir / "hard.bin");
  files.open_source(path("fw.exe"));
  for (const std::string name : {"fw.exe", "soft.bin", "hard.bin"}) {
    EXPECT_EQ(error_of([&] { files.create_output(path(name)); }), ErrorNumber::FileAlreadyOpen)
        << name;
    EXPECT_EQ(read_file(dir / "fw.exe"), source) << name;
  }
  files.close_all();
  // Once the source is closed, its name is an ordinary output.
  const Place place = host.open_place(path("hard.bin"));
  const Handle output = host.create(place);
  host.close(output, true);
  host.close_folder(place.folder);
  EXPECT_EQ(fsys::file_size(dir / "fw.exe"), 0u);
}

/// The names in the scratch directory.
std::set<std::string> names_in(const fsys::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fsys::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST_F(PosixFilesTest, AnExistingFileIsReplacedWholeAtTheCommit) {
  write_file(dir / "out.bin", pattern(100000));
  ::chmod(path("out.bin").c_str(), 0640);
  fsys::create_hard_link(dir / "out.bin", dir / "hard.bin");
  fsys::create_directory(dir / "real");
  write_file(dir / "real/target.bin", pattern(50));
  fsys::create_symlink("real/target.bin", dir / "soft.bin");
  const std::set<std::string> before = names_in(dir.path());
  const std::vector<std::uint8_t> block(16384, 0x5A);
  for (const std::string name : {"out.bin", "soft.bin"}) {
    SCOPED_TRACE(name);
    files.create_output(path(name));
    files.output().write_next(block);
    // Unbuffered: the block is in the temporary file before anything is closed; the target keeps
    // its bytes until the commit.
    EXPECT_EQ(files.output().file_length(), 16384);
    EXPECT_EQ(read_file(dir / name), name == "out.bin" ? pattern(100000) : pattern(50));
    files.commit_output();
    EXPECT_EQ(read_file(dir / name), block);
  }
  // The new file has the old one's permission bits; another hard link keeps the old bytes; a
  // symbolic link stays a link, and its target was replaced; no temporary file is left.
  struct stat st {};
  ASSERT_EQ(::stat(path("out.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(read_file(dir / "hard.bin"), pattern(100000));
  EXPECT_TRUE(fsys::is_symlink(dir / "soft.bin"));
  EXPECT_EQ(read_file(dir / "real/target.bin"), block);
  EXPECT_EQ(names_in(dir.path()), before);
  EXPECT_EQ(names_in(dir / "real"), std::set<std::string>{"target.bin"});
}

// A place is the folder open_place opened and a last name in it: a link put at that name later,
// or a folder moved away under it, changes nothing. Every call acts on that entry, a link there
// is never followed, and the replace puts the new file in place of the link itself.
TEST_F(PosixFilesTest, APlaceIsTheEntryOfTheFolderFoundOnce) {
  fsys::create_directory(dir / "out");
  write_file(dir / "out/fw.bin", pattern(10));
  write_file(dir / "prog.exe", {'M', 'Z'});
  const Place place = host.open_place(path("out/fw.bin"));
  EXPECT_EQ(place.name, "fw.bin");
  // The folder moved away and another put in its place; then the name swapped for a link.
  fsys::rename(dir / "out", dir / "moved");
  fsys::create_directory(dir / "out");
  fsys::remove(dir / "moved/fw.bin");
  fsys::create_symlink(dir / "prog.exe", dir / "moved/fw.bin");
  EXPECT_EQ(host.status(place).kind, FileKind::Other);
  const std::optional<RuntimeError> refused =
      failure_of([&] { host.open(place, OpenKind::Create); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->number(), ErrorNumber::PathFileAccessError);
  EXPECT_EQ(refused->cause(),
            "another program put a link at \"" + path("out/fw.bin") + "\" while it was checked");
  EXPECT_EQ(error_of([&] { host.create(place); }), ErrorNumber::PathFileAccessError);
  const TemporaryFile t = host.create_temporary(place);
  EXPECT_TRUE(fsys::exists(dir / ("moved/" + t.name)));
  const std::vector<std::uint8_t> block(100, 0x5A);
  ASSERT_EQ(host.write(t.handle, 0, block), block.size());
  const FileIdentity written = host.status(t.handle).identity;
  host.close(t.handle, true);
  host.replace({place.folder, t.name}, place.name);
  EXPECT_EQ(host.status(place).identity, written);
  host.close_folder(place.folder);
  EXPECT_FALSE(fsys::is_symlink(dir / "moved/fw.bin"));
  EXPECT_EQ(read_file(dir / "moved/fw.bin"), block);
  EXPECT_EQ(read_file(dir / "prog.exe"), (std::vector<std::uint8_t>{'M', 'Z'}));
  EXPECT_EQ(names_in(dir / "moved"), std::set<std::string>{"fw.bin"});
  EXPECT_TRUE(names_in(dir / "out").empty());
}

TEST_F(PosixFilesTest, TheTemporaryFileIsADotFileBesideTheTargetUntilTheCommit) {
  files.create_output(path("new.bin"));
  std::set<std::string> names = names_in(dir.path());
  names.erase("fw.exe");
  names.erase("sub");
  ASSERT_EQ(names.size(), 1u);
  const std::string temporary = *names.begin();
  EXPECT_EQ(temporary.rfind(".romsift-", 0), 0u) << temporary;
  files.close_all();  // an end before the commit
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"fw.exe", "sub"}));
}

// Files that killed runs of the same process number left under the names this run would take:
// they are passed over and stay as they are.
TEST_F(PosixFilesTest, TemporaryFilesLeftByKilledRunsDoNotHinder) {
  std::set<std::string> left;
  for (int n = 1; n <= 40; ++n) {
    const std::string name =
        ".romsift-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp";
    write_file(dir / name, {1});
    left.insert(name);
  }
  files.create_output(path("out.bin"));
  files.output().write_next(std::vector<std::uint8_t>{7});
  files.commit_output();
  EXPECT_EQ(read_file(dir / "out.bin"), std::vector<std::uint8_t>{7});
  for (const std::string& name : left)
    EXPECT_EQ(read_file(dir / name), std::vector<std::uint8_t>{1});
}

TEST_F(PosixFilesTest, TemporaryNamesHoldTheProcessNumberAndARandomPart) {
  const std::regex form(R"(^\.romsift-[0-9]+-[0-9a-f]{16}\.tmp$)");
  EXPECT_EQ(temporary_name(42, 0x0123456789ABCDEFu), ".romsift-42-0123456789abcdef.tmp");
  EXPECT_EQ(temporary_name(7, 0), ".romsift-7-0000000000000000.tmp");
  EXPECT_EQ(temporary_name(7, ~std::uint64_t{0}), ".romsift-7-ffffffffffffffff.tmp");
  // Two temporary files of this process, from the system's random bytes: the form, this
  // process's number, and two different names.
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    const Place place = host.open_place(path("out.bin"));
    const TemporaryFile t = host.create_temporary(place);
    const std::string& name = t.name;
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    EXPECT_EQ(name.rfind(".romsift-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
    EXPECT_TRUE(fsys::exists(dir / name));
    seen.insert(name);
    host.close(t.handle, false);
    host.remove({place.folder, t.name});
    host.close_folder(place.folder);
  }
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_NE(temporary_random(), temporary_random());
}

// A name that exists already is passed over for another random one, up to 100 names; files
// planted under the names a run would take stay as they are.
TEST_F(PosixFilesTest, ATakenTemporaryNameIsPassedOverForAnotherRandomOne) {
  const struct {
    const char* name;
    int distinct;  // random values handed out, then the last one again and again
    int planted;   // the first ones already exist
    bool created;  // else 67
  } cases[] = {
      {"a free first name", 3, 0, true},
      {"three taken names", 5, 3, true},
      {"the hundredth name is the first free one", 100, 99, true},
      {"a hundred taken names", 101, 100, false},
      {"the system repeats a taken name", 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory folder;
    int calls = 0;
    PosixFileSystem seeded([&calls, &c] {
      return 0x1000u + static_cast<std::uint64_t>(std::min(calls++, c.distinct - 1));
    });
    const auto planted_name = [&folder](int i) {
      return folder / temporary_name(static_cast<std::uint64_t>(::getpid()),
                                     0x1000u + static_cast<std::uint64_t>(i));
    };
    for (int i = 0; i < c.planted; ++i) write_file(planted_name(i), {9});
    const Place place = seeded.open_place(folder / "out.bin");
    if (c.created) {
      const TemporaryFile t = seeded.create_temporary(place);
      EXPECT_EQ(folder / t.name, planted_name(c.planted));
      EXPECT_EQ(calls, c.planted + 1);
      seeded.close(t.handle, false);
      seeded.remove({place.folder, t.name});
    } else {
      EXPECT_EQ(error_of([&] { seeded.create_temporary(place); }), ErrorNumber::TooManyFiles);
      EXPECT_EQ(calls, 100);
    }
    seeded.close_folder(place.folder);
    for (int i = 0; i < c.planted; ++i) {
      EXPECT_EQ(read_file(planted_name(i)), std::vector<std::uint8_t>{9}) << i;
    }
    EXPECT_EQ(names_in(folder.path()).size(), static_cast<std::size_t>(c.planted));
  }
}

// The replacement keeps the target's permission bits without set-user-ID, set-group-ID and
// sticky, and its owner and group where the runner may give them; where it may not, the file is
// the runner's and that is no error.
TEST_F(PosixFilesTest, TheReplacementTakesTheTargetsOwnerButNoSetIdBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
  const auto other = nobody();
  if (!other) GTEST_SKIP() << "this host has no user nobody";
  const std::pair<uid_t, gid_t> root{0, 0};
  const struct {
    const char* name;
    mode_t mode;
    std::pair<uid_t, gid_t> owner;
    bool by_nobody;  // else by root
    mode_t replaced_mode;
    std::pair<uid_t, gid_t> replaced_owner;
  } cases[] = {
      {"root over another user's set-user-ID file", 04755, *other, false, 0755, *other},
      {"root over another user's set-group-ID file", 02755, *other, false, 0755, *other},
      {"root over another user's file with every bit", 07777, *other, false, 0777, *other},
      {"root over its own file", 0640, root, false, 0640, root},
      {"nobody over root's writable file", 0666, root, true, 0666, *other},
      {"nobody over root's set-user-ID file", 04777, root, true, 0777, *other},
      {"nobody over its own sticky file", 01644, *other, true, 0644, *other},
  };
  const std::vector<std::uint8_t> block(16384, 0x5A);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "out.bin", pattern(100));
    ASSERT_EQ(::chown(path("out.bin").c_str(), c.owner.first, c.owner.second), 0);
    ASSERT_EQ(::chmod(path("out.bin").c_str(), c.mode), 0);
    ChildOptions options;
    options.as_nobody = c.by_nobody;
    options.timeout_seconds = 10;
    const ChildResult r = run_in_child(
        [&] {
          PosixFileSystem child_host;
          Files child_files{child_host};
          child_files.create_output(path("out.bin"));
          child_files.output().write_next(block);
          child_files.commit_output();
        },
        options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "out.bin"), block);
    struct stat st {};
    ASSERT_EQ(::stat(path("out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.replaced_mode);
    EXPECT_EQ(st.st_uid, c.replaced_owner.first);
    EXPECT_EQ(st.st_gid, c.replaced_owner.second);
  }
}

// Only a standard stream that is a regular file can be a named file: a terminal, a pipe or the
// null device shares its identity with every name that leads to it, and is never compared.
TEST_F(PosixFilesTest, OnlyARegularStandardStreamIsAtAName) {
  using Output = ChildOptions::Output;
  const struct {
    const char* name;
    Output output;
    std::string stdout_file;
    ChildOptions::Errors errors;
    std::function<std::string()> named;
    int streams;  // 1 standard output, 2 standard error
  } cases[] = {
      {"a regular file, both streams", Output::File, path("log.txt"),
       ChildOptions::Errors::AsOutput, [this] { return path("log.txt"); }, 3},
      {"a regular file, standard output", Output::File, path("log.txt"), ChildOptions::Errors::Null,
       [this] { return path("log.txt"); }, 1},
      {"the null device", Output::File, "/dev/null", ChildOptions::Errors::Null,
       [] { return std::string("/dev/null"); }, 0},
      {"a pipe", Output::Pipe, "", ChildOptions::Errors::AsOutput,
       [] { return std::string("/dev/stdout"); }, 0},
      {"a terminal", Output::Terminal, "", ChildOptions::Errors::Null,
       [] {
         const char* tty = ::ttyname(STDOUT_FILENO);
         return std::string(tty != nullptr ? tty : "/dev/tty");
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.output == Output::Terminal && !have_pseudo_terminal()) continue;
    ChildOptions options;
    options.output = c.output;
    options.stdout_file = c.stdout_file;
    options.errors = c.errors;
    options.timeout_seconds = 10;
    const ChildResult r = run_in_child(
        [&c] {
          PosixFileSystem child_host;
          Files child_files(child_host, standard_stream_files());
          const StandardStreams streams = child_files.standard_streams_at(c.named());
          ::_exit((streams.output ? 1 : 0) + (streams.error ? 2 : 0));
        },
        options);
    EXPECT_EQ(r.status, c.streams);
  }
}

// A line on standard error is its parts one after another and LF, whatever their lengths: the
// parts are gathered in a fixed buffer, written whenever it fills.
TEST(PosixStandardError, PartsOfEveryLengthMakeOneLine) {
  const std::string kilo(1024, 'k');
  const struct {
    const char* name;
    std::vector<std::string> parts;
  } cases[] = {
      {"nothing", {}},
      {"an empty part", {""}},
      {"a cause line", {"romsift: error ", "53", " (", "File not found", "): ", "cannot open"}},
      {"one byte short of the buffer", {std::string(1023, 'a')}},
      {"the buffer exactly", {kilo}},
      {"one byte over", {kilo, "b"}},
      {"parts across two buffers", {std::string(1000, 'c'), std::string(100, 'd'), kilo}},
      {"a long name", {"cannot open \"", std::string(5000, 'n'), "\": File name too long"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildOptions options;
    options.errors = ChildOptions::Errors::Pipe;
    options.timeout_seconds = 10;
    const ChildResult r = run_in_child(
        [&c] {
          std::vector<std::string_view> parts(c.parts.begin(), c.parts.end());
          write_standard_error_parts(parts);
        },
        options);
    std::string expected;
    for (const std::string& part : c.parts) expected += part;
    EXPECT_EQ(r.err, expected + "\n");
  }
}

TEST_F(PosixFilesTest, FullDeviceFailsTheFirstWrite) {
  files.create_output("/dev/full");
  const std::vector<std::uint8_t> block(16384, 0x5A);
  EXPECT_EQ(error_of([&] { files.output().write_next(block); }), ErrorNumber::DiskFull);
  EXPECT_TRUE(files.output().is_open());
  // The host's write fails at once; its caller tells how much fitted.
  EXPECT_EQ(cause_of([&] { files.output().write_next(block); }),
            "cannot write \"/dev/full\": only 0 of 16384 bytes fitted (the disk is full or a size "
            "limit was reached)");
}

/// Runs action in a child process, after prepare; the child's exit status is the number of the
/// error action raised, 0 when it raised none, and -1 when it was killed (the alarm of a hang).
int number_in_child(const std::function<void()>& prepare, const std::function<void()>& action) {
  ChildOptions options;
  options.timeout_seconds = 10;
  const auto body = [&] {
    prepare();
    int number = 0;
    try {
      action();
    } catch (const RuntimeError& error) {
      number = static_cast<int>(error.number());
    }
    ::_exit(number);
  };
  return run_in_child(body, options).status;
}

/// Lowers the limit of open files to those open now.
void use_up_handles() {
  const int probe = ::dup(0);
  if (probe >= 0) ::close(probe);
  const rlim_t lowest_free = probe >= 0 ? static_cast<rlim_t>(probe) : 3;
  const rlimit limit{lowest_free, lowest_free};
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(PosixFilesTest, NoFreeHandle) {
#ifdef ROMSIFT_UNDER_ASAN
  // With every handle used up the sanitizer runtime cannot open what it checks memory with.
  GTEST_SKIP() << "the sanitizer runtime needs file handles of its own";
#endif
  EXPECT_EQ(number_in_child(use_up_handles, [&] { files.open_source(path("fw.exe")); }),
            static_cast<int>(ErrorNumber::FileNotFound));
  EXPECT_EQ(number_in_child(use_up_handles, [&] { files.create_output(path("out.bin")); }),
            static_cast<int>(ErrorNumber::TooManyFiles));
}

TEST_F(PosixFilesTest, NamedPipeWithoutPeerDoesNotHoldTheRun) {
  ASSERT_EQ(::mkfifo(path("pipe.exe").c_str(), 0600), 0);
  // Refused at once as a source, not waited on.
  EXPECT_EQ(number_in_child([] {}, [&] { files.open_source(path("pipe.exe")); }),
            static_cast<int>(ErrorNumber::PathFileAccessError));
  EXPECT_EQ(number_in_child([] {}, [&] { files.create_output(path("pipe.exe")); }),
            static_cast<int>(ErrorNumber::TooManyFiles));
}

// A later piece's numbered name that is a pipe or a device node (here one for /dev/null's
// numbers, as a partition's would be) is refused before it is opened; typed, the node is written.
TEST_F(PosixFilesTest, ANumberedNameThatIsADeviceIsNeverOpened) {
  ASSERT_EQ(::mkfifo(path("dsk2").c_str(), 0600), 0);
  EXPECT_EQ(
      number_in_child([] {}, [&] { files.create_output(path("dsk2"), OutputName::Numbered); }),
      static_cast<int>(ErrorNumber::PathFileAccessError));
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a device node";
  struct stat null_device {};
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  if (::mknod(path("dsk3").c_str(), S_IFCHR | 0600, null_device.st_rdev) != 0) {
    GTEST_SKIP() << "this host makes no device nodes here";
  }
  EXPECT_EQ(cause_of([&] { files.create_output(path("dsk3"), OutputName::Numbered); }),
            romsift::quoted(path("dsk3")) +
                " is a device and not the name you gave; it is never written (give an output "
                "name whose numbered names are free, such as a file in a folder)");
  EXPECT_FALSE(files.output().is_open());
  files.create_output(path("dsk3"));
  files.output().write_next(std::vector<std::uint8_t>(16384, 0x5A));
  files.commit_output();
  struct stat node {};
  ASSERT_EQ(::lstat(path("dsk3").c_str(), &node), 0);
  EXPECT_TRUE(S_ISCHR(node.st_mode));
}

TEST_F(PosixFilesTest, OverlongNamePartIsABadName) {
  const std::string name = path(std::string(300, 'a'));
  EXPECT_EQ(error_of([&] { host.open(name, OpenKind::TestOpen); }), ErrorNumber::BadFileName);
  const Place place = host.open_place(name);
  EXPECT_EQ(error_of([&] { host.create(place); }), ErrorNumber::BadFileName);
  host.close_folder(place.folder);
}

TEST(PosixErrors, OpenErrorsByKind) {
  const std::string parent_exists = "/romsift-h1-missing.exe";
  const std::string parent_missing = "/romsift-h1-no-such-directory/fw.exe";
  constexpr auto k53 = ErrorNumber::FileNotFound;
  constexpr auto k57 = ErrorNumber::DeviceIOError;
  constexpr auto k64 = ErrorNumber::BadFileName;
  constexpr auto k67 = ErrorNumber::TooManyFiles;
  constexpr auto k70 = ErrorNumber::PermissionDenied;
  constexpr auto k71 = ErrorNumber::DiskNotReady;
  constexpr auto k72 = ErrorNumber::DiskMediaError;
  constexpr auto k75 = ErrorNumber::PathFileAccessError;
  constexpr auto k76 = ErrorNumber::PathNotFound;
  const struct {
    int err;
    const std::string& name;
    ErrorNumber test_open, binary_open, create;
  } cases[] = {
      {ENOENT, parent_exists, k53, k75, k76},       {ENOENT, parent_missing, k76, k76, k76},
      {ENOTDIR, parent_exists, k76, k76, k76},      {EACCES, parent_exists, k75, k75, k75},
      {EPERM, parent_exists, k75, k75, k75},        {EISDIR, parent_exists, k75, k75, k75},
      {EROFS, parent_exists, k70, k70, k70},        {ETXTBSY, parent_exists, k70, k70, k70},
      {EBUSY, parent_exists, k70, k70, k70},        {EMFILE, parent_exists, k53, k75, k67},
      {ENFILE, parent_exists, k53, k75, k67},       {EIO, parent_exists, k57, k57, k57},
      {ENAMETOOLONG, parent_exists, k64, k64, k64}, {ENOMEDIUM, parent_exists, k71, k71, k71},
      {EMEDIUMTYPE, parent_exists, k72, k72, k72},  {ELOOP, parent_exists, k53, k75, k67},
      {EOVERFLOW, parent_exists, k53, k75, k67},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_error(c.err, OpenKind::TestOpen, c.name), c.test_open) << c.err << ' ' << c.name;
    EXPECT_EQ(open_error(c.err, OpenKind::BinaryOpen, c.name), c.binary_open) << c.err;
    EXPECT_EQ(open_error(c.err, OpenKind::Create, c.name), c.create) << c.err;
  }
}

TEST(PosixErrors, TransferErrors) {
  const struct {
    int err;
    ErrorNumber number;
  } cases[] = {
      {ENOSPC, ErrorNumber::DiskFull},
      {EFBIG, ErrorNumber::DiskFull},
      {EDQUOT, ErrorNumber::DiskFull},
      {EIO, ErrorNumber::DeviceIOError},
      {EACCES, ErrorNumber::PathFileAccessError},
      {EPERM, ErrorNumber::PathFileAccessError},
      {EISDIR, ErrorNumber::PathFileAccessError},
      {EBADF, ErrorNumber::PathFileAccessError},
      {EROFS, ErrorNumber::PermissionDenied},
      {ETXTBSY, ErrorNumber::PermissionDenied},
      {EBUSY, ErrorNumber::PermissionDenied},
      {ENOMEDIUM, ErrorNumber::DiskNotReady},
      {EMEDIUMTYPE, ErrorNumber::DiskMediaError},
      {EOVERFLOW, ErrorNumber::DeviceIOError},
      {EINVAL, ErrorNumber::DeviceIOError},
  };
  for (const auto& c : cases) EXPECT_EQ(transfer_error(c.err), c.number) << c.err;
}

}  // namespace
}  // namespace romsift::testing
