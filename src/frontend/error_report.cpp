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

void report_error(Services& io, int number, std::string_view cause) {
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
  if (cause.empty()) end_program(io, number);
  std::array<char, 12> digits{};
  const char* const digits_end =
      std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  const std::array<std::string_view, 6> parts = {
      "romsift: error ",
      std::string_view(digits.data(), static_cast<std::size_t>(digits_end - digits.data())),
      " (",
      error_text(static_cast<ErrorNumber>(number)),
      "): ",
      cause};
  end_program(io, number, parts);
}

}  // namespace romsift
