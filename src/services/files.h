#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/content_hash.h"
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
  /// Closes the folder of the output's final target, if it is open.
  void close_folder() noexcept;

  /// The output's final target: its folder, open from the first check to the commit, and its
  /// last name there.
  Place place_;
  bool folder_open_ = false;
  /// The temporary file's last name in that folder (empty for a device written in place).
  std::string temporary_;
  /// The spans of the source copied into the file, in order (0-based), and the hash of the
  /// bytes written from them: the commit reads the spans again and compares.
  std::vector<ByteRange> copied_;
  ContentHash written_;
};

/// Where an output's name comes from: the name the user typed, or one the run numbered from it
/// (a later piece's).
enum class OutputName { Typed, Numbered };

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
  /// (52, 64); file 2 already open (55); on Windows a device name (75). Then the name's links are
  /// followed once to its final target, whose folder stays open: every later check, the
  /// temporary file and the replace act on that folder and the target's last name there, so a
  /// name swapped for a link meanwhile changes nothing. The target is the source (55); a file
  /// this run already wrote under another name (55); standard output or standard error is
  /// redirected into it (55); an existing regular file of the source's length at start-up that
  /// holds the source's bytes (55; a source read error during the comparison is 57); an existing
  /// regular file that is a program (75, see is_program); an existing target that may not be
  /// written (create's numbers). An existing output that is not a regular file (a device) is then
  /// written in place when its name is the one typed, and refused (75) when the run numbered it,
  /// before it is opened: the user named some other file or device; every other output goes to a
  /// temporary file beside its final target, which commit_output renames over it (a folder that
  /// refuses the temporary file refuses the output). Until the commit the target keeps its bytes:
  /// closing file 2 removes the temporary file.
  void create_output(const std::string& name, OutputName origin = OutputName::Typed);
  /// Makes file 2's bytes the output: flush, close, the check that the source is unchanged (57:
  /// its stamps, then the spans copied read again, which must hash to what was written: a
  /// change through a shared mapping leaves the stamps as they were), and for a temporary file
  /// the program test of the target again (75), the rename over it, the flush of its folder, and
  /// the check that the target's name then leads to the file written (57: another program put a
  /// file there). No room 61, device fault 57, write-protected or busy 70, any other failure 75;
  /// the temporary file is then removed when file 2 is closed.
  void commit_output();
  /// Raises 57 when the source's stamps differ from those taken at start-up: it was rewritten,
  /// replaced or regrown under the run, and bytes read from it may mix two files. Nothing is
  /// done when no source is open.
  void check_source_unchanged();
  /// Copies size bytes from the source's current position to the output's, in 16384-byte
  /// blocks (size is a whole number of them): the one copy of every writer. The span copied
  /// and the hash of the bytes written are kept for the commit.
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
  /// True when name is a regular file (links followed) that this run did not write and that is
  /// not the source: a file of an earlier run, which a user or a script could take for a result.
  /// A name whose status cannot be told is none.
  bool is_earlier_file(const std::string& name);

 private:
  /// True when the file at place is a regular file of length bytes that holds the source's bytes.
  bool holds_source_bytes(const Place& place, const std::string& name, Position length);
  /// Raises 57 when the spans copied into file 2, read again as they were read (judged against
  /// L), no longer hash to the bytes written: the source changed under the copy. The source's
  /// current position is kept.
  void check_copied_unchanged();
  /// Raises 75 when the existing target at place, found there as target, is a DOS or Windows
  /// program, so every flasher: a regular file that begins with "MZ" or "ZM", or whose last name
  /// ends in .exe or .com in any letter case. A file this run wrote is none, whatever its bytes
  /// and name (BenQ's image replaces the piece saved under the same name); a file that cannot be
  /// read is judged by its name alone.
  void refuse_program(const Place& place, const FileStatus& target, const std::string& name);

  /// An output this run committed: the identity of the file and the name it was written under.
  struct Written {
    FileIdentity identity;
    std::string name;
  };

  /// Which standard streams the file of identity is. A stream whose volume the host could not
  /// tell (0) is matched by its index alone: a refusal, rather than a write into the flasher.
  StandardStreams streams_of(const FileIdentity& identity) const noexcept {
    if (identity == FileIdentity{}) return {};
    const auto is = [&identity](const std::optional<FileIdentity>& stream) {
      return stream && stream->index == identity.index &&
             (stream->volume == 0 || stream->volume == identity.volume);
    };
    return {is(streams_.output), is(streams_.error)};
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
