// Runs of the built program: under a pseudo-terminal (console mode) and with standard output to
// a pipe (plain mode), in a temporary directory of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/flasher_builder.h"
#include "support/program_texts.h"
#include "support/real_files.h"
#include "support/sample_flasher.h"
#include "support/sanitizers.h"

namespace romsift::testing {
namespace {

using Output = ChildOptions::Output;

ChildOptions standard_output(Output output) {
  ChildOptions options;
  options.output = output;
  return options;
}

/// Standard output into the file name, opened with flags.
ChildOptions output_to(std::string name, int flags) {
  ChildOptions options = standard_output(Output::File);
  options.stdout_file = std::move(name);
  options.stdout_flags = flags;
  return options;
}

std::vector<std::uint8_t> bytes_of_text(std::string_view text) {
  return {text.begin(), text.end()};
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

class BinaryTest : public ::testing::Test {
 protected:
  /// The program run in the scratch directory with args, standard output as options say.
  ChildResult run(std::vector<std::string> args, ChildOptions options = {}) const {
    options.cwd = dir.path();
    if (!options.term) options.term = "xterm";
    options.timeout_seconds = 60;  // a run that waits on something ends instead of the suite
    args.insert(args.begin(), ROMSIFT_BINARY);
    return run_child(args, options);
  }

  /// fw.exe: 100000 bytes with a generic image of 65536 bytes at its start.
  std::vector<std::uint8_t> add_flasher() const {
    FlasherBuilder flasher(100000);
    flasher.generic_image(1, 65536);
    write_file(dir / "fw.exe", flasher.bytes());
    return flasher.take();
  }

  std::optional<std::vector<std::uint8_t>> contents(const std::string& name) const {
    return read_file(dir / name);
  }

  /// The program under a limit of kib KiB on resource, set in the child just before it is run.
  ChildResult run_limited(std::vector<std::string> args, int resource, rlim_t kib) const {
    args.insert(args.begin(), ROMSIFT_BINARY);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ChildOptions options;
    options.cwd = dir.path();
    options.timeout_seconds = 60;
    return run_in_child(
        [&argv, resource, kib] {
          std::signal(SIGPIPE, SIG_DFL);
          const rlimit limit{kib * 1024, kib * 1024};
          if (::setrlimit(resource, &limit) != 0) ::_exit(126);
          ::execv(argv[0], argv.data());
          ::_exit(127);
        },
        options);
  }

  ScratchDirectory dir;
};

/// The cause line of "missing.exe out.bin" as a terminal shows it: behind the console's reset.
const std::string kMissingExeCause =
    "romsift: error 53 (File not found): cannot open \"missing.exe\": No such file or "
    "directory\r\n";

/// Runs under a pseudo-terminal; skipped where the host has none to give.
class TerminalTest : public BinaryTest {
 protected:
  void SetUp() override {
    if (!have_pseudo_terminal()) GTEST_SKIP() << "no pseudo-terminal on this host";
  }
  ChildResult run_in_terminal(std::vector<std::string> args,
                              std::optional<std::string> no_color = std::nullopt,
                              std::string term = "xterm") const {
    ChildOptions options = standard_output(Output::Terminal);
    options.no_color = std::move(no_color);
    options.term = std::move(term);
    return run(std::move(args), options);
  }
};

TEST_F(TerminalTest, ColoursAndClearForCredits) {
  const ChildResult ended = run_in_terminal({"/thanx"});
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
    const ChildResult ended = run_in_terminal({"/THANX"}, value);
    EXPECT_EQ(ended.status, 0) << value;
    EXPECT_TRUE(ended.out.starts_with("\x1b[H\x1b[2J\r\n****")) << value;
    EXPECT_EQ(count(ended.out, "\x1b"), 2u) << value;
    EXPECT_TRUE(ended.out.ends_with("modders!\r\n")) << value;
  }
  // Set but empty counts as not set.
  const ChildResult coloured = run_in_terminal({"/thanx"}, "");
  EXPECT_NE(coloured.out.find("\x1b[97;40m"), std::string::npos);
}

TEST_F(TerminalTest, DumbTerminalGetsNoEscapeByte) {
  const ChildResult credits = run_in_terminal({"/thanx"}, std::nullopt, "dumb");
  EXPECT_EQ(credits.status, 0);
  // Not cleared: the credits start with their empty line.
  EXPECT_TRUE(credits.out.starts_with("\r\n****")) << credits.out;
  EXPECT_EQ(credits.out.find('\x1b'), std::string::npos) << credits.out;
  EXPECT_EQ(count(credits.out, "\r\n"), 12u);
  // NO_COLOR too changes nothing.
  const ChildResult report = run_in_terminal({"missing.exe", "out.bin"}, "1", "dumb");
  EXPECT_EQ(report.status, 53);
  // The cause on standard error, the same terminal, behind the report.
  EXPECT_EQ(report.out, kPlainBanner + plain_report(53) + kMissingExeCause);
}

TEST_F(TerminalTest, HelpAndVersionCarryNoEscapeByte) {
  // The terminal turns each LF into CR LF; the program itself writes no CR and no escape byte,
  // not even the reset that every other run ends with.
  const ChildResult help = run_in_terminal({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: romsift <exefile> <epromfile>\r\n")) << help.out;
  EXPECT_EQ(help.out.find('\x1b'), std::string::npos) << help.out;
  EXPECT_EQ(count(help.out, "\r"), count(help.out, "\n"));
  const ChildResult version = run_in_terminal({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "romsift 2.1.0\r\n");
}

TEST_F(TerminalTest, NamesShowNoControlOnTheTerminal) {
  // A C1 control (CSI, 9B: upper-casing leaves "\x9B2J", a clear of the screen) and U+202E,
  // the right-to-left override, in the names; each of their bytes is shown as \xNN on the
  // terminal and in the cause line, while a pipe gets the names' bytes as they are.
  const std::vector<std::uint8_t> flasher = add_flasher();
  std::filesystem::rename(dir / "fw.exe", dir /
                                              "fw\x9b"
                                              "2j.exe");
  const ChildResult shown =
      run_in_terminal({"fw\x9b"
                       "2j.exe",
                       "o\xe2\x80\xae"
                       "b.bin"});
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("Reading FW\\x9B2J.EXE\x1b[0m\r\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Writing to O\\xE2\\x80\\xAEB.BIN\x1b[0m\r\n"), std::string::npos)
      << shown.out;
  EXPECT_EQ(shown.out.find('\x9b'), std::string::npos);
  EXPECT_EQ(shown.out.find("\xe2\x80\xae"), std::string::npos);
  EXPECT_EQ(contents("o\xe2\x80\xae"
                     "b.bin"),
            slice(flasher, 1, 65536));
  const ChildResult missing =
      run_in_terminal({"gone\xc2\x9b"
                       "2j.exe",
                       "out.bin"});
  EXPECT_EQ(missing.status, 53);
  EXPECT_TRUE(
      missing.out.ends_with("\x1b[0mromsift: error 53 (File not found): cannot open "
                            "\"gone\\xC2\\x9B2j.exe\": No such file or directory\r\n"))
      << missing.out;
  const ChildResult plain =
      run({"fw\x9b"
           "2j.exe",
           "o\xe2\x80\xae"
           "b.bin"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find("\r\nReading FW\x9b"
                           "2J.EXE\r\n"),
            std::string::npos);
  EXPECT_NE(plain.out.find("\r\nWriting to O\xe2\x80\xae"
                           "B.BIN\r\n"),
            std::string::npos);
}

TEST_F(TerminalTest, ErrorReportIsRedAndResetsAtTheEnd) {
  const ChildResult ended = run_in_terminal({"missing.exe", "out.bin"});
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
                          "\x1b[0m" +
                          kMissingExeCause))
      << ended.out;
  EXPECT_FALSE(contents("out.bin"));
}

TEST_F(BinaryTest, PipeGetsPlainBytesAndTheErrorNumber) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{}, kPlainBanner + plain_report(6), 6},
      {{"fw.exe"}, kPlainBanner + plain_report(6), 6},
      {{"missing.exe", "out.bin"}, kPlainBanner + plain_report(53), 53},
      {{"fw.exe\tout.bin"}, kPlainBanner + plain_report(6), 6},
      {{"nodir/fw.exe", "out.bin"}, kPlainBanner + plain_report(76), 76},
  };
  for (const auto& c : cases) {
    const ChildResult ended = run(c.args);
    EXPECT_EQ(ended.out, c.out) << c.args.size();
    EXPECT_EQ(ended.status, c.status) << c.args.size();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(BinaryTest, HelpAndVersionWordsOnAPipe) {
  enum class Screen { Help, Version, None };
  const struct {
    std::vector<std::string> args;
    Screen screen;
    int status;
  } cases[] = {
      {{"--help"}, Screen::Help, 0},       {{"-h"}, Screen::Help, 0},
      {{"-?"}, Screen::Help, 0},           {{"/?"}, Screen::Help, 0},
      {{" --help"}, Screen::Help, 0},  // the leading space is skipped
      {{"--version"}, Screen::Version, 0}, {{"-V"}, Screen::Version, 0},
      {{"--HELP"}, Screen::None, 6},       {{"-H"}, Screen::None, 6},
      {{"--help", "x"}, Screen::None, 53}, {{"--help "}, Screen::Help, 0},
      {{"-V", ""}, Screen::Version, 0},    {{"/?\t"}, Screen::Help, 0},
      {{"--versions"}, Screen::None, 6},   {{"-v"}, Screen::None, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE('"' + c.args[0] + '"' + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ChildResult ended = run(c.args);
    EXPECT_EQ(ended.status, c.status);
    switch (c.screen) {
      case Screen::None: EXPECT_EQ(ended.out, kPlainBanner + plain_report(c.status)); break;
      case Screen::Version: EXPECT_EQ(ended.out, "romsift 2.1.0\n"); break;
      case Screen::Help:
        // This host's line ends, not the DOS program's CR LF; no escape byte.
        EXPECT_TRUE(ended.out.starts_with("Usage: romsift <exefile> <epromfile>\n"));
        EXPECT_TRUE(ended.out.ends_with("\n"));
        EXPECT_EQ(ended.out.find_first_of("\r\x1b"), std::string::npos) << ended.out;
        break;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(BinaryTest, HelpAndVersionThatCannotBeWrittenAreNoSuccess) {
  // Their text is the whole product of such a run: a full device is 61, standard output closed
  // is 57, each with its cause line.
  ChildOptions full = output_to("/dev/full", O_WRONLY);
  ChildOptions closed = standard_output(Output::Closed);
  const struct {
    std::string word;
    const ChildOptions* where;
    int status;
    std::string err;
  } cases[] = {
      {"--help", &full, 61,
       "romsift: error 61 (Disk full): cannot write the help text: No space left on device\n"},
      {"-V", &full, 61,
       "romsift: error 61 (Disk full): cannot write the version text: No space left on device\n"},
      {"-?", &closed, 57,
       "romsift: error 57 (Device I/O error): cannot write the help text: Bad file descriptor\n"},
      {"--version", &closed, 57,
       "romsift: error 57 (Device I/O error): cannot write the version text: Bad file "
       "descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    ChildOptions options = *c.where;
    options.errors = ChildOptions::Errors::Pipe;
    const ChildResult ended = run({c.word}, options);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.err, c.err);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(BinaryTest, ExitStatusTellsAScriptWhetherToFlash) {
  // romsift a.exe fw.bin && flash fw.bin: only 0 may go on. Each flasher is made the way the
  // fixtures of the build comparison are; an old fw.bin lies beside it.
  const auto typical = [](int strings) {
    FlasherBuilder flasher(250000, FlasherBuilder::Filler::Noise, 19);
    for (int i = 0; i < strings; ++i) flasher.put(35001 + 40000 * i, "LITEONIT");
    return flasher.take();
  };
  const auto benq = [](int chunks, Position cut) {
    FlasherBuilder flasher(200000, FlasherBuilder::Filler::Noise, 17);
    const Position behind = flasher.benq_run(100001, chunks);
    std::vector<std::uint8_t> bytes = flasher.take();
    bytes.resize(static_cast<std::size_t>(behind - 1 - cut));
    return bytes;
  };
  FlasherBuilder typed(400000, FlasherBuilder::Filler::Noise, 7);
  typed.typed_piece(1, 60001, 131072);
  const struct {
    const char* what;
    std::vector<std::uint8_t> flasher;
    int status;
    const char* last_line;
  } cases[] = {
      {"no firmware", typical(0), 1,
       "The file FW.EXE doesn't contain any Lite-ON Firmware. Sorry..."},
      {"one typical string", typical(1), 1,
       "The file FW.EXE contains a typical string for firmware file, but it doesn't contain "
       "valid memory headers per 64 kB!"},
      {"three typical strings", typical(3), 1,
       "The file FW.EXE contains 3 typical strings, but none of them fits to valid memory "
       "headers!"},
      {"a BenQ image of 3 chunks", benq(3, 0), 2,
       "I do not recommend flashing this file. The source EXE may be corrupted."},
      {"a BenQ image cut short by the end", benq(4, 1000), 2,
       "I do not recommend flashing this file. The source EXE may be corrupted."},
      {"a BenQ image of 4 chunks", benq(4, 0), 0, "BENQ firmware is extracted. FileSize is 131072"},
      {"a typed piece", typed.take(), 0, "Congratulations! The file is extracted."},
      {"a generic image", generic_flasher(), 0, "Done OK."},
  };
  const std::vector<std::uint8_t> old = bytes_of_text("an older image");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "fw.exe", c.flasher);
    write_file(dir / "fw.bin", old);
    const ChildResult ended = run({"fw.exe", "fw.bin"});
    EXPECT_EQ(ended.status, c.status);
    const std::vector<std::string> lines = plain_lines(ended.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.last_line);
    // Status 1: the older file stays as it was; 2 and 0: a new file was written.
    EXPECT_EQ(contents("fw.bin") == old, c.status == 1);
  }
}

TEST_F(BinaryTest, SampleFlasherIsADosProgramThatHoldsAnImage) {
  // The flasher README's example runs on, as the build makes it.
  ChildOptions options;
  options.timeout_seconds = 60;
  ASSERT_EQ(run_child({ROMSIFT_SAMPLE_MAKER, dir / "flash.exe"}, options).status, 0);
  const std::optional<std::vector<std::uint8_t>> sample = contents("flash.exe");
  ASSERT_TRUE(sample);
  ASSERT_EQ(sample->size(), kSampleSize);
  const auto word = [&sample](std::size_t at) { return (*sample)[at] | (*sample)[at + 1] << 8; };
  EXPECT_EQ(std::string(sample->begin(), sample->begin() + 2), "MZ");
  EXPECT_EQ(word(0x02), kSampleSize % 512);          // e_cblp
  EXPECT_EQ(word(0x04), (kSampleSize + 511) / 512);  // e_cp
  EXPECT_EQ(word(0x08), 4);                          // e_cparhdr
  EXPECT_EQ(word(0x18), 0x40);                       // e_lfarlc
  // Code-like noise behind the header.
  EXPECT_GE(std::count_if(sample->begin() + 64, sample->begin() + (kSampleImageStart - 1),
                          [](std::uint8_t b) { return b >= 0x80; }),
            99000);
  const ChildResult ended = run({"flash.exe", "fw.bin"});
  EXPECT_EQ(ended.status, 0);
  EXPECT_TRUE(ended.out.ends_with("Writing to FW.BIN\r\nDone OK.\r\n")) << ended.out;
  EXPECT_EQ(contents("fw.bin"), slice(*sample, kSampleImageStart, kSampleImageSize));
}

TEST_F(BinaryTest, PipeCreditsCarryNoEscapeBytes) {
  const ChildResult ended = run({"  /ThAnX"});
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
  const ChildResult ended = run({"FW.exe", "Out", "Bin"});
  // FW.exe is not fw.exe on this host.
  EXPECT_EQ(ended.status, 53);
  const ChildResult found = run({"fw.exe", "Out", "Bin"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, kPlainBanner +
                           "Reading FW.EXE\r\n"
                           "A working sequence with size of 65536 B has been found.\r\n"
                           "Writing to OUT BIN\r\n"
                           "Done OK.\r\n");
  EXPECT_EQ(contents("Out Bin"), slice(flasher, 1, 65536));
  EXPECT_FALSE(contents("OUT BIN"));
}

TEST_F(BinaryTest, ArgumentsWithSpacesAreOneNameEach) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  std::filesystem::copy_file(dir / "fw.exe", dir / "my fw.exe");
  const ChildResult found = run({"my fw.exe", "my out.bin"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, kPlainBanner +
                           "Reading MY FW.EXE\r\n"
                           "A working sequence with size of 65536 B has been found.\r\n"
                           "Writing to MY OUT.BIN\r\n"
                           "Done OK.\r\n");
  EXPECT_EQ(contents("my out.bin"), slice(flasher, 1, 65536));
  // Both names in one argument are one name: the second is missing.
  const ChildResult one = run({"fw.exe out.bin"});
  EXPECT_EQ(one.status, 6);
  EXPECT_FALSE(contents("out.bin"));
}

TEST_F(BinaryTest, UnreadStandardOutputDoesNotStopTheRun) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  const ChildResult ended = run({"fw.exe", "out.bin"}, standard_output(Output::UnreadPipe));
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(contents("out.bin"), slice(flasher, 1, 65536));
}

TEST_F(BinaryTest, ClosedStandardFilesDoNotLeakIntoTheImage) {
  // The source and the output must not take over the numbers of the standard files: the
  // console's lines would land in the image.
  const std::vector<std::uint8_t> flasher = add_flasher();
  const ChildResult ended = run({"fw.exe", "out.bin"}, standard_output(Output::Closed));
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(contents("out.bin"), slice(flasher, 1, 65536));
}

TEST_F(BinaryTest, OutputIntoTheRedirectedStandardOutputIsRefused) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  for (const int flags : {O_TRUNC, O_APPEND}) {
    // The redirection made out.bin: refused before the banner, not a byte written into it.
    ChildOptions options = output_to("out.bin", flags);
    options.errors = ChildOptions::Errors::Pipe;
    const ChildResult ended = run({"fw.exe", "out.bin"}, options);
    EXPECT_EQ(ended.status, 55) << flags;
    EXPECT_EQ(ended.err, kStdoutIsOutputLine);
    EXPECT_EQ(contents("out.bin"), std::vector<std::uint8_t>{}) << flags;
    EXPECT_EQ(contents("fw.exe"), flasher);
  }
  // Standard output into another file is no problem.
  const ChildResult ended = run({"fw.exe", "out.bin"}, output_to("log.txt", O_TRUNC));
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
  std::filesystem::create_symlink("pipe.exe", dir / "link.exe");
  std::filesystem::create_directory(dir / "sub");
  const std::string piped(flasher.begin(), flasher.begin() + 4096);
  const struct {
    std::string source;
    std::optional<std::string> input;
    int status;
  } cases[] = {
      // A pipe without a writer is refused at once, by its name or through a link.
      {"pipe.exe", std::nullopt, 75},
      {"link.exe", std::nullopt, 75},
      {"/dev/null", std::nullopt, 75},
      {"/dev/zero", std::nullopt, 75},
      // cat fw.exe | romsift /dev/stdin out.bin
      {"/dev/stdin", piped, 75},
      {"sub", std::nullopt, 75},
      // 0 bytes long, yet it yields bytes when read.
      {"/proc/self/environ", std::nullopt, 75},
      {"gone.exe", std::nullopt, 53},
  };
  for (const auto& c : cases) {
    ChildOptions options;
    options.input = c.input;
    // Standard error on a pipe: on /dev/null it would be the source /dev/null itself.
    options.errors = ChildOptions::Errors::Pipe;
    const ChildResult ended = run({c.source, "out.bin"}, options);
    EXPECT_EQ(ended.status, c.status) << c.source;
    EXPECT_EQ(ended.out, kPlainBanner + plain_report(c.status)) << c.source;
    EXPECT_FALSE(contents("out.bin")) << c.source;
  }
  EXPECT_EQ(contents("fw.exe"), flasher);
}

// A later piece's numbered name that is a device node is another partition the user never named:
// never written. Nodes of /dev/full show it, since a write there fails with 61: numbered, the run
// ends with 75 and the first piece stays; typed, the node is written (61).
TEST_F(BinaryTest, ANumberedNameThatIsADeviceIsNeverWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a device node";
  struct stat full {};
  ASSERT_EQ(::stat("/dev/full", &full), 0);
  FlasherBuilder flasher(400000, FlasherBuilder::Filler::Noise, 7);
  flasher.typed_piece(1, 60001, 131072);
  flasher.typed_piece(2, 250001, 65536);
  write_file(dir / "fw.exe", flasher.bytes());
  const struct {
    const char* node;
    int status;
    std::string cause;
  } cases[] = {
      {"dsk2", 75,
       "romsift: error 75 (Path/File access error): \"dsk2\" is a device and not the name you "
       "gave; it is never written (give an output name whose numbered names are free, such as a "
       "file in a folder)\n"},
      {"dsk1", 61,
       "romsift: error 61 (Disk full): cannot write \"dsk1\": only 0 of 16384 bytes fitted (the "
       "disk is full or a size limit was reached)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    std::filesystem::remove(dir / "dsk1");
    std::filesystem::remove(dir / "dsk2");
    if (::mknod((dir / c.node).c_str(), S_IFCHR | 0600, full.st_rdev) != 0) {
      GTEST_SKIP() << "this host makes no device nodes here";
    }
    ChildOptions options;
    options.errors = ChildOptions::Errors::Pipe;
    const ChildResult ended = run({"fw.exe", "dsk1"}, options);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.err, c.cause);
    if (c.status == 75) {
      EXPECT_EQ(contents("dsk1"), slice(flasher.bytes(), 60001, 131072));
    }
  }
}

TEST_F(BinaryTest, StandardOutputThatIsTheSourceStopsTheRunBeforeTheBanner) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  std::filesystem::create_hard_link(dir / "fw.exe", dir / "hard.exe");
  std::filesystem::copy_file(dir / "fw.exe", dir / "my fw.exe");
  // Old images the run could write over; each holds bytes of its own.
  const std::vector<std::string> images = {"fw.bin", "fw.bi1", "fw.bi3", "fw.bi5", "fw.bi9"};
  for (const std::string& name : images) write_file(dir / name, bytes_of_text("old " + name));
  const std::string& line = kStdoutIsSourceLine;
  const std::string& output_line = kStdoutIsOutputLine;
  const auto unchanged = [&] {
    EXPECT_EQ(contents("fw.exe"), flasher);
    EXPECT_EQ(contents("my fw.exe"), flasher);
    for (const std::string& name : images) {
      EXPECT_EQ(contents(name), bytes_of_text("old " + name)) << name;
    }
    EXPECT_FALSE(contents("out.bin"));
  };
  const struct {
    std::vector<std::string> args;
    std::string stdout_file;
    int flags;
    const std::string& err;
  } cases[] = {
      {{"fw.exe", "out.bin"}, "fw.exe", O_RDWR, line},    // 1<>fw.exe
      {{"fw.exe", "out.bin"}, "fw.exe", O_APPEND, line},  // >>fw.exe
      {{"fw.exe"}, "fw.exe", O_APPEND, line},  // the second name missing: still the source
      {{"./fw.exe", "out.bin"}, "hard.exe", O_RDWR, line},
      {{"my fw.exe", "out.bin"}, "my fw.exe", O_APPEND, line},
      {{"fw.exe", "fw.bin"}, "fw.bin", O_RDWR, output_line},    // 1<>fw.bin
      {{"fw.exe", "fw.bin"}, "fw.bin", O_APPEND, output_line},  // >>fw.bin
      {{"fw.exe", "fw.bin"}, "fw.bi1", O_RDWR, output_line},    // 1<>fw.bi1
      {{"fw.exe", "fw.bi5"}, "fw.bi9", O_APPEND, output_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " into " + c.stdout_file);
    ChildOptions options = output_to(c.stdout_file, c.flags);
    options.errors = ChildOptions::Errors::Pipe;
    const ChildResult ended = run(c.args, options);
    EXPECT_EQ(ended.status, 55);
    EXPECT_EQ(ended.err, c.err);
    // Standard error into the same file too: not a byte anywhere.
    options.errors = ChildOptions::Errors::AsOutput;
    const ChildResult silent = run(c.args, options);
    EXPECT_EQ(silent.status, 55);
    unchanged();
  }
  // Standard error alone into a file of the run: nothing on either stream.
  for (const std::string redirect : {"2>>fw.exe", "2<>fw.exe", "2>>fw.bin", "2>>fw.bi3"}) {
    SCOPED_TRACE(redirect);
    ChildOptions options;
    options.cwd = dir.path();
    options.timeout_seconds = 60;
    const ChildResult ended = run_child(
        {"/bin/sh", "-c", "exec \"$0\" fw.exe fw.bin " + redirect, ROMSIFT_BINARY}, options);
    EXPECT_EQ(ended.status, 55);
    EXPECT_EQ(ended.out, "");
    unchanged();
  }
  // Standard output into a copy of the source, or into a device, is not a file of the run.
  for (const std::string& into : {std::string("copy.txt"), std::string("/dev/null")}) {
    ChildOptions to_copy = output_to(into, O_APPEND);
    to_copy.errors = ChildOptions::Errors::Pipe;
    const ChildResult ended = run({"fw.exe", "out.bin"}, to_copy);
    EXPECT_EQ(ended.status, 0) << into;
    EXPECT_EQ(ended.err, "") << into;
    EXPECT_EQ(contents("out.bin"), slice(flasher, 1, 65536)) << into;
    std::filesystem::remove(dir / "out.bin");
  }
  // A numbered name below epromfile's own digit is never written: not refused.
  ChildOptions below = output_to("fw.bi3", O_APPEND);
  below.errors = ChildOptions::Errors::Pipe;
  const ChildResult ended = run({"fw.exe", "fw.bi5"}, below);
  EXPECT_EQ(ended.status, 0);
  // fw.bi9 is one of the old images: a file of an earlier run.
  EXPECT_EQ(ended.err, note_line("fw.bi9"));
  EXPECT_EQ(contents("fw.bi5"), slice(flasher, 1, 65536));
  const std::optional<std::vector<std::uint8_t>> log = contents("fw.bi3");
  ASSERT_TRUE(log);
  EXPECT_TRUE(std::string(log->begin(), log->end()).ends_with("Done OK.\r\n"));
}

// The notes behind a verdict over real links: one to a regular file is noted, one to a folder,
// one that leads nowhere and one to the source are not; the lines end in LF.
TEST_F(BinaryTest, NotesFollowLinksToRegularFilesOnly) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  write_file(dir / "older.bin", bytes_of_text("old"));
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink("older.bin", dir / "fw.bi2");
  std::filesystem::create_symlink("folder", dir / "fw.bi3");
  std::filesystem::create_symlink("nowhere", dir / "fw.bi4");
  std::filesystem::create_symlink("fw.exe", dir / "fw.bi5");
  write_file(dir / "fw.bi7", bytes_of_text("old"));
  ChildOptions options = standard_output(Output::Pipe);
  options.errors = ChildOptions::Errors::Pipe;
  const ChildResult ended = run({"fw.exe", "fw.bin"}, options);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.err, note_line("fw.bi2") + note_line("fw.bi7"));
  EXPECT_EQ(contents("fw.bin"), slice(flasher, 1, 65536));
  EXPECT_EQ(contents("older.bin"), bytes_of_text("old"));
}

TEST_F(BinaryTest, ALinkOfAnotherUserInASharedFolderIsNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  const std::vector<std::uint8_t> flasher = add_flasher();
  write_file(dir / "precious.txt", bytes_of_text("precious"));
  struct Case {
    const char* name;
    /// The folder's mode and the link's owner.
    mode_t mode;
    uid_t owner;
    int status;
  };
  const uid_t nobody = 65534;
  const Case cases[] = {
      {"another user's link, sticky folder all may write", 01777, nobody, 75},
      {"the run's own link there", 01777, 0, 0},
      {"another user's link, folder not sticky", 0777, nobody, 0},
      {"another user's link, sticky folder only its owner writes", 01755, nobody, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "precious.txt", bytes_of_text("precious"));
    std::filesystem::remove_all(dir / "shared");
    std::filesystem::create_directory(dir / "shared");
    ASSERT_EQ(::chmod((dir / "shared").c_str(), c.mode), 0);
    std::filesystem::create_symlink(dir / "precious.txt", dir / "shared/fw.bin");
    ASSERT_EQ(::lchown((dir / "shared/fw.bin").c_str(), c.owner, c.owner), 0);
    ChildOptions options = standard_output(Output::Pipe);
    options.errors = ChildOptions::Errors::Pipe;
    const ChildResult ended = run({"fw.exe", "shared/fw.bin"}, options);
    EXPECT_EQ(ended.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(contents("precious.txt"), slice(flasher, 1, 65536));
    } else {
      EXPECT_EQ(ended.err,
                "romsift: error 75 (Path/File access error): \"shared/fw.bin\" is a link that "
                "another user put in a shared folder; it is never followed (give the name of "
                "the file itself)\n");
      EXPECT_EQ(contents("precious.txt"), bytes_of_text("precious"));
    }
  }
}

TEST_F(BinaryTest, FileSizeLimitShowsAsDiskFull) {
  const std::vector<std::uint8_t> flasher = add_flasher();
  ChildOptions limited;
  limited.file_size_limit = 20000;
  const ChildResult ended = run({"fw.exe", "out.bin"}, limited);
  EXPECT_EQ(ended.status, 61);
  EXPECT_TRUE(ended.out.ends_with(plain_report(61))) << ended.out;
  EXPECT_NE(ended.out.find("Writing to OUT.BIN\r\nError 61 has occured. \r\n"), std::string::npos);
  // What fitted is removed with its temporary file: no partial image looks like firmware.
  EXPECT_FALSE(contents("out.bin"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(BinaryTest, NoAddressSpaceLimitEndsTheRunBySignal) {
#ifdef ROMSIFT_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer runtime reserves more address space than any limit here";
#endif
  // The lowest limit at which the program starts and ends as usual: error 6 without arguments.
  rlim_t start = 0;
  for (rlim_t kib = 1024; kib <= 65536 && start == 0; kib += 10) {
    if (run_limited({}, RLIMIT_AS, kib).status == 6) start = kib;
  }
  ASSERT_NE(start, 0u) << "the program never started under 64 MiB";
  const std::vector<std::uint8_t> flasher = generic_flasher();
  write_file(dir / "fw.exe", flasher);
  const std::vector<std::uint8_t> old = bytes_of_text("an old image");
  int last = -1;
  for (rlim_t kib = start; kib <= start + 1024; kib += 10) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    write_file(dir / "o.bin", old);
    const ChildResult ended = run_limited({"fw.exe", "o.bin"}, RLIMIT_AS, kib);
    last = ended.status;
    ASSERT_TRUE(ended.status == 0 || ended.status == 7) << ended.status << "\n" << ended.out;
    // Only the source and the output: no temporary file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
    if (ended.status == 7) {
      EXPECT_EQ(contents("o.bin"), old);
      EXPECT_TRUE(ended.out.ends_with(plain_report(7))) << ended.out;
    } else {
      EXPECT_EQ(contents("o.bin"), slice(flasher, 37857, 262144));
    }
  }
  // The sweep reached the limit at which the run succeeds.
  EXPECT_EQ(last, 0);
}

TEST_F(BinaryTest, ATightStackLimitStillRuns) {
#ifdef ROMSIFT_UNDER_ASAN
  GTEST_SKIP() << "the sanitizer's frames are larger than the limit";
#endif
  // 24 KiB of stack: the run's own frames are small (its buffers live on the heap), so the
  // limit ends nothing; a 16 KiB buffer in main's frame once made this a crash before the
  // banner.
  const std::vector<std::uint8_t> flasher = add_flasher();
  const ChildResult ended = run_limited({"fw.exe", "o.bin"}, RLIMIT_STACK, 24);
  EXPECT_EQ(ended.status, 0) << ended.out;
  EXPECT_EQ(contents("o.bin"), slice(flasher, 1, 65536));
}

}  // namespace
}  // namespace romsift::testing
