// Real system-call faults injected into the built program with strace: every open, positioned
// read, positioned write and status query that touches the run's files fails in turn with each
// errno the host can give there. The run must end in the error report with the mapped number as
// exit status, keep exactly the writes completed before the fault, and never change the source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "benq/marker.h"
#include "support/child_process.h"
#include "support/flasher_builder.h"
#include "support/program_texts.h"
#include "support/real_files.h"
#include "typed/signatures.h"

namespace romsift::testing {
namespace {

struct Scenario {
  const char* name;
  std::vector<std::uint8_t> (*source)();
  /// The output names the run writes, in order.
  std::vector<std::string> outputs;
  /// The clean run's exit status: 3 for several pieces.
  int status = 0;
};

std::vector<std::uint8_t> typed_source() {
  FlasherBuilder flasher(300000);
  flasher.typed_piece(1, 1, 65536);
  flasher.typed_piece(3, 120001, 65536);
  return flasher.take();
}

std::vector<std::uint8_t> benq_source() {
  FlasherBuilder flasher(200000);
  flasher.put(50001, kBenqMarker);
  flasher.put(50001 + 30 + 32768, kBenqMarker);
  return flasher.take();
}

void PrintTo(const Scenario& s, std::ostream* out) {
  *out << s.name;
}

const Scenario kScenarios[] = {
    {"Generic", generic_flasher, {"out.bin"}},
    {"Typed", typed_source, {"out.bin", "out.bi1"}, 3},
    {"Benq", benq_source, {"out.bin"}},
};

/// One traced call: its name, its arguments as strace prints them, and its result.
struct Call {
  std::string syscall;
  std::string args;
  long result = 0;
};

std::vector<Call> parse_trace(const std::string& path) {
  std::vector<Call> calls;
  std::ifstream in(path);
  const std::regex line(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) calls.push_back({m[1], m[2], std::stol(m[3])});
  }
  return calls;
}

/// The injected errno values by call, with the number each must give; 0 where the program may
/// either carry on exactly as the clean run or stop with the report, whatever the number.
struct Injection {
  const char* errno_name;
  int number;
};

/// What a traced call does for the run.
enum class Role {
  TestOpen,    // the source's first open
  BinaryOpen,  // its second
  Create,      // a temporary file's exclusive create, or an output opened for writing
  FolderOpen,  // the folder opened to flush it
  Read,
  Write,
  Truncate,
  FlushOutput,  // fsync of the output
  FlushFolder,  // fsync of its folder: a failure is ignored
  CloseOutput,  // the close that commits the output
  CloseOther,
  Rename,
  Status,
};

std::vector<Injection> injections(Role role) {
  switch (role) {
    case Role::TestOpen:
    case Role::BinaryOpen:
    case Role::Create: {
      const int catch_all = role == Role::TestOpen ? 53 : role == Role::Create ? 67 : 75;
      return {{"EACCES", 75},
              {"EPERM", 75},
              {"EIO", 57},
              {"EROFS", 70},
              {"EBUSY", 70},
              {"EMFILE", role == Role::BinaryOpen ? 75 : catch_all},
              {"ENFILE", role == Role::BinaryOpen ? 75 : catch_all},
              {"ENOMEDIUM", 71},
              {"EMEDIUMTYPE", 72},
              {"ENAMETOOLONG", 64},
              {"ELOOP", catch_all}};
    }
    case Role::Read: return {{"EIO", 57}, {"EACCES", 75}, {"ENOMEDIUM", 71}};
    case Role::Truncate: return {{"EIO", 57}, {"EPERM", 75}, {"EROFS", 70}};
    case Role::Write:
      return {{"ENOSPC", 61}, {"EDQUOT", 61}, {"EFBIG", 61}, {"EIO", 57}, {"EROFS", 70}};
    case Role::FlushOutput:
      return {{"ENOSPC", 61}, {"EDQUOT", 61}, {"EIO", 57}, {"EROFS", 70},
              {"EPERM", 75},  {"EINVAL", 0}};  // an output that cannot be flushed: no error
    case Role::CloseOutput: return {{"EIO", 57}, {"ENOSPC", 61}, {"EDQUOT", 61}};
    case Role::Rename:
      return {{"EIO", 57},   {"ENOSPC", 61}, {"EDQUOT", 61}, {"EROFS", 70},
              {"EBUSY", 70}, {"EACCES", 75}, {"EXDEV", 75}};
    case Role::FolderOpen:
    case Role::FlushFolder:
    case Role::CloseOther:
    case Role::Status: break;
  }
  return {{"EIO", 0}};
}

/// The quoted strings among a call's arguments, in order.
std::vector<std::string> quoted(const std::string& args) {
  std::vector<std::string> out;
  for (std::size_t q = args.find('"'); q != std::string::npos;) {
    const std::size_t end = args.find('"', q + 1);
    if (end == std::string::npos) break;
    out.push_back(args.substr(q + 1, end - q - 1));
    q = args.find('"', end + 1);
  }
  return out;
}

/// True when a traced pread64 belongs to one of the pass's span reads: a span (131072 bytes from
/// a multiple of 131072, the last one up to the end of the last window of both scans), or the
/// continuation of the last one at the end of the file. No other read of a run looks like that in
/// the scenarios here.
bool read_ahead(const std::string& args, std::size_t source_size) {
  const std::size_t last = args.rfind(", ");
  const std::size_t count = args.rfind(", ", last - 1);
  const long length = std::stol(args.substr(count + 2, last - count - 2));
  const long offset = std::stol(args.substr(last + 2));
  const auto blocks = static_cast<long>(source_size / 20000);
  const auto rem = static_cast<long>(source_size % 20000);
  if (blocks == 0) return false;
  const long end = (blocks - 1) * 20000 + std::max(rem + 20008, 20038L);
  if (offset % 131072 == 0 && length == std::min(131072L, end - offset)) return true;
  return offset == static_cast<long>(source_size) && offset + length == end;
}

class StraceFaults : public ::testing::TestWithParam<Scenario> {};

// Every call that touches the source, an output, its temporary file or its folder fails in
// turn. The trace is taken with -y (descriptors shown with their paths) and without -P, so that
// the temporary file, whose name holds the process number, is seen too; when=N then counts every
// call of that name, which is the same in every run of the same program.
TEST_P(StraceFaults, EveryCallFailsInTurn) {
  const std::string strace = find_on_path("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  if (run_child({strace, "-o", "/dev/null", "/bin/true"}).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const Scenario& s = GetParam();
  const std::vector<std::uint8_t> source = s.source();
  ScratchDirectory dir;
  ScratchDirectory logs;
  const std::string src = dir / "fw.exe";
  write_file(src, source);
  std::vector<std::string> outputs;
  for (const std::string& o : s.outputs) outputs.push_back(dir / o);
  const std::string traced =
      "openat,pread64,pwrite64,ftruncate,newfstatat,fstat,fsync,close,renameat";
  const auto command = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {strace, "-f", "-qq", "-y", "-e", "trace=" + traced};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"--", ROMSIFT_BINARY, src, outputs.front()});
    return argv;
  };
  const auto clear_outputs = [&] {
    for (const std::string& name : entries(dir.path())) {
      if (name != "fw.exe") std::filesystem::remove(dir / name);
    }
  };

  // The clean run, traced: which calls touch the run's files, and what each output holds.
  ChildOptions in_dir;
  in_dir.cwd = dir.path();
  const ChildResult clean = run_child(command({"-o", logs / "trace.log"}), in_dir);
  ASSERT_EQ(clean.status, s.status) << clean.out;
  const std::vector<Call> calls = parse_trace(logs / "trace.log");
  ASSERT_FALSE(calls.empty());
  std::map<std::string, std::vector<std::uint8_t>> clean_outputs;
  for (const std::string& o : outputs) {
    ASSERT_TRUE(read_file(o)) << o;
    clean_outputs[o] = *read_file(o);
  }
  const std::vector<std::string> clean_lines = plain_lines(clean.out);

  std::map<std::string, int> ordinal;  // the when= of a call: its count among calls of its name
  std::set<std::string> committed;     // outputs renamed into place before call i
  int source_opens = 0;
  int runs = 0;
  const std::string scratch = dir.path() + "/";
  for (const Call& call : calls) {
    const int when = ++ordinal[call.syscall];
    // A path inside the scratch directory, or a descriptor of the directory itself (the
    // current directory's AT_FDCWD shows its path too, and does not count).
    const bool ours =
        call.args.find(scratch) != std::string::npos ||
        (!call.args.empty() && std::isdigit(static_cast<unsigned char>(call.args[0])) &&
         call.args.find("<" + dir.path() + ">") == call.args.find('<'));
    if (!ours) continue;
    const bool temporary = call.args.find("/.romsift-") != std::string::npos;
    Role role = Role::Status;
    if (call.syscall == "openat") {
      if (call.args.find("O_DIRECTORY") != std::string::npos) {
        role = Role::FolderOpen;
      } else if (call.args.find("O_WRONLY") != std::string::npos) {
        role = Role::Create;
      } else {
        role = ++source_opens == 1 ? Role::TestOpen : Role::BinaryOpen;
      }
    } else if (call.syscall == "pread64") {
      role = Role::Read;
    } else if (call.syscall == "pwrite64") {
      role = Role::Write;
    } else if (call.syscall == "ftruncate") {
      role = Role::Truncate;
    } else if (call.syscall == "fsync") {
      role = temporary ? Role::FlushOutput : Role::FlushFolder;
    } else if (call.syscall == "close") {
      role = temporary ? Role::CloseOutput : Role::CloseOther;
    } else if (call.syscall == "renameat") {
      role = Role::Rename;
    }
    for (const Injection& injection : injections(role)) {
      SCOPED_TRACE(::testing::Message() << s.name << ": " << call.syscall << "(" << call.args
                                        << ") #" << when << " fails with " << injection.errno_name);
      clear_outputs();
      const ChildResult r =
          run_child(command({"-o", "/dev/null", "-e",
                             "inject=" + call.syscall + ":error=" + injection.errno_name +
                                 ":when=" + std::to_string(when)}),
                    in_dir);
      ++runs;
      EXPECT_EQ(read_file(src), source) << "the source was changed";
      const std::vector<std::string> lines = plain_lines(r.out);
      // A read the searches' pass makes ahead fails only where a window needs its bytes; that
      // window's own read then succeeds, and the run is the clean one.
      if (call.syscall == "pread64" && read_ahead(call.args, source.size())) {
        EXPECT_EQ(r.status, s.status) << r.out;
        EXPECT_EQ(r.out, clean.out);
        for (const std::string& o : outputs) EXPECT_EQ(read_file(o), clean_outputs[o]) << o;
        continue;
      }
      if (injection.number == 0 && r.status == s.status) {
        EXPECT_EQ(r.out, clean.out);
        for (const std::string& o : outputs) EXPECT_EQ(read_file(o), clean_outputs[o]) << o;
        continue;
      }
      if (injection.number != 0) {
        EXPECT_EQ(r.status, injection.number) << r.out;
      }
      ASSERT_GE(lines.size(), 6u) << r.out;
      EXPECT_EQ(lines[lines.size() - 6], error_line(r.status));
      EXPECT_TRUE(std::equal(lines.begin(), lines.end() - 6, clean_lines.begin()))
          << "the lines before the report differ from the clean run's";
      // Each output renamed into place before the fault is whole; every other one does not
      // exist, and no temporary file is left.
      std::set<std::string> expected_entries = {"fw.exe"};
      for (const std::string& o : outputs) {
        if (committed.count(o) != 0) {
          EXPECT_EQ(read_file(o), clean_outputs[o]) << o;
          expected_entries.insert(std::filesystem::path(o).filename().string());
        }
      }
      EXPECT_EQ(entries(dir.path()), expected_entries);
      if (HasFatalFailure()) return;
    }
    // The rename names both files in the output's folder.
    if (call.syscall == "renameat" && call.result == 0) {
      const std::vector<std::string> names = quoted(call.args);
      if (names.size() == 2) committed.insert(dir / names[1]);
    }
  }
  std::printf("[ strace faults ] %s: %zu traced calls, %d faulted runs\n", s.name, calls.size(),
              runs);
}

/// The output names the source through a link: whichever call fails, the run must end in an
/// error and the source must keep every byte. A status query that fails must not let the same-file
/// test pass the name through.
TEST(StraceFaultsOnTheSource, NoFailingCallLetsTheRunWriteThroughALink) {
  const std::string strace = find_on_path("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  if (run_child({strace, "-o", "/dev/null", "/bin/true"}).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const std::vector<std::uint8_t> source = generic_flasher();
  int runs = 0;
  std::vector<std::string> damaged;
  for (const bool hard : {true, false}) {
    ScratchDirectory dir;
    const std::string src = dir / "fw.exe";
    const std::string link = dir / "link.bin";
    write_file(src, source);
    if (hard) {
      std::filesystem::create_hard_link(src, link);
    } else {
      std::filesystem::create_symlink(src, link);
    }
    const std::vector<std::string> run = {"--", ROMSIFT_BINARY, src, link};
    const auto command = [&](const std::vector<std::string>& extra) {
      std::vector<std::string> argv = {
          strace, "-f", "-qq", "-e", "trace=openat,pread64,pwrite64,ftruncate,newfstatat,fstat",
          "-P",   src,  "-P",  link};
      argv.insert(argv.end(), extra.begin(), extra.end());
      argv.insert(argv.end(), run.begin(), run.end());
      return argv;
    };
    const ChildResult clean = run_child(command({"-o", dir / "trace.log"}));
    ASSERT_EQ(clean.status, 55) << clean.out;
    std::map<std::string, int> ordinal;
    for (const Call& call : parse_trace(dir / "trace.log")) {
      const int when = ++ordinal[call.syscall];
      for (const char* err : {"EIO", "EACCES", "ENOENT"}) {
        const ChildResult r = run_child(command(
            {"-o", "/dev/null", "-e",
             "inject=" + call.syscall + ":error=" + err + ":when=" + std::to_string(when)}));
        ++runs;
        if (read_file(src) != source) {
          damaged.push_back(std::string(hard ? "hard" : "symbolic") + " link, " + call.syscall +
                            " #" + std::to_string(when) + " " + err + ": exit " +
                            std::to_string(r.status));
          write_file(src, source);
          if (!hard) continue;
          std::filesystem::remove(link);
          std::filesystem::create_hard_link(src, link);
          continue;
        }
        EXPECT_NE(r.status, 0) << call.syscall << " #" << when << " " << err;
      }
    }
  }
  std::printf("[ strace faults ] link to the source: %d faulted runs\n", runs);
  std::string list;
  for (const std::string& d : damaged) list += "  " + d + "\n";
  EXPECT_TRUE(damaged.empty()) << "the source was overwritten in " << damaged.size() << " runs:\n"
                               << list;
}

/// Every read of the source comes back empty in turn, as a file cut short under the run does
/// (pread64 returning 0 where bytes are due). A read the pass made ahead is read again by the
/// window that needs it, so that run is the clean one; every other read is judged against the
/// length at start-up: 57, and no output, whole or partial, is left.
TEST(StraceShortReads, EveryReadOfTheSourceComesBackEmptyInTurn) {
  const std::string strace = find_on_path("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  if (run_child({strace, "-o", "/dev/null", "/bin/true"}).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  // The fixtures' generic flasher, and one of a real flasher's size (1.3 MB, a 1 MiB image).
  FlasherBuilder large(1300000);
  large.generic_image(100001, 1048576);
  const std::vector<std::uint8_t> sources[] = {generic_flasher(), large.take()};
  for (const std::vector<std::uint8_t>& source : sources) {
    SCOPED_TRACE(::testing::Message() << "a generic flasher of " << source.size() << " bytes");
    ScratchDirectory dir;
    ScratchDirectory logs;
    const std::string src = dir / "fw.exe";
    const std::string out = dir / "out.bin";
    write_file(src, source);
    const auto command = [&](const std::vector<std::string>& extra) {
      std::vector<std::string> argv = {strace, "-f", "-qq", "-y", "-e", "trace=pread64"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      argv.insert(argv.end(), {"--", ROMSIFT_BINARY, src, out});
      return argv;
    };
    const ChildResult clean = run_child(command({"-o", logs / "trace.log"}));
    ASSERT_EQ(clean.status, 0) << clean.out;
    const std::optional<std::vector<std::uint8_t>> image = read_file(out);
    ASSERT_TRUE(image);
    int when = 0;
    int runs = 0;
    for (const Call& call : parse_trace(logs / "trace.log")) {
      ++when;
      if (call.args.find(src + ">") == std::string::npos || call.result <= 0) continue;
      SCOPED_TRACE(::testing::Message()
                   << "pread64(" << call.args << ") #" << when << " returns 0");
      std::filesystem::remove(out);
      const ChildResult r = run_child(command(
          {"-o", "/dev/null", "-e", "inject=pread64:retval=0:when=" + std::to_string(when)}));
      ++runs;
      EXPECT_EQ(read_file(src), source) << "the source was changed";
      if (read_ahead(call.args, source.size())) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, clean.out);
        EXPECT_EQ(read_file(out), image);
        continue;
      }
      EXPECT_EQ(r.status, 57) << r.out;
      const std::vector<std::string> lines = plain_lines(r.out);
      ASSERT_GE(lines.size(), 6u) << r.out;
      EXPECT_EQ(lines[lines.size() - 6], error_line(57));
      EXPECT_EQ(entries(dir.path()), std::set<std::string>{"fw.exe"});
    }
    EXPECT_GT(runs, 0);
    std::printf("[ strace faults ] every source read of %zu bytes empty in turn: %d runs\n",
                source.size(), runs);
  }
}

/// Standard output that fails: the lines are lost, the run goes on, the files and the exit status
/// are those of a run whose output reached its reader.
TEST(StraceFaultsOnStandardOutput, AFailingConsoleChangesNothingElse) {
  const std::string strace = find_on_path("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  if (run_child({strace, "-o", "/dev/null", "/bin/true"}).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  struct Case {
    const char* name;
    const char* inject;
    /// The source's name (a missing one fails with 53) and the exit status.
    const char* source;
    int status;
    /// How many lines still reach the reader.
    std::size_t lines;
  };
  const Case cases[] = {
      {"every line fails with EIO", "inject=write:error=EIO", "fw.exe", 0, 0},
      {"every line meets a closed pipe", "inject=write:error=EPIPE:signal=SIGPIPE", "fw.exe", 0, 0},
      {"lines from the third on fail", "inject=write:error=ENOSPC:when=3+", "fw.exe", 0, 2},
      {"the error report's lines fail", "inject=write:error=EIO", "gone.exe", 53, 0},
  };
  const std::vector<std::uint8_t> source = generic_flasher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    write_file(dir / "fw.exe", source);
    // Standard output is a file, so that -P picks out its writes from any the runtime makes.
    ChildOptions options;
    options.cwd = dir.path();
    options.output = ChildOptions::Output::File;
    options.stdout_file = dir / "console.txt";
    const ChildResult r =
        run_child({strace, "-f", "-qq", "-o", "/dev/null", "-P", options.stdout_file, "-e",
                   "trace=write", "-e", c.inject, "--", ROMSIFT_BINARY, c.source, "out.bin"},
                  options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(plain_lines(r.out).size(), c.lines) << r.out;
    EXPECT_EQ(read_file(dir / "fw.exe"), source);
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir / "out.bin"), slice(source, 37857, 262144));
    } else {
      EXPECT_FALSE(read_file(dir / "out.bin"));
    }
  }
}

/// True when some process holds path open for writing only, as the output's write test does.
bool held_for_writing(const std::string& path) {
  std::error_code ignored;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string pid = process.path().filename();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
      if (std::filesystem::read_symlink(fd.path(), ignored) != path) continue;
      std::ifstream info(process.path() / "fdinfo" / fd.path().filename());
      for (std::string line; std::getline(info, line);) {
        if (line.rfind("flags:", 0) == 0 &&
            (std::stoi(line.substr(6), nullptr, 8) & O_ACCMODE) == O_WRONLY) {
          return true;
        }
      }
    }
  }
  return false;
}

/// The name of the run's temporary file in dir once it holds size bytes, or empty.
std::string temporary_of_size(const std::string& dir, std::uintmax_t size) {
  for (const std::string& name : entries(dir)) {
    std::error_code ignored;
    if (name.rfind(".romsift-", 0) == 0 &&
        std::filesystem::file_size(std::filesystem::path(dir) / name, ignored) == size) {
      return name;
    }
  }
  return {};
}

/// Another user works in the output's folder while strace holds the run at one call (root's run,
/// the other user nobody): swaps the output for a link to a program in a sticky folder while the
/// write test is held open; renames the temporary file away and puts its own bytes under its name
/// while the flush is held (a folder everyone may write); copies a program over the output while
/// the flush is held. The run writes where it checked, or refuses; it never replaces a program
/// and never reports another's file as its output.
TEST(StraceRaces, AnotherUserChangesTheOutputWhileTheRunIsHeld) {
  std::string why;
  const std::string strace = usable_strace(why);
  if (strace.empty()) GTEST_SKIP() << why;
  if (::geteuid() != 0 || !nobody()) GTEST_SKIP() << "needs root and the user nobody";
  const std::vector<std::uint8_t> source = generic_flasher();
  const std::vector<std::uint8_t> image = slice(source, 37857, 262144);
  const std::vector<std::uint8_t> program = {'M', 'Z', 0x90, 0x00, 0x03, 0x00};
  const std::vector<std::uint8_t> old(5000, 0x08);
  const std::string theirs = "their 14 bytes";
  struct Case {
    const char* name;
    mode_t folder_mode;
    /// The held call: strace's inject, and what shows that the run is held there.
    std::string inject;
    std::function<bool(const ScratchDirectory&)> held;
    /// What the other user does then, in the folder.
    std::string change;
    int status;
    /// The cause line, if the run fails.
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"a link to a program put at the output while its write test is held", 01777, "",
       [](const ScratchDirectory& dir) { return held_for_writing(dir / "fw.bin"); },
       "rm -f fw.bin && ln -s bin/prog.exe fw.bin", 0, ""},
      {"the temporary file swapped for another's while the flush is held", 0777,
       "inject=fsync:delay_enter=2000000:when=1",
       [&image](const ScratchDirectory& dir) {
         return !temporary_of_size(dir.path(), image.size()).empty();
       },
       "t=$(ls -A | grep '^\\.romsift-') && mv \"$t\" away.tmp && printf '%s' '" + theirs +
           "' >\"$t\"",
       57,
       "romsift: error 57 (Device I/O error): another program put a file at \"fw.bin\" while it "
       "was replaced"},
      {"a program copied over the output while the flush is held", 01777,
       "inject=fsync:delay_enter=2000000:when=1",
       [&image](const ScratchDirectory& dir) {
         return !temporary_of_size(dir.path(), image.size()).empty();
       },
       "cat prog.bin >fw.bin", 75,
       "romsift: error 75 (Path/File access error): \"fw.bin\" is a program (it begins with MZ); "
       "it is never replaced"},
  };
  const auto [nobody_uid, nobody_gid] = *nobody();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    ScratchDirectory logs;
    ::chmod(dir.path().c_str(), c.folder_mode);
    write_file(dir / "fw.exe", source);
    std::filesystem::create_directory(dir / "bin");
    write_file(dir / "bin/prog.exe", program);
    write_file(dir / "prog.bin", program);
    ::chmod((dir / "prog.bin").c_str(), 0644);
    // The other user's earlier output.
    write_file(dir / "fw.bin", old);
    ASSERT_EQ(::chown((dir / "fw.bin").c_str(), nobody_uid, nobody_gid), 0);
    std::string inject = c.inject;
    if (inject.empty()) {
      // The write test: the open of the existing output for writing only, counted among the
      // opens of a clean run over the same files.
      ASSERT_EQ(run_child({strace, "-f", "-qq", "-y", "-o", logs / "trace.log", "-e",
                           "trace=openat", "--", ROMSIFT_BINARY, "fw.exe", "fw.bin"},
                          [&] {
                            ChildOptions o;
                            o.cwd = dir.path();
                            return o;
                          }())
                    .status,
                0);
      int when = 0;
      int opens = 0;
      for (const Call& call : parse_trace(logs / "trace.log")) {
        ++opens;
        if (call.args.find("fw.bin\"") != std::string::npos &&
            call.args.find("O_WRONLY") != std::string::npos &&
            call.args.find("O_CREAT") == std::string::npos) {
          when = opens;
        }
      }
      ASSERT_GT(when, 0);
      inject = "inject=openat:delay_exit=2000000:when=" + std::to_string(when);
      write_file(dir / "fw.bin", old);
      ASSERT_EQ(::chown((dir / "fw.bin").c_str(), nobody_uid, nobody_gid), 0);
    }
    const std::string out = logs / "out.txt";
    const std::string err = logs / "err.txt";
    const std::vector<std::string> argv = {strace,         "-f",     "-qq",   "-o",
                                           "/dev/null",    "-e",     inject,  "--",
                                           ROMSIFT_BINARY, "fw.exe", "fw.bin"};
    const pid_t run = ::fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(126);
      // A leak check at exit would trace the program itself, which the tracer around it forbids.
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      exec_or_exit(argv);
    }
    bool held = false;
    for (int i = 0; i < 20000 && !held; ++i) {
      held = c.held(dir);
      if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ChildOptions as_other;
    as_other.cwd = dir.path();
    as_other.as_nobody = true;
    const ChildResult changed = run_child({"/bin/sh", "-c", c.change}, as_other);
    int wait_status = 0;
    ASSERT_EQ(::waitpid(run, &wait_status, 0), run);
    ASSERT_TRUE(held) << "the run was never seen held";
    EXPECT_EQ(changed.status, 0) << changed.out;
    ASSERT_TRUE(WIFEXITED(wait_status));
    const std::vector<std::uint8_t> out_bytes =
        read_file(out).value_or(std::vector<std::uint8_t>{});
    const std::vector<std::uint8_t> err_bytes =
        read_file(err).value_or(std::vector<std::uint8_t>{});
    const std::string printed(out_bytes.begin(), out_bytes.end());
    const std::string told(err_bytes.begin(), err_bytes.end());
    EXPECT_EQ(WEXITSTATUS(wait_status), c.status) << printed << told;
    EXPECT_EQ(read_file(dir / "bin/prog.exe"), program) << "the program was replaced";
    for (const std::string& name : entries(dir.path())) {
      EXPECT_NE(name.rfind(".romsift-", 0), 0u) << name << " was left";
    }
    if (c.status == 0) {
      EXPECT_EQ(plain_lines(printed).back(), "Done OK.");
      EXPECT_FALSE(std::filesystem::is_symlink(dir / "fw.bin"));
      EXPECT_EQ(read_file(dir / "fw.bin"), image);
      continue;
    }
    EXPECT_EQ(printed.find("Done OK."), std::string::npos) << printed;
    EXPECT_EQ(told, c.cause + "\n");
    if (c.status == 75) {
      EXPECT_EQ(read_file(dir / "fw.bin"), program);
    }
    if (c.status == 57) {
      EXPECT_EQ(read_file(dir / "fw.bin"), std::vector<std::uint8_t>(theirs.begin(), theirs.end()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Reliability, StraceFaults, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace romsift::testing
