#include "frontend/credits.h"

#include <array>
#include <string_view>

#ifndef ROMSIFT_VERSION
#error "the build passes ROMSIFT_VERSION, the project's version"
#endif

namespace romsift {

namespace {

// The size must match the entries: a size too large would leave empty views at the end, printed as
// blank lines.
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

/// The help screen, before the host's line that tells where the manual is: under 25 lines of at
/// most 79 columns, so that it fits a text-mode screen.
constexpr std::array<std::string_view, 20> kHelp = {
    "Usage: romsift <exefile> <epromfile>",
    "       romsift /thanx",
    "       romsift --help | -h | -? | /?",
    "       romsift --version | -V",
    "",
    "Finds the firmware of a Lite-ON or BenQ CD-RW writer in the DOS flasher",
    "program <exefile> and writes the raw image to <epromfile> in whole blocks of",
    "16384 bytes; when several pieces are found, the later ones go to numbered",
    "names (the last byte of <epromfile> counted up, at most to 9). The flasher is",
    "only read. An existing output is replaced whole, and only by firmware found.",
    "/thanx shows the credits.",
    "",
    "Exit status:",
    "  0   one firmware file written and its verdict does not warn; help, version",
    "  3   several pieces written: choose one to flash; the last is usually newest",
    "  2   firmware written, but its verdict warns: do not flash that file",
    "  1   no firmware found: nothing was written, an older file is no result",
    "  N   error N, as the error report shows it",
    "  55  also: standard output or error is the flasher or an output; nothing done",
    "",
};

// Compared with the whole typed tail, in which trailing spaces are kept, so "--help" followed by a
// space is no match and goes on to be split into names.
constexpr std::array<std::string_view, 4> kHelpWords = {"--help", "-h", "-?", "/?"};
constexpr std::array<std::string_view, 2> kVersionWords = {"--version", "-V"};

/// True when tail, without the spaces and tabs that end it, is one of words.
bool is_one_of(std::string_view tail, const auto& words) {
  // cmd keeps the blank before a redirection in the tail: "romsift /? >help.txt" is "/? ".
  tail = tail.substr(0, tail.find_last_not_of(" \t") + 1);
  for (const std::string_view word : words) {
    if (tail == word) return true;
  }
  return false;
}

}  // namespace

// A colour holds for the lines printed after it, so each set_colour must stay ahead of its block.
// The last one returns to light grey, so that later output does not come out green.
RunOutcome show_credits(Services& io) {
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
  return {RunOutcome::Kind::CreditsShown};
}

std::optional<InformationScreen> information_screen(std::string_view typed_tail,
                                                    std::string_view line_end,
                                                    std::string_view manual_line) {
  InformationScreen screen;
  if (is_one_of(typed_tail, kHelpWords)) {
    for (const std::string_view line : kHelp) screen.text.append(line).append(line_end);
    if (!manual_line.empty()) screen.text.append(manual_line).append(line_end);
    screen.name = "help";
  } else if (is_one_of(typed_tail, kVersionWords)) {
    screen.text.append("romsift " ROMSIFT_VERSION).append(line_end);
    screen.name = "version";
  } else {
    return std::nullopt;
  }
  return screen;
}

}  // namespace romsift
