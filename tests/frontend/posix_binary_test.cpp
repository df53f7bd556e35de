// Runs of the built program: under a pseudo-terminal (console mode) and with standard output to
// a pipe (plain mode), in a temporary directory of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/flasher_builder.h"
#include "support/plain_texts.h"

namespace romsift::testing {
namespace {

namespace fsys = std::filesystem;

struct Ended {
  std::string out;
  std::string err;  // standard error, where the run captured it
  int status = -1;  // the exit status, or -1 when the program did not exit normally
};

struct Launch {
  Launch(std::vector<std::string> arguments) : args(std::move(arguments)) {}
  Launch& colour_off(std::string value) {
    no_color = std::move(value);
    return *this;
  }
  Launch& unread() {
    pipe_closed = true;
    return *this;
  }
  Launch& output_to(std::string name, int flags) {
    output_file = {std::move(name), flags};
    return *this;
  }
  Launch& limit_file_size(rlim_t bytes) {
    file_size_limit = bytes;
    return *this;
  }
  Launch& terminal_type(std::string value) {
    term = std::move(value);
    return *this;
  }
  Launch& input(std::string bytes) {
    input_bytes = std::move(bytes);
    return *this;
  }

  std::vector<std::string> args;
  std::optional<std::string> no_color;  // NO_COLOR for the program; unset when none
  bool pipe_closed = false;             // nobody reads the pipe
  std::optional<rlim_t> file_size_limit;
  std::optional<std::pair<std::string, int>> output_file;  // standard output: name, open flags
  std::string term = "xterm";                              // TERM for the program
  std::optional<std::string> input_bytes;  // standard input: a pipe that holds these bytes
};

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

class BinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fsys::temp_directory_path() / "romsift-h1-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir = templ;
  }
  void TearDown() override {
    std::error_code ignored;
    fsys::remove_all(dir, ignored);
  }

  /// In the child: the working directory, the environment, default signal dispositions (so that
  /// the program's own choices show), then the program.
  [[noreturn]] void exec_program(const Launch& launch) const {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (launch.no_color) {
      ::setenv("NO_COLOR", launch.no_color->c_str(), 1);
    } else {
      ::unsetenv("NO_COLOR");
    }
    ::setenv("TERM", launch.term.c_str(), 1);
    if (launch.input_bytes) {
      int fds[2];
      if (::pipe(fds) != 0) ::_exit(125);
      // Small enough for the pipe's buffer; the write end closes, as behind a finished cat.
      if (::write(fds[1], launch.input_bytes->data(), launch.input_bytes->size()) < 0) ::_exit(125);
      ::close(fds[1]);
      ::dup2(fds[0], STDIN_FILENO);
      ::close(fds[0]);
    }
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    // A run that waits on something ends here instead of holding the suite.
    ::alarm(60);
    if (launch.file_size_limit) {
      const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(ROMSIFT_BINARY)};
    for (const std::string& arg : launch.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(ROMSIFT_BINARY, argv.data());
    ::_exit(127);
  }

  static int wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  /// Reads fd until end of file (or EIO, when a terminal's other side is closed).
  static std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    while (true) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;  // a hung program ends the read, not the suite
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

  Ended run_in_terminal(const Launch& launch) const {
    int master = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) return {};
    if (child == 0) exec_program(launch);
    Ended ended;
    ended.out = drain(master);
    ::close(master);
    ended.status = wait_for(child);
    return ended;
  }

  Ended run_with_pipe(const Launch& launch) const {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    // Without a reader every write to the pipe fails (EPIPE, and SIGPIPE unless ignored).
    if (launch.pipe_closed) ::close(fds[0]);
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
      if (!launch.pipe_closed) ::close(fds[0]);
      ::dup2(fds[1], STDOUT_FILENO);
      ::close(fds[1]);
      exec_program(launch);
    }
    ::close(fds[1]);
    Ended ended;
    if (!launch.pipe_closed) {
      ended.out = drain(fds[0]);
      ::close(fds[0]);
    }
    ended.status = wait_for(child);
    return ended;
  }

  /// A run with standard output to the file launch names (opened for writing only unless the
  /// flags ask for O_RDWR), and standard error to a pipe, or into that file too.
  Ended run_with_output_file(const Launch& launch, bool error_too = false) const {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
      const int flags = launch.output_file->second;
      const int fd = ::open((dir / launch.output_file->first).c_str(),
                            flags | ((flags & O_RDWR) != 0 ? 0 : O_WRONLY) | O_CREAT, 0644);
      if (fd < 0) ::_exit(125);
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(error_too ? fd : fds[1], STDERR_FILENO);
      ::close(fd);
      ::close(fds[0]);
      ::close(fds[1]);
      exec_program(launch);
    }
    ::close(fds[1]);
    Ended ended;
    ended.err = drain(fds[0]);
    ::close(fds[0]);
    ended.status = wait_for(child);
    return ended;
  }

  /// A run with standard input, output and error closed.
  Ended run_without_standard_files(const Launch& launch) const {
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
      for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) ::close(fd);
      exec_program(launch);
    }
    Ended ended;
    ended.status = wait_for(child);
    return ended;
  }

  /// fw.exe: 100000 bytes with a generic image of 65536 bytes at its start.
  std::vector<std::uint8_t> add_flasher() const {
    FlasherBuilder flasher(100000);
    flasher.generic_image(1, 65536);
    std::ofstream out(dir / "fw.exe", std::ios::binary);
    out.write(reinterpret_cast<const char*>(flasher.bytes().data()),
              static_cast<std::streamsize>(flasher.size()));
    return flasher.take();
  }

  std::optional<std::vector<std::uint8_t>> contents(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
  }

  fsys::path dir;
};

/// Runs under a pseudo-terminal; skipped where the host has none to give.
class TerminalTest : public BinaryTest {
 protected:
  void SetUp() override {
    BinaryTest::SetUp();
    const int probe = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (probe < 0) GTEST_SKIP() << "no pseudo-terminal on this host";
    ::close(probe);
  }
};

TEST_F(TerminalTest, ColoursAndClearForCredits) {
  const Ended ended = run_in_terminal(Launch({"/thanx"}));
  EXPECT_EQ(ended.status, 0);
  const std::string& out = ended.out;
  // Blanks on black, then each line in its colour on black, the attributes reset behind it.
  EXPECT_TRUE(out.starts_with(
      "\x1b[40m\x1b[H\x1b[2J\x1b[0m\r\n"
      "\x1b[97;40m****************************** CREDITS ******************************\x1b[0m\r\n"
      "\x1b[37;40mThis software has been developed with valuable help from these people:\x1b[0m\r\n"
      "\x1b[96;40m"))
      << out;
  EXPECT_TRUE(
      out.ends_with("\x1b[92;40m...and all the other unknown PC modders!\x1b[0m\r\n\x1b[0m"))
      << out;
  EXPECT_EQ(count(out, "\r\n"), 12u);
}

TEST_F(TerminalTest, NoColorLeavesOnlyTheClear) {
  for (const char* value : {"1", "yes", "0"}) {
    const Ended ended = run_in_terminal(Launch({"/THANX"}).colour_off(value));
    EXPECT_EQ(ended.status, 0) << value;
    EXPECT_TRUE(ended.out.starts_with("\x1b[H\x1b[2J\r\n****")) << value;
    EXPECT_EQ(count(ended.out, "\x1b"), 2u) << value;
    EXPECT_TRUE(ended.out.ends_with("modders!\r\n")) << value;
  }
  // Set but empty counts as not set.
  const Ended coloured = run_in_terminal(Launch({"/thanx"}).colour_off(""));
  EXPECT_NE(coloured.out.find("\x1b[97;40m"), std::string::npos);
}

TEST_F(TerminalTest, DumbTerminalGetsNoEscapeByte) {
  const Ended credits = run_in_terminal(Launch({"/thanx"}).terminal_type("dumb"));
  EXPECT_EQ(credits.status, 0);
  // Not cleared: the credits start with their empty line.
  EXPECT_TRUE(credits.out.starts_with("\r\n****")) << credits.out;
  EXPECT_EQ(credits.out.find('\x1b'), std::string::npos) << credits.out;
  EXPECT_EQ(count(credits.out, "\r\n"), 12u);
  // NO_COLOR too changes nothing.
  const Ended report =
      run_in_terminal(Launch({"missing.exe", "out.bin"}).terminal_type("dumb").colour_off("1"));
  EXPECT_EQ(report.status, 53);
  EXPECT_EQ(report.out, kPlainBanner + plain_report("53"));
}

TEST_F(TerminalTest, ErrorReportIsRedAndResetsAtTheEnd) {
  const Ended ended = run_in_terminal(Launch({"missing.exe", "out.bin"}));
  EXPECT_EQ(ended.status, 53);
  EXPECT_TRUE(
      ended.out.starts_with("\x1b[97;40mROMSIFT. Reanimate Your CD-RW\x1b[0m\r\n\x1b[33;40m"))
      << ended.out;
  // The banner's empty line is the line end alone.
  EXPECT_NE(ended.out.find("\x1b[0m\r\n\r\n\x1b[31;40mError 53 has occured. \x1b[0m\r\n"),
            std::string::npos)
      << ended.out;
  EXPECT_TRUE(
      ended.out.ends_with("\x1b[91;40mUse the /thanx parameter to display credits!\x1b[0m\r\n"
                          "\x1b[0m"))
      << ended.out;
  EXPECT_FALSE(fsys::exists(dir / "out.bin"));
}

TEST_F(BinaryTest, PipeGetsPlainBytesAndTheErrorNumber) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{}, kPlainBanner + plain_report("6"), 6},
      {{"fw.exe"}, kPlainBanner + plain_report("6"), 6},
      {{"missing.exe", "out.bin"}, kPlainBanner + plain_report("53"), 53},
      {{"fw.exe\tout.bin"}, kPlainBanner + plain_report("6"), 6},
      {{"nodir/fw.exe", "out.bin"}, kPlainBanner + plain_report("76"), 76},
  };
  for (const auto& c : cases) {
    const Ended ended = run_with_pipe(Launch(c.args));
    EXPECT_EQ(ended.out, c.out) << c.args.size();
    EXPECT_EQ(ended.status, c.status) << c.args.size();
  }
  EXPECT_TRUE(fsys::is_empty(dir));
}

TEST_F(BinaryTest, PipeCreditsCarryNoEscapeBytes) {
  const Ended ended = run_with_pipe(Launch({"  /ThAnX"}));
  EXPECT_EQ(ended.status, 0);
  EXPECT_TRUE(ended.out.starts_with(
      "\r\n****************************** CREDITS ******************************\r\n"));
  EXPECT_TRUE(ended.out.ends_with("\r\n...and all the other unknown PC modders!\r\n"));
  EXPECT_EQ(ended.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(count(ended.out, "\r\n"), 12u);
}

TEST_F(BinaryTest, CleanRunWritesTheImageUnderTheTypedName) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  // The arguments are joined by single spaces: "out bin" is one output name.
  const Ended ended = run_with_pipe(Launch({"FW.exe", "Out", "Bin"}));
  // FW.exe is not fw.exe on this host.
  EXPECT_EQ(ended.status, 53);
  const Ended found = run_with_pipe(Launch({"fw.exe", "Out", "Bin"}));
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, kPlainBanner +
                           "Reading FW.EXE\r\n"
                           "A working sequence with size of 65536 B has been found.\r\n"
                           "Writing to OUT BIN\r\n"
                           "Done OK.\r\n");
  EXPECT_EQ(contents("Out Bin"), slice(flasher, 1, 65536));
  EXPECT_FALSE(fsys::exists(dir / "OUT BIN"));
}

TEST_F(BinaryTest, ArgumentsWithSpacesAreOneNameEach) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  fsys::copy_file(dir / "fw.exe", dir / "my fw.exe");
  const Ended found = run_with_pipe(Launch({"my fw.exe", "my out.bin"}));
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, kPlainBanner +
                           "Reading MY FW.EXE\r\n"
                           "A working sequence with size of 65536 B has been found.\r\n"
                           "Writing to MY OUT.BIN\r\n"
                           "Done OK.\r\n");
  EXPECT_EQ(contents("my out.bin"), slice(flasher, 1, 65536));
  // Both names in one argument are one name: the second is missing.
  const Ended one = run_with_pipe(Launch({"fw.exe out.bin"}));
  EXPECT_EQ(one.status, 6);
  EXPECT_FALSE(fsys::exists(dir / "out.bin"));
}

TEST_F(BinaryTest, UnreadStandardOutputDoesNotStopTheRun) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  const Ended ended = run_with_pipe(Launch({"fw.exe", "out.bin"}).unread());
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(contents("out.bin"), slice(flasher, 1, 65536));
}

TEST_F(BinaryTest, ClosedStandardFilesDoNotLeakIntoTheImage) {
  // The source and the output must not take over the numbers of the standard files: the
  // console's lines would land in the image.
  const std::vector<std::uint8_t> flasher = add_flasher();
  const Ended ended = run_without_standard_files(Launch({"fw.exe", "out.bin"}));
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(contents("out.bin"), slice(flasher, 1, 65536));
}

TEST_F(BinaryTest, OutputIntoTheRedirectedStandardOutputIsRefused) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  for (const int flags : {O_TRUNC, O_APPEND}) {
    const Ended ended =
        run_with_output_file(Launch({"fw.exe", "out.bin"}).output_to("out.bin", flags));
    EXPECT_EQ(ended.status, 55) << flags;
    const std::optional<std::vector<std::uint8_t>> log = contents("out.bin");
    ASSERT_TRUE(log) << flags;
    const std::string text(log->begin(), log->end());
    EXPECT_TRUE(text.ends_with(plain_report("55"))) << text;
    EXPECT_EQ(contents("fw.exe"), flasher);
  }
  // Standard output into another file is no problem.
  const Ended ended =
      run_with_output_file(Launch({"fw.exe", "out.bin"}).output_to("log.txt", O_TRUNC));
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(contents("out.bin"), slice(flasher, 1, 65536));
  const std::optional<std::vector<std::uint8_t>> log = contents("log.txt");
  ASSERT_TRUE(log);
  EXPECT_TRUE(
      std::string(log->begin(), log->end()).ends_with("Writing to OUT.BIN\r\nDone OK.\r\n"));
}

TEST_F(BinaryTest, OnlyARegularFileIsTheSource) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  ASSERT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
  fsys::create_symlink("pipe.exe", dir / "link.exe");
  fsys::create_directory(dir / "sub");
  const std::string piped(flasher.begin(), flasher.begin() + 4096);
  const struct {
    Launch launch;
    int status;
  } cases[] = {
      // A pipe without a writer is refused at once, by its name or through a link.
      {Launch({"pipe.exe", "out.bin"}), 75},
      {Launch({"link.exe", "out.bin"}), 75},
      {Launch({"/dev/null", "out.bin"}), 75},
      {Launch({"/dev/zero", "out.bin"}), 75},
      // cat fw.exe | romsift /dev/stdin out.bin
      {Launch({"/dev/stdin", "out.bin"}).input(piped), 75},
      {Launch({"sub", "out.bin"}), 75},
      {Launch({"gone.exe", "out.bin"}), 53},
  };
  for (const auto& c : cases) {
    const Ended ended = run_with_pipe(c.launch);
    EXPECT_EQ(ended.status, c.status) << c.launch.args[0];
    EXPECT_EQ(ended.out, kPlainBanner + plain_report(std::to_string(c.status))) << c.launch.args[0];
    EXPECT_FALSE(fsys::exists(dir / "out.bin")) << c.launch.args[0];
  }
  EXPECT_EQ(contents("fw.exe"), flasher);
}

TEST_F(BinaryTest, StandardOutputThatIsTheSourceStopsTheRunBeforeTheBanner) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  fsys::create_hard_link(dir / "fw.exe", dir / "hard.exe");
  fsys::copy_file(dir / "fw.exe", dir / "my fw.exe");
  const std::string line = "romsift: standard output is the source file; nothing was done\n";
  const struct {
    std::vector<std::string> args;
    std::string stdout_file;
    int flags;
  } cases[] = {
      {{"fw.exe", "out.bin"}, "fw.exe", O_RDWR},    // 1<>fw.exe
      {{"fw.exe", "out.bin"}, "fw.exe", O_APPEND},  // >>fw.exe
      {{"fw.exe"}, "fw.exe", O_APPEND},             // the second name missing: still the source
      {{"./fw.exe", "out.bin"}, "hard.exe", O_RDWR},
      {{"my fw.exe", "out.bin"}, "my fw.exe", O_APPEND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " into " + c.stdout_file);
    const Launch launch = Launch(c.args).output_to(c.stdout_file, c.flags);
    const Ended ended = run_with_output_file(launch);
    EXPECT_EQ(ended.status, 55);
    EXPECT_EQ(ended.err, line);
    // Standard error into the source too: not a byte anywhere.
    const Ended silent = run_with_output_file(launch, true);
    EXPECT_EQ(silent.status, 55);
    EXPECT_EQ(contents("fw.exe"), flasher);
    EXPECT_EQ(contents("my fw.exe"), flasher);
    EXPECT_FALSE(fsys::exists(dir / "out.bin"));
  }
  // Standard output into a copy of the source is not the source.
  const Ended ended =
      run_with_output_file(Launch({"fw.exe", "out.bin"}).output_to("copy.txt", O_APPEND));
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(contents("out.bin"), slice(flasher, 1, 65536));
}

TEST_F(BinaryTest, FileSizeLimitShowsAsDiskFull) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  const Ended ended = run_with_pipe(Launch({"fw.exe", "out.bin"}).limit_file_size(20000));
  EXPECT_EQ(ended.status, 61);
  EXPECT_TRUE(ended.out.ends_with(plain_report("61"))) << ended.out;
  EXPECT_NE(ended.out.find("Writing to OUT.BIN\r\nError 61 has occured. \r\n"), std::string::npos);
  // What fitted stays: one whole block and the start of the next.
  EXPECT_EQ(contents("out.bin"), slice(flasher, 1, 20000));
}

}  // namespace
}  // namespace romsift::testing
