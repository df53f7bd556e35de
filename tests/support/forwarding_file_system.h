#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "services/file_system.h"

namespace romsift::testing {

/// A file system that hands every call to another one: the base of the test doubles that watch
/// or disturb a host. before_call runs first in every call that may fail (every member that is
/// not noexcept, and a close that reports), so a double that counts or fails such calls overrides
/// that alone.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& host) : host_(host) {}

  using FileSystem::status;

  std::string current_directory() override {
    before_call();
    return host_.current_directory();
  }
  StatusResult try_status(const std::string& name) override {
    before_call();
    return host_.try_status(name);
  }
  OpenResult try_open(const std::string& name, OpenKind kind) override {
    before_call();
    return host_.try_open(name, kind);
  }
  Place open_place(const std::string& name) override {
    before_call();
    return host_.open_place(name);
  }
  void close_folder(Handle folder) noexcept override { host_.close_folder(folder); }
  StatusResult try_status(const Place& place) override {
    before_call();
    return host_.try_status(place);
  }
  OpenResult try_open(const Place& place, OpenKind kind) override {
    before_call();
    return host_.try_open(place, kind);
  }
  Handle create(const Place& place) override {
    before_call();
    return host_.create(place);
  }
  TemporaryFile create_temporary(const Place& place) override {
    before_call();
    return host_.create_temporary(place);
  }
  ReadResult try_read(Handle handle, Offset offset, std::span<std::uint8_t> buffer) override {
    before_call();
    return host_.try_read(handle, offset, buffer);
  }
  std::size_t write(Handle handle, Offset offset, std::span<const std::uint8_t> buffer) override {
    before_call();
    return host_.write(handle, offset, buffer);
  }
  FileStatus status(Handle handle) override {
    before_call();
    return host_.status(handle);
  }
  std::optional<ByteRange> next_data(Handle handle, Offset offset) noexcept override {
    return host_.next_data(handle, offset);
  }
  void flush(Handle handle) override {
    before_call();
    host_.flush(handle);
  }
  /// A close that reports its failure may fail; one that does not never does.
  void close(Handle handle, bool report) override {
    if (report) before_call();
    host_.close(handle, report);
  }
  void replace(const Place& temporary, const std::string& target) override {
    before_call();
    host_.replace(temporary, target);
  }
  void remove(const Place& temporary) noexcept override { host_.remove(temporary); }

 protected:
  /// Runs before every call that may fail; nothing by default.
  virtual void before_call() {}
  FileSystem& host() noexcept { return host_; }

 private:
  FileSystem& host_;
};

}  // namespace romsift::testing
