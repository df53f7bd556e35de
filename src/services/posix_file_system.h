#pragma once

#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
/// buffer, 64-bit offsets, errno mapped onto the program's error numbers. create and
/// probe_writable judge the file they opened before anything is written: 55 for a file open here
/// for reading (whatever name led to it) and for a regular file that standard output or standard
/// error is redirected into. A temporary file is named ".romsift-PID-R.tmp", R 16 hex digits
/// of random; while it exists its name is kept where remove_pending_temporary finds it.
class PosixFileSystem final : public FileSystem {
 public:
  /// random gives the random part of each temporary name tried.
  explicit PosixFileSystem(std::function<std::uint64_t()> random = temporary_random);

  std::string current_directory() override;
  void test_open(const std::string& name) override;
  Handle open_existing(const std::string& name) override;
  bool denotes(Handle handle, const std::string& name) override;
  FileKind kind(Handle handle) noexcept override;
  StandardStreams standard_streams_at(const std::string& name) noexcept override;
  void write_standard_error_line(std::string_view text) noexcept override;
  void write_standard_error_parts(std::span<const std::string_view> parts) noexcept override;
  FileStatus status(const std::string& name) override;
  std::optional<Handle> open_quietly(const std::string& name) noexcept override;
  std::optional<std::size_t> read_quietly(Handle handle, Position offset,
                                          std::span<std::uint8_t> buffer) noexcept override;
  void probe_writable(const std::string& name) override;
  Handle create(const std::string& name) override;
  TemporaryFile create_temporary(const std::string& name) override;
  void flush(Handle handle) override;
  void close_checked(Handle handle) override;
  void replace(const std::string& temporary, const std::string& target) override;
  void remove(const std::string& name) noexcept override;
  void flush_folder(const std::string& name) noexcept override;
  ReadResult try_read(Handle handle, Position offset, std::span<std::uint8_t> buffer) override;
  std::size_t write(Handle handle, Position offset, std::span<const std::uint8_t> buffer) override;
  Position size(Handle handle) override;
  FileStamps stamps(Handle handle) override;
  void close(Handle handle) noexcept override;

 private:
  /// True when file is one of the files open for reading, or when that cannot be told.
  bool is_open_for_reading(const struct stat& file) const noexcept;
  /// Raises 55 when the file open as fd (under name) is one this run must not write (then fd is
  /// closed).
  void refuse_protected(int fd, const std::string& name);
  /// The name a handle was opened under, as the run gave it, for the causes of its failures.
  std::string name_of(Handle handle) const;

  std::vector<int> read_handles_;
  /// Each open handle's name as the run gave it.
  std::map<int, std::string> names_;
  /// Each temporary file's output name as the run gave it.
  std::map<std::string, std::string> outputs_;
  std::function<std::uint64_t()> random_;
};

/// Which open a failure came from: each has its own catch-all number.
enum class OpenKind { TestOpen, BinaryOpen, Create };

/// The error number for errno err of an open of the given kind on name.
ErrorNumber open_error(int err, OpenKind kind, const std::string& name);
/// The error number for errno err of a read or write.
ErrorNumber transfer_error(int err);
/// The error number for errno err of the flush, close or rename that commits an output.
ErrorNumber commit_error(int err);

/// Removes the temporary file of the output being written, if there is one; safe in a signal
/// handler.
void remove_pending_temporary() noexcept;

}  // namespace romsift
