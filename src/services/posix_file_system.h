#pragma once

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/console.h"
#include "services/error.h"
#include "services/file_system.h"
#include "services/temporary_name.h"

namespace romsift {

/// The asynchronous signals whose default action ends the process, where the host has them. Each
/// removes the temporary file of an output not yet complete, then ends the process as it would
/// have; they are held while the temporary file's name and existence change.
inline constexpr int kEndingSignals[] = {
    SIGHUP,
    SIGINT,
    SIGQUIT,
    SIGTERM,
    SIGUSR1,
    SIGUSR2,
    SIGALRM,
    SIGVTALRM,
    SIGPROF,
    SIGXCPU,
#if defined(__linux__)
    // Elsewhere SIGIO is ignored by default, and SIGPWR does not exist.
    SIGIO,
    SIGPWR,
#endif
};

/// 64 random bits from the operating system; when it gives none, the clock's nanoseconds mixed
/// with the process number and a count of the calls.
std::uint64_t temporary_random() noexcept;

/// The host's file system through unbuffered POSIX calls: one positioned read or write per
/// buffer, 64-bit offsets, errno mapped onto the program's error numbers. A temporary file is
/// named ".romsift-PID-R.tmp", R 16 hex digits of random; while it exists its name is kept where
/// remove_pending_temporary finds it. The browser host builds on it (Emscripten's POSIX layer).
class PosixFileSystem : public FileSystem {
 public:
  /// random gives the random part of each temporary name tried.
  explicit PosixFileSystem(std::function<std::uint64_t()> random = temporary_random);

  using FileSystem::status;

  std::string current_directory() override;
  StatusResult try_status(const std::string& name) override;
  OpenResult try_open(const std::string& name, OpenKind kind) override;
  Place open_place(const std::string& name) override;
  void close_folder(Handle folder) noexcept override;
  StatusResult try_status(const Place& place) override;
  OpenResult try_open(const Place& place, OpenKind kind) override;
  Handle create(const Place& place) override;
  TemporaryFile create_temporary(const Place& place) override;
  ReadResult try_read(Handle handle, Offset offset, std::span<std::uint8_t> buffer) override;
  std::size_t write(Handle handle, Offset offset, std::span<const std::uint8_t> buffer) override;
  FileStatus status(Handle handle) override;
  std::optional<ByteRange> next_data(Handle handle, Offset offset) noexcept override;
  void flush(Handle handle) override;
  void close(Handle handle, bool report) override;
  void replace(const Place& temporary, const std::string& target) override;
  void remove(const Place& temporary) noexcept override;

 private:
  /// The name a handle was opened under, as the run gave it, for the causes of its failures.
  std::string name_of(Handle handle) const;
  /// Opens path, relative to the folder at, as kind says; shown is the name causes give.
  OpenResult open_at(int at, const char* path, int nofollow, OpenKind kind,
                     const std::string& shown);
  /// The path of folder, with its trailing '/' ("" for the current directory).
  std::string folder_path(Handle folder) const;

  /// An open folder of open_place: its path, the output's name as the run gave it, and the
  /// descriptor kept on the file a replace put there, closed with the folder.
  struct Folder {
    std::string path;
    std::string shown;
    int kept = -1;
  };
  std::map<int, Folder> folders_;
  /// A temporary file's output name as the run gave it, and the descriptor the host keeps open
  /// on it until it is renamed or removed.
  struct Pending {
    std::string output;
    int kept = -1;
  };

  /// Each open handle's name as the run gave it.
  std::map<int, std::string> names_;
  /// The identity of each source open (none when it could not be told: then every existing
  /// target counts as the source).
  std::map<int, FileIdentity> sources_;
  /// Each temporary file by its last name.
  std::map<std::string, Pending> outputs_;
  std::function<std::uint64_t()> random_;
};

/// The error number for errno err of an open of the given kind on name.
ErrorNumber open_error(int err, OpenKind kind, const std::string& name);
/// The error number for errno err of a read or write.
ErrorNumber transfer_error(int err);
/// The error number for errno err of the flush, close or rename that commits an output.
ErrorNumber commit_error(int err);

/// Removes the temporary file of the output being written, if there is one; safe in a signal
/// handler.
void remove_pending_temporary() noexcept;

/// Writes all of text to descriptor fd; none when it did, else why not (61 for no room, a write
/// that moves nothing included; 57 for any other failure).
std::optional<OutputFailure> write_all(int fd, std::string_view text) noexcept;

/// The identities of standard output and standard error when they are regular files: only such
/// a file can take the run's lines in place of its bytes; a terminal, a pipe or /dev/null is
/// never compared.
StandardStreamFiles standard_regular_files() noexcept;

}  // namespace romsift
