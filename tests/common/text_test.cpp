#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace romsift {
namespace {

struct NumberCase {
  std::int64_t value;
  std::string_view text;
};

// The sign has a place of its own, a space when the number isn't negative. The lowest 64-bit value
// has no positive counterpart, so a conversion that first negated it would overflow.
TEST(NumberText, SpaceOrMinusThenDigits) {
  const NumberCase cases[] = {
      {0, " 0"},
      {7, " 7"},
      {10, " 10"},
      {16384, " 16384"},
      {1048576, " 1048576"},
      {10000000, " 10000000"},  // sizes never take the exponent form
      {123456789012, " 123456789012"},
      {-1, "-1"},
      {-20000, "-20000"},
      {std::numeric_limits<std::int64_t>::max(), " 9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.value;
}

// Below ten million the result is that of number_text. From there on the exponent is the number of
// digits less one: 12345678 keeps 1234567, the 8 behind it rounds up to 1234568, and eight digits
// give 1.234568E+07.
TEST(CountText, SevenSignificantDigitsFromTenMillionOn) {
  const NumberCase cases[] = {
      {0, " 0"},
      {1, " 1"},
      {2, " 2"},
      {-3, "-3"},
      {9999999, " 9999999"},
      {10000000, " 1E+07"},
      {10000004, " 1E+07"},         // rounds down to the seven kept digits
      {10000005, " 1.000001E+07"},  // half rounds up
      {12345678, " 1.234568E+07"},
      {12345600, " 1.23456E+07"},  // trailing zeros dropped
      {20000000, " 2E+07"},
      {99999994, " 9.999999E+07"},
      {99999995, " 1E+08"},  // the carry runs through every digit
      {123456789012, " 1.234568E+11"},
      {std::numeric_limits<std::int64_t>::max(), " 9.223372E+18"},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(count_text(c.value), c.text) << c.value;
}

// The bytes @ [ ` { stand directly beside the ranges A-Z and a-z, so a range one too wide would
// change them. E9 and C0 are letters in some 8-bit character sets and must stay as they are.
TEST(CaseHelpers, ChangeOnlyAsciiLetters) {
  const std::string_view mixed = "aZ09 /._\x7f\xe9\xc0[`{@";
  EXPECT_EQ(lower_case(mixed), "az09 /._\x7f\xe9\xc0[`{@");
  EXPECT_EQ(upper_case(mixed), "AZ09 /._\x7f\xe9\xc0[`{@");
  EXPECT_EQ(upper_case("abcdefghijklmnopqrstuvwxyz"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(lower_case("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(upper_case(""), "");
  // 00 bytes are ordinary bytes and the length never changes.
  EXPECT_EQ(upper_case(std::string_view("a\0b", 3)), std::string_view("A\0B", 3));
}

// A tab or line end is kept and also stops the trimming, so " \tx " loses its outer spaces but not
// the tab.
TEST(TrimSpaces, RemovesOnlySpaceBytesAtBothEnds) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"out.bin", "out.bin"},
      {"  out.bin  ", "out.bin"},
      {"out bin", "out bin"},
      {" out  bin ", "out  bin"},
      {"\tout.bin\t", "\tout.bin\t"},
      {"\r\n", "\r\n"},
      {" \tx ", "\tx"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_spaces(c.text), c.trimmed) << '"' << c.text << '"';
}

TEST(DigitValue, DigitsAndZeroForEverythingElse) {
  // Where char is signed, values from 128 on become negative here, and they must give 0 too.
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    const int expected = c >= '0' && c <= '9' ? c - '0' : 0;
    EXPECT_EQ(digit_value(byte), expected) << c;
  }
}

TEST(NextNumberedName, TheLastCharacterCountsUpToNine) {
  const struct {
    const char* name;
    std::optional<std::string> next;
  } cases[] = {
      {"fw.bin", "fw.bi1"}, {"fw.bi1", "fw.bi2"}, {"fw.bi8", "fw.bi9"}, {"fw.bi9", std::nullopt},
      {"FW0", "FW1"},       {"a b ", "a b1"},     {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(next_numbered_name(c.name), c.next) << c.name;
}

TEST(FindText, FirstOccurrenceOrZero) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    std::string_view pattern;
    // Counted from 1, so that 0 can mean "not found". An empty pattern is found at 1, except in an
    // empty text, which has no position 1.
    Position at;
  } cases[] = {
      {"", "", 0},
      {"", "a", 0},
      {"a", "", 1},
      {"abc", "", 1},
      {"abc", "abcd", 0},
      {"abc", "abc", 1},
      {"abc", "c", 3},
      {"abc", "d", 0},
      {"fw.exe out.bin", " ", 7},
      {"abab", "ab", 1},
      {"aab", "ab", 2},
      {"aaab", "aab", 2},
      {"LITEONIT", "liteonit", 0},  // letter case matters
      {"xLITEONITLITEONIT", "LITEONIT", 2},
      {"ab", "b", 2},
      {"abx", "bxy", 0},  // partly past the end
      {"\0\0\0a\0b"sv, "\0b"sv, 5},
      {"\0\0\0"sv, "\0"sv, 1},
      {"a\0c"sv, "a\0d"sv, 0},
      {"\xff\x02\x00\x2e\x02"sv, "\x02\x00\x2e\x02"sv, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_text(c.text, c.pattern), c.at)
        << "text size " << c.text.size() << ", pattern size " << c.pattern.size();
  }
}

// The only b is the last byte, at 100002, so "ab" is at 100001 and "ba" has no room. Index 49999
// is position 50000, where the new b is followed by an a.
TEST(FindText, MatchAtTheVeryEndOfALongText) {
  std::string text(100000, 'a');
  text += "ab";
  EXPECT_EQ(find_text(text, "ab"), 100001);
  EXPECT_EQ(find_text(text, "ba"), 0);
  text[49999] = 'b';
  EXPECT_EQ(find_text(text, "ba"), 50000);
}

}  // namespace
}  // namespace romsift
