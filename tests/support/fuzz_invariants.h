#pragma once

// The properties every run of the program must have, whatever the source and the command tail:
// checked on every fuzz input and on every input of the committed corpus. Each check_ function
// guards one property and adds what violates it to the problems; check_run runs them all.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fuzz_case.h"
#include "support/harness.h"

namespace romsift::fuzz {

using Problems = std::vector<std::string>;

/// Where a case runs: the source and a few neighbours that a mutated command tail may name.
inline constexpr const char* kSourceName = "f.exe";
void lay_out(MemoryFileSystem& fs, const Case& c);

/// The lines of the credits screen and of the banner, as the program prints them.
struct OwnTexts {
  std::vector<std::string> banner;
  std::vector<std::string> credits;
  static const OwnTexts& get();
};

/// The two names as the start-up cuts them from a raw command tail: leading spaces skipped, cut
/// before CR or 00, upper-cased; the first word in double quotes when the tail starts with one
/// and its partner ends the tail or stands before a space, else up to the first space; the rest
/// trimmed of spaces, and its quotes dropped when it is one quoted name.
struct Names {
  bool split = false;
  std::string exefile;
  std::string epromfile;
  /// The output name as typed, not upper-cased: the name the run opens.
  std::string typed_epromfile;
};
Names names_of(std::string_view raw);

/// What the run printed: its lines, and the ones between the banner and the error report.
struct Transcript {
  std::vector<std::string> lines;
  Names names;
  bool credits = false;
  std::size_t body_begin = 0;
  std::size_t body_end = 0;
};

/// What kind of file a message says was written.
enum class Kind { Generic, Piece, Benq };

/// What the messages of a run say about the files it wrote.
struct Messages {
  std::vector<Kind> written;  // one per file written, in order
  std::optional<std::int64_t> generic_size;
  std::optional<std::int64_t> benq_size;
  bool benq_extracted = false;
  bool benq_cut_warning = false;
  /// A verdict that no firmware was found, and one that warns not to flash the file written.
  bool nothing_found = false;
  bool do_not_flash = false;
  /// The verdict over two or more pieces saved, and the too-many stop.
  bool several_pieces = false;
  bool too_many = false;
};

/// The source keeps its bytes and is never opened for writing, through any of its names.
void check_source_unchanged(const Case& c, const testing::ProgramRun& p, Problems& problems);
/// No file is left open, no temporary file is left, and the console is finished exactly once.
void check_files_closed_and_console_finished(const testing::ProgramRun& p, Problems& problems);
/// A failing run ends with one of the program's error numbers and in the error report; the
/// report's start ends the transcript's body.
void check_failure_ends_in_the_error_report(const testing::ProgramRun& p, Transcript& t,
                                            Problems& problems);
/// Behind an error report standard error holds exactly one line, the cause line of the report's
/// number (none for the 55 of standard error redirected into an output); behind a verdict, only
/// note lines (check_only_notes_behind_a_verdict).
void check_one_cause_line(const Case& c, const testing::ProgramRun& p, Problems& problems);
/// Behind a verdict standard error holds only note lines, in the order of the names the run could
/// write, each for a name that holds a file the run did not write and that is not the source.
void check_only_notes_behind_a_verdict(const Case& c, const testing::ProgramRun& p,
                                       Problems& problems);
/// A run begins with the banner, unless it is the credits screen.
void check_run_begins_with_the_banner(Transcript& t, Problems& problems);
/// Every line of the body is one of the program's own texts; returns what they say.
Messages check_every_line_is_a_program_text(const Transcript& t, Problems& problems);
/// A run that reached its verdict ends with the status the verdict calls for: 1 when nothing was
/// found, 2 when the verdict warns (the file written is not to be flashed, the too-many stop), 3
/// when it counts two or more pieces, 0 otherwise.
void check_status_follows_the_verdict(const testing::ProgramRun& p, const Messages& messages,
                                      Problems& problems);
/// The help and version screens (their words behind leading spaces, with trailing blanks) go to
/// plain output alone: nothing on the console, no file touched, status 0. Returns whether the tail
/// asks for one.
bool check_a_screen_word_prints_nothing_else(const Case& c, const testing::ProgramRun& p,
                                             Problems& problems);
/// A planned fault that was reached ends the run at that very call with its number (57 for a
/// source read of the comparison with an existing output), followed only by the removal of the
/// temporary file; a call whose failure is an answer (the rest of that comparison, the flush of a
/// folder) lets the run go on. A source read cut short within the source's length ends the run
/// with 57 at that read, unless it was made ahead. Returns whether a fault ended the run.
bool check_a_fault_ends_the_run_at_its_call(const Case& c, const testing::ProgramRun& p,
                                            Problems& problems);
/// Every output the run began has its message, in order, and a run that ends with 0 committed the
/// last; returns the kind of each committed output (one not committed keeps its name as it was),
/// none when they do not match.
std::optional<std::map<std::string, Kind>> check_every_created_file_is_reported(
    const testing::ProgramRun& p, Messages messages, bool fault_fired, Problems& problems);
/// A file the run did not create keeps the bytes it had before.
void check_other_files_untouched(const testing::ProgramRun& p, const testing::FileContents& before,
                                 const std::map<std::string, Kind>& created, Problems& problems);
/// A generic image is a whole power-of-two memblock with its header and typical string, of the
/// size its message gives, cut from the source (or a beginning of one, when a fault cut it).
void check_generic_image(const Case& c, const std::string& name,
                         const std::vector<std::uint8_t>& bytes, const Messages& messages,
                         bool cut_short, Problems& problems);
/// A piece is a power-of-two run framed by a signature set's locator and tail, cut from the
/// source (or a beginning of one, when a fault cut it).
void check_piece(const Case& c, const std::string& name, const std::vector<std::uint8_t>& bytes,
                 bool cut_short, Problems& problems);
/// A BenQ image is made of 32 KiB chunks that each follow a marker in the source, only the last
/// completed with 00 past its end, and then never called extracted.
void check_benq_image(const Case& c, const std::string& name,
                      const std::vector<std::uint8_t>& bytes, const Messages& messages,
                      bool cut_short, Problems& problems);

/// Every violation of the run's properties, empty when there is none. before holds the files
/// besides the source as they were before the run.
Problems check_run(const Case& c, const testing::ProgramRun& p,
                   const testing::FileContents& before);

/// The worker counts of the source pass a case is also run with: each must give exactly what
/// the single-worker run gives.
inline constexpr std::size_t kMoreWorkers[] = {2, 4};

/// The case's fault named by what its call does in the single-worker run whose calls are ops (the
/// pass's workers make their reads in no fixed order, so a place among the calls names no one
/// call); none when that run made fewer calls or the call is not one the fault touches.
std::optional<std::pair<MemoryFileSystem::CallKey, Fault>> keyed_fault(
    const Case& c, const std::vector<MemoryFileSystem::Operation>& ops);
/// The case run with the given worker count, its fault keyed as in the single-worker run single,
/// gives that run's console, standard error, exit status and files.
void check_same_with_workers(const Case& c, const testing::ProgramRun& single, std::size_t workers,
                             Problems& problems);

/// Runs a case in memory with one worker and checks it, then, with more_workers, runs it with
/// each of kMoreWorkers and compares; returns the violations.
Problems run_and_check(const Case& c, int* status = nullptr, bool more_workers = true);

/// The problems one a line, for failure messages.
std::string joined(const Problems& problems);

}  // namespace romsift::fuzz
