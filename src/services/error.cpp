#include "services/error.h"

#include <cstddef>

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

namespace {

/// The code points shown as the hex of their bytes: C0, DEL and C1, and the bidirectional
/// controls.
struct CodePoints {
  char32_t first;
  char32_t last;
};
constexpr CodePoints kControls[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x061C, 0x061C},
    {0x200E, 0x200F}, {0x202A, 0x202E}, {0x2066, 0x2069},
};

/// The length of the valid UTF-8 sequence at the start of text (none overlong, no surrogate,
/// nothing above U+10FFFF) and its code point; 0 when none begins there.
std::size_t utf8_sequence(std::string_view text, char32_t& code_point) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  // The sequence's length, the least code point it may encode, and the lead's bits.
  struct Lead {
    unsigned char first;
    unsigned char last;
    std::size_t length;
    char32_t least;
    unsigned bits;
  };
  static constexpr Lead kLeads[] = {
      {0xC2, 0xDF, 2, 0x80, 0x1F}, {0xE0, 0xEF, 3, 0x800, 0x0F}, {0xF0, 0xF4, 4, 0x10000, 0x07}};
  const Lead* found = nullptr;
  for (const Lead& l : kLeads) {
    if (lead >= l.first && lead <= l.last) found = &l;
  }
  if (found == nullptr) return 0;
  const std::size_t length = found->length;
  const char32_t low = found->least;
  code_point = lead & found->bits;
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code_point = code_point << 6 | (byte(i) & 0x3Fu);
  }
  if (code_point < low || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
    return 0;
  return length;
}

bool is_control(char32_t code_point) {
  for (const CodePoints& range : kControls) {
    if (code_point >= range.first && code_point <= range.last) return true;
  }
  return false;
}

}  // namespace

std::string shown_safely(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    char32_t code_point = 0;
    std::size_t length = utf8_sequence(text, code_point);
    // A byte outside a valid sequence stands for itself: 80 to 9F are then C1 controls, as an
    // 8-bit terminal reads them.
    if (length == 0) {
      length = 1;
      code_point = static_cast<unsigned char>(text[0]);
    }
    if (is_control(code_point)) {
      for (std::size_t i = 0; i < length; ++i) {
        shown += "\\x";
        shown += hex_byte(static_cast<unsigned char>(text[i]));
      }
    } else {
      shown.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return shown;
}

std::string quoted(std::string_view name) {
  return '"' + shown_safely(name) + '"';
}

}  // namespace romsift
