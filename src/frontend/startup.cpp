#include <array>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "frontend/command_tail.h"
#include "frontend/credits.h"
#include "frontend/error_report.h"
#include "frontend/outcome.h"
#include "frontend/program.h"
#include "generic/image_writer.h"
#include "generic/locator.h"
#include "run/data_ranges.h"
#include "run/run_outcome.h"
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
/// Returns what the step that ended the run did.
RunOutcome start_and_search(const std::string& typed_tail, Services& io,
                            const PassOptions& options) {
  TailSplit split = split_command_tail(typed_tail);
  if (!split.complete) {
    raise(ErrorNumber::Overflow,
          "two names are needed: romsift <exefile> <epromfile> (romsift --help tells more)");
  }
  StartupValues values{io, std::move(split.exefile), std::move(split.epromfile)};
  io.files.open_source(values.exefile.typed);
  values.length = io.files.source().file_length();
  values.blocks = values.length / kBlockSpan;
  values.rem = values.length % kBlockSpan;

  // One pass over the source serves both searches: the generic scan takes its windows first; the
  // typed scan's windows with a hit wait in the pass until it runs.
  SourcePass pass(io.files, options);
  // The holes of a sparse source read as 00 without being read.
  pass.add_data_ranges(source_data_ranges(io.files.source()));
  SourcePass::Walk generic_windows = pass.add_walk(generic_walk(values));
  SourcePass::Walk typed_windows = pass.add_walk(typed_walk(values));
  if (const auto memblock = find_working_sequence(values, generic_windows)) {
    return write_memblock(values, *memblock);
  }
  const TypedScanResult typed = typed_scan(values, typed_windows);
  if (typed.run_ended) return *typed.run_ended;
  return report_outcome(io, typed.pieces_saved, values.typical_count, values.exefile.shown);
}

/// The file of the run that a standard stream is, if any.
enum class StreamAt { None, Source, Output };

/// The names the run could write as the tail types them: epromfile, then each name the typed
/// scan would number it to (its last byte replaced by each digit above its own value, up to 9).
/// None when the tail lacks the second name.
std::vector<std::string> output_names(const TailSplit& split) {
  std::vector<std::string> names;
  const std::string& epromfile = split.epromfile.typed;
  if (!split.complete || epromfile.empty()) return names;
  names.push_back(epromfile);
  while (std::optional<std::string> next = next_numbered_name(names.back())) {
    names.push_back(std::move(*next));
  }
  return names;
}

/// True when standard output or standard error is the source or an existing file the run could
/// write, so that no line of the run may be written: the lines would land in the flasher or in
/// an old image. The first word counts even when the tail lacks the second name. One line on
/// standard error tells why, unless standard error is such a file too.
bool standard_stream_is_a_run_file(const std::string& typed_tail, Services& io) {
  const TailSplit split = split_command_tail(typed_tail);
  StreamAt output = StreamAt::None;
  StreamAt error = StreamAt::None;
  // The source first: a stream that is both the source and an output is the source.
  const auto look = [&](const std::string& name, StreamAt at) {
    const StandardStreams streams = io.files.standard_streams_at(name);
    if (streams.output && output == StreamAt::None) output = at;
    if (streams.error && error == StreamAt::None) error = at;
  };
  look(split.exefile.typed, StreamAt::Source);
  for (const std::string& name : output_names(split)) look(name, StreamAt::Output);
  if (output == StreamAt::None && error == StreamAt::None) return false;
  if (error == StreamAt::None) {
    const std::string_view line =
        output == StreamAt::Source ? "romsift: standard output is the source file; nothing was done"
                                   : "romsift: standard output is an output file; nothing was done";
    io.standard_error(std::span(&line, 1));
  }
  return true;
}

/// The names behind a verdict that hold a file of an earlier run, each quoted as the cause line
/// shows a name, in the order of output_names. Memory running out ends the list where it is:
/// the verdict stands, and the notes are advice.
std::vector<std::string> earlier_files(const std::string& typed_tail, Files& files) noexcept {
  std::vector<std::string> quoted_names;
  try {
    for (const std::string& name : output_names(split_command_tail(typed_tail))) {
      if (files.is_earlier_file(name)) quoted_names.push_back(quoted(name));
    }
  } catch (const std::bad_alloc&) {
  }
  return quoted_names;
}

}  // namespace

int run_program(std::string_view raw_tail, Services& io, const PlainOutput& plain,
                const PassOptions& pass) {
  RunEnd end;
  // The error the trap caught, kept past its handler for the line on standard error, which views
  // its cause. Copying one allocates nothing.
  std::optional<RuntimeError> failure;
  // Behind a verdict: the names that hold a file this run did not write, for their notes.
  std::vector<std::string> earlier;
  try {
    const std::string typed_tail = typed_command_tail(raw_tail);
    if (lower_case(typed_tail) == "/thanx") {
      end.status = exit_status(show_credits(io));
    } else {
      // Help and version: plain text in the host's line ends, without the console, so that no
      // escape byte is written, not even its reset at the end. Nothing is open. The text is the
      // whole product of the run: one not written whole is no success.
      if (const std::optional<InformationScreen> screen =
              information_screen(typed_tail, plain.line_end, plain.manual_line)) {
        const std::optional<OutputFailure> failed =
            plain.write ? plain.write(screen->text) : std::nullopt;
        if (!failed) return kStatusDone;
        const int number = static_cast<int>(failed->number);
        const std::string cause = "cannot write the " + std::string(screen->name) +
                                  " text: " + std::string(failed->host_text);
        StandardErrorLine line(number, cause);
        io.standard_error(line.parts());
        return number;
      }
      // Not even the banner: it would be written into the flasher or an old image. Nothing is
      // open yet, and the console is not finished, since that too would write to standard output.
      if (standard_stream_is_a_run_file(typed_tail, io)) {
        return static_cast<int>(ErrorNumber::FileAlreadyOpen);
      }
      print_banner(io.console);
      // The error trap: installed once after the banner, the only place a RuntimeError or a
      // failed allocation is caught. The report needs no memory of its own.
      try {
        end.status = exit_status(start_and_search(typed_tail, io, pass));
        earlier = earlier_files(typed_tail, io.files);
      } catch (const RuntimeError& error) {
        failure = error;
        end = report_error(io, static_cast<int>(failure->number()), failure->cause());
      } catch (const std::bad_alloc&) {
        end = report_error(io, static_cast<int>(ErrorNumber::OutOfMemory), kOutOfMemoryCause);
      }
    }
  } catch (const std::bad_alloc&) {
    // Before the trap: nothing is open and nothing more is written.
    return static_cast<int>(ErrorNumber::OutOfMemory);
  }
  // Every run that printed a line ends here, at once after its last step.
  const int status = end_program(io, end.status, end.standard_error.parts());
  // Behind the console's reset, as the cause line: a user who looks in the folder, or a script
  // that takes every numbered name, learns which files are no result of this run.
  for (const std::string& name : earlier) {
    const std::array<std::string_view, 3> note = {
        "romsift: note: ", name, " is from an earlier run; this run did not write it"};
    io.standard_error(note);
  }
  return status;
}

}  // namespace romsift
