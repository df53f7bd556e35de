#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/text.h"
#include "services/error.h"

namespace romsift {

/// Writes the parts one after another and line_end through write_all (a call that writes all of
/// a text and returns false when it fails, which ends the line), gathered in a buffer on the
/// stack: one write for a line that fits, and no memory asked for. For the hosts' standard error.
template <typename WriteAll>
void write_gathered_line(std::span<const std::string_view> parts, std::string_view line_end,
                         WriteAll write_all) noexcept {
  char buffer[1024];
  std::size_t used = 0;
  const auto put = [&](std::string_view text) {
    while (!text.empty()) {
      if (used == sizeof buffer) {
        if (!write_all(std::string_view(buffer, used))) return false;
        used = 0;
      }
      const std::size_t n = std::min(text.size(), sizeof buffer - used);
      std::copy_n(text.data(), n, buffer + used);
      used += n;
      text.remove_prefix(n);
    }
    return true;
  };
  for (const std::string_view part : parts) {
    if (!put(part)) return;
  }
  if (put(line_end)) static_cast<void>(write_all(std::string_view(buffer, used)));
}

/// An open host file, as the host file system hands it out.
using Handle = std::int64_t;

/// What a read that reports its failure instead of raising it got: the bytes moved, all from the
/// start of the buffer, and the number of the failure that ended it, if one did.
struct ReadResult {
  std::size_t got = 0;
  std::optional<ErrorNumber> failure;
  /// The failure's cause, for the RuntimeError that raises it.
  std::string cause;
};

/// What a name denotes, links followed.
enum class NameKind { Missing, Regular, Other };

/// Which file a name or handle leads to: the device and file number (POSIX st_dev, st_ino;
/// Windows volume serial and file index).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  NameKind kind = NameKind::Missing;
  /// The size in bytes of a regular file.
  Position size = 0;
  /// Which file it is, when it exists.
  FileIdentity identity;
};

/// What tells that an open file is still the one it was: its identity, size, and modification
/// and change times (nanoseconds, or the host's own unit).
struct FileStamps {
  FileIdentity identity;
  Position size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  bool operator==(const FileStamps&) const = default;
};

/// A new file made beside an output's final target, to be renamed over it once complete.
struct TemporaryFile {
  Handle handle = 0;
  std::string name;
  /// The final target: the output's name with its links followed.
  std::string target;
};

/// What an open file is; only a regular file is read as a source.
enum class FileKind { Regular, Directory, Fifo, CharacterDevice, BlockDevice, Other };

/// Which of the standard streams a file is.
struct StandardStreams {
  bool output = false;
  bool error = false;
};

/// The host's file system, reduced to what the two numbered files and the check of the standard
/// streams need. Every failure raises a RuntimeError with the number that the host's failure maps
/// to and its cause (what was being done, the name as the run gave it, the host's own message);
/// nothing is returned as an error, except by the quiet calls, whose failure is an answer.
/// Offsets here are 0-based; the 1-based positions live in Files.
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

  /// Opens an existing file for reading only and closes it at once: proves it exists and may be
  /// read; never creates anything. Missing file 53, missing directory 76, refused 75, locked 70,
  /// any other failure 53.
  virtual void test_open(const std::string& name) = 0;

  /// Opens an existing file for positioned reads (never for writing). Any failure not named by a
  /// more specific number is 75.
  virtual Handle open_existing(const std::string& name) = 0;

  /// True when name denotes the file behind handle (same identity, links followed).
  virtual bool denotes(Handle handle, const std::string& name) = 0;

  /// The kind of the file behind handle; Other when it cannot be told.
  virtual FileKind kind(Handle handle) noexcept = 0;

  /// Which standard streams are the named file (same identity, links followed); only a stream
  /// that is a regular file counts, and a stream or a name whose identity cannot be told is none.
  virtual StandardStreams standard_streams_at(const std::string& name) noexcept = 0;

  /// Writes text and the host's line end to standard error; failures are ignored.
  virtual void write_standard_error_line(std::string_view text) noexcept = 0;

  /// Writes the parts one after another and the host's line end to standard error as one line;
  /// builds no string, so that it serves when memory has run out. Failures are ignored. The
  /// hosts write any length; this one, for a file system that only passes calls on, gathers the
  /// parts in a fixed buffer and cuts what does not fit.
  virtual void write_standard_error_parts(std::span<const std::string_view> parts) noexcept {
    static char buffer[4096];
    std::size_t used = 0;
    for (const std::string_view part : parts) {
      const std::size_t n = std::min(part.size(), sizeof buffer - used);
      std::copy_n(part.data(), n, buffer + used);
      used += n;
    }
    write_standard_error_line({buffer, used});
  }

  /// What name denotes: Missing when it or its directory does not exist; a status that cannot be
  /// read otherwise raises its number (refused 75, device fault 57).
  virtual FileStatus status(const std::string& name) = 0;

  /// Opens an existing regular file for reading, for a comparison; none when it cannot be.
  virtual std::optional<Handle> open_quietly(const std::string& name) noexcept = 0;

  /// As read, but a failure gives none instead of raising.
  virtual std::optional<std::size_t> read_quietly(Handle handle, Position offset,
                                                  std::span<std::uint8_t> buffer) noexcept = 0;

  /// Opens an existing output for writing without emptying it and closes it again: proves it may
  /// be written, with create's numbers. A file this run reads, or that standard output or
  /// standard error is redirected into, is 55; on Windows a handle that is not a disk file is 75.
  virtual void probe_writable(const std::string& name) = 0;

  /// Creates the named file, or empties it if it exists (a device is written as it is), open for
  /// positioned writes. Missing directory 76, refused 75, write-protected or busy 70, any other
  /// failure 67.
  virtual Handle create(const std::string& name) = 0;

  /// Creates a new, uniquely named temporary file (a dot-name holding the program's name) in the
  /// folder of name's final target, exclusively, with an existing target's permission bits;
  /// create's numbers on failure (a folder that refuses it: 75).
  virtual TemporaryFile create_temporary(const std::string& name) = 0;

  /// Reads up to buffer.size() bytes at offset; returns the count, short only at the end of file.
  /// A host's read is its try_read with the failure raised.
  virtual std::size_t read(Handle handle, Position offset, std::span<std::uint8_t> buffer) {
    const ReadResult result = try_read(handle, offset, buffer);
    if (result.failure) raise(*result.failure, result.cause);
    return result.got;
  }

  /// The same read, but a failure of the host is returned with the bytes got before it instead of
  /// being raised: for reads made ahead, whose failure counts only where the bytes are needed.
  virtual ReadResult try_read(Handle handle, Position offset, std::span<std::uint8_t> buffer) = 0;

  /// Writes the buffer at offset; returns the count written, short when the medium is full.
  virtual std::size_t write(Handle handle, Position offset,
                            std::span<const std::uint8_t> buffer) = 0;

  /// The file's size in bytes.
  virtual Position size(Handle handle) = 0;

  /// The file's identity, size and times; size's numbers when they cannot be read.
  virtual FileStamps stamps(Handle handle) = 0;

  /// Makes the written bytes durable. A file that cannot be flushed (a device) is not an error.
  /// No room 61, device fault 57, write-protected or busy 70, anything else 75.
  virtual void flush(Handle handle) = 0;

  /// Closes the handle (it is closed whatever happens) and raises flush's numbers when the close
  /// reports a failure.
  virtual void close_checked(Handle handle) = 0;

  /// Renames temporary over target, replacing it; flush's numbers.
  virtual void replace(const std::string& temporary, const std::string& target) = 0;

  /// Removes a temporary file; a failure leaves it.
  virtual void remove(const std::string& name) noexcept = 0;

  /// Makes the folder entry of name durable; a failure is ignored (the file is in place).
  virtual void flush_folder(const std::string& name) noexcept = 0;

  /// Closes the handle; never fails.
  virtual void close(Handle handle) noexcept = 0;
};

}  // namespace romsift
