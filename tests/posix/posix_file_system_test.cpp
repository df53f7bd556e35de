#include "services/posix_file_system.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "services/error.h"
#include "services/files.h"
#include "support/child_process.h"
#include "support/errors.h"
#include "support/real_files.h"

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
  const struct {
    std::string name;
    ErrorNumber error;
  } cases[] = {
      {"missing.exe", ErrorNumber::FileNotFound},
      {"sub", ErrorNumber::PathFileAccessError},
      {"nodir/fw.exe", ErrorNumber::PathNotFound},
      {"fw.exe/fw.exe", ErrorNumber::PathNotFound},  // a file where a directory should be
      // Only a regular file is a source, links followed; a socket cannot be opened at all.
      {"null.exe", ErrorNumber::PathFileAccessError},
      {"zero.exe", ErrorNumber::PathFileAccessError},
      {"pipe.exe", ErrorNumber::PathFileAccessError},
      {"subdir.exe", ErrorNumber::PathFileAccessError},
      {"socket.exe", ErrorNumber::FileNotFound},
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
    EXPECT_EQ(error_of([&] { files.open_source(path(c.name)); }), c.error) << c.name;
    EXPECT_FALSE(files.is_open(FileNumber::Source)) << c.name;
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
  EXPECT_EQ(files.file_length(FileNumber::Source), 30000);
  std::vector<std::uint8_t> window(20008, 0xAA);
  files.read_at(FileNumber::Source, 30000 - 19999, window);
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
  EXPECT_EQ(files.file_position(FileNumber::Source), 30000);
  files.read_at(FileNumber::Source, 40000, window);
  EXPECT_EQ(window, std::vector<std::uint8_t>(20008, 0));
}

TEST_F(PosixFilesTest, OutputOpenFailures) {
  const struct {
    std::string name;
    ErrorNumber error;
  } cases[] = {
      {"sub", ErrorNumber::PathFileAccessError},
      {"nodir/out.bin", ErrorNumber::PathNotFound},
      {"fw.exe/out.bin", ErrorNumber::PathNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { files.create_output(path(c.name), 30000); }), c.error) << c.name;
    EXPECT_FALSE(files.is_open(FileNumber::Output)) << c.name;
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
    EXPECT_EQ(error_of([&] { files.create_output(path(name), 30000); }),
              ErrorNumber::FileAlreadyOpen)
        << name;
    EXPECT_FALSE(files.is_open(FileNumber::Output)) << name;
    EXPECT_EQ(read_file(dir / "fw.exe"), source) << name;
  }
  // A copy with the same bytes counts as the source (another mount may show the source so);
  // one that differs in its last byte is another file.
  write_file(dir / "copy.bin", source);
  EXPECT_EQ(error_of([&] { files.create_output(path("copy.bin"), 30000); }),
            ErrorNumber::FileAlreadyOpen);
  EXPECT_EQ(read_file(dir / "copy.bin"), source);
  std::vector<std::uint8_t> other = source;
  other.back() ^= 1;
  write_file(dir / "other.bin", other);
  files.create_output(path("other.bin"), 30000);
  files.commit_output();
  EXPECT_EQ(read_file(dir / "other.bin"), std::vector<std::uint8_t>{});
  EXPECT_EQ(read_file(dir / "fw.exe"), source);
}

TEST_F(PosixFilesTest, HostCreateJudgesTheFileItOpenedBeforeEmptyingIt) {
  // Even when the name check before it was fooled (a failing stat, a link made in between),
  // the host itself does not empty the open source.
  fsys::create_symlink(dir / "fw.exe", dir / "soft.bin");
  fsys::create_hard_link(dir / "fw.exe", dir / "hard.bin");
  const Handle source_handle = host.open_existing(path("fw.exe"));
  for (const std::string name : {"fw.exe", "soft.bin", "hard.bin"}) {
    EXPECT_EQ(error_of([&] { host.create(path(name)); }), ErrorNumber::FileAlreadyOpen) << name;
    EXPECT_EQ(read_file(dir / "fw.exe"), source) << name;
  }
  host.close(source_handle);
  // Once the source is closed, its name is an ordinary output.
  const Handle output = host.create(path("hard.bin"));
  host.close(output);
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
    files.create_output(path(name), 30000);
    files.write_next(FileNumber::Output, block);
    // Unbuffered: the block is in the temporary file before anything is closed; the target keeps
    // its bytes until the commit.
    EXPECT_EQ(files.file_length(FileNumber::Output), 16384);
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

TEST_F(PosixFilesTest, TheTemporaryFileIsADotFileBesideTheTargetUntilTheCommit) {
  files.create_output(path("new.bin"), 30000);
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
  files.create_output(path("out.bin"), 30000);
  files.write_next(FileNumber::Output, std::vector<std::uint8_t>{7});
  files.commit_output();
  EXPECT_EQ(read_file(dir / "out.bin"), std::vector<std::uint8_t>{7});
  for (const std::string& name : left)
    EXPECT_EQ(read_file(dir / name), std::vector<std::uint8_t>{1});
}

TEST_F(PosixFilesTest, FullDeviceFailsTheFirstWrite) {
  files.create_output("/dev/full", 30000);
  const std::vector<std::uint8_t> block(16384, 0x5A);
  EXPECT_EQ(error_of([&] { files.write_next(FileNumber::Output, block); }), ErrorNumber::DiskFull);
  EXPECT_TRUE(files.is_open(FileNumber::Output));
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

#if defined(__SANITIZE_ADDRESS__)
#define ROMSIFT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ROMSIFT_UNDER_ASAN 1
#endif
#endif

TEST_F(PosixFilesTest, NoFreeHandle) {
#ifdef ROMSIFT_UNDER_ASAN
  // With every handle used up the sanitizer runtime cannot open what it checks memory with.
  GTEST_SKIP() << "the sanitizer runtime needs file handles of its own";
#endif
  EXPECT_EQ(number_in_child(use_up_handles, [&] { files.open_source(path("fw.exe")); }),
            static_cast<int>(ErrorNumber::FileNotFound));
  EXPECT_EQ(number_in_child(use_up_handles, [&] { files.create_output(path("out.bin"), 30000); }),
            static_cast<int>(ErrorNumber::TooManyFiles));
}

TEST_F(PosixFilesTest, NamedPipeWithoutPeerDoesNotHoldTheRun) {
  ASSERT_EQ(::mkfifo(path("pipe.exe").c_str(), 0600), 0);
  // Refused at once as a source, not waited on.
  EXPECT_EQ(number_in_child([] {}, [&] { files.open_source(path("pipe.exe")); }),
            static_cast<int>(ErrorNumber::PathFileAccessError));
  EXPECT_EQ(number_in_child([] {}, [&] { files.create_output(path("pipe.exe"), 30000); }),
            static_cast<int>(ErrorNumber::TooManyFiles));
}

TEST_F(PosixFilesTest, OverlongNamePartIsABadName) {
  const std::string name = path(std::string(300, 'a'));
  EXPECT_EQ(error_of([&] { host.test_open(name); }), ErrorNumber::BadFileName);
  EXPECT_EQ(error_of([&] { host.create(name); }), ErrorNumber::BadFileName);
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
