#include "frontend/credits.h"

#include <array>
#include <string_view>

namespace romsift {

namespace {

constexpr std::array<std::string_view, 8> kContributors = {
    "The people who send in flasher files, so that every layout can be tried.",
    "The modders who flashed the first results and told how their drives fared.",
    "Everyone who reported a bug or a wrong verdict with the run that showed it.",
    "The testers who ran each release against their own collection of flashers.",
    "Those who explained the memory headers and banks of the generic images.",
    "Those who worked out the signatures of the typed firmware pieces.",
    "Those who worked out the chunk layout of the BenQ flashers.",
    "Everyone who improved the docs; the README tells how to help.",
};

}  // namespace

void show_credits(Services& io) {
  Console& console = io.console;
  console.clear_screen();
  console.set_colour(Colour::White);
  console.print_line("");
  console.print_line("****************************** CREDITS ******************************");
  console.set_colour(Colour::LightGrey);
  console.print_line("This software has been developed with valuable help from these people:");
  console.set_colour(Colour::LightCyan);
  for (std::string_view line : kContributors) console.print_line(line);
  console.set_colour(Colour::LightGreen);
  console.print_line("...and all the other unknown PC modders!");
  console.set_colour(Colour::LightGrey);
  end_program(io);
}

}  // namespace romsift
