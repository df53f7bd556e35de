// WindowsFileSystem on real files in a scratch directory (run under Wine by CI), and the mapping
// of Windows error codes onto the program's error numbers.
#include "services/windows_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/error.h"
#include "services/files.h"
#include "services/host.h"
#include "support/errors.h"

namespace romsift {
namespace {

using testing::error_of;
using testing::failure_of;

/// True when text is a message as the causes end with it: something, without the full stop,
/// space or line end that FormatMessage puts behind it.
bool is_trimmed_message(const std::string& text) {
  // The empty test comes first because back() on an empty string is undefined.
  return !text.empty() && text.back() != '.' && text.back() != ' ' && text.back() != '\r' &&
         text.back() != '\n';
}

// Gives each test its own scratch directory. The helpers record what they make in made_, and a
// test that creates a file by other means must add its name itself, or the directory is not empty
// at the end and stays behind.
class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathA(MAX_PATH, temp), 0u);
    // GetTempPath returns a path that ends in a backslash, so none is added. The process number
    // and tick count keep parallel and repeated runs apart.
    dir_ = std::string(temp) + "rsw" + std::to_string(::GetCurrentProcessId()) + "." +
           std::to_string(::GetTickCount());
    ASSERT_NE(::CreateDirectoryA(dir_.c_str(), nullptr), 0);
  }

  void TearDown() override {
    // The attributes are reset first because Windows refuses to delete a read-only file.
    // DeleteFile also fails on a directory, and that failure is what sends the name to
    // RemoveDirectory. Names that are already gone fail both calls without harm.
    for (const std::string& name : made_) {
      ::SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (::DeleteFileA(name.c_str()) == 0) ::RemoveDirectoryA(name.c_str());
    }
    ::RemoveDirectoryA(dir_.c_str());
  }

  std::string path(const std::string& name) { return dir_ + "\\" + name; }

  std::string make_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string full = path(name);
    const HANDLE h = ::CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and compiles only in
    // a void function.
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    // An empty vector makes an empty file: CREATE_ALWAYS has already made or truncated it, so no
    // write is needed.
    if (!bytes.empty())
      ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    ::CloseHandle(h);
    made_.push_back(full);
    return full;
  }

  std::string make_directory(const std::string& name) {
    const std::string full = path(name);
    EXPECT_NE(::CreateDirectoryA(full.c_str(), nullptr), 0);
    // Directories go to the front, so TearDown meets the newest first and a nested one before its
    // parent. RemoveDirectory takes only an empty directory.
    made_.insert(made_.begin(), full);
    return full;
  }

  /// An existing file opened for writing as a shell's redirection opens it, for a standard stream.
  static HANDLE open_as_redirection(const std::string& full) {
    // OPEN_EXISTING keeps the bytes already there, which lets tests check afterwards that the file
    // was not touched. Sharing reads and writes leaves it to the code under test, not to this
    // handle, to refuse the file.
    return ::CreateFileA(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  // Reads the whole file through WindowsFileSystem itself, sized by the status of the open handle.
  // It opens the name anew, so a handle that another holder keeps without sharing must be closed
  // before this is called.
  std::vector<std::uint8_t> contents(const std::string& full) {
    WindowsFileSystem fs;
    const Handle h = fs.open(full, OpenKind::BinaryOpen);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fs.status(h).size));
    fs.read(h, 0, bytes);
    fs.close(h, false);
    return bytes;
  }

  std::string dir_;
  std::vector<std::string> made_;
};

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  // The bytes go 1, 8, 15 and so on modulo 256: index 36 gives 253 and index 37 wraps to 4. As 7
  // is odd, the values repeat only after 256 bytes, so a read from a slightly wrong offset shows
  // up.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return bytes;
}

TEST_F(WindowsFiles, ReadsStopAtTheEndOfTheFile) {
  const std::string name = make_file("SRC.BIN", counting(100));
  WindowsFileSystem fs;
  const Handle h = fs.open(name, OpenKind::BinaryOpen);
  std::vector<std::uint8_t> buffer(200, 0xEE);
  EXPECT_EQ(fs.read(h, 0, buffer), 100u);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 100), counting(100));
  // The file has 100 bytes, so from offset 60 only 40 are left of the 200 asked for. At the end
  // and beyond it a read gives 0 and no error.
  EXPECT_EQ(fs.read(h, 60, buffer), 40u);
  EXPECT_EQ(fs.read(h, 100, buffer), 0u);
  EXPECT_EQ(fs.read(h, 5000, buffer), 0u);
  EXPECT_EQ(fs.status(h).size, 100);
  fs.close(h, false);
}

TEST_F(WindowsFiles, OffsetsBeyondFourGibibytesKeepTheirHighBits) {
  // A sparse write distant out: a 32-bit offset would land at 1 GiB + 5 instead.
  const std::string name = path("FAR.BIN");
  WindowsFileSystem fs;
  const Handle out = fs.create(name);
  // create is called on the file system directly, not through make_file, so the name is recorded
  // by hand for TearDown.
  made_.push_back(name);
  const Offset distant = (Offset{5} << 30) + 5;
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
  EXPECT_EQ(fs.write(out, distant, bytes), 4u);
  EXPECT_EQ(fs.status(out).size, distant + 4);
  fs.close(out, false);
  const Handle in = fs.open(name, OpenKind::BinaryOpen);
  std::vector<std::uint8_t> back(8, 0xEE);
  // Eight bytes are asked for from two before the written block, and the file ends four bytes
  // after its start: 2 + 4 = 6. The first two are the zeros Windows gives for the unwritten gap,
  // and the last two of the buffer keep their EE.
  EXPECT_EQ(fs.read(in, distant - 2, back), 6u);
  EXPECT_EQ(back, (std::vector<std::uint8_t>{0, 0, 1, 2, 3, 4, 0xEE, 0xEE}));
  std::vector<std::uint8_t> low(4, 0xEE);
  // The place where a truncated offset would have put the bytes must read as zeros, which shows
  // that the write itself, and not just the reported size, used the high bits.
  EXPECT_EQ(fs.read(in, (Offset{1} << 30) + 5, low), 4u);
  EXPECT_EQ(low, (std::vector<std::uint8_t>(4, 0)));
  fs.close(in, false);
}

/// The names in the scratch directory.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found{};
  const HANDLE search = ::FindFirstFileA((dir + "\\*").c_str(), &found);
  // A search that fails gives an empty list. The order of the names is the file system's own, so
  // callers compare a count or a single name.
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(search, &found) != 0);
  ::FindClose(search);
  return names;
}

TEST_F(WindowsFiles, AnExistingFileIsReplacedWholeAtTheCommit) {
  const std::string name = make_file("OLD.BIN", counting(100000));
  WindowsFileSystem fs;
  Files files(fs);
  files.create_output(name);
  const std::vector<std::uint8_t> block = counting(16384);
  files.output().write_next(block);
  // Until the commit the target keeps its bytes; the new ones are in a dot-file beside it.
  EXPECT_EQ(contents(name), counting(100000));
  // The target and the temporary file beside it.
  EXPECT_EQ(names_in(dir_).size(), 2u);
  files.commit_output();
  EXPECT_EQ(contents(name), block);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"OLD.BIN"});
  // An output abandoned before its commit leaves the target as it was and nothing beside it.
  files.create_output(name);
  files.output().write_next(counting(10));
  files.close_all();
  EXPECT_EQ(contents(name), block);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"OLD.BIN"});
  const std::string added = path("NEW.BIN");
  files.create_output(added);
  made_.push_back(added);
  // Nothing was written to this output, so the commit must still make the file, with no bytes in
  // it.
  files.commit_output();
  EXPECT_TRUE(contents(added).empty());
}

// Device names, under any extension and in any letter case, are refused before anything is
// written: Windows would send the bytes to the device and no file would exist.
TEST_F(WindowsFiles, DeviceNamesAreRefused) {
  WindowsFileSystem fs;
  Files files(fs);
  // The list covers bare names, names with an extension, mixed case, a full path, and spaces
  // before the extension or at the end. All must be caught by the name, as opening them would
  // succeed.
  for (const std::string& name : std::vector<std::string>{
           "nul.bin", "NUL", "aux.bin", "con.bin", "Prn.txt", "com1.bin", "LPT9.X", path("nul.bin"),
           "nul .bin", "nul ", "CONOUT$", "conout$.bin", "CONIN$", path("Aux . ")}) {
    EXPECT_EQ(error_of([&] { files.create_output(name); }), ErrorNumber::PathFileAccessError)
        << name;
    // After a refusal no output may stay open, because the next name goes through the same Files
    // object.
    EXPECT_FALSE(files.output().is_open()) << name;
  }
  EXPECT_TRUE(names_in(dir_).empty());
}

// Another program holds the target open without sharing: at the write test before anything is
// written, or at the replace once the image is complete. Either way 70, and the target keeps its
// bytes with nothing left beside it.
TEST_F(WindowsFiles, ATargetHeldByAnotherProgramIsPermissionDenied) {
  // held_from_start chooses which call must fail, create_output or commit_output; share is what
  // the other program allows. In the last case reads and writes are shared but deletion is not,
  // and Windows needs that to replace a file that is open, so the writes succeed and the commit
  // fails.
  const struct {
    const char* what;
    bool held_from_start;
    DWORD share;
  } cases[] = {
      {"held before the open, no sharing", true, 0},
      {"held before the open, reads shared", true, FILE_SHARE_READ},
      {"held from the write on, no sharing", false, 0},
      {"held from the write on, reads and writes shared", false,
       FILE_SHARE_READ | FILE_SHARE_WRITE},
  };
  const std::string name = make_file("HELD.BIN", counting(5000));
  for (const auto& c : cases) {
    WindowsFileSystem fs;
    Files files(fs);
    HANDLE other = INVALID_HANDLE_VALUE;
    // A lambda without a result, so that ASSERT can be used in it. A failure there leaves only the
    // lambda, not the test.
    const auto hold = [&] {
      other = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, c.share, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(other, INVALID_HANDLE_VALUE) << c.what;
    };
    std::optional<ErrorNumber> number;
    if (c.held_from_start) {
      hold();
      number = error_of([&] { files.create_output(name); });
    } else {
      files.create_output(name);
      files.output().write_next(counting(16384));
      hold();
      number = error_of([&] { files.commit_output(); });
    }
    // The unfinished output is dropped while the target is still held, as it would be in a real
    // run. The other handle is closed only then, and before contents opens the target, which a
    // handle without sharing would prevent.
    files.close_all();
    ::CloseHandle(other);
    EXPECT_EQ(number, ErrorNumber::PermissionDenied) << c.what;
    EXPECT_EQ(contents(name), counting(5000)) << c.what;
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"HELD.BIN"}) << c.what;
  }
}

TEST_F(WindowsFiles, TemporaryNamesHoldARandomPart) {
  const std::string target = path("FW.BIN");
  const std::string pid = std::to_string(::GetCurrentProcessId());
  const std::string prefix = dir_ + "\\.romsift-" + pid + "-";
  // The prefix is compared as plain text because its backslashes and dots would have a meaning in
  // a regular expression. The rest must be exactly 16 lower-case hexadecimal digits and .tmp, as
  // regex_match takes the whole string.
  const auto well_formed = [&](const std::string& name) {
    return name.starts_with(prefix) &&
           std::regex_match(name.substr(prefix.size()), std::regex("[0-9a-f]{16}\\.tmp"));
  };
  const struct {
    const char* what;
    RandomSource random;
  } sources[] = {
      {"the system's random bits", system_random},
      {"none: the clock and the process number", [] { return std::optional<std::uint64_t>(); }},
  };
  for (const auto& source : sources) {
    WindowsFileSystem fs(source.random);
    const TemporaryFile first = fs.create_temporary(target);
    // Made while the first still exists, so the two names must differ even when both are drawn
    // within one tick of the clock.
    const TemporaryFile second = fs.create_temporary(target);
    EXPECT_TRUE(well_formed(first.name)) << source.what << ": " << first.name;
    EXPECT_TRUE(well_formed(second.name)) << source.what << ": " << second.name;
    EXPECT_NE(first.name, second.name) << source.what;
    EXPECT_EQ(first.target, target) << source.what;
    for (const TemporaryFile& made : {first, second}) {
      fs.close(made.handle, false);
      fs.remove(made.name);
    }
  }
  EXPECT_TRUE(names_in(dir_).empty());
  // The directory is passed with its trailing backslash, the process number is written in decimal,
  // and the random part keeps its leading zero to fill 16 digits.
  EXPECT_EQ(temporary_name("C:\\F\\", 42, 0x0123456789ABCDEFu),
            "C:\\F\\.romsift-42-0123456789abcdef.tmp");
  // Each of these three lines changes one argument and leaves the other two, so no argument may be
  // dropped from the mix.
  EXPECT_NE(fallback_random(1000, 42, 0), fallback_random(1000, 42, 1));
  EXPECT_NE(fallback_random(1000, 42, 0), fallback_random(1000, 43, 0));
  EXPECT_NE(fallback_random(1000, 42, 0), fallback_random(1100, 42, 0));
}

// The calls on a place wrap the calls by name: the temporary file beside the final path found
// once, the move over that path, and the target's identity afterwards that of the file written.
TEST_F(WindowsFiles, AnOutputAtItsPlaceReplacesTheTargetFoundOnce) {
  const std::string target = make_file("FW.BIN", counting(10));
  WindowsFileSystem fs;
  const Place place = fs.open_place(target);
  EXPECT_EQ(place.name, "FW.BIN");
  EXPECT_EQ(fs.status(place).kind, FileKind::Regular);
  const TemporaryFile made = fs.create_temporary(place);
  EXPECT_EQ(made.name.rfind(".romsift-", 0), 0u) << made.name;
  EXPECT_EQ(made.target, "FW.BIN");
  ASSERT_EQ(fs.write(made.handle, 0, counting(300)), 300u);
  const FileIdentity written = fs.status(made.handle).identity;
  fs.close(made.handle, true);
  fs.replace({place.folder, made.name}, place.name);
  EXPECT_EQ(fs.status(place).identity, written);
  fs.close_folder(place.folder);
  EXPECT_EQ(contents(target), counting(300));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"FW.BIN"});
}

TEST_F(WindowsFiles, ATakenTemporaryNameIsDrawnAgainUpToAHundredTimes) {
  const std::string target = path("FW.BIN");
  const std::uint32_t pid = ::GetCurrentProcessId();
  constexpr std::uint64_t kTaken = 0x1111;
  constexpr std::uint64_t kFree = 0x2222;
  const std::string taken = temporary_name(dir_ + "\\", pid, kTaken);
  // Recorded before the file is made, so TearDown removes it whichever way the test ends.
  made_.push_back(taken);
  const HANDLE left = ::CreateFileA(taken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(left, INVALID_HANDLE_VALUE);
  ::CloseHandle(left);
  const struct {
    const char* what;
    std::uint32_t taken_draws;  // how many draws give the taken name before a free one
    std::optional<std::uint64_t> made;
  } cases[] = {
      {"the second draw", 1, kFree},
      {"the last draw", kTemporaryAttempts - 1, kFree},
      {"no draw", kTemporaryAttempts, std::nullopt},
  };
  for (const auto& c : cases) {
    std::uint32_t draws = 0;
    WindowsFileSystem fs(
        [&]() -> std::optional<std::uint64_t> { return draws++ < c.taken_draws ? kTaken : kFree; });
    std::optional<TemporaryFile> made;
    const std::optional<ErrorNumber> number = error_of([&] { made = fs.create_temporary(target); });
    if (c.made) {
      EXPECT_FALSE(number) << c.what;
      ASSERT_TRUE(made) << c.what;
      EXPECT_EQ(made->name, temporary_name(dir_ + "\\", pid, *c.made)) << c.what;
      fs.close(made->handle, false);
      // Removed at once, so that only the taken file is left for the count below and the free name
      // is free again for the next case.
      fs.remove(made->name);
    } else {
      EXPECT_EQ(number, ErrorNumber::TooManyFiles) << c.what;
    }
    // One draw more than the taken ones, but no more than the limit: 1 taken gives 2 draws, and
    // both other cases give exactly kTemporaryAttempts. A further draw after the limit would show
    // here.
    EXPECT_EQ(draws, std::min(c.taken_draws + 1, kTemporaryAttempts)) << c.what;
    EXPECT_EQ(names_in(dir_).size(), 1u) << c.what;
  }
}

TEST_F(WindowsFiles, StatusTellsWhichFileANameLeadsTo) {
  const std::string name = make_file("FW.BIN", counting(10));
  const std::string other = make_file("OTHER.BIN", counting(10));
  const std::string dir = make_directory("SUB");
  WindowsFileSystem fs;
  const Handle h = fs.open(name, OpenKind::BinaryOpen);
  // Taken from an open handle, to be compared with the identity that status finds from the name
  // alone; the two ways must agree.
  const FileIdentity identity = fs.status(h).identity;
  fs.close(h, false);
  // An empty FileIdentity stands for no file, as the missing name below shows, so a real file must
  // never have one.
  EXPECT_NE(identity, FileIdentity{});
  const FileStatus status = fs.status(name);
  EXPECT_EQ(status.kind, FileKind::Regular);
  EXPECT_EQ(status.size, 10);
  EXPECT_EQ(status.identity, identity);
  std::string lower = name;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // char of a non-ASCII path may have.
  for (char& c : lower) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(fs.status(lower).identity, identity);
  // Both files have the same size and bytes, so only the identity can tell them apart.
  EXPECT_NE(fs.status(other).identity, identity);
  EXPECT_EQ(fs.status(dir).kind, FileKind::Directory);
  EXPECT_NE(fs.status(dir).identity, FileIdentity{});
  EXPECT_EQ(fs.status(path("NONE.BIN")).identity, FileIdentity{});
  // Held by another program without sharing, it is still known.
  const HANDLE held = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const FileIdentity while_held = fs.status(name).identity;
  ::CloseHandle(held);
  EXPECT_EQ(while_held, identity);
}

TEST_F(WindowsFiles, AReadOnlySourceOpensAndReads) {
  const std::string name = make_file("RO.EXE", counting(300));
  // TearDown clears this attribute again before it deletes the file.
  ASSERT_NE(::SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  WindowsFileSystem fs;
  Files files(fs);
  files.open_source(name);
  std::vector<std::uint8_t> buffer(300);
  // Positions in Files count from 1, unlike the offsets of WindowsFileSystem, so 1 is the first
  // byte.
  files.source().read_at(1, buffer);
  EXPECT_EQ(buffer, counting(300));
}

TEST_F(WindowsFiles, FailingOpensRaiseTheirNumbers) {
  const std::string dir = make_directory("SUB");
  const std::string read_only = make_file("RO.BIN", counting(10));
  ASSERT_NE(::SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  WindowsFileSystem fs;
  const std::string cut = path("f\xc5") + "1";
  struct Case {
    const char* what;
    std::optional<ErrorNumber> number;
    ErrorNumber expected;
  };
  const Case cases[] = {
      {"missing source", error_of([&] { fs.open(path("NONE.EXE"), OpenKind::TestOpen); }),
       ErrorNumber::FileNotFound},
      {"source in a missing directory",
       error_of([&] { fs.open(path("NODIR\\FW.EXE"), OpenKind::TestOpen); }),
       ErrorNumber::PathNotFound},
      {"directory as source", error_of([&] { fs.open(dir, OpenKind::TestOpen); }),
       ErrorNumber::PathFileAccessError},
      {"output in a missing directory", error_of([&] { fs.create(path("NODIR\\FW.BIN")); }),
       ErrorNumber::PathNotFound},
      {"directory as output", error_of([&] { fs.create(dir); }), ErrorNumber::PathFileAccessError},
      {"read-only output", error_of([&] { fs.create(read_only); }),
       ErrorNumber::PathFileAccessError},
      // A numbered name whose last byte was counted up inside a character: no UTF-8 at all.
      {"a character cut in two", error_of([&] { fs.create(cut); }), ErrorNumber::BadFileName},
      {"a character cut in two, as a source", error_of([&] { fs.open(cut, OpenKind::TestOpen); }),
       ErrorNumber::BadFileName},
  };
  for (const Case& c : cases) EXPECT_EQ(c.number, c.expected) << c.what;
  EXPECT_EQ(contents(read_only), counting(10));
  // The causes: what was being done to the name, then the system's own message, trimmed.
  const struct {
    const char* what;
    std::function<void()> action;
    std::string begins;
  } causes[] = {
      {"missing source", [&] { fs.open(path("NONE.EXE"), OpenKind::TestOpen); },
       "cannot open " + romsift::quoted(path("NONE.EXE")) + ": "},
      {"output in a missing directory", [&] { fs.create(path("NODIR\\FW.BIN")); },
       "cannot create " + romsift::quoted(path("NODIR\\FW.BIN")) + ": "},
      {"directory as output", [&] { fs.create(dir); },
       "cannot create " + romsift::quoted(dir) + ": "},
  };
  for (const auto& c : causes) {
    const std::optional<RuntimeError> failure = failure_of(c.action);
    ASSERT_TRUE(failure) << c.what;
    const std::string cause(failure->cause());
    ASSERT_TRUE(cause.starts_with(c.begins)) << c.what << ": " << cause;
    EXPECT_TRUE(is_trimmed_message(cause.substr(c.begins.size()))) << c.what << ": " << cause;
  }
  EXPECT_EQ(failure_of([&] { fs.create(read_only); })->cause(),
            romsift::quoted(read_only) + " is read-only");
  EXPECT_EQ(failure_of([&] { fs.create(cut); })->cause(),
            romsift::quoted(cut) + ": it is not valid UTF-8 (a character cut in two)");
}

TEST(WindowsErrors, MessagesAreTheSystemsWithoutTheirEnd) {
  for (const auto code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                          ERROR_DISK_FULL, ERROR_SHARING_VIOLATION}) {
    const auto err = static_cast<DWORD>(code);
    EXPECT_TRUE(is_trimmed_message(windows_message(err))) << err << ": " << windows_message(err);
  }
  // A code the system has no text for is still told.
  EXPECT_EQ(windows_message(0x2000FFFFu), "system error 536936447");
}

TEST_F(WindowsFiles, AStandardErrorLineEndsInCrLf) {
  const std::string log = make_file("ERR.TXT", {});
  const HANDLE redirected = open_as_redirection(log);
  ASSERT_NE(redirected, INVALID_HANDLE_VALUE);
  const HANDLE standard_error = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, redirected);
  const std::string kilo(1024, 'k');
  const std::string_view parts[] = {"romsift: error ", "53", " (File not found): ", kilo};
  write_standard_error_parts(parts);
  const std::string_view second = "second";
  write_standard_error_parts(std::span(&second, 1));
  ::SetStdHandle(STD_ERROR_HANDLE, standard_error);
  ::CloseHandle(redirected);
  const std::string expected = "romsift: error 53 (File not found): " + kilo + "\r\nsecond\r\n";
  EXPECT_EQ(contents(log), std::vector<std::uint8_t>(expected.begin(), expected.end()));
}

// The flasher given as the output, the two names swapped: it begins with MZ and is never
// replaced.
TEST_F(WindowsFiles, AProgramIsNeverReplaced) {
  const std::vector<std::uint8_t> program = {'M', 'Z', 0x90, 0x00, 0x03};
  const std::string flasher = make_file("FLASH.EXE", program);
  const std::string image = make_file("FW.BIN", counting(100));
  WindowsFileSystem fs;
  Files files(fs);
  // A valid source is open, so the refusal below can only come from the output's own first bytes.
  files.open_source(image);
  const std::optional<RuntimeError> failure = failure_of([&] { files.create_output(flasher); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->number(), ErrorNumber::PathFileAccessError);
  EXPECT_EQ(failure->cause(),
            romsift::quoted(flasher) + " is a program (it begins with MZ); it is never replaced");
  files.close_all();
  EXPECT_EQ(contents(flasher), program);
}

TEST_F(WindowsFiles, ANameRelativeToAMissingDriveIsDeviceUnavailable) {
  // The first letter from Z down that names no drive.
  char letter = 0;
  for (char l = 'Z'; l >= 'D'; --l) {
    // GetDriveType wants the root with its trailing backslash. Letters A to C are not tried.
    const char root[] = {l, ':', '\\', '\0'};
    if (::GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR) {
      letter = l;
      break;
    }
  }
  if (letter == 0) GTEST_SKIP() << "every drive letter is taken";
  WindowsFileSystem fs;
  // Without a backslash after the colon the name is relative to the current directory of that
  // drive; with one it starts at the root. The same missing drive must give a different error
  // number for each form.
  const std::string relative = std::string(1, letter) + ":FW.EXE";
  const std::string absolute = std::string(1, letter) + ":\\FW.EXE";
  EXPECT_EQ(error_of([&] { fs.open(relative, OpenKind::TestOpen); }),
            ErrorNumber::DeviceUnavailable);
  EXPECT_EQ(error_of([&] { fs.create(relative); }), ErrorNumber::DeviceUnavailable);
  EXPECT_EQ(error_of([&] { fs.open(absolute, OpenKind::TestOpen); }), ErrorNumber::PathNotFound);
}

TEST_F(WindowsFiles, SameFileByIdentityNotBySpelling) {
  const std::string name = make_file("FW.EXE", counting(1000));
  const std::string other = make_file("OTHER.EXE", counting(1000));
  WindowsFileSystem fs;
  Files files(fs);
  files.open_source(name);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  std::string slashes = name;
  // Windows takes both slashes as separators, so this spelling leads to the same file.
  for (char& c : slashes) c = c == '\\' ? '/' : c;
  const std::string link = path("LINK.EXE");
  // Some file systems have no hard links; the check is then left out and the rest of the test
  // still runs. A link is a second name of the same file, so comparing paths could never find it.
  const bool linked = ::CreateHardLinkA(link.c_str(), name.c_str(), nullptr) != 0;
  if (linked) made_.push_back(link);
  for (const std::string& same : {name, lower, slashes, dir_ + "\\.\\FW.EXE"}) {
    // Each refusal must leave the source open, because the next spelling is tried on the same
    // Files object.
    EXPECT_EQ(error_of([&] { files.create_output(same); }), ErrorNumber::FileAlreadyOpen) << same;
  }
  if (linked) {
    EXPECT_EQ(error_of([&] { files.create_output(link); }), ErrorNumber::FileAlreadyOpen)
        << "hard link";
  }
  // The source must have kept its bytes through all the refused attempts.
  EXPECT_EQ(contents(name), counting(1000));
  // Another file, and a name that leads to nothing, are not the source.
  const Handle h = fs.open(name, OpenKind::BinaryOpen);
  const FileIdentity source = fs.status(h).identity;
  fs.close(h, false);
  EXPECT_NE(fs.status(other).identity, source);
  EXPECT_NE(fs.status(path("NONE.EXE")).identity, source);
}

TEST_F(WindowsFiles, AnOutputThatStandardErrorGoesToCountsAsOpen) {
  // As `romsift fw.exe log.txt 2>log.txt` would: the console's lines must not land in the image.
  const std::string log = make_file("LOG.TXT", counting(10));
  const std::string source = make_file("FW.EXE", counting(100));
  const HANDLE redirected = open_as_redirection(log);
  ASSERT_NE(redirected, INVALID_HANDLE_VALUE);
  const HANDLE standard_error = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, redirected);
  WindowsFileSystem fs;
  // standard_stream_files is called after the redirection and must be, or it would report the
  // stream that was there before.
  Files files(fs, standard_stream_files());
  files.open_source(source);
  const std::optional<ErrorNumber> refused = error_of([&] { files.create_output(log); });
  const std::string other = path("OTHER.BIN");
  // The counterpart: with the same redirection in place an unrelated output is made and committed
  // without error, so the refusal concerns this one file and not redirection as such.
  const std::optional<ErrorNumber> allowed = error_of([&] {
    files.create_output(other);
    files.commit_output();
  });
  // The outcomes are stored first and checked only after the standard handle is back, so that a
  // failure message cannot go into the log.
  files.close_all();
  ::SetStdHandle(STD_ERROR_HANDLE, standard_error);
  ::CloseHandle(redirected);
  made_.push_back(other);
  EXPECT_EQ(refused, ErrorNumber::FileAlreadyOpen);
  EXPECT_FALSE(allowed);
  EXPECT_EQ(contents(log), counting(10));
}

TEST_F(WindowsFiles, OnlyADiskFileIsTheSource) {
  const std::string name = make_file("FW.EXE", counting(100));
  const std::string dir = make_directory("SUB");
  WindowsFileSystem fs;
  // By the handle's type: a device or a pipe is refused (75) before anything is read.
  for (const std::string& device : {std::string("NUL"), std::string("nul.bin"), dir}) {
    Files files(fs);
    EXPECT_EQ(error_of([&] { files.open_source(device); }), ErrorNumber::PathFileAccessError)
        << device;
    EXPECT_FALSE(files.source().is_open()) << device;
  }
  Files files(fs);
  // An ordinary file must still be accepted, which shows that the refusals above depend on the
  // kind of file.
  EXPECT_FALSE(error_of([&] { files.open_source(name); }));

  const Handle file = fs.open(name, OpenKind::BinaryOpen);
  EXPECT_EQ(fs.status(file).kind, FileKind::Regular);
  fs.close(file, false);
  const HANDLE nul = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  // A Handle carries the value of the Windows HANDLE, so one opened outside the class can be
  // passed in by a cast. This asks for the kind of an open handle and not of a name.
  EXPECT_EQ(fs.status(reinterpret_cast<Handle>(nul)).kind, FileKind::CharacterDevice);
  ::CloseHandle(nul);
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // An anonymous pipe has no name to open, so it can reach the file system only as a handle.
  ASSERT_NE(::CreatePipe(&read_end, &write_end, nullptr, 0), 0);
  EXPECT_EQ(fs.status(reinterpret_cast<Handle>(read_end)).kind, FileKind::Fifo);
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);
}

TEST_F(WindowsFiles, StandardStreamsKnownByIdentity) {
  const std::string name = make_file("FW.EXE", counting(10));
  const std::string other = make_file("OTHER.EXE", counting(10));
  const HANDLE redirected = open_as_redirection(name);
  ASSERT_NE(redirected, INVALID_HANDLE_VALUE);
  const HANDLE standard_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE standard_error = ::GetStdHandle(STD_ERROR_HANDLE);
  WindowsFileSystem fs;
  ::SetStdHandle(STD_OUTPUT_HANDLE, redirected);
  // The streams are gathered for each Files object when it is built: this one is made with only
  // the output redirected, and both_files after the error stream has been redirected too.
  Files output_files(fs, standard_stream_files());
  const StandardStreams output_only = output_files.standard_streams_at(name);
  const StandardStreams elsewhere = output_files.standard_streams_at(other);
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(::tolower(static_cast<unsigned char>(c)));
  // Another letter case must be recognised as well, since the match goes by the file and not by
  // the text of its name.
  const StandardStreams spelt = output_files.standard_streams_at(lower);
  ::SetStdHandle(STD_ERROR_HANDLE, redirected);
  Files both_files(fs, standard_stream_files());
  const StandardStreams both = both_files.standard_streams_at(name);
  ::SetStdHandle(STD_OUTPUT_HANDLE, standard_output);
  ::SetStdHandle(STD_ERROR_HANDLE, standard_error);
  ::CloseHandle(redirected);
  // The error flag must stay clear here; one flag for either stream would not be enough.
  EXPECT_TRUE(output_only.output && !output_only.error);
  EXPECT_TRUE(!elsewhere.output && !elsewhere.error);
  EXPECT_TRUE(spelt.output);
  EXPECT_TRUE(both.output && both.error);
  // Finding the streams must neither truncate nor write to the file.
  EXPECT_EQ(contents(name), counting(10));
}

TEST(WindowsErrors, OpenErrorsMapOntoTheTable) {
  struct Case {
    DWORD err;
    OpenKind kind;
    ErrorNumber expected;
  };
  using E = ErrorNumber;
  using K = OpenKind;
  // The kind of open matters as much as the code: ERROR_FILE_NOT_FOUND is FileNotFound for a test
  // open, PathFileAccessError for a binary open and PathNotFound for a create.
  // ERROR_TOO_MANY_OPEN_FILES also has three results, so a mapping by code alone would fail.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, K::TestOpen, E::FileNotFound},
      {ERROR_FILE_NOT_FOUND, K::BinaryOpen, E::PathFileAccessError},
      {ERROR_FILE_NOT_FOUND, K::Create, E::PathNotFound},
      {ERROR_PATH_NOT_FOUND, K::TestOpen, E::PathNotFound},
      {ERROR_PATH_NOT_FOUND, K::Create, E::PathNotFound},
      {ERROR_INVALID_DRIVE, K::TestOpen, E::DeviceUnavailable},
      {ERROR_ACCESS_DENIED, K::Create, E::PathFileAccessError},
      {ERROR_SHARING_VIOLATION, K::TestOpen, E::PermissionDenied},
      {ERROR_LOCK_VIOLATION, K::BinaryOpen, E::PermissionDenied},
      {ERROR_WRITE_PROTECT, K::Create, E::PermissionDenied},
      {ERROR_NOT_READY, K::TestOpen, E::DiskNotReady},
      {ERROR_CRC, K::TestOpen, E::DiskMediaError},
      {ERROR_SECTOR_NOT_FOUND, K::TestOpen, E::DeviceIOError},
      {ERROR_INVALID_NAME, K::Create, E::BadFileName},
      {ERROR_TOO_MANY_OPEN_FILES, K::TestOpen, E::FileNotFound},
      {ERROR_TOO_MANY_OPEN_FILES, K::Create, E::TooManyFiles},
      {ERROR_TOO_MANY_OPEN_FILES, K::BinaryOpen, E::PathFileAccessError},
      {ERROR_DISK_FULL, K::Create, E::TooManyFiles},
      {ERROR_NOT_SUPPORTED, K::TestOpen, E::FileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_open_error(c.err, c.kind), c.expected)
        << "error " << c.err << " kind " << static_cast<int>(c.kind);
  }
}

TEST(WindowsErrors, CommitErrorsMapOntoTheTable) {
  // A full disk is DiskFull here, whereas the same code from a create is TooManyFiles in the table
  // above; the stage that failed decides the number. A target held by another program gives
  // PermissionDenied, apart from plain denied access, which is PathFileAccessError.
  const std::pair<DWORD, ErrorNumber> cases[] = {
      {ERROR_DISK_FULL, ErrorNumber::DiskFull},
      {ERROR_HANDLE_DISK_FULL, ErrorNumber::DiskFull},
      {ERROR_SHARING_VIOLATION, ErrorNumber::PermissionDenied},
      {ERROR_LOCK_VIOLATION, ErrorNumber::PermissionDenied},
      {ERROR_WRITE_PROTECT, ErrorNumber::PermissionDenied},
      {ERROR_GEN_FAILURE, ErrorNumber::DeviceIOError},
      {ERROR_ACCESS_DENIED, ErrorNumber::PathFileAccessError},
      {ERROR_NOT_SAME_DEVICE, ErrorNumber::PathFileAccessError},
  };
  for (const auto& [err, expected] : cases) {
    EXPECT_EQ(windows_commit_error(err), expected) << "error " << err;
  }
}

TEST(WindowsErrors, TransferErrorsMapOntoTheTable) {
  // Errors from reading or writing an open file. The disk's own faults stay apart: not ready, a
  // checksum error and a missing sector each have their number, and a general failure shares
  // DeviceIOError with the missing sector.
  const std::pair<DWORD, ErrorNumber> cases[] = {
      {ERROR_DISK_FULL, ErrorNumber::DiskFull},
      {ERROR_HANDLE_DISK_FULL, ErrorNumber::DiskFull},
      {ERROR_ACCESS_DENIED, ErrorNumber::PathFileAccessError},
      {ERROR_LOCK_VIOLATION, ErrorNumber::PermissionDenied},
      {ERROR_WRITE_PROTECT, ErrorNumber::PermissionDenied},
      {ERROR_NOT_READY, ErrorNumber::DiskNotReady},
      {ERROR_CRC, ErrorNumber::DiskMediaError},
      {ERROR_SECTOR_NOT_FOUND, ErrorNumber::DeviceIOError},
      {ERROR_GEN_FAILURE, ErrorNumber::DeviceIOError},
  };
  for (const auto& [err, expected] : cases) {
    EXPECT_EQ(windows_transfer_error(err), expected) << "error " << err;
  }
}

}  // namespace
}  // namespace romsift
