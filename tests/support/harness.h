#pragma once

#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/program.h"
#include "support/memory_file_system.h"

namespace romsift::testing {

/// One console event: a printed line with the colour then in force, or a screen clear.
struct ConsoleEvent {
  enum class Kind { Line, Clear } kind = Kind::Line;
  Colour colour = Colour::LightGrey;
  std::string text;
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
class OutOfMemoryHost final : public FileSystem {
 public:
  OutOfMemoryHost(FileSystem& host, int nth) : host_(host), nth_(nth) {}

  /// The calls that may fail, made so far.
  int calls = 0;

  std::string current_directory() override {
    counted();
    return host_.current_directory();
  }
  void test_open(const std::string& name) override {
    counted();
    host_.test_open(name);
  }
  Handle open_existing(const std::string& name) override {
    counted();
    return host_.open_existing(name);
  }
  bool denotes(Handle handle, const std::string& name) override {
    counted();
    return host_.denotes(handle, name);
  }
  FileKind kind(Handle handle) noexcept override { return host_.kind(handle); }
  StandardStreams standard_streams_at(const std::string& name) noexcept override {
    return host_.standard_streams_at(name);
  }
  void write_standard_error_line(std::string_view text) noexcept override {
    host_.write_standard_error_line(text);
  }
  void write_standard_error_parts(std::span<const std::string_view> parts) noexcept override {
    host_.write_standard_error_parts(parts);
  }
  FileStatus status(const std::string& name) override {
    counted();
    return host_.status(name);
  }
  std::optional<Handle> open_quietly(const std::string& name) noexcept override {
    return host_.open_quietly(name);
  }
  std::optional<std::size_t> read_quietly(Handle handle, Position offset,
                                          std::span<std::uint8_t> buffer) noexcept override {
    return host_.read_quietly(handle, offset, buffer);
  }
  void probe_writable(const std::string& name) override {
    counted();
    host_.probe_writable(name);
  }
  Handle create(const std::string& name) override {
    counted();
    return host_.create(name);
  }
  TemporaryFile create_temporary(const std::string& name) override {
    counted();
    return host_.create_temporary(name);
  }
  void flush(Handle handle) override {
    counted();
    host_.flush(handle);
  }
  void close_checked(Handle handle) override {
    if (calls + 1 == nth_) host_.close(handle);
    counted();
    host_.close_checked(handle);
  }
  void replace(const std::string& temporary, const std::string& target) override {
    counted();
    host_.replace(temporary, target);
  }
  void remove(const std::string& name) noexcept override { host_.remove(name); }
  void flush_folder(const std::string& name) noexcept override { host_.flush_folder(name); }
  std::size_t read(Handle handle, Position offset, std::span<std::uint8_t> buffer) override {
    counted();
    return host_.read(handle, offset, buffer);
  }
  ReadResult try_read(Handle handle, Position offset, std::span<std::uint8_t> buffer) override {
    counted();
    return host_.try_read(handle, offset, buffer);
  }
  std::size_t write(Handle handle, Position offset, std::span<const std::uint8_t> buffer) override {
    counted();
    return host_.write(handle, offset, buffer);
  }
  Position size(Handle handle) override {
    counted();
    return host_.size(handle);
  }
  FileStamps stamps(Handle handle) override {
    counted();
    return host_.stamps(handle);
  }
  void close(Handle handle) noexcept override { host_.close(handle); }

 private:
  void counted() {
    if (++calls == nth_) throw std::bad_alloc();
  }

  FileSystem& host_;
  int nth_;
};

/// The whole program run in memory: a file system the test fills, a recording console.
struct ProgramRun {
  MemoryFileSystem fs;
  RecordingConsole console;
  int status = -1;
  /// The host call that runs out of memory (see OutOfMemoryHost); 0 for none.
  int out_of_memory_at_call = 0;
  /// The host calls that may fail, made by the last run.
  int host_calls = 0;

  /// Runs the program once on the command tail; returns the exit status.
  int run(std::string_view tail);
  std::vector<std::string> lines() const { return console.lines(); }
  /// The lines that follow the six banner lines.
  std::vector<std::string> lines_after_banner() const;
};

/// Every file of a file system by its full name, with its bytes, but for the full names in except.
using FileContents = std::map<std::string, std::vector<std::uint8_t>>;
FileContents snapshot(const MemoryFileSystem& fs, const std::set<std::string>& except = {});

/// The plain-mode bytes the program prints for tail over fs.
std::string plain_output(MemoryFileSystem& fs, std::string_view tail, int* status = nullptr);

}  // namespace romsift::testing
