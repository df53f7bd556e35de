#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "run/startup_values.h"
#include "services/memory_file_system.h"
#include "support/harness.h"

namespace romsift::testing {

/// Lays out a synthetic flasher byte by byte. Positions are 1-based like the program's. The
/// filler is code-like noise from bytes 80..FE, so it never starts any pattern the searches
/// know and never completes a tail or header.
class FlasherBuilder {
 public:
  enum class Filler { Noise, Zeros, Ones };
  explicit FlasherBuilder(std::size_t length, Filler filler = Filler::Noise,
                          std::uint32_t seed = 1);

  /// Writes bytes at 1-based position (the flasher grows when they run past its end).
  FlasherBuilder& put(Position position, ByteView bytes);
  FlasherBuilder& put(Position position, std::string_view text) {
    return put(position, bytes_of(text));
  }
  FlasherBuilder& put(Position position, std::initializer_list<std::uint8_t> bytes);

  /// The 64-byte header of a plain DOS program at byte 1, for the flasher's present length: "MZ",
  /// the bytes in the last 512-byte page and the page count, no relocations, a header of 4
  /// paragraphs, the relocation table at 0x40, no new-format header. None of its bytes starts a
  /// pattern the searches know.
  FlasherBuilder& dos_header();

  /// A generic image of size bytes at start: the typical string at its end and the memory header
  /// at each chain offset size - 2^j (j = 16 ...), except those whose j is listed in missing.
  FlasherBuilder& generic_image(Position start, Position size,
                                std::initializer_list<int> missing = {});

  /// A typed piece of signature set (1 to 4) at hit: its locator at hit and its tail at the end of
  /// the size bytes; with_trailer puts the set's trailer marker trailer_offset bytes behind it.
  FlasherBuilder& typed_piece(int set, Position hit, Position size, bool with_trailer = false,
                              Position trailer_offset = 0);

  /// A BenQ run starting with a marker at position: chunks of 32768 bytes, each behind a marker,
  /// with gaps[i] bytes between chunk i's end and marker i+1 (0 when gaps is shorter). Chunk
  /// bytes are noise of their own, so that every chunk is distinct. Returns the position behind the
  /// last chunk.
  Position benq_run(Position position, int chunks, std::initializer_list<int> gaps = {});
  Position benq_run(Position position, int chunks, const std::vector<int>& gaps);

  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

/// The bytes of positions [from, from + count) of a flasher (1-based).
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, Position from,
                                Position count);

/// count bytes of 00.
std::vector<std::uint8_t> zeros(Position count);

/// The concatenation of byte strings, for outputs made of several slices.
std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts);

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

/// The generic flasher of the fault tests: 300000 bytes holding a 256 KiB image at 37857.
std::vector<std::uint8_t> generic_flasher();

}  // namespace romsift::testing
