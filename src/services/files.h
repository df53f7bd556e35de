#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/text.h"
#include "services/file_system.h"

namespace romsift {

/// The two file numbers: file 1 is always the source, file 2 always an output file.
enum class FileNumber : int { Source = 1, Output = 2 };

/// The two numbered files, addressed by 1-based positions, over a host file system. Each
/// transfer is a single request to the host for the whole buffer, with no buffering in between.
class Files {
 public:
  explicit Files(FileSystem& host) : host_(host) {}
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files() { close_all(); }

  /// Opens the named existing file as file 1 for positioned reads; it is never written. A file
  /// that is not a regular file (a directory, a pipe, a device) is refused with 75.
  void open_source(const std::string& name);
  /// Creates or empties the named file and opens it as file 2 for writing from position 1.
  /// Raises 55 when the name denotes the open source file.
  void create_output(const std::string& name);

  /// Fills the whole buffer from position on; bytes past the end of the file read as 00.
  void read_at(FileNumber file, Position position, std::span<std::uint8_t> buffer);
  /// The same from the current position.
  void read_next(FileNumber file, std::span<std::uint8_t> buffer);
  /// Writes the whole buffer at the current position; raises 61 when not all of it fitted.
  void write_next(FileNumber file, std::span<const std::uint8_t> buffer);
  void seek_to(FileNumber file, Position position);
  Position file_length(FileNumber file);
  /// The number of bytes before the current position.
  Position file_position(FileNumber file);
  /// Closes the file; a number that is not open is left alone.
  void close_file(FileNumber file) noexcept;
  void close_all() noexcept;

  bool is_open(FileNumber file) const noexcept { return slot(file).open; }

  /// Which standard streams are the named file.
  StandardStreams standard_streams_at(const std::string& name) noexcept {
    return host_.standard_streams_at(name);
  }
  /// Writes a line to standard error; failures are ignored.
  void write_standard_error_line(std::string_view text) noexcept {
    host_.write_standard_error_line(text);
  }

 private:
  struct Slot {
    bool open = false;
    Handle handle = 0;
    Position position = 1;
  };

  Slot& slot(FileNumber file) noexcept { return slots_[file == FileNumber::Source ? 0 : 1]; }
  const Slot& slot(FileNumber file) const noexcept {
    return slots_[file == FileNumber::Source ? 0 : 1];
  }
  /// The open slot of file; a number that is not open raises 52.
  Slot& open_slot(FileNumber file);
  void fill(Slot& s, Position position, std::span<std::uint8_t> buffer);

  FileSystem& host_;
  Slot slots_[2];
};

}  // namespace romsift
