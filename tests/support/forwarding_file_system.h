#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/file_system.h"

namespace romsift::testing {

/// A file system that hands every call to another one: the base of the test doubles that watch
/// or disturb a host. before_call runs first in every call that may fail (every member that is
/// not noexcept), so a double that counts or fails such calls overrides that alone.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& host) : host_(host) {}

  std::string current_directory() override {
    before_call();
    return host_.current_directory();
  }
  void test_open(const std::string& name) override {
    before_call();
    host_.test_open(name);
  }
  Handle open_existing(const std::string& name) override {
    before_call();
    return host_.open_existing(name);
  }
  bool denotes(Handle handle, const std::string& name) override {
    before_call();
    return host_.denotes(handle, name);
  }
  FileKind kind(Handle handle) noexcept override { return host_.kind(handle); }
  StandardStreams standard_streams_at(const std::string& name) noexcept override {
    return host_.standard_streams_at(name);
  }
  void write_standard_error_line(std::string_view text) noexcept override {
    host_.write_standard_error_line(text);
  }
  void write_standard_error_parts(std::span<const std::string_view> parts) noexcept override {
    host_.write_standard_error_parts(parts);
  }
  FileStatus status(const std::string& name) override {
    before_call();
    return host_.status(name);
  }
  std::optional<Handle> open_quietly(const std::string& name) noexcept override {
    return host_.open_quietly(name);
  }
  std::optional<std::size_t> read_quietly(Handle handle, Position offset,
                                          std::span<std::uint8_t> buffer) noexcept override {
    return host_.read_quietly(handle, offset, buffer);
  }
  void probe_writable(const std::string& name) override {
    before_call();
    host_.probe_writable(name);
  }
  Handle create(const std::string& name) override {
    before_call();
    return host_.create(name);
  }
  TemporaryFile create_temporary(const std::string& name) override {
    before_call();
    return host_.create_temporary(name);
  }
  void flush(Handle handle) override {
    before_call();
    host_.flush(handle);
  }
  void close_checked(Handle handle) override {
    before_call();
    host_.close_checked(handle);
  }
  void replace(const std::string& temporary, const std::string& target) override {
    before_call();
    host_.replace(temporary, target);
  }
  void remove(const std::string& name) noexcept override { host_.remove(name); }
  void flush_folder(const std::string& name) noexcept override { host_.flush_folder(name); }
  std::size_t read(Handle handle, Position offset, std::span<std::uint8_t> buffer) override {
    before_call();
    return host_.read(handle, offset, buffer);
  }
  ReadResult try_read(Handle handle, Position offset, std::span<std::uint8_t> buffer) override {
    before_call();
    return host_.try_read(handle, offset, buffer);
  }
  std::size_t write(Handle handle, Position offset, std::span<const std::uint8_t> buffer) override {
    before_call();
    return host_.write(handle, offset, buffer);
  }
  Position size(Handle handle) override {
    before_call();
    return host_.size(handle);
  }
  FileStamps stamps(Handle handle) override {
    before_call();
    return host_.stamps(handle);
  }
  void close(Handle handle) noexcept override { host_.close(handle); }

 protected:
  /// Runs before every call that may fail; nothing by default.
  virtual void before_call() {}
  FileSystem& host() noexcept { return host_; }

 private:
  FileSystem& host_;
};

}  // namespace romsift::testing
