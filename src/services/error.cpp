/*
 * Turns error numbers into fixed texts and file names into quoted ones, with control bytes spelled
 * out through hex_byte, so a newline in a name shows as \x0A.
 */
#include "services/error.h"

namespace romsift {

std::string_view error_text(ErrorNumber number) noexcept {
  switch (number) {
    case ErrorNumber::Overflow: return "Overflow";
    case ErrorNumber::OutOfMemory: return "Out of memory";
    case ErrorNumber::BadFileNameOrNumber: return "Bad file name or number";
    case ErrorNumber::FileNotFound: return "File not found";
    case ErrorNumber::FileAlreadyOpen: return "File already open";
    case ErrorNumber::DeviceIOError: return "Device I/O error";
    case ErrorNumber::DiskFull: return "Disk full";
    case ErrorNumber::BadRecordNumber: return "Bad record number";
    case ErrorNumber::BadFileName: return "Bad file name";
    case ErrorNumber::TooManyFiles: return "Too many files";
    case ErrorNumber::DeviceUnavailable: return "Device unavailable";
    case ErrorNumber::PermissionDenied: return "Permission denied";
    case ErrorNumber::DiskNotReady: return "Disk not ready";
    case ErrorNumber::DiskMediaError: return "Disk-media error";
    case ErrorNumber::PathFileAccessError: return "Path/File access error";
    case ErrorNumber::PathNotFound: return "Path not found";
  }
  // Reached only by a value that is no enumerator; without a default, compilers can warn when a
  // new number lacks its text.
  return "Unknown error";
}

const char* RuntimeError::what() const noexcept {
  // data() ends in a null only because error_text returns whole string literals; keep it so.
  return error_text(number_).data();
}

std::string hex_byte(unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // High nibble first: 0x1F takes kHex[1] and kHex[15], giving "1F".
  return {kHex[byte >> 4], kHex[byte & 0xF]};
}

std::string quoted(std::string_view name) {
  std::string text = "\"";
  for (const char c : name) {
    // Where char is signed, bytes from 80 up would be negative and count as below 20, escaping
    // UTF-8 names.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      text += hex_byte(byte);
    } else {
      text += c;
    }
  }
  text += '"';
  return text;
}

}  // namespace romsift
