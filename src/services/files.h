#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "services/file_system.h"

namespace romsift {

/// The unit of every copy into an output file.
inline constexpr Position kCopyBlock = 16384;

/// What each numbered file holds: the host's handle, the 1-based current position and the name
/// the run gave it. Every call on a number that is not open raises 52.
class NumberedFile {
 public:
  /// The number of bytes before the current position.
  Position file_position() const;
  bool is_open() const noexcept { return open_; }

 protected:
  NumberedFile(FileSystem& host, int number) : host_(host), number_(number) {}
  /// Raises 52 when the file is not open.
  void check_open() const;
  /// Closes the handle, if the file is open; never fails.
  void close_handle() noexcept;

  FileSystem& host_;
  int number_;
  bool open_ = false;
  Handle handle_ = 0;
  Position position_ = 1;
  /// The name the file was opened or created under, as the run gave it.
  std::string name_;
};

/// File 1: the source, opened once by the start-up and read by 1-based positions; never written.
/// Its stamps taken at the open are the source as it was at start-up: their size L judges every
/// read, and the stamps are checked again before each output is reported and before the verdict.
class SourceFile : public NumberedFile {
 public:
  explicit SourceFile(FileSystem& host) : NumberedFile(host, 1) {}

  /// Fills the whole buffer from position on. Every byte within the start-up length L must come
  /// back (fewer is 57: the file shrank or was replaced under the run), and bytes past L read as
  /// 00 whatever the file holds now.
  void read_at(Position position, std::span<std::uint8_t> buffer);
  /// The same as read_at, but every failure is returned, never raised (a file not open is 52, a
  /// position below 1 is 63): the bytes got before it are at the start of the buffer, and the
  /// rest of the buffer is unspecified. A read that comes back short within L is returned as a
  /// failure (57). Without a failure, bytes past L read as 00. The current position is left
  /// alone.
  ReadResult try_read_at(Position position, std::span<std::uint8_t> buffer);
  /// The same as read_at from the current position.
  void read_next(std::span<std::uint8_t> buffer);
  void seek_to(Position position);
  /// The source's length at start-up, L.
  Position file_length() const;
  /// The first bytes at or after 0-based offset, below L, that may hold data, from the host's
  /// map of a sparse file's holes; none when only holes follow up to L. Bytes outside read as 00.
  std::optional<ByteRange> next_data(Offset offset) const noexcept;
  void close_file() noexcept { close_handle(); }

 private:
  friend class Files;

  /// The status when the file was opened; its size is L.
  FileStatus stamps_;
};

/// File 2: an output file, created by Files::create_output and written from position 1 on.
class OutputFile : public NumberedFile {
 public:
  explicit OutputFile(FileSystem& host) : NumberedFile(host, 2) {}

  /// Writes the whole buffer at the current position; raises 61 when not all of it fitted.
  void write_next(std::span<const std::uint8_t> buffer);
  /// The file's size now, as the host tells it.
  Position file_length() const;
  /// Closes the file; an output not yet committed is abandoned: its temporary file is removed.
  void close_file() noexcept;

 private:
  friend class Files;
  /// Removes the temporary file, if there is one that was not renamed.
  void drop_temporary() noexcept;

  /// The temporary file written (empty for a device written in place) and its final target.
  std::string temporary_;
  std::string target_;
};

/// The two numbered files over a host file system: file 1 always the source, file 2 always an
/// output file. Each transfer is a single request to the host for the whole buffer, with no
/// buffering in between. Opening and committing live here, since they judge one file by the other.
class Files {
 public:
  /// streams: the files standard output and standard error are redirected into, as the host
  /// told them at start.
  explicit Files(FileSystem& host, StandardStreamFiles streams = {})
      : host_(host), streams_(streams), source_(host), output_(host) {}
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  ~Files() { close_all(); }

  SourceFile& source() noexcept { return source_; }
  OutputFile& output() noexcept { return output_; }
  const SourceFile& source() const noexcept { return source_; }
  const OutputFile& output() const noexcept { return output_; }

  /// Opens the named existing file as file 1 for positioned reads. A file that is not a regular
  /// file (a directory, a pipe, a device) is refused with 75, and so is a regular file that
  /// measures 0 bytes but yields one when read (procfs, sysfs): its length is no length.
  void open_source(const std::string& name);
  /// Opens file 2 for writing the named output from position 1. The checks, in order: the name
  /// (52, 64); file 2 already open (55); the name denotes the source (55); the name denotes a
  /// file this run already wrote under another name (55); standard output or standard error is
  /// redirected into it (55); on Windows a device name (75; judged before the comparison, which
  /// could never refuse one); an existing regular file of the source's length at start-up that
  /// holds the source's bytes (55; a source read error during the comparison is 57); an existing
  /// regular file that begins with MZ, a program such as the flasher itself (75); an existing
  /// target that may not be written (create's numbers). An existing output that is not a regular
  /// file (a device) is then written in place; every other output goes to a temporary file beside
  /// its final target, which commit_output renames over it (a folder that refuses the temporary
  /// file refuses the output). Until the commit the target keeps its bytes: closing file 2
  /// removes the temporary file.
  void create_output(const std::string& name);
  /// Makes file 2's bytes the output: flush, close, the check that the source is unchanged (57),
  /// and for a temporary file the rename over the target and the flush of its folder. No room 61,
  /// device fault 57, write-protected or busy 70, any other failure 75; the temporary file is
  /// then removed when file 2 is closed.
  void commit_output();
  /// Raises 57 when the source's stamps differ from those taken at start-up: it was rewritten,
  /// replaced or regrown under the run, and bytes read from it may mix two files. Nothing is
  /// done when no source is open.
  void check_source_unchanged();
  /// Copies size bytes from the source's current position to the output's, in 16384-byte
  /// blocks (size is a whole number of them): the one copy of every writer.
  void copy_next(Position size);
  void close_all() noexcept;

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
  /// True when name is a regular file of length bytes that holds the source's bytes.
  bool holds_source_bytes(const std::string& name, Position length);
  /// True when name is a file that begins with MZ: a DOS or Windows program, so every flasher.
  /// A file that cannot be read, or is shorter than 2 bytes, is not one.
  bool is_program(const std::string& name);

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
  SourceFile source_;
  OutputFile output_;
  std::vector<Written> written_;
  /// Made at the first copy, on the heap: a run's stack stays as small as it was (a few hundred
  /// bytes in main), so that a tight stack limit does not end it before the banner.
  std::vector<std::uint8_t> copy_block_;
};

}  // namespace romsift
