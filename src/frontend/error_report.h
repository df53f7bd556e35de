#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "services/services.h"

namespace romsift {

/// The line the error report leaves for standard error, "romsift: error 53 (File not found): "
/// and the cause; none when the cause is empty. The number's digits are held in the object and
/// the cause is viewed, so building the line needs no memory; the cause must outlive it.
class StandardErrorLine {
 public:
  StandardErrorLine() noexcept = default;
  StandardErrorLine(int number, std::string_view cause) noexcept;

  /// The line's parts in order, viewing this object; empty for none.
  std::span<const std::string_view> parts() noexcept;

 private:
  int number_ = 0;
  std::string_view cause_;
  std::array<char, 12> digits_{};
  std::size_t digits_size_ = 0;
  std::array<std::string_view, 6> parts_{};
};

/// How a run ends, as the main flow hands it to end_program: the exit status and the line for
/// standard error, if any.
struct [[nodiscard]] RunEnd {
  int status = kStatusDone;
  StandardErrorLine standard_error;
};

/// The error report with its usage text and credits hint. The run ends with the number as exit
/// status and, unless the cause is empty, one line on standard error with the number, its
/// standard text and cause ("romsift: error 53 (File not found): ..."). Needs no memory.
RunEnd report_error(Services& io, int number, std::string_view cause);

}  // namespace romsift
