#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/text.h"
#include "frontend/command_tail.h"
#include "services/host.h"
#include "support/flasher_builder.h"
#include "support/harness.h"
#include "support/program_texts.h"

namespace romsift::testing {
namespace {

using namespace std::string_view_literals;
using Op = MemoryFileSystem::Op;

TEST(CommandTail, SkipsSpacesCutsAtCrOrNulAndUpperCases) {
  const struct {
    std::string_view raw;
    std::string_view typed;
    std::string_view read;
  } cases[] = {
      {"", "", ""},
      {"     ", "", ""},
      {"fw.exe out.bin", "fw.exe out.bin", "FW.EXE OUT.BIN"},
      {"   fw.exe out.bin", "fw.exe out.bin", "FW.EXE OUT.BIN"},
      {"fw.exe out.bin   ", "fw.exe out.bin   ", "FW.EXE OUT.BIN   "},  // trailing spaces kept
      {"\tfw.exe", "\tfw.exe", "\tFW.EXE"},                             // a tab is not skipped
      {" \t fw.exe", "\t fw.exe", "\t FW.EXE"},
      {"fw.exe out.bin\r", "fw.exe out.bin", "FW.EXE OUT.BIN"},
      {"fw.exe\rout.bin", "fw.exe", "FW.EXE"},
      {"fw.exe\0out.bin"sv, "fw.exe", "FW.EXE"},
      {"fw.exe out\0.bin\rx"sv, "fw.exe out", "FW.EXE OUT"},
      {"  \r fw.exe", "", ""},
      {"\0 fw.exe"sv, "", ""},
      {"fw.exe\nout.bin", "fw.exe\nout.bin", "FW.EXE\nOUT.BIN"},
      {"Fw.Exe Out.Bin", "Fw.Exe Out.Bin", "FW.EXE OUT.BIN"},
      {"az AZ 09 `{@[ \xe4\xfc", "az AZ 09 `{@[ \xe4\xfc", "AZ AZ 09 `{@[ \xe4\xfc"},
      {"  /thanx", "/thanx", "/THANX"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(typed_command_tail(c.raw), c.typed) << '"' << c.raw << '"';
    EXPECT_EQ(upper_case(typed_command_tail(c.raw)), c.read) << '"' << c.raw << '"';
  }
}

TEST(CommandTail, SplitIntoTheTwoNames) {
  const struct {
    std::string_view tail;  // as typed_command_tail leaves it
    bool complete;          // false: error 6
    std::string_view exefile;
    std::string_view epromfile;
  } cases[] = {
      {"", false, "", ""},
      {"fw.exe", false, "fw.exe", ""},
      {"fw.exe\tout.bin", false, "fw.exe\tout.bin", ""},
      {"fw.exe out.bin", true, "fw.exe", "out.bin"},
      {"fw.exe   out  bin  ", true, "fw.exe", "out  bin"},
      {"fw.exe ", true, "fw.exe", ""},
      // A first word in double quotes: the bytes between them, spaces and all.
      {"\"My Flasher.exe\" fw.bin", true, "My Flasher.exe", "fw.bin"},
      {"\" my fw.exe\" fw.bin", true, " my fw.exe", "fw.bin"},
      {"\"my fw.exe\"   fw.bin  ", true, "my fw.exe", "fw.bin"},
      {"\"fw.exe\" \"fw.bin\"", true, "fw.exe", "fw.bin"},
      {"\"\" fw.bin", true, "", "fw.bin"},
      {"\"\" ", true, "", ""},
      {"\"my fw.exe\" ", true, "my fw.exe", ""},
      {"\"my fw.exe\"   ", true, "my fw.exe", ""},
      {"\"a b\"c d\" e", true, "\"a", "b\"c d\" e"},
      {"\"a\"\" b", true, "\"a\"\"", "b"},  // the second quote stands before a quote
      // Nothing behind the closing quote: one parameter only.
      {"\"fw.exe fw.bin\"", false, "fw.exe fw.bin", ""},
      {"\"a a\"", false, "a a", ""},
      {"\"\"", false, "", ""},
      // Quotes that form no such word: the split at the first space, the quote kept.
      {"\"fw.exe fw.bin", true, "\"fw.exe", "fw.bin"},
      {"\"fw.exe\"x fw.bin", true, "\"fw.exe\"x", "fw.bin"},
      {"\"fw.exe", false, "\"fw.exe", ""},
      {"\"fw.exe\"x", false, "\"fw.exe\"x", ""},
      {"f\"w.exe\" out", true, "f\"w.exe\"", "out"},
      // An output name in double quotes loses them, whatever lies between.
      {"fw.exe \" out.bin\"", true, "fw.exe", " out.bin"},
      {"fw.exe   \"my out.bin\"  ", true, "fw.exe", "my out.bin"},
      {"fw.exe \"\"", true, "fw.exe", ""},
      {"fw.exe \" \"", true, "fw.exe", " "},
      // ... but only as the whole name and with no other quote.
      {"fw.exe \"", true, "fw.exe", "\""},
      {"fw.exe \"b c\" d", true, "fw.exe", "\"b c\" d"},
      {"fw.exe \"a\"b\"", true, "fw.exe", "\"a\"b\""},
      {"fw.exe \"out.bin", true, "fw.exe", "\"out.bin"},
      {"\"my fw.exe\" \"my fw.bin\"", true, "my fw.exe", "my fw.bin"},
  };
  for (const auto& c : cases) {
    const TailSplit split = split_command_tail(c.tail);
    EXPECT_EQ(split.complete, c.complete) << c.tail;
    EXPECT_EQ(split.exefile.typed, c.exefile) << c.tail;
    EXPECT_EQ(split.epromfile.typed, c.epromfile) << c.tail;
    // The shown forms are the same cuts of the upper-cased tail.
    EXPECT_EQ(split.exefile.shown, upper_case(c.exefile)) << c.tail;
    EXPECT_EQ(split.epromfile.shown, upper_case(c.epromfile)) << c.tail;
  }
}

/// The bytes of a text, as a file's contents.
std::vector<std::uint8_t> text_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::vector<std::string> banner_then(const std::vector<std::string>& rest) {
  std::vector<std::string> all = kBannerLines;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

TEST(Startup, BannerLinesAndTheirColours) {
  ProgramRun p;
  p.run("");
  ASSERT_GE(p.console.events.size(), 6u);
  const Colour colours[] = {Colour::White, Colour::Brown, Colour::Green,
                            Colour::Green, Colour::Brown, Colour::LightGrey};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(p.console.events[i].kind, ConsoleEvent::Kind::Line) << i;
    EXPECT_EQ(p.console.events[i].text, kBannerLines[i]) << i;
    EXPECT_EQ(p.console.events[i].colour, colours[i]) << i;
  }
}

/// A run whose console and plain output both write into one byte string, as both write to
/// standard output on the host.
struct ScreenRun {
  ScreenRun(std::string_view tail, ConsoleMode mode, std::string_view line_end) {
    fs.add_file("fw.exe", std::vector<std::uint8_t>(100, 0x90));
    const auto sink = [this](std::string_view text) -> std::optional<OutputFailure> {
      out.append(text);
      return std::nullopt;
    };
    TextConsole console(mode, sink);
    Files files(fs);
    Services io{console, files, fs.standard_error_writer()};
    status = run_program(tail, io, PlainOutput{sink, line_end, host_manual_line()});
  }
  MemoryFileSystem fs;
  std::string out;
  int status = -1;
};

/// The lines of a screen cut at line_end; empty when a line end is missing or another line end
/// byte stands alone.
std::vector<std::string> screen_lines(const std::string& out, std::string_view line_end) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end = 0; (end = out.find(line_end, from)) != std::string::npos;
       from = end + line_end.size()) {
    lines.push_back(out.substr(from, end - from));
    if (lines.back().find_first_of("\r\n") != std::string::npos) return {};
  }
  if (from != out.size()) return {};
  return lines;
}

TEST(Startup, HelpAndVersionWordsAsTyped) {
  enum class Screen { Help, Version, None };
  const struct {
    std::string_view tail;
    Screen screen;
    int status;  // of a tail that is no screen word: split as usual
  } cases[] = {
      {"--help", Screen::Help, 0},
      {"-h", Screen::Help, 0},
      {"-?", Screen::Help, 0},
      {"/?", Screen::Help, 0},
      {"   --help", Screen::Help, 0},  // leading spaces skipped as the start-up skips them
      {"/?\r junk", Screen::Help, 0},  // the tail ends at CR
      {"--version", Screen::Version, 0},
      {"-V", Screen::Version, 0},
      {" -V", Screen::Version, 0},
      // Spaces and tabs behind the word: cmd keeps the blank before a redirection in the tail.
      {"--help ", Screen::Help, 0},
      {"/? ", Screen::Help, 0},
      {"-h \t ", Screen::Help, 0},
      {"-?\t", Screen::Help, 0},
      {"/?  \r junk", Screen::Help, 0},
      {"-V ", Screen::Version, 0},
      {"--version\t \t", Screen::Version, 0},
      // Near misses: letter case counts, and nothing but blanks may stand behind the word.
      {"--HELP", Screen::None, 6},
      {"-H", Screen::None, 6},
      {"--Help", Screen::None, 6},
      {"/?x", Screen::None, 6},
      {"\t-h", Screen::None, 6},
      {"--help x", Screen::None, 53},  // a source named --help
      {"--help \tx", Screen::None, 53},
      {"-V \v", Screen::None, 53},  // only spaces and tabs are blanks here
      {"--versions", Screen::None, 6},
      {"--VERSION", Screen::None, 6},
      {"-v", Screen::None, 6},
      {"-version", Screen::None, 6},
      {"-V fw.bin", Screen::None, 53},
  };
  for (const auto& c : cases) {
    for (const ConsoleMode mode : {ConsoleMode::Terminal, ConsoleMode::Plain}) {
      for (const std::string_view line_end : {"\n"sv, "\r\n"sv}) {
        SCOPED_TRACE(::testing::Message() << '"' << c.tail << "\" mode " << static_cast<int>(mode)
                                          << (line_end.size() == 1 ? " LF" : " CR LF"));
        const ScreenRun r(c.tail, mode, line_end);
        EXPECT_EQ(r.status, c.status);
        if (c.screen == Screen::None) {
          EXPECT_TRUE(r.out.find("ROMSIFT. Reanimate Your CD-RW") != std::string::npos) << r.out;
          continue;
        }
        // Nothing but the screen: no banner, no escape byte (not even the console's reset), no
        // file touched.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_TRUE(r.fs.operations().empty());
        EXPECT_EQ(r.fs.standard_error_text(), "");
        const std::vector<std::string> lines = screen_lines(r.out, line_end);
        if (c.screen == Screen::Version) {
          EXPECT_EQ(r.out, "romsift 2.1.0" + std::string(line_end));
          continue;
        }
        ASSERT_GE(lines.size(), 2u) << r.out;
        EXPECT_LT(lines.size(), 25u);
        for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
        EXPECT_EQ(lines[0], "Usage: romsift <exefile> <epromfile>");
        EXPECT_EQ(lines[1], "       romsift /thanx");
        EXPECT_EQ(lines[2], "       romsift --help | -h | -? | /?");
        EXPECT_EQ(lines[3], "       romsift --version | -V");
        // Every exit status a script may meet, and where the manual is.
        for (const std::string_view status : {"  0 ", "  3 ", "  2 ", "  1 ", "  N ", "  55 "}) {
          EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                  [status](const std::string& l) { return l.starts_with(status); }),
                    1)
              << status;
        }
        // The last line is the host's own (tests/posix and tests/windows tell which).
        EXPECT_EQ(lines.back(), host_manual_line());
        EXPECT_NE(lines.back().find("README"), std::string::npos);
      }
    }
  }
  // The screen words come after the credits switch and before the standard-stream checks: a help
  // word is no source name, whatever standard output is.
  ProgramRun into;
  into.fs.add_file("-h", text_bytes("old"));
  into.set_standard_output("-h");
  EXPECT_EQ(into.run("-h"), 0);
  EXPECT_TRUE(into.console.events.empty());
  EXPECT_EQ(into.fs.standard_error_text(), "");
}

TEST(Startup, HelpAndVersionNotWrittenEndWithTheirFailure) {
  const struct {
    std::string_view tail;
    OutputFailure failure;
    std::string_view line;
  } cases[] = {
      {"--help",
       {ErrorNumber::DiskFull, "No space left on device"},
       "romsift: error 61 (Disk full): cannot write the help text: No space left on device"},
      {"-V",
       {ErrorNumber::DiskFull, "No space left on device"},
       "romsift: error 61 (Disk full): cannot write the version text: No space left on device"},
      {"/?",
       {ErrorNumber::DeviceIOError, "Bad file descriptor"},
       "romsift: error 57 (Device I/O error): cannot write the help text: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    MemoryFileSystem fs;
    std::string console_out;
    TextConsole console(ConsoleMode::Plain,
                        [&console_out](std::string_view text) { console_out.append(text); });
    Files files(fs);
    Services io{console, files, fs.standard_error_writer()};
    const auto fails = [&c](std::string_view) -> std::optional<OutputFailure> { return c.failure; };
    EXPECT_EQ(run_program(c.tail, io, PlainOutput{fails, "\n", ""}),
              static_cast<int>(c.failure.number));
    // The cause line alone: no banner, no error report, no file touched.
    EXPECT_EQ(fs.standard_error_text(), std::string(c.line) + "\n");
    EXPECT_EQ(console_out, "");
    EXPECT_TRUE(fs.operations().empty());
  }
}

TEST(Startup, NoSpaceInTheTailIsOverflow) {
  for (std::string_view tail :
       {""sv, "     "sv, "fw.exe"sv, "   fw.exe"sv, "fw.exe\tout.bin"sv, "\tfw.exe"sv,
        "fw.exe\r out.bin"sv, "fw.exe\0 out.bin"sv, "fw.exe\nout.bin"sv}) {
    ProgramRun p;
    p.fs.add_file("fw.exe", std::vector<std::uint8_t>(100, 0x90));
    EXPECT_EQ(p.run(tail), 6) << '"' << tail << '"';
    EXPECT_EQ(p.lines(), banner_then(report_lines(6))) << '"' << tail << '"';
    EXPECT_EQ(p.fs.standard_error_text(),
              cause_line(6,
                         "two names are needed: romsift <exefile> <epromfile> (romsift --help "
                         "tells more)"));
    EXPECT_EQ(p.fs.calls(Op::TestOpen) + p.fs.calls(Op::OpenExisting) + p.fs.calls(Op::Create), 0);
    EXPECT_EQ(p.console.finishes, 1);
  }
}

/// A flasher of 100000 bytes that holds a generic image of 65536 bytes at its start.
std::vector<std::uint8_t> flasher_with_image() {
  FlasherBuilder flasher(100000);
  flasher.generic_image(1, 65536);
  return flasher.take();
}

TEST(Startup, SplitsTheTailIntoSourceAndOutput) {
  const struct {
    std::string_view tail;
    std::string source;  // as the file system holds it
    std::string output;  // the name the image must be written under
    std::string shown_source;
    std::string shown_output;
  } cases[] = {
      {"fw.exe out.bin", "fw.exe", "out.bin", "FW.EXE", "OUT.BIN"},
      {"   fw.exe out.bin", "fw.exe", "out.bin", "FW.EXE", "OUT.BIN"},
      {"fw.exe   out.bin  ", "fw.exe", "out.bin", "FW.EXE", "OUT.BIN"},
      {"fw.exe out bin", "fw.exe", "out bin", "FW.EXE", "OUT BIN"},
      {"fw.exe  out  bin ", "fw.exe", "out  bin", "FW.EXE", "OUT  BIN"},
      {"Fw.Exe Out.Bin", "Fw.Exe", "Out.Bin", "FW.EXE", "OUT.BIN"},
      {"FW.EXE out.bin", "FW.EXE", "out.bin", "FW.EXE", "OUT.BIN"},
      {"fw.exe dir/Out.bin\r junk", "fw.exe", "dir/Out.bin", "FW.EXE", "DIR/OUT.BIN"},
  };
  for (const auto& c : cases) {
    ProgramRun p;
    p.fs.add_directory("dir");
    const std::vector<std::uint8_t> flasher = flasher_with_image();
    p.fs.add_file(c.source, flasher);
    EXPECT_EQ(p.run(c.tail), 0) << c.tail;
    EXPECT_EQ(p.fs.contents(c.output), slice(flasher, 1, 65536)) << c.tail;
    EXPECT_EQ(p.lines_after_banner(),
              (std::vector<std::string>{"Reading " + c.shown_source,
                                        "A working sequence with size of 65536 B has been found.",
                                        "Writing to " + c.shown_output, "Done OK."}))
        << c.tail;
    EXPECT_EQ(p.fs.file_names().size(), 2u) << c.tail;
    EXPECT_EQ(p.console.finishes, 1);
  }
}

TEST(Startup, NamesInDoubleQuotes) {
  const std::vector<std::uint8_t> flasher = flasher_with_image();
  const std::vector<std::string> found = {
      "A working sequence with size of 65536 B has been found."};
  const auto then = [](std::vector<std::string> lines, const std::vector<std::string>& rest) {
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
  };
  const struct {
    std::string_view tail;  // as the host hands it over
    std::string source;     // the file that holds the flasher
    int status;
    std::vector<std::string> lines;  // behind the banner
    std::string written;             // the file that must hold the image, if any
    std::string cause;               // behind the report, on standard error
  } cases[] = {
      {"\"my fw.exe\" fw.bin", "my fw.exe", 0,
       then({"Reading MY FW.EXE"}, then(found, {"Writing to FW.BIN", "Done OK."})), "fw.bin", ""},
      {"\"fw.exe\" \"fw.bin\"", "fw.exe", 0,
       then({"Reading FW.EXE"}, then(found, {"Writing to FW.BIN", "Done OK."})), "fw.bin", ""},
      {"fw.exe \" out.bin\"", "fw.exe", 0,
       then({"Reading FW.EXE"}, then(found, {"Writing to  OUT.BIN", "Done OK."})), " out.bin", ""},
      {"fw.exe \"my out.bin\"", "fw.exe", 0,
       then({"Reading FW.EXE"}, then(found, {"Writing to MY OUT.BIN", "Done OK."})), "my out.bin",
       ""},
      {"\" my fw.exe\" fw.bin", " my fw.exe", 0,
       then({"Reading  MY FW.EXE"}, then(found, {"Writing to FW.BIN", "Done OK."})), "fw.bin", ""},
      {"\"fw.exe fw.bin\"", "fw.exe", 6, report_lines(6), "",
       "two names are needed: romsift <exefile> <epromfile> (romsift --help tells more)"},
      {"\"a a\"", "a a", 6, report_lines(6), "",
       "two names are needed: romsift <exefile> <epromfile> (romsift --help tells more)"},
      {"\"\" fw.bin", "fw.exe", 52, report_lines(52), "", "the source name is empty"},
      {"\"\" ", "fw.exe", 52, report_lines(52), "", "the source name is empty"},
      {"\"fw.exe fw.bin", "fw.exe", 64, report_lines(64), "",
       "\"\"fw.exe\": the byte '\"' (22) is not allowed in a name" + kByteWayOut},
      {"\"fw.exe\"x fw.bin", "fw.exe", 64, report_lines(64), "",
       "\"\"fw.exe\"x\": the byte '\"' (22) is not allowed in a name" + kByteWayOut},
      // Found, but no name to write it under; a name that still holds quotes is malformed.
      {"\"my fw.exe\" ", "my fw.exe", 52,
       then({"Reading MY FW.EXE"}, then(found, report_lines(52))), "", "the output name is empty"},
      {"a \"b c\" d", "a", 64, then({"Reading A"}, then(found, report_lines(64))), "",
       "\"\"b c\" d\": the byte '\"' (22) is not allowed in a name" + kByteWayOut},
  };
  for (const auto& c : cases) {
    ProgramRun p;
    p.fs.add_file(c.source, flasher);
    EXPECT_EQ(p.run(c.tail), c.status) << c.tail;
    EXPECT_EQ(p.lines_after_banner(), c.lines) << c.tail;
    EXPECT_EQ(p.fs.standard_error_text(), c.cause.empty() ? "" : cause_line(c.status, c.cause))
        << c.tail;
    if (!c.written.empty()) {
      EXPECT_EQ(p.fs.contents(c.written), slice(flasher, 1, 65536)) << c.tail;
    }
    EXPECT_EQ(p.fs.file_names().size(), c.written.empty() ? 1u : 2u) << c.tail;
  }
  // A malformed output name that is never created ends as it would have ended.
  ProgramRun nothing;
  nothing.fs.add_file("fw.exe", std::vector<std::uint8_t>(30000, 0x90));
  EXPECT_EQ(nothing.run("fw.exe \"out"), 1);
  EXPECT_EQ(nothing.lines().back(),
            "The file FW.EXE doesn't contain any Lite-ON Firmware. Sorry...");
}

TEST(Startup, OnlyARegularFileIsTheSource) {
  const struct {
    FileKind kind;
    int status;
    std::string cause;
  } cases[] = {
      {FileKind::Regular, 0, ""},
      {FileKind::Fifo, 75, "\"fw.exe\" is a pipe, not a regular file"},
      {FileKind::CharacterDevice, 75, "\"fw.exe\" is a device, not a regular file"},
      {FileKind::BlockDevice, 75, "\"fw.exe\" is a device, not a regular file"},
      {FileKind::Directory, 75, "\"fw.exe\" is a folder, not a file"},
      {FileKind::Other, 75, "\"fw.exe\" is not a regular file"},
  };
  for (const auto& c : cases) {
    ProgramRun p;
    p.fs.add_file("fw.exe", flasher_with_image());
    p.fs.set_kind("fw.exe", c.kind);
    EXPECT_EQ(p.run("fw.exe out.bin"), c.status) << static_cast<int>(c.kind);
    if (c.status == 0) continue;
    EXPECT_EQ(p.lines_after_banner(), report_lines(c.status));
    EXPECT_EQ(p.fs.standard_error_text(), cause_line(c.status, c.cause));
    // Refused before a byte is read, and closed again.
    EXPECT_EQ(p.fs.calls(Op::Read) + p.fs.calls(Op::Create), 0);
    EXPECT_EQ(p.fs.open_handles(), 0);
  }
  // The name must exist first: a missing source is still 53.
  ProgramRun missing;
  EXPECT_EQ(missing.run("gone.exe out.bin"), 53);
}

TEST(Startup, StandardStreamThatIsAFileOfTheRun) {
  const std::string& source_line = kStdoutIsSourceLine;
  const std::string& output_line = kStdoutIsOutputLine;
  // Every name a case below may point a stream at; each holds bytes of its own.
  const std::vector<std::string> files = {"fw.exe", "my fw.exe", "log.txt", "fw.bin",
                                          "fw.bi1", "fw.bi3",    "fw.bi5",  "fw.bi6",
                                          "fw.bi9", "my fw.bi3", "dir/a9",  "FW.BIN"};
  const struct {
    std::string_view tail;
    std::string output;  // the file standard output is; empty: not a file
    std::string error;   // the file standard error is; empty: not a file
    std::string message;
  } cases[] = {
      {"fw.exe out.bin", "fw.exe", "", source_line},
      {"fw.exe out.bin", "fw.exe", "fw.exe", ""},
      {"fw.exe", "fw.exe", "",
       source_line},  // one parameter only: the first word is still the source
      {"  fw.exe\r out.bin", "fw.exe", "", source_line},
      {"link.exe out.bin", "fw.exe", "", source_line},  // the same file by another name
      {"\"my fw.exe\" out.bin", "my fw.exe", "", source_line},
      {"\"my fw.exe\"", "my fw.exe", "", source_line},
      {"fw.exe fw.exe", "fw.exe", "", source_line},  // source and output: the source is named
      // An existing output: epromfile, or a name the typed scan numbers it to.
      {"fw.exe fw.bin", "fw.bin", "", output_line},
      {"fw.exe   fw.bin  ", "fw.bin", "", output_line},
      {"fw.exe fw.bin", "fw.bi1", "", output_line},
      {"fw.exe fw.bin", "fw.bi9", "", output_line},
      {"fw.exe fw.bi5", "fw.bi5", "", output_line},
      {"fw.exe fw.bi5", "fw.bi6", "", output_line},
      {"fw.exe \"my fw.bin\"", "my fw.bi3", "", output_line},
      {"fw.exe dir/a8", "dir/a9", "", output_line},
      {"fw.exe fw.bin", "fw.bin", "fw.exe", ""},
      // Standard error such a file: nothing anywhere, wherever standard output goes.
      {"fw.exe out.bin", "", "fw.exe", ""},
      {"fw.exe", "", "fw.exe", ""},
      {"fw.exe fw.bin", "", "fw.bi3", ""},
      {"fw.exe fw.bin", "log.txt", "fw.bin", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tail) + " 1>" + c.output + " 2>" + c.error);
    ProgramRun p;
    p.fs.add_directory("dir");
    for (const std::string& name : files) p.fs.add_file(name, text_bytes(name));
    p.fs.add_file("fw.exe", flasher_with_image());
    p.fs.add_link("link.exe", "fw.exe");
    if (!c.output.empty()) p.set_standard_output(c.output);
    if (!c.error.empty()) p.set_standard_error(c.error);
    const FileContents before = snapshot(p.fs);
    EXPECT_EQ(p.run(c.tail), 55);
    // Nothing on standard output, not even the console's reset; no file touched: the names were
    // only looked up.
    EXPECT_TRUE(p.console.events.empty());
    EXPECT_EQ(p.console.finishes, 0);
    for (const MemoryFileSystem::Operation& op : p.fs.operations()) EXPECT_EQ(op.op, Op::Status);
    EXPECT_EQ(snapshot(p.fs), before);
    EXPECT_EQ(p.fs.standard_error_text(), c.message);
  }
  // Standard output into the flasher, told by a host that knows the file's index but not its
  // volume (0, as Wine tells a file a Linux shell opened): refused; the same index on a volume
  // of another number is another file.
  for (const auto& [volume, status] : {std::pair<std::uint64_t, int>{0, 55}, {2, 0}}) {
    SCOPED_TRACE(volume);
    ProgramRun p;
    p.fs.add_file("fw.exe", flasher_with_image());
    p.streams.output = FileIdentity{volume, p.fs.identity_of("fw.exe").index};
    EXPECT_EQ(p.run("fw.exe fw.bin"), status);
    EXPECT_EQ(p.fs.contents("fw.exe"), flasher_with_image());
  }
  // A stream that is no file of the run: a normal run.
  const struct {
    std::string_view tail;
    std::string output;
    std::string error;
    std::string written;
    std::string notes;  // behind the verdict: the older numbered names the run did not write
  } normal[] = {
      {"fw.exe out.bin", "log.txt", "", "out.bin", ""},
      {"fw.exe fw.bi5", "fw.bi3", "", "fw.bi5", ""},  // below epromfile's own digit: never written
      {"fw.exe fw.bin", "fw.bi0", "", "fw.bin", note_line("fw.bi3")},  // a letter counts 0
      {"fw.exe Fw.Bin", "FW.BIN", "", "Fw.Bin", ""},  // another file on a case-sensitive host
      {"fw.exe fw.bi1", "", "fw.bi1x", "fw.bi1", note_line("fw.bi3")},
      {"fw.exe dir/a8", "a9", "", "dir/a8", ""},  // the same last byte in another folder
  };
  for (const auto& c : normal) {
    SCOPED_TRACE(std::string(c.tail) + " 1>" + c.output + " 2>" + c.error);
    ProgramRun p;
    p.fs.add_directory("dir");
    for (const std::string_view name : {"fw.bi3", "fw.bi0", "FW.BIN", "fw.bi1x", "a9", "log.txt"}) {
      p.fs.add_file(std::string(name), text_bytes(name));
    }
    p.fs.add_file("fw.exe", flasher_with_image());
    if (!c.output.empty()) p.set_standard_output(c.output);
    if (!c.error.empty()) p.set_standard_error(c.error);
    EXPECT_EQ(p.run(c.tail), 0);
    EXPECT_EQ(p.lines().back(), "Done OK.");
    EXPECT_EQ(p.fs.contents(c.written), slice(*p.fs.contents("fw.exe"), 1, 65536));
    EXPECT_EQ(p.fs.standard_error_text(), c.notes);
  }
  // The credits switch is no source name.
  ProgramRun credits;
  credits.fs.add_file("/thanx", {});
  credits.set_standard_output("/thanx");
  EXPECT_EQ(credits.run("/thanx"), 0);
}

TEST(Startup, NotesBehindAVerdictNameTheFilesOfAnEarlierRun) {
  FlasherBuilder two(300000);
  two.typed_piece(1, 1, 65536);
  two.typed_piece(3, 150001, 65536);
  const std::vector<std::uint8_t> pieces = two.take();
  const std::vector<std::uint8_t> image = flasher_with_image();
  const std::vector<std::uint8_t> nothing(30000, 0x20);
  const auto old = [](ProgramRun& p, std::initializer_list<const char*> names) {
    for (const char* name : names) p.fs.add_file(name, text_bytes("old"));
  };
  const struct {
    std::string_view what;
    std::vector<std::uint8_t> flasher;
    std::string tail;
    std::function<void(ProgramRun&)> lay_out;
    int status;
    std::vector<std::string> notes;  // in the order of the names the run could write
  } cases[] = {
      {"nothing found over an old output",
       nothing,
       "fw.exe fw.bin",
       [&](ProgramRun& p) { old(p, {"fw.bin"}); },
       1,
       {"fw.bin"}},
      {"pieces beside older numbered files",
       pieces,
       "fw.exe fw.bin",
       [&](ProgramRun& p) {
         old(p, {"fw.bin", "fw.bi9", "fw.bi1", "fw.bi2"});
       },
       3,
       {"fw.bi2", "fw.bi9"}},
      {"Done OK. beside an old piece",
       image,
       "fw.exe fw.bin",
       [&](ProgramRun& p) { old(p, {"fw.bi1"}); },
       0,
       {"fw.bi1"}},
      {"a digit counts up from its own value",
       image,
       "fw.exe fw7",
       [&](ProgramRun& p) {
         old(p, {"fw6", "fw8", "FW8"});
       },
       0,
       {"fw8"}},
      {"nothing older", image, "fw.exe fw.bin", [](ProgramRun&) {}, 0, {}},
      {"the source among the numbered names, by its name and by a link",
       image,
       "fw.bi3 fw.bin",
       [](ProgramRun& p) {
         p.fs.add_link("fw.bi4", "fw.bi3");
         p.fs.add_symbolic_link("fw.bi5", "fw.bi3");
       },
       0,
       {}},
      {"a folder and a link to a folder among them",
       image,
       "fw.exe fw.bin",
       [](ProgramRun& p) {
         p.fs.add_directory("fw.bi1");
         p.fs.add_symbolic_link("fw.bi2", "fw.bi1");
       },
       0,
       {}},
      {"a link to a regular file, and a device",
       image,
       "fw.exe fw.bin",
       [&](ProgramRun& p) {
         old(p, {"older.bin"});
         p.fs.add_symbolic_link("fw.bi2", "older.bin");
         p.fs.add_device("fw.bi3");
       },
       0,
       {"fw.bi2"}},
      {"a link to the output this run wrote",
       image,
       "fw.exe fw.bin",
       [](ProgramRun& p) { p.fs.add_symbolic_link("fw.bi1", "fw.bin"); },
       0,
       {}},
      {"a name with a 7F byte, shown as the cause line shows it",
       image,
       "fw.exe fw\x7f.bin",
       [&](ProgramRun& p) { old(p, {"fw\x7f.bi1"}); },
       0,
       {"fw\x7f.bi1"}},
      {"standard error redirected into an old numbered name: refused before the banner",
       image,
       "fw.exe fw.bin",
       [&](ProgramRun& p) {
         old(p, {"fw.bi2"});
         p.set_standard_error("fw.bi2");
       },
       55,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun p;
    p.fs.add_file(c.tail.substr(0, c.tail.find(' ')), c.flasher);
    c.lay_out(p);
    EXPECT_EQ(p.run(c.tail), c.status);
    std::string expected;
    for (const std::string& name : c.notes) expected += note_line(name);
    EXPECT_EQ(p.fs.standard_error_text(), expected);
    // The notes touch no file.
    for (const std::string& name : c.notes) EXPECT_EQ(p.fs.contents(name), text_bytes("old"));
  }
  // After the error report, the credits and the screens: no note, whatever lies beside.
  for (const std::string_view tail : {"fw.exe fw.b*n", "missing.exe fw.bin", "/thanx", "-h"}) {
    SCOPED_TRACE(tail);
    ProgramRun p;
    p.fs.add_file("fw.exe", image);
    old(p, {"fw.bin", "fw.bi1"});
    EXPECT_NE(p.run(tail), -1);
    const std::string& text = p.fs.standard_error_text();
    EXPECT_EQ(text.find("note"), std::string::npos) << text;
  }
}

TEST(Startup, OutOfMemoryIsErrorSeven) {
  // Memory runs out while each line of a whole run is made in turn, and at each call of the host
  // in turn: a run that writes an image over an old one, and one that saves two typed pieces.
  FlasherBuilder typed(300000);
  typed.typed_piece(1, 1, 65536);
  typed.typed_piece(3, 150001, 65536);
  const struct {
    std::vector<std::uint8_t> flasher;
    std::vector<std::string> outputs;  // the names the run writes
    int status;
  } runs[] = {
      {flasher_with_image(), {"out.bin"}, 0},
      {typed.take(), {"out.bin", "out.bi1"}, 3},
  };
  for (const auto& r : runs) {
    ProgramRun whole;
    whole.fs.add_file("fw.exe", r.flasher);
    ASSERT_EQ(whole.run("fw.exe out.bin"), r.status);
    for (const std::string& name : r.outputs) ASSERT_TRUE(whole.fs.exists(name)) << name;
    const std::vector<std::string> lines = whole.lines();
    const auto prepared = [&r](ProgramRun& p) {
      p.fs.add_file("fw.exe", r.flasher);
      for (const std::string& name : r.outputs) p.fs.add_file(name, text_bytes("old " + name));
    };
    // After the trap: the lines printed so far, the report for 7 and the end of the program;
    // every file closed, no temporary file left, each output either old or whole.
    const auto ended_in_report = [&](const ProgramRun& p, std::size_t printed) {
      std::vector<std::string> expected(lines.begin(),
                                        lines.begin() + static_cast<std::ptrdiff_t>(printed));
      for (const std::string& line : report_lines(7)) expected.push_back(line);
      EXPECT_EQ(p.lines(), expected);
      EXPECT_EQ(p.fs.standard_error_text(), cause_line(7, "out of memory"));
      EXPECT_EQ(p.console.colour, Colour::LightGrey);
      EXPECT_EQ(p.console.finishes, 1);
      EXPECT_EQ(p.fs.open_handles(), 0);
      EXPECT_EQ(p.fs.file_names().size(), 1 + r.outputs.size());
      EXPECT_EQ(p.fs.contents("fw.exe"), r.flasher);
      for (const std::string& name : r.outputs) {
        const std::vector<std::uint8_t> now = *p.fs.contents(name);
        if (now != text_bytes("old " + name)) {
          EXPECT_EQ(now, *whole.fs.contents(name)) << name;
        }
      }
    };
    for (std::size_t n = 1; n <= lines.size(); ++n) {
      SCOPED_TRACE("memory runs out at line " + std::to_string(n) + ", " + lines[n - 1]);
      ProgramRun p;
      prepared(p);
      p.console.out_of_memory_at = static_cast<int>(n);
      EXPECT_EQ(p.run("fw.exe out.bin"), 7);
      if (n <= 6) {
        // In the banner, before the trap: nothing more is printed or opened.
        EXPECT_EQ(p.lines(),
                  std::vector<std::string>(lines.begin(),
                                           lines.begin() + static_cast<std::ptrdiff_t>(n - 1)));
        EXPECT_EQ(p.console.finishes, 0);
        EXPECT_TRUE(p.fs.operations().empty());
        EXPECT_EQ(p.fs.standard_error_text(), "");
        continue;
      }
      ended_in_report(p, n - 1);
    }
    ASSERT_GT(whole.host_calls, 0);
    // Behind the verdict the names the run did not write are looked up for their notes: memory
    // that runs out there leaves the verdict and its status as they are, with no note.
    bool behind_the_verdict = false;
    for (int n = 1; n <= whole.host_calls; ++n) {
      SCOPED_TRACE("memory runs out at host call " + std::to_string(n));
      ProgramRun p;
      prepared(p);
      p.out_of_memory_at_call = n;
      const int status = p.run("fw.exe out.bin");
      if (status == r.status && p.lines() == lines) {
        behind_the_verdict = true;
        EXPECT_EQ(p.fs.standard_error_text(), "");
        EXPECT_EQ(p.fs.open_handles(), 0);
        continue;
      }
      EXPECT_FALSE(behind_the_verdict) << "a report after the verdict";
      EXPECT_EQ(status, 7);
      // The lines before the report are the whole run's first ones, the banner at least.
      const std::size_t printed = p.lines().size() - report_lines(7).size();
      ASSERT_GE(printed, 6u);
      ASSERT_LT(printed, lines.size());
      ended_in_report(p, printed);
    }
  }
}

TEST(Startup, NamesAreOpenedAsTyped) {
  // The upper-case form of a name is another file on a case-sensitive host.
  ProgramRun p;
  p.fs.add_file("FW.EXE", flasher_with_image());
  EXPECT_EQ(p.run("fw.exe out.bin"), 53);
  EXPECT_EQ(p.lines_after_banner(), report_lines(53));
  // The cause names the file as typed, where the messages show it upper-cased.
  EXPECT_EQ(p.fs.standard_error_text(),
            cause_line(53, "cannot open \"fw.exe\": No such file or directory"));
  EXPECT_FALSE(p.fs.exists("out.bin"));
  EXPECT_FALSE(p.fs.exists("OUT.BIN"));
}

TEST(Startup, EmptyOutputNameOnlyFailsWhenAFileIsWritten) {
  for (std::string_view tail : {"fw.exe "sv, "fw.exe     "sv}) {
    ProgramRun quiet;
    quiet.fs.add_file("fw.exe", std::vector<std::uint8_t>(30000, 0x90));
    EXPECT_EQ(quiet.run(tail), 1);
    const std::vector<std::string> lines = quiet.lines_after_banner();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Reading FW.EXE");
    EXPECT_EQ(lines.back(), "The file FW.EXE doesn't contain any Lite-ON Firmware. Sorry...");

    ProgramRun found;
    found.fs.add_file("fw.exe", flasher_with_image());
    EXPECT_EQ(found.run(tail), 52);
    std::vector<std::string> expected = {"Reading FW.EXE",
                                         "A working sequence with size of 65536 B has been found."};
    for (const std::string& line : report_lines(52)) expected.push_back(line);
    EXPECT_EQ(found.lines_after_banner(), expected);
    EXPECT_EQ(found.fs.file_names().size(), 1u);
  }
}

TEST(Startup, MissingSourceCreatesNothing) {
  for (std::string_view tail :
       {"missing.exe out.bin"sv, "MiSsInG.ExE out.bin"sv, "nodir/fw.exe out.bin"sv}) {
    ProgramRun p;
    const int status = tail.starts_with("nodir") ? 76 : 53;
    EXPECT_EQ(p.run(tail), status) << tail;
    EXPECT_EQ(p.fs.standard_error_text(),
              cause_line(status, "cannot open " + romsift::quoted(tail.substr(0, tail.find(' '))) +
                                     ": No such file or directory"));
    EXPECT_TRUE(p.fs.file_names().empty()) << tail;
    EXPECT_EQ(p.fs.calls(Op::Create), 0);
  }
}

// A flasher is never replaced: with the two names swapped, the image found in the old output is
// not written over the flasher; a numbered piece name that is a program ends the run after the
// pieces saved before it, which stay.
TEST(Startup, AProgramIsNeverReplaced) {
  FlasherBuilder flasher(100000);
  flasher.put(1, "MZ");
  flasher.generic_image(16385, 65536);
  const std::vector<std::uint8_t> program = flasher.take();
  ProgramRun p;
  p.fs.add_file("Flash.exe", program);
  ASSERT_EQ(p.run("Flash.exe fw.bin"), 0);
  const std::vector<std::uint8_t> image = *p.fs.contents("fw.bin");
  ASSERT_EQ(image, slice(program, 16385, 65536));
  ProgramRun swapped;
  swapped.fs.add_file("Flash.exe", program);
  swapped.fs.add_file("fw.bin", image);
  EXPECT_EQ(swapped.run("fw.bin Flash.exe"), 75);
  std::vector<std::string> expected = {"Reading FW.BIN",
                                       "A working sequence with size of 65536 B has been found."};
  for (const std::string& line : report_lines(75)) expected.push_back(line);
  EXPECT_EQ(swapped.lines_after_banner(), expected);
  EXPECT_EQ(swapped.fs.contents("Flash.exe"), program);
  EXPECT_EQ(swapped.fs.file_names().size(), 2u);
  EXPECT_EQ(swapped.fs.standard_error_text(),
            cause_line(75, "\"Flash.exe\" is a program (it begins with MZ); it is never replaced"));

  FlasherBuilder typed(300000);
  typed.typed_piece(1, 1, 65536);
  typed.typed_piece(3, 150001, 65536);
  const std::vector<std::uint8_t> pieces = typed.take();
  ProgramRun numbered;
  numbered.fs.add_file("fw.exe", pieces);
  numbered.fs.add_file("out.bi1", {'M', 'Z', 0x01});
  EXPECT_EQ(numbered.run("fw.exe out.bin"), 75);
  EXPECT_EQ(numbered.fs.contents("out.bi1"), (std::vector<std::uint8_t>{'M', 'Z', 0x01}));
  EXPECT_EQ(numbered.fs.contents("out.bin"), slice(pieces, 1, 65536));
  EXPECT_EQ(numbered.lines().back(), report_lines(75).back());
  EXPECT_EQ(numbered.fs.standard_error_text(),
            cause_line(75, "\"out.bi1\" is a program (it begins with MZ); it is never replaced"));
}

TEST(Startup, SourceLengthSplitsIntoBlocksAndRemainder) {
  // The generic scan reads blocks windows of 20008 bytes, the first at rem + 1: where a typical
  // string is seen shows both values.
  const std::string none = "The file FW.EXE doesn't contain any Lite-ON Firmware. Sorry...";
  const std::string one =
      "The file FW.EXE contains a typical string for firmware file, but it doesn't contain valid "
      "memory headers per 64 kB!";
  const std::string two =
      "The file FW.EXE contains 2 typical strings, but none of them fits to valid memory headers!";
  const struct {
    std::size_t length;
    Position string_at;  // 0: no typical string
    const std::string& verdict;
  } cases[] = {
      {0, 0, none},      // blocks 0, rem 0
      {19999, 1, none},  // blocks 0, rem 19999: no window at all
      {20000, 1, one},   // blocks 1, rem 0
      {20000, 19993, one},
      {45000, 1, none},     // blocks 2, rem 5000: the first 5000 bytes are never scanned
      {45000, 5000, none},  // starts one byte too early
      {45000, 5001, one},
      {45000, 25001, two},  // in the 8 bytes that both windows read
      {45000, 37993, one},
  };
  for (const auto& c : cases) {
    FlasherBuilder flasher(c.length, FlasherBuilder::Filler::Zeros);
    if (c.string_at != 0) flasher.put(c.string_at, "LITEONIT");
    ProgramRun p;
    p.fs.add_file("fw.exe", flasher.take());
    // Whatever the count, no firmware: nothing written, status 1.
    EXPECT_EQ(p.run("fw.exe out.bin"), 1) << c.length << " at " << c.string_at;
    EXPECT_EQ(p.lines().back(), c.verdict) << c.length << " at " << c.string_at;
    EXPECT_FALSE(p.fs.exists("out.bin"));
  }
}

}  // namespace
}  // namespace romsift::testing
