#include <array>
#include <tuple>

#include "frontend/command_tail.h"
#include "frontend/credits.h"
#include "frontend/error_report.h"
#include "frontend/outcome.h"
#include "frontend/program.h"
#include "generic/image_writer.h"
#include "generic/locator.h"
#include "run/startup_values.h"
#include "services/error.h"
#include "typed/typed_scan.h"

namespace romsift {

namespace {

struct BannerLine {
  bool sets_colour;
  Colour colour;
  std::string_view text;
};

constexpr std::array<BannerLine, 6> kBanner = {{
    {true, Colour::White, "ROMSIFT. Reanimate Your CD-RW"},
    {true, Colour::Brown, "              Version 2.0 released. Enjoy wider support!"},
    {true, Colour::Green,
     "Made by the ROMSIFT developers; the README tells how to report a problem."},
    {false, Colour::Green,
     "Built from the ROMSIFT sources; every package holds its README and licence."},
    {true, Colour::Brown,
     "Freeware under the MIT licence: use it, copy it, share it, at your own risk."},
    {true, Colour::LightGrey, ""},
}};

void print_banner(Console& console) {
  for (const BannerLine& line : kBanner) {
    if (line.sets_colour) console.set_colour(line.colour);
    console.print_line(line.text);
  }
}

/// Steps from the split of the tail to the verdict; every failure here reaches the error trap.
[[noreturn]] void start_and_search(const std::string& typed_tail, Services& io) {
  const std::string tail = upper_case(typed_tail);
  const Position space = find_text(tail, " ");
  if (space == 0) raise(ErrorNumber::Overflow);
  StartupValues values{io, {}, {}};
  // Case changes no length, so both forms split at the same places.
  const auto split = [&](const std::string& text) {
    const std::string_view view = text;
    return std::pair{std::string(view.substr(0, static_cast<std::size_t>(space - 1))),
                     std::string(trim_spaces(view.substr(static_cast<std::size_t>(space))))};
  };
  std::tie(values.exefile.shown, values.epromfile.shown) = split(tail);
  std::tie(values.exefile.typed, values.epromfile.typed) = split(typed_tail);
  io.files.open_source(values.exefile.typed);
  values.length = io.files.file_length(FileNumber::Source);
  values.blocks = values.length / kBlockSpan;
  values.rem = values.length % kBlockSpan;

  if (const auto memblock = find_working_sequence(values)) write_memblock(values, *memblock);
  const std::int64_t pieces_saved = typed_scan(values);
  report_outcome(io, pieces_saved, values.typical_count, values.exefile.shown);
}

}  // namespace

std::string typed_command_tail(std::string_view raw) {
  const std::size_t first = raw.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  raw.remove_prefix(first);
  return std::string(raw.substr(0, raw.find_first_of(std::string_view("\r\0", 2))));
}

std::string read_command_tail(std::string_view raw) {
  return upper_case(typed_command_tail(raw));
}

int run_program(std::string_view raw_tail, Services& io) {
  try {
    const std::string typed_tail = typed_command_tail(raw_tail);
    if (lower_case(typed_tail) == "/thanx") show_credits(io);
    print_banner(io.console);
    // The error trap: installed once after the banner, the only place a RuntimeError is caught.
    try {
      start_and_search(typed_tail, io);
    } catch (const RuntimeError& error) {
      report_error(io, static_cast<int>(error.number()));
    }
  } catch (const ProgramEnd& end) {
    return end.status;
  }
}

}  // namespace romsift
