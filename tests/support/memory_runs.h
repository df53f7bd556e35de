#pragma once

// The in-memory side of the fixtures: the audit that every run over the memory file system ends
// with, a file system that logs the reads of another, and a search called without the start-up.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/startup_values.h"
#include "support/harness.h"
#include "support/memory_file_system.h"

namespace romsift::testing {

/// The check every run ends with: empty when the file source_name still holds exactly source
/// and every other file of fs, except those listed in untouched, is made of source bytes; else
/// what is wrong. With unit 0 each file must be one run of consecutive source bytes; otherwise
/// each unit-sized part must be one, or a run that reaches the source's last byte followed only
/// by 00 bytes (the completion of a BenQ chunk).
std::string audit_files(MemoryFileSystem& fs, const std::string& source_name,
                        const std::vector<std::uint8_t>& source, Position unit = 0,
                        const std::vector<std::string>& untouched = {});

/// A file system that hands every call to another one and logs each read as the 1-based position
/// and length asked for, so that tests can see exactly which bytes a search looked at.
class ReadLog final : public FileSystem {
 public:
  explicit ReadLog(FileSystem& host) : host_(host) {}

  /// The reads made so far, as (position, length).
  std::vector<std::pair<Position, std::size_t>> reads;
  /// The positions of the reads of exactly length bytes.
  std::vector<Position> reads_of(std::size_t length) const;

  std::string current_directory() override { return host_.current_directory(); }
  void test_open(const std::string& name) override { host_.test_open(name); }
  Handle open_existing(const std::string& name) override { return host_.open_existing(name); }
  bool denotes(Handle handle, const std::string& name) override {
    return host_.denotes(handle, name);
  }
  FileKind kind(Handle handle) noexcept override { return host_.kind(handle); }
  StandardStreams standard_streams_at(const std::string& name) noexcept override {
    return host_.standard_streams_at(name);
  }
  void write_standard_error_line(std::string_view text) noexcept override {
    host_.write_standard_error_line(text);
  }
  FileStatus status(const std::string& name) override { return host_.status(name); }
  std::optional<Handle> open_quietly(const std::string& name) noexcept override {
    return host_.open_quietly(name);
  }
  std::optional<std::size_t> read_quietly(Handle handle, Position offset,
                                          std::span<std::uint8_t> buffer) noexcept override {
    return host_.read_quietly(handle, offset, buffer);
  }
  void probe_writable(const std::string& name) override { host_.probe_writable(name); }
  Handle create(const std::string& name) override { return host_.create(name); }
  TemporaryFile create_temporary(const std::string& name) override {
    return host_.create_temporary(name);
  }
  void flush(Handle handle) override { host_.flush(handle); }
  void close_checked(Handle handle) override { host_.close_checked(handle); }
  void replace(const std::string& temporary, const std::string& target) override {
    host_.replace(temporary, target);
  }
  void remove(const std::string& name) noexcept override { host_.remove(name); }
  void flush_folder(const std::string& name) noexcept override { host_.flush_folder(name); }
  std::size_t read(Handle handle, Position offset, std::span<std::uint8_t> buffer) override {
    reads.emplace_back(offset + 1, buffer.size());
    return host_.read(handle, offset, buffer);
  }
  ReadResult try_read(Handle handle, Position offset, std::span<std::uint8_t> buffer) override {
    reads.emplace_back(offset + 1, buffer.size());
    return host_.try_read(handle, offset, buffer);
  }
  std::size_t write(Handle handle, Position offset, std::span<const std::uint8_t> buffer) override {
    return host_.write(handle, offset, buffer);
  }
  Position size(Handle handle) override { return host_.size(handle); }
  FileStamps stamps(Handle handle) override { return host_.stamps(handle); }
  void close(Handle handle) noexcept override { host_.close(handle); }

 private:
  FileSystem& host_;
};

/// A search called directly, without the start-up: the source (fw.exe) open as file 1 over an
/// in-memory host whose reads are logged, a recording console, and the run-wide values as the
/// start-up leaves them.
struct SearchBench {
  explicit SearchBench(std::vector<std::uint8_t> source, const std::string& epromfile = "fw.bin");
  ~SearchBench() = default;
  SearchBench(const SearchBench&) = delete;
  SearchBench& operator=(const SearchBench&) = delete;

  MemoryFileSystem fs;
  ReadLog log{fs};
  Files files{log};
  RecordingConsole console;
  Services io{console, files};
  StartupValues run{io, {"FW.EXE", "fw.exe"}, {}};
};

}  // namespace romsift::testing
