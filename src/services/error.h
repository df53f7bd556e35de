#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace romsift {

/// The numbers of the run-time errors the program can meet.
enum class ErrorNumber : std::uint16_t {
  Overflow = 6,
  /// Never raised: a failed allocation (std::bad_alloc) is reported under this number.
  OutOfMemory = 7,
  BadFileNameOrNumber = 52,
  FileNotFound = 53,
  FileAlreadyOpen = 55,
  DeviceIOError = 57,
  DiskFull = 61,
  BadRecordNumber = 63,
  BadFileName = 64,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

/// The standard text of an error number ("File not found" for 53).
std::string_view error_text(ErrorNumber number) noexcept;

/// The cause of an error 7, written without needing memory.
inline constexpr std::string_view kOutOfMemoryCause = "out of memory";

/// The one failure type: raised by the services (and by the start-up for error 6),
/// caught only by the error trap. It carries the cause that standard error is told: what was
/// being done, to which file, and why it failed.
class RuntimeError : public std::exception {
 public:
  /// An empty cause is one that must not be written: standard error is the file refused.
  RuntimeError(ErrorNumber number, std::string cause)
      : number_(number), cause_(std::make_shared<const std::string>(std::move(cause))) {}
  ErrorNumber number() const noexcept { return number_; }
  std::string_view cause() const noexcept { return *cause_; }
  const char* what() const noexcept override;

 private:
  ErrorNumber number_;
  // Shared, so that copying the exception never allocates or throws.
  std::shared_ptr<const std::string> cause_;
};

[[noreturn]] inline void raise(ErrorNumber number, std::string cause) {
  throw RuntimeError(number, std::move(cause));
}

/// text as standard error and a terminal show it: every byte of a control as \xNN, every other
/// byte, a backslash included, as it is. The controls are the bytes below 20 and 7F, the C1
/// controls (the UTF-8 encodings of U+0080 to U+009F, and the bytes 80 to 9F that are not part
/// of a valid UTF-8 sequence) and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to
/// U+202E, U+2066 to U+2069): none of them reaches a terminal to move, clear or reorder what it
/// shows.
std::string shown_safely(std::string_view text);

/// name in double quotes as the cause shows it, its bytes shown_safely.
std::string quoted(std::string_view name);

/// Two hex digits of a byte, upper case ("2A").
std::string hex_byte(unsigned char byte);

}  // namespace romsift
