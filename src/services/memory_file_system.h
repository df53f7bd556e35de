#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/error.h"
#include "services/file_system.h"

namespace romsift {

/// An in-memory file system for tests: files, directories, links, read-only files, a capacity
/// limit for short writes, and a switch that makes the n-th call of any operation fail with a
/// chosen error number. It records every operation so that tests can see what was touched.
class MemoryFileSystem final : public FileSystem {
 public:
  enum class Op { TestOpen, OpenExisting, Denotes, Create, Read, Write, Size };

  explicit MemoryFileSystem(std::string current_directory = "/work");

  /// Adds (or replaces) a file; its directory must exist.
  void add_file(const std::string& name, std::vector<std::uint8_t> bytes);
  void add_directory(const std::string& name);
  /// A second name for the same file (a link: same identity).
  void add_link(const std::string& name, const std::string& target);
  void set_read_only(const std::string& name);
  /// Total bytes that writes may add beyond what the files hold now; later writes come up short.
  void set_capacity(std::size_t bytes) { capacity_ = bytes; }
  /// The nth call (1-based, counted from now) of op raises number instead of doing its work.
  void fail(Op op, ErrorNumber number, int nth = 1);

  bool exists(const std::string& name) const;
  /// The bytes of a file, or none.
  std::optional<std::vector<std::uint8_t>> contents(const std::string& name) const;
  /// Every file's name, as full names.
  std::vector<std::string> file_names() const;
  int calls(Op op) const;
  /// How many handles are open now.
  int open_handles() const { return static_cast<int>(handles_.size()); }

  std::string current_directory() override { return cwd_; }
  void test_open(const std::string& name) override;
  Handle open_existing(const std::string& name) override;
  bool denotes(Handle handle, const std::string& name) override;
  Handle create(const std::string& name) override;
  std::size_t read(Handle handle, Position offset, std::span<std::uint8_t> buffer) override;
  std::size_t write(Handle handle, Position offset, std::span<const std::uint8_t> buffer) override;
  Position size(Handle handle) override;
  void close(Handle handle) noexcept override;

 private:
  struct Node {
    std::vector<std::uint8_t> bytes;
    bool read_only = false;
  };
  struct OpenFile {
    std::shared_ptr<Node> node;
    bool writable = false;
  };

  std::string key(const std::string& name) const;
  /// Counts the call and raises the planned failure, if this is the call.
  void enter(Op op);
  /// Raises 76 when the directory of key does not exist.
  void require_directory_of(const std::string& full) const;
  std::shared_ptr<Node> find(const std::string& full) const;
  OpenFile& handle_of(Handle handle);

  std::string cwd_;
  std::set<std::string> directories_;
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<Handle, OpenFile> handles_;
  Handle next_handle_ = 3;
  std::optional<std::size_t> capacity_;
  std::map<Op, int> calls_;
  std::map<Op, std::pair<int, ErrorNumber>> planned_;
};

}  // namespace romsift
