/*
 * Ties error numbers to their integer values and fixed messages, and checks that a thrown error
 * keeps its message apart from its cause. The first test goes from the plain lookup to a
 * constructed RuntimeError, then to one thrown by raise and copied. The second pins how quoted
 * shows a file name.
 */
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
  // 1F becomes \x1F with upper-case digits, while 80 and inner quotes pass as they are. The
  // control-byte literal is split because \x01b would be read as the single byte 1B.
  const struct {
    std::string_view name;
    std::string_view shown;
  } cases[] = {
      {"fw.bin", "\"fw.bin\""},
      {"Sub/My Fw.BIN", "\"Sub/My Fw.BIN\""},
      {"", "\"\""},
      {"a\x01"
       "b\x1f\x7f\x80",
       "\"a\\x01b\\x1F\\x7F\x80\""},
      {"tab\there", "\"tab\\x09here\""},
      {"say \"hi\"", "\"say \"hi\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.name), c.shown) << c.name;
}

}  // namespace
}  // namespace romsift
