#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

namespace romsift {

/// Writes the parts one after another and line_end through write_all (a call that writes all of
/// a text and returns false when it fails, which ends the line), gathered in a buffer on the
/// stack: one write for a line that fits, and no memory asked for. For the hosts' standard error.
template <typename WriteAll>
void write_gathered_line(std::span<const std::string_view> parts, std::string_view line_end,
                         WriteAll write_all) noexcept {
  char buffer[1024];
  std::size_t used = 0;
  const auto put = [&](std::string_view text) {
    while (!text.empty()) {
      if (used == sizeof buffer) {
        if (!write_all(std::string_view(buffer, used))) return false;
        used = 0;
      }
      const std::size_t n = std::min(text.size(), sizeof buffer - used);
      std::copy_n(text.data(), n, buffer + used);
      used += n;
      text.remove_prefix(n);
    }
    return true;
  };
  for (const std::string_view part : parts) {
    if (!put(part)) return;
  }
  if (put(line_end)) static_cast<void>(write_all(std::string_view(buffer, used)));
}

}  // namespace romsift
