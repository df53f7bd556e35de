#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace romsift {

/// The 1-based position of the first occurrence of pattern in text, or 0. An empty text gives 0,
/// an empty pattern in a non-empty text gives 1, a pattern longer than the text gives 0.
Position find_text(ByteView text, ByteView pattern) noexcept;

inline Position find_text(std::string_view text, std::string_view pattern) noexcept {
  return find_text(bytes_of(text), bytes_of(pattern));
}

/// A whole number as messages show it: a space before a number of 0 or more, a minus sign before
/// a negative one, then the decimal digits.
std::string number_text(std::int64_t value);

/// A count as messages show it: as number_text below ten million; from there on seven significant
/// digits in exponent form (" 1E+07", " 1.234568E+07").
std::string count_text(std::int64_t count);

/// A-Z to a-z, nothing else.
std::string lower_case(std::string_view text);
/// a-z to A-Z, nothing else.
std::string upper_case(std::string_view text);
/// Removes space bytes (20) from both ends, nothing else.
std::string_view trim_spaces(std::string_view text) noexcept;
/// 0 to 9 for the digits, 0 for every other byte.
int digit_value(char c) noexcept;
/// The output name after name in the typed scan's numbering: its last character replaced by the
/// digit one above its value (digit_value); none after 9, or for an empty name.
std::optional<std::string> next_numbered_name(std::string name);

}  // namespace romsift
