#include "frontend/error_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "services/error.h"

namespace romsift {

namespace {

/// "Error" and the number text of number, then " has occured. ", in a fixed buffer: the report
/// is also the one for "Out of memory" and builds no string.
class ErrorLine {
 public:
  explicit ErrorLine(int number) noexcept {
    constexpr std::string_view kHead = "Error";
    constexpr std::string_view kTail = " has occured. ";
    char* at = std::copy(kHead.begin(), kHead.end(), text_.data());
    // The number text: a space before a number that is 0 or greater.
    if (number >= 0) *at++ = ' ';
    at = std::to_chars(at, text_.data() + text_.size() - kTail.size(), number).ptr;
    at = std::copy(kTail.begin(), kTail.end(), at);
    size_ = static_cast<std::size_t>(at - text_.data());
  }
  std::string_view text() const noexcept { return {text_.data(), size_}; }

 private:
  // "Error", a sign or space, the ten digits of an int, the tail.
  std::array<char, 32> text_{};
  std::size_t size_ = 0;
};

}  // namespace

StandardErrorLine::StandardErrorLine(int number, std::string_view cause) noexcept
    : number_(number), cause_(cause) {
  digits_size_ = static_cast<std::size_t>(
      std::to_chars(digits_.data(), digits_.data() + digits_.size(), number).ptr - digits_.data());
}

std::span<const std::string_view> StandardErrorLine::parts() noexcept {
  if (cause_.empty()) return {};
  // Built here, so that a copy of the line views its own digits.
  parts_ = {"romsift: error ",
            std::string_view(digits_.data(), digits_size_),
            " (",
            error_text(static_cast<ErrorNumber>(number_)),
            "): ",
            cause_};
  return parts_;
}

RunEnd report_error(Services& io, int number, std::string_view cause) {
  Console& console = io.console;
  console.set_colour(Colour::Red);
  console.print_line(ErrorLine(number).text());
  console.print_line("");
  console.print_line("Parameters: ROMSIFT <exefile> <epromfile>");
  console.print_line("The operation is done immediately and any existing file is overwritten.");
  console.print_line("No file is overwritten, if the source file didn't contain a valid firmware.");
  console.set_colour(Colour::LightRed);
  console.print_line("Use the /thanx parameter to display credits!");
  console.set_colour(Colour::LightGrey);
  // Scripts see what the user sees: the error number is the exit status. The cause goes to
  // standard error only, so that standard output stays what it always was. An empty cause is a
  // refusal because standard error is the file: nothing may be written there.
  return {number, StandardErrorLine(number, cause)};
}

}  // namespace romsift
