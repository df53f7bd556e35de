/*
 * Checks the generic firmware search against sources laid out byte by byte, comparing the size and
 * start it returns, its count of typical strings, its reads and its console lines. Each test fills
 * a FlasherBuilder, hands the bytes to a new SearchBench and calls locate, which runs the search
 * over that bench. The count, read log and console stay in the bench, so they are checked only
 * after locate has returned. Positions are 1-based throughout.
 */
#include "generic/locator.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "support/flasher_builder.h"
#include "support/memory_runs.h"

namespace romsift::testing {
namespace {

/// The generic scan over a pass of its own windows alone.
std::optional<WorkingSequence> locate(SearchBench& bench) {
  SourcePass pass(bench.files);
  // The search draws its windows from this walk, so the walk is added to the pass first. No other
  // walk is added, so the logged reads come from the generic search alone.
  SourcePass::Walk windows = pass.add_walk(generic_walk(bench.run));
  return find_working_sequence(bench.run, windows);
}

// The 300000-byte source that ends with a 262144-byte image: blocks 15, rem 0; the string is in
// window 15 (W = 280001), so E = 300001 and the chain tests 234465, 168929 and 37857, then stops
// because E - 524288 lies before the first byte. The pass reads the windows' bytes (up to the
// last window's end, 300008) in spans; the header tests come once window 15 is searched.
TEST(GenericLocator, ReadsTheWindowsInSpansThenTheHeaderChain) {
  FlasherBuilder flasher(300000);
  flasher.generic_image(37857, 262144);
  SearchBench bench(flasher.take());

  const std::optional<WorkingSequence> found = locate(bench);

  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, (WorkingSequence{262144, 37857}));
  // Only window 15 holds the string, which fills the image's last 8 bytes, 299993 to 300000.
  EXPECT_EQ(bench.run.typical_count, 1);
  std::vector<std::pair<Position, std::size_t>> expected;
  expected.emplace_back(1, 131072);
  expected.emplace_back(131073, 131072);
  // The expected length is 37864 although only 37856 bytes of the source remain: the span runs to
  // the window's end, 8 bytes past the last byte.
  expected.emplace_back(262145, 300008 - 262144);
  for (Position p : {234465, 168929, 37857}) expected.emplace_back(p, 4);
  EXPECT_EQ(bench.log.reads, expected);
  EXPECT_EQ(bench.console.lines(),
            (std::vector<std::string>{"Reading FW.EXE",
                                      "A working sequence with size of 262144 B has been found."}));
  EXPECT_EQ(bench.console.colour, Colour::LightGrey);
}

// One source layout with the result and the count it must give. The length matters as much as the
// contents, because length % 20000 decides where window 1 begins.
struct LocatorCase {
  const char* name;
  std::size_t length;
  std::function<void(FlasherBuilder&)> layout;
  std::optional<WorkingSequence> expected;
  // Windows in which a string was found up to the end of the search, whether or not it qualified;
  // windows behind a hit add nothing.
  std::int64_t typical_count;
};

TEST(GenericLocator, FindsTheFirstQualifyingStringOfEachWindow) {
  const LocatorCase cases[] = {
      {"a string at a window's 20001st byte is also the next window's first: counted twice", 60000,
       [](FlasherBuilder& f) { f.put(20001, "LITEONIT"); }, std::nullopt, 2},
      {"a window's first string does not qualify: a qualifying one behind it is never looked at",
       200000,
       [](FlasherBuilder& f) {
         f.generic_image(100001, 65536);  // its string is at 165529, in window 9 (160001)
         // This string ends before 160109, so its bank start is 94573, where no header lies. That
         // settles window 9, and the image's string at 165529 goes unseen.
         f.put(160101, "LITEONIT");
       },
       std::nullopt, 1},
      {"the same image without the string ahead of it", 200000,
       [](FlasherBuilder& f) { f.generic_image(100001, 65536); }, WorkingSequence{65536, 100001},
       1},
      {"headers at E-65536 and E-262144 but not E-131072: the chain stops at the gap", 300000,
       [](FlasherBuilder& f) { f.generic_image(37857, 262144, {17}); },
       WorkingSequence{65536, 234465}, 1},
      {"no header one bank before the string: larger banks are never tested", 300000,
       [](FlasherBuilder& f) { f.generic_image(37857, 262144, {16}); }, std::nullopt, 1},
      {"the whole file is one image", 262144, [](FlasherBuilder& f) { f.generic_image(1, 262144); },
       WorkingSequence{262144, 1}, 1},
      {"a string within the first rem bytes is never searched", 60500,
       [](FlasherBuilder& f) { f.put(493, "LITEONIT"); }, std::nullopt, 0},
      {"window 1 begins at rem + 1", 60500, [](FlasherBuilder& f) { f.put(501, "LITEONIT"); },
       std::nullopt, 1},
      {"a string beginning at 65528 has its bank start before the first byte", 80000,
       [](FlasherBuilder& f) { f.put(65528, "LITEONIT"); }, std::nullopt, 1},
      {"a string beginning at 65529 has its bank start at the first byte", 80000,
       [](FlasherBuilder& f) { f.generic_image(1, 65536); }, WorkingSequence{65536, 1}, 1},
      {"two qualifying images: the one in the earlier window decides", 400000,
       [](FlasherBuilder& f) {
         f.generic_image(1, 65536);
         // Its string is at 331065, in window 17. The search has already ended in window 4 with
         // the string at 65529, so the count stays 1.
         f.generic_image(200001, 131072);
       },
       WorkingSequence{65536, 1}, 1},
      {"a qualifying string after non-qualifying ones in earlier windows", 400000,
       [](FlasherBuilder& f) {
         f.put(5000, "LITEONIT");
         // Like the string at 5000, this one lies less than 65536 bytes into the source, so no
         // bank fits before it. Windows 1 and 3 still count, and window 17 with the image makes
         // three.
         f.put(45000, "LITEONIT");
         f.generic_image(200001, 131072);
       },
       WorkingSequence{131072, 200001}, 3},
      {"a source of exactly n windows ending with its image", 400000,
       [](FlasherBuilder& f) { f.generic_image(400000 - 131072 + 1, 131072); },
       WorkingSequence{131072, 268929}, 1},
      {"a source shorter than one window has no window", 19999,
       [](FlasherBuilder& f) { f.put(100, "LITEONIT"); }, std::nullopt, 0},
  };
  for (const LocatorCase& c : cases) {
    SCOPED_TRACE(c.name);
    FlasherBuilder flasher(c.length);
    c.layout(flasher);
    // A layout that changed the length would also shift the windows, and the case would no longer
    // test what its name says.
    ASSERT_EQ(flasher.size(), c.length);
    SearchBench bench(flasher.take());
    EXPECT_EQ(locate(bench), c.expected);
    EXPECT_EQ(bench.run.typical_count, c.typical_count);
    const std::vector<std::string> lines = bench.console.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Reading FW.EXE");
    // The second line is the report of a found sequence; a failed search adds nothing behind the
    // reading line, even when strings were counted.
    EXPECT_EQ(lines.size(), c.expected ? 2u : 1u);
  }
}

// At 19999 bytes, one short of a block, the string at 100 is never read, yet the reading line
// still appears.
TEST(GenericLocator, ReadsNothingWithoutAWindow) {
  FlasherBuilder flasher(19999);
  flasher.put(100, "LITEONIT");
  SearchBench bench(flasher.take());
  EXPECT_EQ(locate(bench), std::nullopt);
  EXPECT_TRUE(bench.log.reads.empty());
  EXPECT_EQ(bench.console.lines(), std::vector<std::string>{"Reading FW.EXE"});
}

TEST(GenericLocator, CountsWindowsNotStrings) {
  // Three strings in window 1 count once; the file's last 8 bytes lie in window 2 only.
  FlasherBuilder flasher(40000);
  flasher.put(100, "LITEONIT").put(200, "LITEONIT").put(300, "LITEONIT");
  // Window 1 ends at 20008 and window 2 starts at 20001, so this string adds exactly one to the
  // count.
  flasher.put(39993, "LITEONIT");
  SearchBench bench(flasher.take());
  EXPECT_EQ(locate(bench), std::nullopt);
  EXPECT_EQ(bench.run.typical_count, 2);
}

}  // namespace
}  // namespace romsift::testing
