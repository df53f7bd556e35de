#pragma once

#include <cstdint>
#include <exception>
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

/// The one failure type: raised by the services (and by the start-up for error 6),
/// caught only by the error trap.
class RuntimeError : public std::exception {
 public:
  explicit RuntimeError(ErrorNumber number) noexcept : number_(number) {}
  ErrorNumber number() const noexcept { return number_; }
  const char* what() const noexcept override;

 private:
  ErrorNumber number_;
};

[[noreturn]] inline void raise(ErrorNumber number) {
  throw RuntimeError(number);
}

}  // namespace romsift
