#include "services/files.h"

#include <algorithm>

#include "services/error.h"
#include "services/file_name.h"

namespace romsift {

Files::Slot& Files::open_slot(FileNumber file) {
  Slot& s = slot(file);
  if (!s.open) raise(ErrorNumber::BadFileNameOrNumber);
  return s;
}

void Files::open_source(const std::string& name) {
  check_file_name(name, host_.current_directory());
  Slot& s = slot(FileNumber::Source);
  if (s.open) raise(ErrorNumber::FileAlreadyOpen);
  host_.test_open(name);
  const Handle handle = host_.open_existing(name);
  // A pipe or a device has no length to measure and may never end: it is not a flasher.
  if (host_.kind(handle) != FileKind::Regular) {
    host_.close(handle);
    raise(ErrorNumber::PathFileAccessError);
  }
  s.handle = handle;
  s.open = true;
  s.position = 1;
}

void Files::create_output(const std::string& name) {
  check_file_name(name, host_.current_directory());
  const Slot& source = slot(FileNumber::Source);
  if (source.open && host_.denotes(source.handle, name)) raise(ErrorNumber::FileAlreadyOpen);
  Slot& s = slot(FileNumber::Output);
  if (s.open) raise(ErrorNumber::FileAlreadyOpen);
  s.handle = host_.create(name);
  s.open = true;
  s.position = 1;
}

void Files::fill(Slot& s, Position position, std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return;
  const std::size_t got = host_.read(s.handle, position - 1, buffer);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), std::uint8_t{0});
  s.position = position + static_cast<Position>(got);
}

void Files::read_at(FileNumber file, Position position, std::span<std::uint8_t> buffer) {
  Slot& s = open_slot(file);
  if (position < 1) raise(ErrorNumber::BadRecordNumber);
  fill(s, position, buffer);
}

void Files::read_next(FileNumber file, std::span<std::uint8_t> buffer) {
  Slot& s = open_slot(file);
  fill(s, s.position, buffer);
}

void Files::write_next(FileNumber file, std::span<const std::uint8_t> buffer) {
  Slot& s = open_slot(file);
  if (buffer.empty()) return;
  const std::size_t written = host_.write(s.handle, s.position - 1, buffer);
  s.position += static_cast<Position>(written);
  if (written < buffer.size()) raise(ErrorNumber::DiskFull);
}

void Files::seek_to(FileNumber file, Position position) {
  Slot& s = open_slot(file);
  if (position < 1) raise(ErrorNumber::BadRecordNumber);
  s.position = position;
}

Position Files::file_length(FileNumber file) {
  return host_.size(open_slot(file).handle);
}

Position Files::file_position(FileNumber file) {
  return open_slot(file).position - 1;
}

void Files::close_file(FileNumber file) noexcept {
  Slot& s = slot(file);
  if (!s.open) return;
  host_.close(s.handle);
  s.open = false;
}

void Files::close_all() noexcept {
  close_file(FileNumber::Output);
  close_file(FileNumber::Source);
}

}  // namespace romsift
