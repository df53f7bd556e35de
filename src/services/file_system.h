#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "services/error.h"

namespace romsift {

/// An open host file, as the host file system hands it out.
using Handle = std::int64_t;

/// A 0-based byte offset in a host file (Files' positions are 1-based).
using Offset = std::int64_t;

/// What a read that returns its failure got: the bytes moved, all from the start of the buffer,
/// and the number of the failure that ended it, if one did.
struct ReadResult {
  std::size_t got = 0;
  std::optional<ErrorNumber> failure;
  /// The failure's cause, for the RuntimeError that raises it.
  std::string cause;
};

/// What a file is, links followed; Missing for a name that leads to nothing. Only a regular file
/// is read as a source.
enum class FileKind { Missing, Regular, Directory, Fifo, CharacterDevice, BlockDevice, Other };

/// Which file a name or handle leads to: the device and file number (POSIX st_dev, st_ino;
/// Windows volume serial and file index).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// What a name or an open file is, and what tells that an open file is still the one it was:
/// its identity, size, and modification and change times (nanoseconds, or the host's own unit).
struct FileStatus {
  FileKind kind = FileKind::Missing;
  /// The size in bytes of a regular file.
  Offset size = 0;
  /// Which file it is, when it exists and can be told.
  FileIdentity identity;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileStatus&) const = default;
};

/// What an open that returns its failure got: the handle, or the failure's number and cause.
struct OpenResult {
  Handle handle = 0;
  std::optional<ErrorNumber> failure;
  std::string cause;
};

/// What a status by name that returns its failure got.
struct StatusResult {
  FileStatus status;
  std::optional<ErrorNumber> failure;
  std::string cause;
};

/// Why an existing file is opened; each has its own numbers for a failure.
enum class OpenKind {
  /// The test open before the source's open, closed at once: proves that the file exists and
  /// may be read. Missing file 53, missing directory 76, refused 75, locked 70, else 53.
  TestOpen,
  /// The source's open for positioned reads (never for writing); its catch-all is 75.
  BinaryOpen,
  /// An existing regular file opened for reading to compare it, while others may go on writing
  /// it; its failure is an answer (it is no such file).
  Compare,
  /// An existing output opened for writing without emptying it, closed at once: proves that it
  /// may be written. Also create's numbers: missing directory 76, refused 75, write-protected or
  /// busy 70, else 67.
  Create,
};

/// The bytes from start up to end (0-based, end excluded) of a file.
struct ByteRange {
  Offset start = 0;
  Offset end = 0;
  bool operator==(const ByteRange&) const = default;
};

/// A name in an open folder: the folder's handle (from open_place) and a last name in it, never
/// a link to follow. What a call on a place does, it does to that entry of that folder, whatever
/// the names on the way to the folder lead to by then.
struct Place {
  Handle folder = 0;
  std::string name;
};

/// A new file made beside an output's final target, to be renamed over it once complete.
struct TemporaryFile {
  Handle handle = 0;
  /// Its last name, in the target's folder.
  std::string name;
  /// The final target's last name.
  std::string target;
};

/// The files that standard output and standard error are redirected into, when they are regular
/// files; the host tells them once at start (services/host.h), with volume 0 where it can tell
/// the file's index but not its volume.
struct StandardStreamFiles {
  std::optional<FileIdentity> output;
  std::optional<FileIdentity> error;
};

/// Which of the standard streams a file is.
struct StandardStreams {
  bool output = false;
  bool error = false;
};

/// The host's file system, reduced to what the two numbered files need. A call named try_
/// returns its failure (the number that the host's failure maps to and its cause: what was being
/// done, the name as the run gave it, the host's own message); the raising call above it is the
/// same call with the failure raised as a RuntimeError. Every other call raises its failures.
class FileSystem {
 public:
  FileSystem() = default;
  virtual ~FileSystem() = default;
  // A base of several hosts: a copy through it would slice the one behind it.
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  FileSystem(FileSystem&&) = delete;
  FileSystem& operator=(FileSystem&&) = delete;

  /// The absolute name of the current directory, '/'-separated, used to judge full names.
  virtual std::string current_directory() = 0;

  /// try_status with the failure raised.
  FileStatus status(const std::string& name) {
    StatusResult result = try_status(name);
    if (result.failure) raise(*result.failure, std::move(result.cause));
    return result.status;
  }
  /// What name denotes, without opening it (a pipe must never be opened to look at it): Missing
  /// when it or its directory does not exist; a status that cannot be read otherwise fails with
  /// its number (refused 75, device fault 57).
  virtual StatusResult try_status(const std::string& name) = 0;

  /// try_open with the failure raised.
  Handle open(const std::string& name, OpenKind kind) {
    OpenResult result = try_open(name, kind);
    if (result.failure) raise(*result.failure, std::move(result.cause));
    return result.handle;
  }
  /// Opens an existing file as kind says; never creates anything. A folder, and on Windows a
  /// handle that is not a disk file, is refused with 75; for a comparison, anything but a
  /// regular file is refused.
  virtual OpenResult try_open(const std::string& name, OpenKind kind) = 0;

  /// Follows name's links to its final target, once, and opens the folder that holds it: the
  /// place of every later call on that output. The folder stays open until close_folder. A
  /// missing folder is 76, links that never end 67, a folder that cannot be looked up has a
  /// status's numbers.
  virtual Place open_place(const std::string& name) = 0;
  /// Closes a folder that open_place opened.
  virtual void close_folder(Handle folder) noexcept = 0;

  /// try_status of the entry at place; a link there is FileKind::Other, never followed.
  FileStatus status(const Place& place) {
    StatusResult result = try_status(place);
    if (result.failure) raise(*result.failure, std::move(result.cause));
    return result.status;
  }
  virtual StatusResult try_status(const Place& place) = 0;
  /// try_open of the entry at place (a comparison's open or an output's probe); a link there is
  /// refused with 75.
  Handle open(const Place& place, OpenKind kind) {
    OpenResult result = try_open(place, kind);
    if (result.failure) raise(*result.failure, std::move(result.cause));
    return result.handle;
  }
  virtual OpenResult try_open(const Place& place, OpenKind kind) = 0;

  /// Creates the file at place, or empties it if it exists (a device is written as it is), open
  /// for positioned writes, with OpenKind::Create's numbers; a link there is refused with 75.
  virtual Handle create(const Place& place) = 0;

  /// Creates a new, uniquely named temporary file (a dot-name holding the program's name) in
  /// place's folder, exclusively, with the permission bits of an existing file at place; create's
  /// numbers on failure (a folder that refuses it: 75). The host keeps the file open until it is
  /// replaced or removed, whenever its handle is closed: no other file can take its identity
  /// while the run may still compare one with it.
  virtual TemporaryFile create_temporary(const Place& place) = 0;

  /// try_read with the failure raised.
  std::size_t read(Handle handle, Offset offset, std::span<std::uint8_t> buffer) {
    ReadResult result = try_read(handle, offset, buffer);
    if (result.failure) raise(*result.failure, std::move(result.cause));
    return result.got;
  }
  /// Reads up to buffer.size() bytes at offset: the count, short only at the end of file, or the
  /// failure with the bytes got before it.
  virtual ReadResult try_read(Handle handle, Offset offset, std::span<std::uint8_t> buffer) = 0;

  /// Writes the buffer at offset; returns the count written, short when the medium is full.
  virtual std::size_t write(Handle handle, Offset offset, std::span<const std::uint8_t> buffer) = 0;

  /// The open file's kind, size, identity and times: one look at the file. A failure has the
  /// numbers of a read.
  virtual FileStatus status(Handle handle) = 0;
  /// The first range at or after offset that may hold data, from the host's map of a sparse
  /// file's holes (bytes outside it read as 00), or none when only holes follow. A file that is
  /// not sparse, a host without such a map, or an answer that is not clear gives offset and
  /// everything after it (end may lie past the end of the file). Never fails.
  virtual std::optional<ByteRange> next_data(Handle handle, Offset offset) noexcept = 0;

  /// Makes the written bytes durable. A file that cannot be flushed (a device) is not an error.
  /// No room 61, device fault 57, write-protected or busy 70, anything else 75.
  virtual void flush(Handle handle) = 0;

  /// Closes the handle; it is closed whatever happens. With report, a failure of the close raises
  /// flush's numbers; without, nothing is raised and no memory is asked for (an abandoned output,
  /// a file that was only looked at).
  virtual void close(Handle handle, bool report) = 0;

  /// Renames the temporary file at temporary over target, in the same folder, replacing it (a
  /// link there is replaced itself, never followed), then makes the folder's entry durable (a
  /// failure of that is ignored: the file is in place); flush's numbers.
  virtual void replace(const Place& temporary, const std::string& target) = 0;

  /// Removes the temporary file at temporary; a failure leaves it.
  virtual void remove(const Place& temporary) noexcept = 0;
};

}  // namespace romsift
