// A source with a bad spot, as a bad sector is: every read that reaches the byte fails. The
// searches read ahead in spans, but the run must fail (or not) exactly where the window walk,
// which read each window on its own, met the spot: the same lines before the report, the same
// number, the same files. A spot that only the read made ahead meets (a fault that does not come
// back) changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/flasher_builder.h"
#include "support/harness.h"
#include "support/program_texts.h"

namespace romsift::testing {
namespace {

using Lines = std::vector<std::string>;

const Lines kReport57 = report_lines(57);

const Lines kTypedSetup = {
    "Reading FW.EXE", "No generic firmware for new CD writer by Lite-ON found.",
    "Now trying to search for some specific supported types.", "Reading FW.EXE"};

Lines joined(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct BadSpotCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> source;
  const char* epromfile;
  /// 1-based position of the bad byte.
  Position spot;
  /// Only the span read that reaches the spot fails, not the window reads after it.
  bool ahead_only;
  int status;
  Lines lines;  // after the banner
  /// The files the run leaves besides the source, with their contents as slices of the source.
  std::vector<std::pair<std::string, std::pair<Position, Position>>> files;
};

std::vector<std::uint8_t> no_firmware() {
  return FlasherBuilder(60500).take();
}

std::vector<std::uint8_t> generic_then_more() {
  FlasherBuilder flasher(600000);
  flasher.generic_image(1, 262144);
  return flasher.take();
}

/// Eleven pieces of set 1, four windows apart.
std::vector<std::uint8_t> eleven_pieces() {
  FlasherBuilder flasher(900000);
  for (Position k = 0; k < 11; ++k) flasher.typed_piece(1, 1 + 80000 * k, 65536);
  return flasher.take();
}

std::vector<std::uint8_t> benq_then_more() {
  FlasherBuilder flasher(300000);
  flasher.benq_run(50001, 2);
  return flasher.take();
}

TEST(BadSpot, FailsWhereTheWindowWalkMetIt) {
  const std::string too_many =
      "This file appears to contain too many pieces of firmware. Maximum number of possible "
      "saves is 10. Please consider getting a whole new and better firmware file!";
  const Lines found_generic = {"Reading FW.EXE",
                               "A working sequence with size of 262144 B has been found.",
                               "Writing to FW.BIN", "Done OK."};
  const Lines stopped =
      joined({kTypedSetup, {"A piece of firmware has been saved to FW9", too_many}});
  const Lines benq = joined(
      {kTypedSetup,
       {"BENQ Detected. Writing to FW.BIN", "BENQ firmware is extracted. FileSize is 65536"}});
  const Lines generic_fails = joined({{"Reading FW.EXE"}, kReport57});
  const BadSpotCase cases[] = {
      {"in the first rem bytes, which only the typed scan reads: after its setup lines",
       no_firmware,
       "fw.bin",
       300,
       false,
       57,
       joined({kTypedSetup, kReport57}),
       {}},
      {"at the first byte of generic window 1: before anything is counted",
       no_firmware,
       "fw.bin",
       501,
       false,
       57,
       generic_fails,
       {}},
      {"in the last generic window", no_firmware, "fw.bin", 60500, false, 57, generic_fails, {}},
      {"after a found generic image: never reached",
       generic_then_more,
       "fw.bin",
       500000,
       false,
       0,
       found_generic,
       {{"fw.bin", {1, 262144}}}},
      // The generic scan reads every window before the typed scan runs: a lasting bad spot past
      // where the typed scan stops still ends the run there.
      {"after the too-many stop: the generic scan meets it",
       eleven_pieces,
       "fw9",
       800000,
       false,
       57,
       generic_fails,
       {}},
      {"after the too-many stop, met only by the read ahead: never reached",
       eleven_pieces,
       "fw9",
       800000,
       true,
       2,
       stopped,
       {{"fw9", {1, 65536}}}},
      {"after a BenQ hand-over: the generic scan meets it",
       benq_then_more,
       "fw.bin",
       250000,
       false,
       57,
       generic_fails,
       {}},
      {"after a BenQ hand-over, met only by the read ahead: never reached",
       benq_then_more,
       "fw.bin",
       250000,
       true,
       0,
       benq,
       {}},
      {"in the first rem bytes, met only by the read ahead: the run as without it",
       no_firmware,
       "fw.bin",
       300,
       true,
       1,
       joined({kTypedSetup, {"The file FW.EXE doesn't contain any Lite-ON Firmware. Sorry..."}}),
       {}},
  };
  for (const BadSpotCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> source = c.source();
    ProgramRun p;
    p.fs.add_file("fw.exe", source);
    if (c.ahead_only) {
      // The span read that reaches the spot, as the clean run made it: spans begin at multiples
      // of 131072.
      ProgramRun clean;
      clean.fs.add_file("fw.exe", source);
      clean.run(std::string("fw.exe ") + c.epromfile);
      const auto& ops = clean.fs.operations();
      const auto span = std::find_if(ops.begin(), ops.end(), [&](const auto& op) {
        return op.op == MemoryFileSystem::Op::Read && op.offset % 131072 == 0 &&
               op.offset <= c.spot - 1 && c.spot - 1 < op.offset + static_cast<Offset>(op.length);
      });
      ASSERT_NE(span, ops.end());
      p.fs.fail_call(static_cast<int>(span - ops.begin()) + 1, ErrorNumber::DeviceIOError);
    } else {
      p.fs.set_bad_byte("fw.exe", c.spot - 1, ErrorNumber::DeviceIOError);
    }
    EXPECT_EQ(p.run(std::string("fw.exe ") + c.epromfile), c.status);
    EXPECT_EQ(p.lines_after_banner(), c.lines);
    std::vector<std::string> expected_names = {"/work/fw.exe"};
    for (const auto& [name, range] : c.files) {
      expected_names.push_back("/work/" + name);
      EXPECT_EQ(p.fs.contents(name), slice(source, range.first, range.second)) << name;
    }
    if (c.lines.back().rfind("BENQ", 0) == 0) expected_names.push_back("/work/fw.bin");
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(p.fs.file_names(), expected_names);
  }
}

}  // namespace
}  // namespace romsift::testing
