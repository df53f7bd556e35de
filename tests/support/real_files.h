#pragma once

// Real files for the tests that run on the host's own file system.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "support/write_file.h"

namespace romsift::testing {

/// A directory of its own under the system's temporary directory, open to every user (so that an
/// unprivileged child may work in it), removed with all it holds at the end, whatever
/// permissions a test took away inside it.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ScratchDirectory(ScratchDirectory&&) = delete;
  ScratchDirectory& operator=(ScratchDirectory&&) = delete;

  /// The directory's full name, '/'-separated.
  const std::string& path() const { return path_; }
  /// The full name of name in the directory.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/// The whole contents of a regular file; none when there is no such file.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& name);

/// Writes a real file of length bytes that are 00 except for the given runs of bytes at their
/// 1-based positions. The 00 bytes are never written, so on file systems with sparse files they
/// take no room: a source of more than 4 GiB costs a few blocks.
void write_sparse_file(const std::string& name, Position length,
                       const std::vector<std::pair<Position, std::vector<std::uint8_t>>>& runs);

/// The bytes of a real file at 1-based positions [from, from + count).
std::vector<std::uint8_t> read_real_file(const std::string& name, Position from, Position count);

/// The names in a directory.
std::set<std::string> entries(const std::string& path);

}  // namespace romsift::testing
