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
  /// Opens file 2 for writing the named output from position 1. The checks, in order: the name
  /// (52, 64); file 2 already open (55); the name denotes the source (55); on Windows a device
  /// name (75; judged before the comparison, which could never refuse one); an existing regular
  /// file of source_length bytes (the source's length at start-up) that holds the source's bytes
  /// (55; a source read error during the comparison is 57); an existing target that may not be
  /// written (create's numbers). An existing output that is not a regular file (a device) is then
  /// written in place; every other output goes to a temporary file beside its final target,
  /// which commit_output renames over it (a folder that refuses the temporary file refuses the
  /// output). Until the commit the target keeps its bytes: closing file 2 removes the temporary
  /// file.
  void create_output(const std::string& name, Position source_length);
  /// Makes file 2's bytes the output: flush, close, and for a temporary file the rename over the
  /// target and the flush of its folder. No room 61, device fault 57, write-protected or busy 70,
  /// any other failure 75; the temporary file is then removed when file 2 is closed.
  void commit_output();

  /// Fills the whole buffer from position on; bytes past the end of the file read as 00.
  void read_at(FileNumber file, Position position, std::span<std::uint8_t> buffer);
  /// The same as read_at, but a failure of the host is returned, not raised: the bytes got before
  /// it are at the start of the buffer, and the rest of the buffer is unspecified. Without a
  /// failure, bytes past the end of the file read as 00. The current position is left alone.
  ReadResult read_ahead(FileNumber file, Position position, std::span<std::uint8_t> buffer);
  /// The same from the current position.
  void read_next(FileNumber file, std::span<std::uint8_t> buffer);
  /// A copy read: as read_at, but every byte of the buffer that lies within the first length
  /// bytes of the file must come back; fewer is 57 (the file shrank or was replaced under the
  /// run). Bytes past length still read as 00.
  void copy_at(FileNumber file, Position position, std::span<std::uint8_t> buffer, Position length);
  /// The same from the current position.
  void copy_next(FileNumber file, std::span<std::uint8_t> buffer, Position length);
  /// Writes the whole buffer at the current position; raises 61 when not all of it fitted.
  void write_next(FileNumber file, std::span<const std::uint8_t> buffer);
  void seek_to(FileNumber file, Position position);
  Position file_length(FileNumber file);
  /// The number of bytes before the current position.
  Position file_position(FileNumber file);
  /// Closes the file (an output not yet committed is abandoned: its temporary file is removed);
  /// a number that is not open is left alone.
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
    /// An output written to a temporary file: its name (empty otherwise) and its final target.
    std::string temporary;
    std::string target;
  };

  Slot& slot(FileNumber file) noexcept { return slots_[file == FileNumber::Source ? 0 : 1]; }
  const Slot& slot(FileNumber file) const noexcept {
    return slots_[file == FileNumber::Source ? 0 : 1];
  }
  /// The open slot of file; a number that is not open raises 52.
  Slot& open_slot(FileNumber file);
  /// Reads into the buffer, 00 past what came back; returns the count that came back.
  std::size_t fill(Slot& s, Position position, std::span<std::uint8_t> buffer);
  void copy(Slot& s, Position position, std::span<std::uint8_t> buffer, Position length);
  /// True when name is a regular file of length bytes that holds the source's bytes.
  bool holds_source_bytes(const std::string& name, Position length);
  /// Removes file 2's temporary file, if it has one that was not renamed.
  void drop_temporary() noexcept;

  FileSystem& host_;
  Slot slots_[2];
};

}  // namespace romsift
