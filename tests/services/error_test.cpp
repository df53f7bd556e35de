#include "services/error.h"

#include <gtest/gtest.h>

#include <string_view>

namespace romsift {
namespace {

TEST(ErrorNumbers, NumbersAndStandardTexts) {
  const struct {
    ErrorNumber number;
    int value;
    std::string_view text;
  } cases[] = {
      {ErrorNumber::Overflow, 6, "Overflow"},
      {ErrorNumber::OutOfMemory, 7, "Out of memory"},
      {ErrorNumber::BadFileNameOrNumber, 52, "Bad file name or number"},
      {ErrorNumber::FileNotFound, 53, "File not found"},
      {ErrorNumber::FileAlreadyOpen, 55, "File already open"},
      {ErrorNumber::DeviceIOError, 57, "Device I/O error"},
      {ErrorNumber::DiskFull, 61, "Disk full"},
      {ErrorNumber::BadRecordNumber, 63, "Bad record number"},
      {ErrorNumber::BadFileName, 64, "Bad file name"},
      {ErrorNumber::TooManyFiles, 67, "Too many files"},
      {ErrorNumber::DeviceUnavailable, 68, "Device unavailable"},
      {ErrorNumber::PermissionDenied, 70, "Permission denied"},
      {ErrorNumber::DiskNotReady, 71, "Disk not ready"},
      {ErrorNumber::DiskMediaError, 72, "Disk-media error"},
      {ErrorNumber::PathFileAccessError, 75, "Path/File access error"},
      {ErrorNumber::PathNotFound, 76, "Path not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.number), c.value);
    EXPECT_EQ(error_text(c.number), c.text) << c.value;
    const RuntimeError error(c.number, "why");
    EXPECT_EQ(error.number(), c.number);
    // what() gives the standard text alone; the reason passed in, here "why", must not leak into
    // it.
    EXPECT_EQ(std::string_view(error.what()), c.text);
  }
  try {
    raise(ErrorNumber::DiskFull, "cannot write \"fw.bin\": no room left");
    // Without this, a raise that came back normally would skip the handler and the test would
    // pass.
    ADD_FAILURE() << "raise returned";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.number(), ErrorNumber::DiskFull);
    // A copy shares the cause: copying the exception allocates nothing. The copy is what is
    // tested here.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const RuntimeError copy = error;
    EXPECT_EQ(copy.cause(), "cannot write \"fw.bin\": no room left");
    // Equal addresses show one shared buffer; equal text would also hold for a deep copy.
    EXPECT_EQ(copy.cause().data(), error.cause().data());
  }
}

TEST(ErrorCauses, NamesAreQuotedWithControlBytesInHex) {
  const struct {
    std::string_view name;
    std::string_view shown;
  } cases[] = {
      {"fw.bin", "\"fw.bin\""},
      {"Sub/My Fw.BIN", "\"Sub/My Fw.BIN\""},
      {"", "\"\""},
      {"a\x01"
       "b\x1f\x7f\x80",
       "\"a\\x01b\\x1F\\x7F\\x80\""},
      {"tab\there", "\"tab\\x09here\""},
      {"say \"hi\"", "\"say \"hi\"\""},
      // A backslash stays as it is.
      {"a\\x41\\", "\"a\\x41\\\""},
      // C1 controls: a single byte 80 to 9F (CSI is 9B; upper-casing leaves "\x9B2J"), and the
      // UTF-8 encodings of U+0080 to U+009F, every byte of them.
      {"\x9b"
       "2J.bin",
       "\"\\x9B2J.bin\""},
      {"\x9f\x85", "\"\\x9F\\x85\""},
      {"a\xc2\x9b"
       "b\xc2\x80\xc2\x9f",
       "\"a\\xC2\\x9Bb\\xC2\\x80\\xC2\\x9F\""},
      // The bidirectional controls: U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069.
      {"\xd8\x9c|\xe2\x80\x8e|\xe2\x80\x8f", "\"\\xD8\\x9C|\\xE2\\x80\\x8E|\\xE2\\x80\\x8F\""},
      {"fw\xe2\x80\xaenib.exe", "\"fw\\xE2\\x80\\xAEnib.exe\""},
      {"\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9", "\"\\xE2\\x80\\xAA\\xE2\\x81\\xA6\\xE2\\x81\\xA9\""},
      // Their neighbours, and every other character, stay as they are: U+00A0, U+200D, U+202F,
      // U+2065, U+206A, an accented letter, a CJK one, an emoji, a lone Latin-1 byte.
      {"\xc2\xa0\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\"\xc2\xa0\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\""},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 caf\xe9",
       "\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80 caf\xe9\""},
      // No valid sequence: a cut one, an overlong C1 control, a surrogate. Their bytes stand
      // for themselves, and those from 80 to 9F are C1 controls.
      {"a\xe2\x80", "\"a\xe2\\x80\""},
      {"\xc1\x9b|\xe0\x82\x9b", "\"\xc1\\x9B|\xe0\\x82\\x9B\""},
      {"\xed\xa0\x80", "\"\xed\xa0\\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.name), c.shown) << c.name;
}

}  // namespace
}  // namespace romsift
