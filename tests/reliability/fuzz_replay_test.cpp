// The fuzz target's properties checked in the normal suite: on every input of the committed
// corpus (the generated seeds, the minimised corpus of fuzz campaigns and the inputs the fuzzer
// once failed on), and on runs tampered with to show that the checks see each fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "../../fuzz/seeds.h"
#include "support/fuzz_invariants.h"
#include "support/program_texts.h"

namespace romsift::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_input(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

/// Every input with one worker; the generated seeds, which reach every search, writer and fault
/// kind, also with 2 and 4 workers (all of the corpus would take several times as long).
TEST(FuzzCorpus, EveryInputKeepsEveryProperty) {
  const std::filesystem::path dir = ROMSIFT_FUZZ_CORPUS;
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  std::set<std::string> seeds;
  for (const auto& [name, input] : seed_inputs()) seeds.insert(name);
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".md") continue;
    const bool more_workers = seeds.count(entry.path().filename().string()) != 0;
    const Problems problems =
        run_and_check(decode(read_input(entry.path())), nullptr, more_workers);
    EXPECT_TRUE(problems.empty()) << entry.path().filename() << ":\n" << joined(problems);
    ++inputs;
  }
  EXPECT_GT(inputs, 0) << "no input in " << dir;
}

TEST(FuzzCorpus, HoldsEverySeedAsGenerated) {
  const std::filesystem::path dir = ROMSIFT_FUZZ_CORPUS;
  for (const auto& [name, input] : seed_inputs()) {
    EXPECT_EQ(read_input(dir / name), input)
        << name << " differs from its seed; regenerate the seeds: cmake --preset fuzz && "
        << "cmake --build --preset fuzz --target make_corpus && build/fuzz/fuzz/make_corpus "
           "fuzz/corpus";
  }
}

TEST(FuzzCase, DecodesLengthTailAndRecords) {
  CaseWriter w(Filler::Ones, 0, 100000, "f.exe o");
  w.put(10, bytes_of("ab"));
  w.repeat(20000, 30000, 3, bytes_of("xyz"));
  std::vector<std::uint8_t> input = w.bytes();
  input.insert(input.end(), {0x02, 5, 0, 0, 2, 'e', 'n'});  // 5 bytes back from the end
  input.insert(input.end(), {0x00, 0xFF, 0xFF, 0x0F, 4, 'c', 'u', 't'});  // past the end: dropped
  const Case c = decode(input);
  EXPECT_EQ(c.tail, "f.exe o");
  ASSERT_EQ(c.source.size(), 100000u);
  EXPECT_EQ(c.source[10], 'a');
  EXPECT_EQ(c.source[11], 'b');
  EXPECT_EQ(c.source[12], 0xFF);
  for (std::size_t at : std::initializer_list<std::size_t>{20000, 50000, 80000})
    EXPECT_EQ(c.source[at + 2], 'z') << at;
  EXPECT_EQ(c.source[110000 % 100000], 0xFF);
  EXPECT_EQ(c.source[99995], 'e');
  EXPECT_EQ(c.source[99996], 'n');
}

TEST(FuzzCase, DecodesTheLastFaultRecord) {
  CaseWriter w(Filler::Zeros, 0, 1000, "f.exe o");
  w.fault(7, 2);
  EXPECT_EQ(decode(w.bytes()).fault->number, ErrorNumber::DiskNotReady);
  w.cut_read(12, 3);
  ASSERT_TRUE(decode(w.bytes()).fault);
  EXPECT_TRUE(decode(w.bytes()).fault->read_cut);
  EXPECT_EQ(decode(w.bytes()).fault->fits, std::optional<std::size_t>(192));
  w.fault(300, 9 + 10 * 5);
  const Case c = decode(w.bytes());
  ASSERT_TRUE(c.fault);
  EXPECT_EQ(c.fault->call, 300);
  EXPECT_EQ(c.fault->number, ErrorNumber::DiskFull);
  EXPECT_EQ(c.fault->fits, std::optional<std::size_t>(5120));
  EXPECT_FALSE(c.fault->read_cut);
  EXPECT_FALSE(c.fault->change);
  w.change_source(40, 3);
  EXPECT_EQ(decode(w.bytes()).fault->change, std::optional<std::size_t>(192));
  EXPECT_EQ(decode(w.bytes()).fault->call, 40);
  EXPECT_FALSE(decode(CaseWriter(Filler::Zeros, 0, 1000, "f.exe o").bytes()).fault);
}

TEST(FuzzCase, DifferencesRebuildTheFlasher) {
  testing::FlasherBuilder b(300000, testing::FlasherBuilder::Filler::Noise, 8);
  b.generic_image(37857, 262144);
  b.put(299990, "LITEONITxy");
  const std::vector<std::uint8_t> input =
      CaseWriter(Filler::Noise, 7, 300000, "f.exe out.bin").differences(b.bytes()).bytes();
  EXPECT_LT(input.size(), 200u);
  EXPECT_EQ(decode(input).source, b.bytes());
}

TEST(FuzzCase, AnyBytesDecode) {
  for (const std::vector<std::uint8_t>& input : {std::vector<std::uint8_t>{},
                                                 {0x03},
                                                 {0x02, 0xFF, 0xFF, 0xFF},
                                                 {0x00, 1, 0, 0, 200, 'a'},
                                                 {0x00, 9, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 255}}) {
    const Case c = decode(input);
    EXPECT_LE(c.source.size(), kMaxSource);
  }
}

/// A run whose result a fault then spoils: the checks must report it.
struct Tamper {
  const char* what;
  void (*spoil)(testing::ProgramRun&);
};

const Tamper kTampers[] = {
    {"a byte of the output changed",
     [](testing::ProgramRun& p) {
       auto bytes = *p.fs.contents("out.bin");
       bytes[70000] ^= 1;
       p.fs.add_file("out.bin", bytes);
     }},
    {"the output cut short",
     [](testing::ProgramRun& p) {
       auto bytes = *p.fs.contents("out.bin");
       bytes.resize(bytes.size() - 16384);
       p.fs.add_file("out.bin", bytes);
     }},
    {"the source changed",
     [](testing::ProgramRun& p) {
       auto bytes = *p.fs.contents("f.exe");
       bytes[0] ^= 1;
       p.fs.add_file("f.exe", bytes);
     }},
    {"the copy of the source changed",
     [](testing::ProgramRun& p) {
       auto bytes = *p.fs.contents("copy.exe");
       bytes[200000] ^= 1;
       p.fs.add_file("copy.exe", bytes);
     }},
    {"a bystander changed", [](testing::ProgramRun& p) { p.fs.add_file("ro.bin", {1}); }},
    {"a file appeared", [](testing::ProgramRun& p) { p.fs.add_file("stray.bin", {1}); }},
    {"a foreign line", [](testing::ProgramRun& p) { p.console.print_line("Done OK!"); }},
    {"a wrong size in the message",
     [](testing::ProgramRun& p) {
       for (auto& e : p.console.events) {
         if (e.text.find("working sequence") != std::string::npos) {
           e.text = "A working sequence with size of 131072 B has been found.";
         }
       }
     }},
    {"a failing status without the report", [](testing::ProgramRun& p) { p.status = 61; }},
    {"a line on standard error",
     [](testing::ProgramRun& p) {
       const std::string_view line = "romsift: error 57";
       p.fs.write_standard_error_parts(std::span(&line, 1));
     }},
    {"the status of nothing found after an image", [](testing::ProgramRun& p) { p.status = 1; }},
    {"the status of do not flash after a sound image",
     [](testing::ProgramRun& p) { p.status = 2; }},
    {"the status of several pieces after an image", [](testing::ProgramRun& p) { p.status = 3; }},
    {"a note for the output the run wrote",
     [](testing::ProgramRun& p) {
       const std::string_view line =
           "romsift: note: \"out.bin\" is from an earlier run; this run did not write it";
       p.fs.write_standard_error_parts(std::span(&line, 1));
     }},
};

TEST(FuzzInvariants, SeeEveryFault) {
  testing::FlasherBuilder b(300000);
  b.generic_image(37857, 262144);
  const Case c{b.take(), "f.exe out.bin"};
  for (const Tamper& t : kTampers) {
    testing::ProgramRun p;
    lay_out(p.fs, c);
    const testing::FileContents before = testing::snapshot(p.fs);
    ASSERT_EQ(p.run(c.tail), 0);
    ASSERT_TRUE(check_run(c, p, before).empty()) << t.what;
    Problems same;
    check_same_with_workers(c, p, 2, same);
    ASSERT_TRUE(same.empty()) << t.what << ": " << joined(same);
    t.spoil(p);
    EXPECT_FALSE(check_run(c, p, before).empty()) << t.what;
    // A run with more workers that ended otherwise is seen too.
    Problems differ;
    check_same_with_workers(c, p, 2, differ);
    EXPECT_FALSE(differ.empty()) << t.what;
  }
}

// Behind a report standard error holds exactly one cause line, of the report's number; behind a
// verdict only notes, each for a file of an earlier run.
TEST(FuzzInvariants, SeeAWrongCauseLine) {
  const std::string line = testing::cause_line(53, "cannot open \"f.exe\": No such file");
  const auto note = [](const std::string& name) {
    return "romsift: note: \"" + name + "\" is from an earlier run; this run did not write it";
  };
  const struct {
    const char* what;
    int status;
    std::vector<std::string> written;
    bool stderr_is_a_file;
    bool ok;
  } cases[] = {
      {"the cause line", 53, {line}, false, true},
      {"no cause line", 53, {}, false, false},
      {"two cause lines", 53, {line, line}, false, false},
      {"another number's", 57, {line}, false, false},
      {"a prefix without a cause", 53, {testing::cause_prefix(53)}, false, false},
      {"a cause behind a clean run", 0, {line}, false, false},
      {"nothing behind a clean run", 0, {}, false, true},
      {"none for a 55 into standard error", 55, {}, true, true},
      {"none for another 55", 55, {}, false, false},
      // The file system holds o.bin and o.bi3 of an earlier run.
      {"a note for an earlier file", 1, {note("o.bin")}, false, true},
      {"notes in the names' order", 3, {note("o.bin"), note("o.bi3")}, false, true},
      {"notes out of order", 0, {note("o.bi3"), note("o.bin")}, false, false},
      {"a note twice", 0, {note("o.bin"), note("o.bin")}, false, false},
      {"a note for a name that holds no file", 0, {note("o.bi2")}, false, false},
      {"a note for a name the run could not write", 0, {note("f.exe")}, false, false},
      {"a note behind an error report", 53, {line, note("o.bin")}, false, false},
  };
  for (const auto& c : cases) {
    testing::ProgramRun p;
    p.fs.add_file(kSourceName, {});
    p.fs.add_file("o.bin", {1});
    p.fs.add_file("o.bi3", {3});
    p.status = c.status;
    if (c.stderr_is_a_file) {
      p.fs.add_file("err.txt", {});
      p.set_standard_error("err.txt");
    }
    // The recorded text ends each line with LF; a whole cause_line already has its own.
    for (const std::string& text : c.written) {
      const std::string_view without_end =
          text.ends_with('\n') ? std::string_view(text).substr(0, text.size() - 1) : text;
      p.fs.write_standard_error_parts(std::span(&without_end, 1));
    }
    Problems problems;
    check_one_cause_line(Case{{}, "f.exe o.bin"}, p, problems);
    EXPECT_EQ(problems.empty(), c.ok) << c.what << ": " << joined(problems);
  }
}

// The image's first bytes occur many times before it: the check that it is cut from the source
// still finds it, and still sees its last byte changed.
TEST(FuzzInvariants, SeeAChangedImageWhoseFirstBytesRepeat) {
  testing::FlasherBuilder b(600000);
  b.generic_image(300000, 262144);
  std::vector<std::uint8_t> source = b.take();
  const auto image = source.begin() + (300000 - 1);  // the builder's positions are 1-based
  for (std::size_t i = 0; i < 40; ++i) {
    std::copy_n(image, 64, source.begin() + static_cast<std::ptrdiff_t>(i * 64));
  }
  const Case c{source, "f.exe out.bin"};
  testing::ProgramRun p;
  lay_out(p.fs, c);
  const testing::FileContents before = testing::snapshot(p.fs);
  ASSERT_EQ(p.run(c.tail), 0);
  ASSERT_TRUE(check_run(c, p, before).empty()) << joined(check_run(c, p, before));
  auto bytes = *p.fs.contents("out.bin");
  bytes[bytes.size() - 40] ^= 1;
  p.fs.add_file("out.bin", bytes);
  EXPECT_FALSE(check_run(c, p, before).empty());
}

TEST(FuzzInvariants, SeeAForeignBenqChunk) {
  testing::FlasherBuilder b(200000);
  b.benq_run(50001, 2);
  const Case c{b.take(), "f.exe fw.bin"};
  testing::ProgramRun p;
  lay_out(p.fs, c);
  const testing::FileContents before = testing::snapshot(p.fs);
  ASSERT_EQ(p.run(c.tail), 0);
  ASSERT_TRUE(check_run(c, p, before).empty());
  auto bytes = *p.fs.contents("fw.bin");
  bytes[40000] ^= 0x40;
  p.fs.add_file("fw.bin", bytes);
  EXPECT_FALSE(check_run(c, p, before).empty());
}

TEST(FuzzInvariants, SeeATruncatedBenqImageCalledExtracted) {
  testing::FlasherBuilder b(100000);
  b.put(50001, kBenqMarker);
  b.put(50001 + 30 + 32768, kBenqMarker);  // the second chunk runs past the end
  const Case c{b.take(), "f.exe fw.bin"};
  testing::ProgramRun p;
  lay_out(p.fs, c);
  const testing::FileContents before = testing::snapshot(p.fs);
  ASSERT_EQ(p.run(c.tail), 2);
  ASSERT_TRUE(check_run(c, p, before).empty()) << joined(check_run(c, p, before));
  std::vector<testing::ConsoleEvent> honest = p.console.events;
  p.console.events.clear();
  for (const testing::ConsoleEvent& e : honest) {
    if (e.text.rfind("WARNING!", 0) == 0) continue;
    p.console.events.push_back(e);
    if (e.text.rfind("I do not recommend", 0) == 0) {
      p.console.events.back().text = "BENQ firmware is extracted. FileSize is 65536";
    }
  }
  p.status = 0;  // as a sound image would end: only the image's end shows the lie
  EXPECT_FALSE(check_run(c, p, before).empty());
}

TEST(FuzzInvariants, SeeAFaultThatDoesNotEndTheRun) {
  testing::FlasherBuilder b(300000);
  b.generic_image(37857, 262144);
  Case c{b.take(), "f.exe out.bin"};
  for (const Fault& fault : {Fault{27, ErrorNumber::DiskNotReady, {}, false, {}},
                             Fault{33, ErrorNumber::DiskFull, std::size_t{8192}, false, {}},
                             // A copy read that comes back with 100 bytes of its 16384.
                             Fault{28, ErrorNumber::DeviceIOError, std::size_t{100}, true, {}}}) {
    c.fault = fault;
    testing::ProgramRun p;
    lay_out(p.fs, c);
    const testing::FileContents before = testing::snapshot(p.fs);
    if (fault.read_cut) {
      p.fs.cut_read(fault.call, *fault.fits);
    } else if (fault.fits) {
      p.fs.cut_write(fault.call, *fault.fits);
    } else {
      p.fs.fail_call(fault.call, fault.number);
    }
    ASSERT_EQ(p.run(c.tail), static_cast<int>(fault.number));
    // Only the removal of the temporary file follows the failing call.
    ASSERT_EQ(p.fs.operations().size(), static_cast<std::size_t>(fault.call) + 1);
    ASSERT_TRUE(check_run(c, p, before).empty()) << joined(check_run(c, p, before));
    p.status = 0;
    EXPECT_FALSE(check_run(c, p, before).empty());
    p.status = static_cast<int>(fault.number);
    // The stale output that a failing run must leave as it was, holding the image's first bytes
    // instead; then a temporary file left beside it.
    const std::vector<std::uint8_t> stale = *p.fs.contents("out.bin");
    p.fs.add_file("out.bin", testing::slice(c.source, 37857, 16384));
    EXPECT_FALSE(check_run(c, p, before).empty());
    p.fs.add_file("out.bin", stale);
    ASSERT_TRUE(check_run(c, p, before).empty());
    p.fs.add_file("/work/.romsift-9.tmp", {1});
    EXPECT_FALSE(check_run(c, p, before).empty());
  }
}

TEST(FuzzInvariants, SeeAnOutputCopiedWhileTheSourceChanged) {
  testing::FlasherBuilder b(300000);
  b.generic_image(37857, 262144);
  // Calls 16 to 47 copy the image's 16 blocks, a read and a write each: a change before the
  // write of block 5 leaves 4 blocks of the old bytes in the output, one before the last write
  // leaves them all; either way the source no longer holds them.
  for (const int call : {25, 47}) {
    SCOPED_TRACE(call);
    Case c{b.bytes(), "f.exe out.bin"};
    c.fault = Fault{call, ErrorNumber::DeviceIOError, {}, false, std::size_t{64}};
    int status = 0;
    EXPECT_EQ(joined(run_and_check(c, &status)), "");
    EXPECT_EQ(status, 57);
  }
  // The run that called such an image done.
  Case c{b.bytes(), "f.exe out.bin"};
  c.fault = Fault{35, ErrorNumber::DeviceIOError, {}, false, std::size_t{64}};
  testing::ProgramRun p;
  lay_out(p.fs, c);
  const testing::FileContents before = testing::snapshot(p.fs);
  p.fs.before_call(35, [&p] {
    p.fs.change_in_place(kSourceName,
                         [](std::span<std::uint8_t> bytes) { apply_change(bytes, 64); });
  });
  p.run(c.tail);
  ASSERT_EQ(p.fs.operations()[34].op, MemoryFileSystem::Op::Write);
  ASSERT_TRUE(check_run(c, p, before).empty()) << joined(check_run(c, p, before));
  p.status = 0;
  EXPECT_FALSE(check_run(c, p, before).empty());
  // A change before any write is not one the case makes: the source must keep its bytes.
  c.fault->call = 3;
  p.status = 57;
  EXPECT_FALSE(check_run(c, p, before).empty());
}

}  // namespace
}  // namespace romsift::fuzz
