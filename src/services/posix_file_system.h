#pragma once

#include <sys/stat.h>

#include <vector>

#include "services/error.h"
#include "services/file_system.h"

namespace romsift {

/// The host's file system through unbuffered POSIX calls: one positioned read or write per
/// buffer, 64-bit offsets, errno mapped onto the program's error numbers. create judges the file
/// it opened before it empties it: 55 for a file open here for reading (whatever name led to it)
/// and for a regular file that standard output or standard error is redirected into.
class PosixFileSystem final : public FileSystem {
 public:
  std::string current_directory() override;
  void test_open(const std::string& name) override;
  Handle open_existing(const std::string& name) override;
  bool denotes(Handle handle, const std::string& name) override;
  FileKind kind(Handle handle) noexcept override;
  StandardStreams standard_streams_at(const std::string& name) noexcept override;
  void write_standard_error_line(std::string_view text) noexcept override;
  Handle create(const std::string& name) override;
  std::size_t read(Handle handle, Position offset, std::span<std::uint8_t> buffer) override;
  std::size_t write(Handle handle, Position offset, std::span<const std::uint8_t> buffer) override;
  Position size(Handle handle) override;
  void close(Handle handle) noexcept override;

 private:
  /// True when file is one of the files open for reading, or when that cannot be told.
  bool is_open_for_reading(const struct stat& file) const noexcept;

  std::vector<int> read_handles_;
};

/// Which open a failure came from: each has its own catch-all number.
enum class OpenKind { TestOpen, BinaryOpen, Create };

/// The error number for errno err of an open of the given kind on name.
ErrorNumber open_error(int err, OpenKind kind, const std::string& name);
/// The error number for errno err of a read or write.
ErrorNumber transfer_error(int err);

}  // namespace romsift
