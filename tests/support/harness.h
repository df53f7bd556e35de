#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frontend/program.h"
#include "support/forwarding_file_system.h"
#include "support/memory_file_system.h"

namespace romsift::testing {

/// One console event: a printed line with the colour then in force, or a screen clear.
struct ConsoleEvent {
  enum class Kind { Line, Clear } kind = Kind::Line;
  Colour colour = Colour::LightGrey;
  std::string text;
  bool operator==(const ConsoleEvent&) const = default;
};

/// A console that records what was printed and in which colour. It can run out of memory once,
/// as building a line would.
class RecordingConsole final : public Console {
 public:
  void print_line(std::string_view text) override {
    if (++print_calls == out_of_memory_at) throw std::bad_alloc();
    events.push_back({ConsoleEvent::Kind::Line, colour, std::string(text)});
  }
  void set_colour(Colour c) override { colour = c; }
  void clear_screen() override { events.push_back({ConsoleEvent::Kind::Clear, colour, {}}); }
  void finish() override { ++finishes; }

  /// The printed lines' texts, in order.
  std::vector<std::string> lines() const;

  std::vector<ConsoleEvent> events;
  Colour colour = Colour::LightGrey;
  int finishes = 0;
  /// The print_line call (1-based) that throws std::bad_alloc instead of printing; 0 for none.
  int out_of_memory_at = 0;
  int print_calls = 0;
};

/// A file system that hands every call to another one, except that its nth call that may fail
/// (1-based; 0 for none) throws std::bad_alloc instead, as a host call that needs memory would.
/// A checked close still closes its handle first, as every host's does.
class OutOfMemoryHost final : public ForwardingFileSystem {
 public:
  /// worker_nth: the nth such call made by a thread other than the one that made this host (a
  /// worker of the source pass) throws instead, counted apart; 0 for none.
  OutOfMemoryHost(FileSystem& host, int nth, int worker_nth = 0)
      : ForwardingFileSystem(host), nth_(nth), worker_nth_(worker_nth) {}

  /// The calls that may fail, made so far; the source pass's workers count theirs at once.
  std::atomic<int> calls = 0;
  /// Those of them made by other threads.
  std::atomic<int> worker_calls = 0;

  void close(Handle handle, bool report) override {
    if (report && calls + 1 == nth_) host().close(handle, false);
    ForwardingFileSystem::close(handle, report);
  }

 private:
  void before_call() override {
    const bool worker = std::this_thread::get_id() != owner_;
    if (worker && ++worker_calls == worker_nth_) throw std::bad_alloc();
    if (++calls == nth_) throw std::bad_alloc();
  }

  int nth_;
  int worker_nth_;
  std::thread::id owner_ = std::this_thread::get_id();
};

/// The whole program run in memory: a file system the test fills, a recording console, and the
/// files that the standard streams are redirected into (none by default).
struct ProgramRun {
  MemoryFileSystem fs;
  RecordingConsole console;
  StandardStreamFiles streams;
  int status = -1;
  /// The host call that runs out of memory (see OutOfMemoryHost); 0 for none.
  int out_of_memory_at_call = 0;
  /// The host call made by a worker of the source pass that runs out of memory; 0 for none.
  int out_of_memory_at_worker_call = 0;
  /// The host calls that may fail, made by the last run, and those of them workers made.
  int host_calls = 0;
  int worker_host_calls = 0;
  /// The source pass's workers, started whatever the source's size; 0: as the program runs
  /// where the host gives it none.
  std::size_t workers = 0;

  /// Makes standard output, or standard error, the named file of fs (same identity).
  void set_standard_output(const std::string& name) { streams.output = fs.identity_of(name); }
  void set_standard_error(const std::string& name) { streams.error = fs.identity_of(name); }
  bool standard_error_is_a_file() const { return streams.error.has_value(); }

  /// Runs the program once on the command tail; returns the exit status.
  int run(std::string_view tail);
  std::vector<std::string> lines() const { return console.lines(); }
  /// The lines that follow the six banner lines.
  std::vector<std::string> lines_after_banner() const;
};

/// Every file of a file system by its full name, with its bytes, but for the full names in except.
using FileContents = std::map<std::string, std::vector<std::uint8_t>>;
FileContents snapshot(const MemoryFileSystem& fs, const std::set<std::string>& except = {});

/// What a run leaves that a user sees: the console's events, standard error, the exit status and
/// every file with its bytes.
struct RunResult {
  std::vector<ConsoleEvent> events;
  std::string standard_error;
  int status = -1;
  FileContents files;
  bool operator==(const RunResult&) const = default;
};
RunResult result_of(const ProgramRun& run);
/// What differs between two results, one part a line; empty when they are equal.
std::string differences(const RunResult& expected, const RunResult& got);

/// The plain-mode bytes the program prints for tail over fs.
std::string plain_output(MemoryFileSystem& fs, std::string_view tail, int* status = nullptr);

}  // namespace romsift::testing
