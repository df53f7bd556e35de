#include "typed/typed_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "benq/marker.h"
#include "support/flasher_builder.h"
#include "support/harness.h"
#include "support/memory_runs.h"
#include "typed/signatures.h"

namespace romsift::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

constexpr Position k64 = 65536;

// The file is read twice, once by the generic search and once by the typed one, hence the repeated
// line. A flasher in which the generic search succeeded would fail the comparison with these
// lines.
const Lines kSetupLines = {
    "Reading FW.EXE",
    "No generic firmware for new CD writer by Lite-ON found.",
    "Now trying to search for some specific supported types.",
    "Reading FW.EXE",
};

/// A whole run over fw.exe holding the flasher; keeps the source's bytes for the checks.
struct TypedRun {
  // The source is copied before bytes is moved into the file system, and the program has finished
  // when the constructor returns. Tests that need a changed file system cannot use this type.
  explicit TypedRun(Bytes bytes, const std::string& tail = "fw.exe fw.bin") : source(bytes) {
    p.fs.add_file("fw.exe", std::move(bytes));
    p.run(tail);
  }
  /// The lines after the banner and the four lines of the two searches' setup.
  Lines verdict() const {
    Lines all = p.lines_after_banner();
    EXPECT_GE(all.size(), kSetupLines.size());
    // The ASSERT macros work only in functions returning void, so a short list is reported above
    // and then cut off here, before begin() + 4 could pass its end. Callers see an empty verdict.
    if (all.size() < kSetupLines.size()) return {};
    EXPECT_EQ(Lines(all.begin(), all.begin() + 4), kSetupLines);
    return {all.begin() + 4, all.end()};
  }
  // An empty string is the result the tests expect. Those that involve BenQ chunks pass their
  // size, 32768, as the unit.
  std::string audit(Position unit = 0) { return audit_files(p.fs, "fw.exe", source, unit); }
  /// Names of the files the run left besides the source, as full names, in sorted order.
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    for (const std::string& name : p.fs.file_names()) {
      if (name != "/work/fw.exe") names.push_back(name);
    }
    return names;
  }

  Bytes source;
  ProgramRun p;
};

std::string saved(const std::string& shown) {
  return "A piece of firmware has been saved to " + shown;
}

const std::string kNothing = "The file FW.EXE doesn't contain any Lite-ON Firmware. Sorry...";
const std::string kTooMany =
    "This file appears to contain too many pieces of firmware. Maximum number of possible saves "
    "is 10. Please consider getting a whole new and better firmware file!";

// Window 1 covers 1 to 20038 and window 2 covers 20001 to 40038: starts are 20000 apart and
// neighbours share 38 bytes. A window counts when its first 20000 bytes lie in the source, so
// 59999 bytes give two windows, 40000 also two, and 19999 none. The 38 bytes beyond may run past
// the end and then read as 00.
TEST(TypedScan, SearchesOnlyTheWholeWindowsAlignedToTheStart) {
  // A BenQ marker is found wherever the typed scan looks, so it shows which bytes are searched.
  struct Case {
    const char* name;
    Position length;
    std::function<void(FlasherBuilder&)> layout;
    bool found;
  };
  // These 18 bytes and twelve 00 bytes make the 30-byte marker. Put at 40009 it ends at 40038,
  // inside window 2; put at 40010 it ends one byte too late.
  const std::string text = "BENQ CD-RW UPGRADE";
  const Case cases[] = {
      {"59999 bytes: a marker ending at 40038, window 2's last byte", 59999,
       [](FlasherBuilder& f) { f.put(40009, kBenqMarker); }, true},
      {"59999 bytes: a marker ending at 40039 is never searched", 59999,
       [](FlasherBuilder& f) { f.put(40010, kBenqMarker); }, false},
      {"40000 bytes: the marker's text at the end, its twelve 00 bytes past it", 40000,
       [&](FlasherBuilder& f) { f.put(40000 - 17, text); }, true},
      {"40000 bytes: the text and five 00 bytes at the end", 40000,
       [&](FlasherBuilder& f) {
         // The text covers 39978 to 39995 and the five 00 bytes 39996 to 40000; the other seven
         // lie past the end.
         f.put(40000 - 22, text).put(40000 - 4, {0, 0, 0, 0, 0});
       },
       true},
      {"the text followed by eleven 00 bytes and then 01 is no marker", 60000,
       [&](FlasherBuilder& f) { f.put(30001, text).put(30019, zeros(11)).put(30030, {0x01}); },
       false},
      {"19999 bytes have no window", 19999, [](FlasherBuilder& f) { f.put(100, kBenqMarker); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlasherBuilder flasher(static_cast<std::size_t>(c.length));
    c.layout(flasher);
    // The limits tested are exact to the byte, so the layout must not have changed the source's
    // length.
    ASSERT_EQ(static_cast<Position>(flasher.size()), c.length);
    TypedRun r(flasher.take());
    // A single chunk is no credible BenQ image: do not flash it; no marker: nothing written.
    EXPECT_EQ(r.p.status, c.found ? 2 : 1);
    const Lines verdict = r.verdict();
    ASSERT_FALSE(verdict.empty());
    if (c.found) {
      // Only the first line is compared, since what the extractor prints after it is not the
      // matter of this test.
      EXPECT_EQ(verdict[0], "BENQ Detected. Writing to FW.BIN");
      EXPECT_TRUE(r.p.fs.exists("fw.bin"));
    } else {
      EXPECT_EQ(verdict, Lines{kNothing});
      EXPECT_FALSE(r.p.fs.exists("fw.bin"));
    }
    EXPECT_EQ(r.audit(32768), "");
  }
}

/// A 64 KiB piece of signature set 2 (tail only, no trailer marker needed).
void piece(FlasherBuilder& f, Position hit, int set = 2) {
  f.typed_piece(set, hit, k64);
}

// A layout and the 1-based hits whose 64 KiB pieces it should yield. The first hit goes to fw.bin,
// the next to fw.bi1; an empty list means that no file may be written.
struct SkipCase {
  const char* name;
  std::function<void(FlasherBuilder&)> layout;
  std::vector<Position> saved_hits;  // in order of saving
};

// Windows start at 1, 20001, 40001, 60001, 80001, ... A window is skipped while its start lies
// more than 20009 positions before the end of the last piece saved.
TEST(TypedScan, SkipsTheWindowsInsideTheLastSavedPiece) {
  // Each decoy lies in a window of its own, so the first one saved tells which window was searched
  // next. It then hides the later ones: a piece from 30001 ends before 95537, and 95537 - 20009 =
  // 75528 lies beyond the starts of windows 3 and 4.
  const auto decoys = [](FlasherBuilder& f) {
    piece(f, 30001, 4);  // window 2
    piece(f, 50001, 4);  // window 3
    piece(f, 70001, 4);  // window 4
  };
  // The skip compares a window's start with the last result less 20009. After a piece at 1 the
  // result is 65537 and the limit 45528, so 20001 and 40001 are skipped and 60001 is searched. A
  // hit at 14474 gives 80010 and the limit 60001, which window 4 just meets; 14475 gives 60002 and
  // skips it. A hit that saves nothing sets the result to 0, so the last hit tried in a window
  // decides.
  const SkipCase cases[] = {
      {"a piece at window 1's start: windows 2 and 3 skipped, 4 searched",
       [&](FlasherBuilder& f) {
         piece(f, 1, 1);
         decoys(f);
       },
       {1, 70001}},
      {"a last result of 80010: window 4 (60001 = 80010 - 20009) is searched",
       [&](FlasherBuilder& f) {
         piece(f, 14474, 1);
         decoys(f);
       },
       {14474, 70001}},
      {"a last result of 80011: window 4 is skipped",
       [&](FlasherBuilder& f) {
         piece(f, 14475, 1);
         decoys(f);
       },
       {14475}},
      {"a later hit in the same window that saves nothing clears the skip",
       [&](FlasherBuilder& f) {
         piece(f, 1, 1);
         f.put(5001, kSignatureTable[1].locator);  // set 2, no tail
         decoys(f);
       },
       {1, 30001}},
      {"an earlier hit that saves nothing does not clear a later set's skip",
       [&](FlasherBuilder& f) {
         f.put(5001, kSignatureTable[0].locator);  // set 1, no tail
         piece(f, 6001, 3);
         decoys(f);
       },
       {6001, 70001}},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlasherBuilder flasher(200000);
    c.layout(flasher);
    TypedRun r(flasher.take());
    std::vector<std::string> expected_names;
    std::string name = "fw.bin";
    Lines expected_lines;
    for (std::size_t i = 0; i < c.saved_hits.size(); ++i) {
      EXPECT_EQ(r.p.fs.contents(name), slice(r.source, c.saved_hits[i], k64)) << name;
      expected_names.push_back("/work/" + name);
      expected_lines.push_back(saved(upper_case(name)));
      // The name for the next round: after i = 0 the last character becomes 1, so fw.bin is
      // followed by fw.bi1.
      name.back() = static_cast<char>('1' + i);
    }
    // The saving order is not the sorted order: fw.bi1 sorts before fw.bin, as the digit precedes
    // the letter.
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(r.outputs(), expected_names);
    // No case saves more than two pieces, so the count can be a fixed text.
    expected_lines.push_back(c.saved_hits.size() == 1 ? "Congratulations! The file is extracted."
                                                      : " 2 binary files have been created.");
    const Lines verdict = r.verdict();
    ASSERT_GE(verdict.size(), expected_lines.size());
    // Just the leading lines are compared, because the verdict on several pieces goes on with
    // warnings that another test checks in full.
    EXPECT_EQ(Lines(verdict.begin(),
                    verdict.begin() + static_cast<std::ptrdiff_t>(expected_lines.size())),
              expected_lines);
    EXPECT_EQ(r.audit(), "");
  }
}

// A window yields one hit for each locator. When that hit has no matching tail, a good piece of
// the same set further on in the window is lost, unless it also lies in the next window. Position
// 20011 is in both window 1 and window 2, so it gets its second chance there.
TEST(TypedScan, TriesOnlyTheFirstOccurrenceOfALocatorInAWindow) {
  const SkipCase cases[] = {
      {"a second occurrence in the same window is never tried",
       [](FlasherBuilder& f) {
         f.put(1001, kSignatureTable[1].locator);
         piece(f, 9001);
       },
       {}},
      {"a second occurrence in the 38 shared bytes is tried by the next window",
       [](FlasherBuilder& f) {
         f.put(1001, kSignatureTable[1].locator);
         piece(f, 20011);
       },
       {20011}},
      {"one locator's failure does not hide another set's piece",
       [](FlasherBuilder& f) {
         f.put(1001, kSignatureTable[1].locator);
         piece(f, 9001, 4);
       },
       {9001}},
  };
  for (const SkipCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlasherBuilder flasher(200000);
    c.layout(flasher);
    TypedRun r(flasher.take());
    // The locator at 1001 has no tail and used up the set's one try, so the complete piece at 9001
    // stays unsaved.
    if (c.saved_hits.empty()) {
      EXPECT_EQ(r.verdict(), Lines{kNothing});
      EXPECT_TRUE(r.outputs().empty());
    } else {
      EXPECT_EQ(r.p.fs.contents("fw.bin"), slice(r.source, c.saved_hits[0], k64));
      EXPECT_EQ(r.verdict(), (Lines{saved("FW.BIN"), "Congratulations! The file is extracted."}));
      EXPECT_EQ(r.outputs(), std::vector<std::string>{"/work/fw.bin"});
    }
    EXPECT_EQ(r.audit(), "");
  }
}

TEST(TypedScan, EverySavedPieceGetsItsOwnNameAndTheVerdictCountsThem) {
  // Sets 1 and 3 both save in window 1; the third piece is in window 5, past the skip.
  FlasherBuilder flasher(200000);
  piece(flasher, 1001, 1);
  piece(flasher, 5001, 3);
  piece(flasher, 90001, 2);
  TypedRun r(flasher.take());

  EXPECT_EQ(r.p.status, 3);  // several pieces: the user must choose
  EXPECT_EQ(r.p.fs.contents("fw.bin"), slice(r.source, 1001, k64));
  EXPECT_EQ(r.p.fs.contents("fw.bi1"), slice(r.source, 5001, k64));
  EXPECT_EQ(r.p.fs.contents("fw.bi2"), slice(r.source, 90001, k64));
  EXPECT_EQ(r.outputs(),
            (std::vector<std::string>{"/work/fw.bi1", "/work/fw.bi2", "/work/fw.bin"}));
  const std::vector<ConsoleEvent> events(r.p.console.events.begin() + 10, r.p.console.events.end());
  const std::vector<std::pair<std::string, Colour>> expected = {
      {saved("FW.BIN"), Colour::LightGreen},
      {saved("FW.BI1"), Colour::LightGreen},
      {saved("FW.BI2"), Colour::LightGreen},
      {" 3 binary files have been created.", Colour::Yellow},
      {"Usually, the last one is the newest. But be very careful!", Colour::Yellow},
      {"I shall take no responsibility for any hardware damage!", Colour::Red},
      {"This happens when more CD-writers' revisions are supported", Colour::LightGrey},
      {"by a single EXE file. A wrong choice shouldn't damage anything.", Colour::LightGrey},
  };
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].text, expected[i].first);
    EXPECT_EQ(events[i].colour, expected[i].second) << events[i].text;
  }
  EXPECT_EQ(r.p.console.colour, Colour::LightGrey);
  EXPECT_EQ(r.audit(), "");
}

TEST(TypedScan, OnePieceIsCongratulatedInYellow) {
  FlasherBuilder flasher(100000);
  piece(flasher, 12345, 4);
  TypedRun r(flasher.take());
  // Ten events come before the verdict, and one saved piece adds two: its own line and the
  // congratulation.
  ASSERT_EQ(r.p.console.events.size(), 12u);
  EXPECT_EQ(r.p.console.events[10].text, saved("FW.BIN"));
  EXPECT_EQ(r.p.console.events[10].colour, Colour::LightGreen);
  EXPECT_EQ(r.p.console.events[11].text, "Congratulations! The file is extracted.");
  EXPECT_EQ(r.p.console.events[11].colour, Colour::Yellow);
  EXPECT_EQ(r.p.console.colour, Colour::LightGrey);
}

TEST(TypedScan, TheTenthSaveIsTheLast) {
  struct Case {
    const char* epromfile;
    std::vector<std::string> names;  // as typed, in order of saving
  };
  const Case cases[] = {
      {"fw.bin",
       {"fw.bin", "fw.bi1", "fw.bi2", "fw.bi3", "fw.bi4", "fw.bi5", "fw.bi6", "fw.bi7", "fw.bi8",
        "fw.bi9"}},
      {"fw0", {"fw0", "fw1", "fw2", "fw3", "fw4", "fw5", "fw6", "fw7", "fw8", "fw9"}},
      {"a", {"a", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"fw5", {"fw5", "fw6", "fw7", "fw8", "fw9"}},
      {"fw9", {"fw9"}},
  };
  // Eleven pieces, four windows apart, so that none is skipped.
  FlasherBuilder flasher(900000);
  std::vector<Position> hits;
  for (Position k = 0; k < 11; ++k) {
    hits.push_back(1 + 80000 * k);
    piece(flasher, hits.back(), static_cast<int>(k % 4) + 1);
  }
  const Bytes source = flasher.bytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.epromfile);
    TypedRun r(source, std::string("fw.exe ") + c.epromfile);

    EXPECT_EQ(r.p.status, 2);  // the too-many stop warns, whatever the count
    std::vector<std::string> expected_files;
    Lines expected_lines;
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(r.p.fs.contents(c.names[i]), slice(source, hits[i], k64)) << c.names[i];
      expected_files.push_back("/work/" + c.names[i]);
      expected_lines.push_back(saved(upper_case(c.names[i])));
    }
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(r.outputs(), expected_files);
    expected_lines.push_back(kTooMany);
    EXPECT_EQ(r.verdict(), expected_lines);
    EXPECT_EQ(r.p.console.events.back().colour, Colour::LightGreen);
    EXPECT_EQ(r.audit(), "");
  }
}

TEST(TypedScan, TwoPiecesInTheLastWindowsOfTheLimitStopAtTheTenth) {
  // Nine windows with one piece each, then one window with two: the second of those is never
  // saved, because the tenth save ends the run at once.
  FlasherBuilder flasher(900000);
  // These nine take fw.bin and fw.bi1 to fw.bi8, which leaves fw.bi9 for the piece at 720001.
  for (Position k = 0; k < 9; ++k) piece(flasher, 1 + 80000 * k, 2);
  piece(flasher, 720001, 1);
  piece(flasher, 725001, 3);
  TypedRun r(flasher.take());
  EXPECT_EQ(r.p.fs.contents("fw.bi9"), slice(r.source, 720001, k64));
  EXPECT_EQ(r.outputs().size(), 10u);
  const Lines verdict = r.verdict();
  // Ten lines for the saves and the too-many line; a save of the piece at 725001 would add
  // another.
  ASSERT_EQ(verdict.size(), 11u);
  EXPECT_EQ(verdict[9], saved("FW.BI9"));
  EXPECT_EQ(verdict[10], kTooMany);
  EXPECT_EQ(r.audit(), "");
}

TEST(TypedScan, TheBenqExtractorWritesToEpromfileAfterSavedPieces) {
  struct Case {
    const char* name;
    Position piece_at;
    Position piece_size;
    Position benq_at;
    const char* epromfile = "fw.bin";
    /// A second piece of another set in the piece's window.
    Position second_at = 0;
    /// A piece in a later window, before the BenQ marker's: it is saved to the next name.
    Position later_at = 0;
    int status = 0;
  };
  const Case cases[] = {
      {"a piece in window 1, the BenQ marker in window 6", 1, k64, 100001},
      {"a longer piece and the BenQ marker in the same window: the piece first", 15001, 131072,
       1001},
      {"the tenth save in a window with the BenQ marker: the marker, not the too-many line; the "
       "later set's hit is not tried",
       15001, 131072, 1001, "fw9", 17001},
      {"a second piece saved beside the BenQ image: two files to choose from", 1, k64, 200001,
       "fw.bin", 0, 80001, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlasherBuilder flasher(400000);
    // The piece's locator may lie inside a chunk: it is put over the chunk's bytes.
    const Position end = flasher.benq_run(c.benq_at, 2);
    flasher.typed_piece(1, c.piece_at, c.piece_size);
    if (c.second_at > 0) flasher.typed_piece(3, c.second_at, k64);
    if (c.later_at > 0) flasher.typed_piece(1, c.later_at, k64);
    ASSERT_LE(end, 400001);
    TypedRun r(flasher.take(), std::string("fw.exe ") + c.epromfile);

    EXPECT_EQ(r.p.status, c.status);
    EXPECT_EQ(r.p.fs.contents(c.epromfile),
              joined({slice(r.source, c.benq_at + 30, 32768),
                      slice(r.source, c.benq_at + 30 + 32768 + 30, 32768)}));
    std::vector<std::string> outputs{"/work/" + std::string(c.epromfile)};
    if (c.later_at > 0) outputs.insert(outputs.begin(), "/work/fw.bi1");
    EXPECT_EQ(r.outputs(), outputs);
    const std::vector<ConsoleEvent> events(r.p.console.events.begin() + 10,
                                           r.p.console.events.end());
    const std::size_t saves = c.later_at > 0 ? 2 : 1;
    ASSERT_EQ(events.size(), saves + 2);
    EXPECT_EQ(events[0].text, saved(upper_case(c.epromfile)));
    if (c.later_at > 0) {
      EXPECT_EQ(events[1].text, saved("FW.BI1"));
    }
    EXPECT_EQ(events[saves].text, "BENQ Detected. Writing to " + upper_case(c.epromfile));
    EXPECT_EQ(events[saves].colour, Colour::LightGreen);
    EXPECT_EQ(events[saves + 1].text, "BENQ firmware is extracted. FileSize is 65536");
    EXPECT_EQ(r.audit(32768), "");
  }
}

TEST(TypedScan, AFailedSaveEndsInTheErrorReportAndKeepsEarlierPieces) {
  FlasherBuilder flasher(200000);
  piece(flasher, 1001, 1);
  piece(flasher, 90001, 2);
  const Bytes source = flasher.take();
  ProgramRun p;
  p.fs.add_file("fw.exe", source);
  p.fs.fail_at({MemoryFileSystem::Op::CreateTemporary, {}, 0, 0, 2},
               ErrorNumber::PathFileAccessError);

  EXPECT_EQ(p.run("fw.exe fw.bin"), 75);

  EXPECT_EQ(p.fs.contents("fw.bin"), slice(source, 1001, k64));
  EXPECT_FALSE(p.fs.exists("fw.bi1"));
  const Lines lines = p.lines_after_banner();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[4], saved("FW.BIN"));
  EXPECT_EQ(lines[5], "Error 75 has occured. ");
  EXPECT_EQ(audit_files(p.fs, "fw.exe", source), "");
}

// A later piece's numbered name the run may not write: a link that leads to the first piece
// (saving through it would replace that piece while the verdict still counted both), or a device
// or a pipe the user never named (another partition). The run ends with the error, the first
// piece stays and the numbered file keeps its bytes; the typed name as a device is written.
TEST(TypedScan, ALaterPiecesNameThatLeadsElsewhereIsRefused) {
  const struct {
    const char* name;
    std::function<void(MemoryFileSystem&)> setup;
    int status;
    std::string cause;
  } cases[] = {
      {"a link to the first piece",
       [](MemoryFileSystem& fs) { fs.add_symbolic_link("fw.bi1", "fw.bin"); }, 55,
       "\"fw.bi1\" is a file this run has already written"},
      {"a block device",
       [](MemoryFileSystem& fs) {
         fs.add_file("fw.bi1", {1, 2, 3});
         fs.set_kind("fw.bi1", FileKind::BlockDevice);
       },
       75,
       "\"fw.bi1\" is a device and not the name you gave; it is never written (give an output "
       "name whose numbered names are free, such as a file in a folder)"},
      {"a pipe",
       [](MemoryFileSystem& fs) {
         fs.add_file("fw.bi1", {1, 2, 3});
         fs.set_kind("fw.bi1", FileKind::Fifo);
       },
       75,
       "\"fw.bi1\" is a pipe and not the name you gave; it is never written (give an output "
       "name whose numbered names are free, such as a file in a folder)"},
  };
  FlasherBuilder flasher(200000);
  piece(flasher, 1001, 1);
  piece(flasher, 90001, 2);
  const Bytes source = flasher.take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun p;
    p.fs.add_file("fw.exe", source);
    c.setup(p.fs);

    EXPECT_EQ(p.run("fw.exe fw.bin"), c.status);

    EXPECT_EQ(p.fs.contents("fw.bin"), slice(source, 1001, k64));
    const Lines lines = p.lines_after_banner();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[4], saved("FW.BIN"));
    EXPECT_EQ(lines[5], "Error " + std::to_string(c.status) + " has occured. ");
    EXPECT_NE(p.fs.standard_error_text().find(c.cause), std::string::npos)
        << p.fs.standard_error_text();
    // A link is no file of its own; a device or a pipe keeps its bytes.
    if (c.status == 55) {
      EXPECT_EQ(p.fs.file_names(), (std::vector<std::string>{"/work/fw.bin", "/work/fw.exe"}));
    } else {
      EXPECT_EQ(p.fs.contents("fw.bi1"), (Bytes{1, 2, 3}));
    }
  }
}

// The name typed is the user's: a device there is written in place, and the second piece goes to
// the free numbered name.
TEST(TypedScan, ADeviceTypedAsTheOutputIsWrittenInPlace) {
  FlasherBuilder flasher(200000);
  piece(flasher, 1001, 1);
  piece(flasher, 90001, 2);
  const Bytes source = flasher.take();
  ProgramRun p;
  p.fs.add_file("fw.exe", source);
  p.fs.add_device("fw.bin");

  EXPECT_EQ(p.run("fw.exe fw.bin"), 3);

  EXPECT_EQ(p.fs.contents("fw.bin"), slice(source, 1001, k64));
  EXPECT_EQ(p.fs.contents("fw.bi1"), slice(source, 90001, k64));
}

}  // namespace
}  // namespace romsift::testing
