#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "services/file_system.h"

namespace romsift {

/// The two file numbers: file 1 is always the source, file 2 always an output file.
enum class FileNumber : int { Source = 1, Output = 2 };

/// The two numbered files, addressed by 1-based positions, over a host file system. Each
/// transfer is a single request to the host for the whole buffer, with no buffering in between.
class Files {
 public:
  /// streams: the files standard output and standard error are redirected into, as the host
  /// told them at start.
  explicit Files(FileSystem& host, StandardStreamFiles streams = {})
      : host_(host), streams_(streams) {}
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files() { close_all(); }

  /// Opens the named existing file as file 1 for positioned reads; it is never written. A file
  /// that is not a regular file (a directory, a pipe, a device) is refused with 75, and so is a
  /// regular file that measures 0 bytes but yields one when read (procfs, sysfs): its length is
  /// no length. The file's stamps taken here are the source as it was at start-up: its length L
  /// judges every later read, and the stamps are checked again before each output is reported
  /// and before the verdict.
  void open_source(const std::string& name);
  /// Opens file 2 for writing the named output from position 1. The checks, in order: the name
  /// (52, 64); file 2 already open (55); the name denotes the source (55); the name denotes a
  /// file this run already wrote under another name (55); standard output or standard error is
  /// redirected into it (55); on Windows a device name (75; judged before the comparison, which
  /// could never refuse one); an existing regular file of source_length bytes (the source's
  /// length at start-up) that holds the source's bytes (55; a source read error during the
  /// comparison is 57); an existing regular file that begins with MZ, a program such as the
  /// flasher itself (75); an existing target that may not be written (create's numbers). An
  /// existing output that is not a regular file (a device) is then written in place; every other
  /// output goes to a temporary file beside its final target, which commit_output renames over
  /// it (a folder that refuses the temporary file refuses the output). Until the commit the
  /// target keeps its bytes: closing file 2 removes the temporary file.
  void create_output(const std::string& name, Position source_length);
  /// Makes file 2's bytes the output: flush, close, the check that the source is unchanged (57),
  /// and for a temporary file the rename over the target and the flush of its folder. No room 61,
  /// device fault 57, write-protected or busy 70, any other failure 75; the temporary file is
  /// then removed when file 2 is closed.
  void commit_output();
  /// Raises 57 when the source's stamps differ from those taken at start-up: it was rewritten,
  /// replaced or regrown under the run, and bytes read from it may mix two files. Nothing is
  /// done when no source is open.
  void check_source_unchanged();

  /// Fills the whole buffer from position on. For the source, every byte within its start-up
  /// length L must come back (fewer is 57: the file shrank or was replaced under the run) and
  /// bytes past L read as 00 whatever the file holds now; for file 2, bytes past its end read
  /// as 00.
  void read_at(FileNumber file, Position position, std::span<std::uint8_t> buffer);
  /// The same as read_at, but a failure is returned, not raised: the bytes got before it are at
  /// the start of the buffer, and the rest of the buffer is unspecified. A source read that comes
  /// back short within L is returned as a failure (57). Without a failure, bytes past the end
  /// (for the source, past L) read as 00. The current position is left alone.
  ReadResult read_ahead(FileNumber file, Position position, std::span<std::uint8_t> buffer);
  /// The same as read_at from the current position.
  void read_next(FileNumber file, std::span<std::uint8_t> buffer);
  /// Writes the whole buffer at the current position; raises 61 when not all of it fitted.
  void write_next(FileNumber file, std::span<const std::uint8_t> buffer);
  void seek_to(FileNumber file, Position position);
  /// The source's length at start-up; for file 2, its size now.
  Position file_length(FileNumber file);
  /// The number of bytes before the current position.
  Position file_position(FileNumber file);
  /// Closes the file (an output not yet committed is abandoned: its temporary file is removed);
  /// a number that is not open is left alone.
  void close_file(FileNumber file) noexcept;
  void close_all() noexcept;

  bool is_open(FileNumber file) const noexcept { return slot(file).open; }

  /// Which standard streams are the named file (same identity, links followed); a name whose
  /// identity cannot be told is none. The name is looked up only when a stream is a file.
  StandardStreams standard_streams_at(const std::string& name) {
    if (!streams_.output && !streams_.error) return {};
    const StatusResult named = host_.try_status(name);
    if (named.failure || named.status.kind == FileKind::Missing) return {};
    return streams_of(named.status.identity);
  }
  /// Writes a line to standard error; failures are ignored.
  void write_standard_error_line(std::string_view text) noexcept {
    host_.write_standard_error_parts(std::span(&text, 1));
  }
  /// Writes the parts as one line to standard error without building a string.
  void write_standard_error_parts(std::span<const std::string_view> parts) noexcept {
    host_.write_standard_error_parts(parts);
  }

 private:
  struct Slot {
    bool open = false;
    Handle handle = 0;
    Position position = 1;
    /// An output written to a temporary file: its name (empty otherwise) and its final target.
    std::string temporary;
    std::string target;
    /// The name the file was opened or created under, as the run gave it.
    std::string name;
  };

  Slot& slot(FileNumber file) noexcept { return slots_[file == FileNumber::Source ? 0 : 1]; }
  const Slot& slot(FileNumber file) const noexcept {
    return slots_[file == FileNumber::Source ? 0 : 1];
  }
  /// The open slot of file; a number that is not open raises 52.
  Slot& open_slot(FileNumber file);
  /// How many bytes of a read of size bytes at position must come back: for the source those
  /// within L, for file 2 none (its end is wherever it is now).
  std::size_t due(FileNumber file, Position position, std::size_t size) const noexcept;
  /// Reads into the buffer, 00 past what came back and, for the source, past L; a read that
  /// brings fewer bytes than are due is 57. Returns the count that came back.
  std::size_t fill(FileNumber file, Slot& s, Position position, std::span<std::uint8_t> buffer);
  /// True when name is a regular file of length bytes that holds the source's bytes.
  bool holds_source_bytes(const std::string& name, Position length);
  /// True when name is a file that begins with MZ: a DOS or Windows program, so every flasher.
  /// A file that cannot be read, or is shorter than 2 bytes, is not one.
  bool is_program(const std::string& name);
  /// The cause for a file that changed under the run: "\"FW.EXE\" changed while it was read".
  static std::string changed(const Slot& s);
  /// The cause for a position below 1 in file s.
  static std::string below_one(const Slot& s, Position position);
  /// Removes file 2's temporary file, if it has one that was not renamed.
  void drop_temporary() noexcept;

  /// An output this run committed: the identity of the file and the name it was written under.
  struct Written {
    FileIdentity identity;
    std::string name;
  };

  /// Which standard streams the file of identity is.
  StandardStreams streams_of(const FileIdentity& identity) const noexcept {
    if (identity == FileIdentity{}) return {};
    return {streams_.output == identity, streams_.error == identity};
  }

  FileSystem& host_;
  StandardStreamFiles streams_;
  Slot slots_[2];
  /// The source's stamps when it was opened; their size is L.
  FileStatus source_stamps_;
  std::vector<Written> written_;
};

}  // namespace romsift
