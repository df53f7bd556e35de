#include "frontend/error_report.h"

namespace romsift {

void report_error(Services& io, int number) {
  Console& console = io.console;
  console.set_colour(Colour::Red);
  console.print_line("Error" + number_text(number) + " has occured. ");
  console.print_line("");
  console.print_line("Parameters: ROMSIFT <exefile> <epromfile>");
  console.print_line("The operation is done immediately and any existing file is overwritten.");
  console.print_line("No file is overwritten, if the source file didn't contain a valid firmware.");
  console.set_colour(Colour::LightRed);
  console.print_line("Use the /thanx parameter to display credits!");
  console.set_colour(Colour::LightGrey);
  // Scripts see what the user sees: the error number is the exit status.
  end_program(io, number);
}

}  // namespace romsift
