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
#include "support/forwarding_file_system.h"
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
class ReadLog final : public ForwardingFileSystem {
 public:
  explicit ReadLog(FileSystem& host) : ForwardingFileSystem(host) {}

  /// The reads made so far, as (position, length).
  std::vector<std::pair<Position, std::size_t>> reads;
  /// The positions of the reads of exactly length bytes.
  std::vector<Position> reads_of(std::size_t length) const;

  ReadResult try_read(Handle handle, Offset offset, std::span<std::uint8_t> buffer) override {
    reads.emplace_back(offset + 1, buffer.size());
    return ForwardingFileSystem::try_read(handle, offset, buffer);
  }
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
  Services io{console, files, fs.standard_error_writer()};
  StartupValues run{io, {"FW.EXE", "fw.exe"}, {}};
};

}  // namespace romsift::testing
