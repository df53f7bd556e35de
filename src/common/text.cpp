#include "common/text.h"

#include "common/byte_search.h"

namespace romsift {

Position find_text(ByteView text, ByteView pattern) noexcept {
  // The vector kernels filter candidates on two bytes and confirm each with a full compare.
  return find_text(text, pattern, best_search_kernel());
}

std::string number_text(std::int64_t value) {
  std::string text = value < 0 ? "-" : " ";
  // Work on the magnitude as unsigned so that the most negative value is exact too.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // A 64-bit magnitude has at most 20 digits; they are stored lowest first and appended in
  // reverse.
  char digits[24];
  int n = 0;
  // The test comes last so that 0 still gives one digit, " 0".
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) text += digits[--n];
  return text;
}

std::string count_text(std::int64_t count) {
  if (count < 10'000'000) return number_text(count);
  std::string digits = number_text(count).substr(1);
  int exponent = static_cast<int>(digits.size()) - 1;
  // Round half up to seven significant digits.
  std::string kept = digits.substr(0, 7);
  // At least eight digits here, so digits[7] exists. 12345678 keeps 1234567, and the 8 rounds it
  // up to 1234568.
  if (digits[7] >= '5') {
    int i = 6;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9')
      kept[static_cast<std::size_t>(i--)] = '0';
    // All seven were 9: 99999995 becomes 0000000, then 1000000 with the exponent raised from 7 to
    // 8, giving " 1E+08".
    if (i < 0) {
      kept.insert(kept.begin(), '1');
      kept.pop_back();
      ++exponent;
    } else {
      ++kept[static_cast<std::size_t>(i)];
    }
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
  std::string text = " ";
  text += kept[0];
  if (kept.size() > 1) {
    text += '.';
    text.append(kept, 1);
  }
  text += "E+";
  if (exponent < 10) text += '0';
  text += std::to_string(exponent);
  return text;
}

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string upper_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string_view trim_spaces(std::string_view text) noexcept {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

int digit_value(char c) noexcept {
  return c >= '0' && c <= '9' ? c - '0' : 0;
}

std::optional<std::string> next_numbered_name(std::string name) {
  if (name.empty()) return std::nullopt;
  const int value = digit_value(name.back());
  if (value == 9) return std::nullopt;
  name.back() = static_cast<char>('0' + value + 1);
  return name;
}

}  // namespace romsift
