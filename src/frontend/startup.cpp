#include <array>
#include <utility>

#include "frontend/command_tail.h"
#include "frontend/credits.h"
#include "frontend/error_report.h"
#include "frontend/outcome.h"
#include "frontend/program.h"
#include "generic/image_writer.h"
#include "generic/locator.h"
#include "run/source_pass.h"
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
  TailSplit split = split_command_tail(typed_tail);
  if (!split.complete) raise(ErrorNumber::Overflow);
  StartupValues values{io, std::move(split.exefile), std::move(split.epromfile)};
  io.files.open_source(values.exefile.typed);
  values.length = io.files.file_length(FileNumber::Source);
  values.blocks = values.length / kBlockSpan;
  values.rem = values.length % kBlockSpan;

  // One pass over the source serves both searches: the generic scan takes its windows first; the
  // typed scan's windows with a hit wait in the pass until it runs.
  SourcePass pass(io.files);
  SourcePass::Walk generic_windows = pass.add_walk(generic_walk(values));
  SourcePass::Walk typed_windows = pass.add_walk(typed_walk(values));
  if (const auto memblock = find_working_sequence(values, generic_windows)) {
    write_memblock(values, *memblock);
  }
  const std::int64_t pieces_saved = typed_scan(values, typed_windows);
  report_outcome(io, pieces_saved, values.typical_count, values.exefile.shown);
}

/// True when standard output is the source the tail names, so that no line of the run may be
/// written. The first word counts even when the tail lacks the second name.
bool standard_output_is_source(const std::string& typed_tail, Services& io) {
  const std::string source = split_command_tail(typed_tail).exefile.typed;
  const StandardStreams streams = io.files.standard_streams_at(source);
  if (!streams.output) return false;
  if (!streams.error) {
    io.files.write_standard_error_line(
        "romsift: standard output is the source file; nothing was done");
  }
  return true;
}

}  // namespace

int run_program(std::string_view raw_tail, Services& io) {
  try {
    const std::string typed_tail = typed_command_tail(raw_tail);
    if (lower_case(typed_tail) == "/thanx") show_credits(io);
    // Not even the banner: it would be written into the flasher. Nothing is open yet, and the
    // console is not finished, since that too would write to standard output.
    if (standard_output_is_source(typed_tail, io)) {
      return static_cast<int>(ErrorNumber::FileAlreadyOpen);
    }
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
