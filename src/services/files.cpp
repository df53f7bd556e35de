#include "services/files.h"

#include <algorithm>
#include <optional>
#include <vector>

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

void Files::create_output(const std::string& name, Position source_length) {
  check_file_name(name, host_.current_directory());
  Slot& s = slot(FileNumber::Output);
  if (s.open) raise(ErrorNumber::FileAlreadyOpen);
  const Slot& source = slot(FileNumber::Source);
  if (source.open && host_.denotes(source.handle, name)) raise(ErrorNumber::FileAlreadyOpen);
  // A Windows device name is never a regular file, so the comparison below could not refuse it;
  // it is judged first because the status of a device name cannot be read.
  if (is_device_name(name, kHostNameRules)) raise(ErrorNumber::PathFileAccessError);
  // The same file reached by a path whose identity differs (an overlay or network mount over the
  // source's own folder): its bytes give it away.
  const FileStatus target = host_.status(name);
  if (source.open && target.kind == NameKind::Regular && target.size == source_length &&
      holds_source_bytes(name, source_length)) {
    raise(ErrorNumber::FileAlreadyOpen);
  }
  if (target.kind != NameKind::Missing) host_.probe_writable(name);
  s.temporary.clear();
  s.target.clear();
  if (target.kind == NameKind::Other) {
    // A device the user names (/dev/null) has no bytes to keep: written in place.
    s.handle = host_.create(name);
  } else {
    // Never in place: a folder that refuses the temporary file refuses the output, and the
    // target keeps its bytes.
    TemporaryFile temporary = host_.create_temporary(name);
    s.handle = temporary.handle;
    s.temporary = std::move(temporary.name);
    s.target = std::move(temporary.target);
  }
  s.open = true;
  s.position = 1;
}

bool Files::holds_source_bytes(const std::string& name, Position length) {
  const std::optional<Handle> target = host_.open_quietly(name);
  if (!target) return false;
  constexpr std::size_t kCompareBlock = 65536;
  std::vector<std::uint8_t> ours(kCompareBlock);
  std::vector<std::uint8_t> theirs(kCompareBlock);
  bool same = true;
  for (Position offset = 0; same && offset < length;) {
    const auto n = static_cast<std::size_t>(std::min<Position>(kCompareBlock, length - offset));
    const std::optional<std::size_t> got =
        host_.read_quietly(slot(FileNumber::Source).handle, offset, std::span(ours).first(n));
    if (!got) {
      host_.close(*target);
      raise(ErrorNumber::DeviceIOError);
    }
    const std::optional<std::size_t> other =
        host_.read_quietly(*target, offset, std::span(theirs).first(n));
    same = *got == n && other == n &&
           std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(n), theirs.begin());
    offset += static_cast<Position>(n);
  }
  host_.close(*target);
  return same;
}

void Files::commit_output() {
  Slot& s = open_slot(FileNumber::Output);
  host_.flush(s.handle);
  // The handle is gone whatever the close reports; a temporary file left behind is removed by
  // the close of file 2 that ends every run.
  s.open = false;
  host_.close_checked(s.handle);
  if (s.temporary.empty()) return;
  host_.replace(s.temporary, s.target);
  s.temporary.clear();
  host_.flush_folder(s.target);
}

void Files::drop_temporary() noexcept {
  Slot& s = slot(FileNumber::Output);
  if (s.temporary.empty()) return;
  host_.remove(s.temporary);
  s.temporary.clear();
}

std::size_t Files::fill(Slot& s, Position position, std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  const std::size_t got = host_.read(s.handle, position - 1, buffer);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), std::uint8_t{0});
  s.position = position + static_cast<Position>(got);
  return got;
}

void Files::copy(Slot& s, Position position, std::span<std::uint8_t> buffer, Position length) {
  const std::size_t got = fill(s, position, buffer);
  const Position due =
      std::clamp<Position>(length - position + 1, 0, static_cast<Position>(buffer.size()));
  if (static_cast<Position>(got) < due) raise(ErrorNumber::DeviceIOError);
}

void Files::copy_at(FileNumber file, Position position, std::span<std::uint8_t> buffer,
                    Position length) {
  Slot& s = open_slot(file);
  if (position < 1) raise(ErrorNumber::BadRecordNumber);
  copy(s, position, buffer, length);
}

void Files::copy_next(FileNumber file, std::span<std::uint8_t> buffer, Position length) {
  Slot& s = open_slot(file);
  copy(s, s.position, buffer, length);
}

void Files::read_at(FileNumber file, Position position, std::span<std::uint8_t> buffer) {
  Slot& s = open_slot(file);
  if (position < 1) raise(ErrorNumber::BadRecordNumber);
  fill(s, position, buffer);
}

ReadResult Files::read_ahead(FileNumber file, Position position, std::span<std::uint8_t> buffer) {
  const Slot& s = open_slot(file);
  if (position < 1) raise(ErrorNumber::BadRecordNumber);
  if (buffer.empty()) return {};
  const ReadResult result = host_.try_read(s.handle, position - 1, buffer);
  if (!result.failure) {
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(result.got), buffer.end(),
              std::uint8_t{0});
  }
  return result;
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
  if (s.open) {
    host_.close(s.handle);
    s.open = false;
  }
  if (file == FileNumber::Output) drop_temporary();
}

void Files::close_all() noexcept {
  close_file(FileNumber::Output);
  close_file(FileNumber::Source);
}

}  // namespace romsift
