#include "services/files.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "services/error.h"
#include "services/file_name.h"

namespace romsift {

namespace {

/// Closes a handle at the end of its scope unless it was released: a refused or failed open
/// leaves no handle behind.
class HandleGuard {
 public:
  HandleGuard(FileSystem& host, Handle handle) : host_(host), handle_(handle) {}
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HandleGuard(HandleGuard&&) = delete;
  HandleGuard& operator=(HandleGuard&&) = delete;
  ~HandleGuard() {
    if (!released_) host_.close(handle_, false);
  }
  Handle get() const noexcept { return handle_; }
  Handle release() noexcept {
    released_ = true;
    return handle_;
  }

 private:
  FileSystem& host_;
  Handle handle_;
  bool released_ = false;
};

/// The end of the cause for a source that is not a regular file.
std::string kind_text(FileKind kind) {
  switch (kind) {
    case FileKind::Directory: return " is a folder, not a file";
    case FileKind::Fifo: return " is a pipe, not a regular file";
    case FileKind::CharacterDevice:
    case FileKind::BlockDevice: return " is a device, not a regular file";
    case FileKind::Missing:
    case FileKind::Regular:
    case FileKind::Other: break;
  }
  return " is not a regular file";
}

}  // namespace

std::string Files::changed(const Slot& s) {
  return quoted(s.name) + " changed while it was read";
}

std::string Files::below_one(const Slot& s, Position position) {
  return "position " + std::to_string(position) + " of " + quoted(s.name) +
         " is below 1: positions begin at 1";
}

bool Files::is_program(const std::string& name) {
  const OpenResult opened = host_.try_open(name, OpenKind::Compare);
  if (opened.failure) return false;
  const HandleGuard target(host_, opened.handle);
  std::uint8_t head[2] = {};
  const ReadResult got = host_.try_read(target.get(), 0, head);
  return !got.failure && got.got == sizeof head && head[0] == 'M' && head[1] == 'Z';
}

Files::Slot& Files::open_slot(FileNumber file) {
  Slot& s = slot(file);
  if (!s.open) {
    raise(ErrorNumber::BadFileNameOrNumber,
          file == FileNumber::Source ? "file 1 is not open" : "file 2 is not open");
  }
  return s;
}

void Files::open_source(const std::string& name) {
  if (name.empty()) raise(ErrorNumber::BadFileNameOrNumber, "the source name is empty");
  check_file_name(name, host_.current_directory());
  Slot& s = slot(FileNumber::Source);
  if (s.open) raise(ErrorNumber::FileAlreadyOpen, "file 1 is already open");
  host_.close(host_.open(name, OpenKind::TestOpen), false);
  HandleGuard handle(host_, host_.open(name, OpenKind::BinaryOpen));
  const FileStatus stamps = host_.status(handle.get());
  // A pipe or a device has no length to measure and may never end: it is not a flasher.
  if (stamps.kind != FileKind::Regular) {
    raise(ErrorNumber::PathFileAccessError, quoted(name) + kind_text(stamps.kind));
  }
  if (stamps.size == 0) {
    // A file of 0 bytes that yields a byte (procfs, sysfs, some FUSE files) makes up its bytes
    // as it is read: they are no flasher that was there at start-up.
    std::uint8_t byte = 0;
    if (host_.read(handle.get(), 0, std::span(&byte, 1)) != 0) {
      raise(ErrorNumber::PathFileAccessError,
            quoted(name) + " measures 0 bytes but yields bytes when read: it is no file");
    }
  }
  s.name = name;
  source_stamps_ = stamps;
  s.handle = handle.release();
  s.open = true;
  s.position = 1;
}

void Files::create_output(const std::string& name, Position source_length) {
  if (name.empty()) raise(ErrorNumber::BadFileNameOrNumber, "the output name is empty");
  check_file_name(name, host_.current_directory());
  Slot& s = slot(FileNumber::Output);
  if (s.open) raise(ErrorNumber::FileAlreadyOpen, "file 2 is already open");
  const Slot& source = slot(FileNumber::Source);
  // The status of a Windows device name cannot be read; such a name is refused below.
  const bool device = is_device_name(name, kHostNameRules);
  const FileStatus target = device ? FileStatus{FileKind::Other, 0, {}, 0, 0} : host_.status(name);
  if (source.open && target.identity != FileIdentity{} &&
      target.identity == source_stamps_.identity) {
    raise(ErrorNumber::FileAlreadyOpen, quoted(name) + " is the source file");
  }
  const bool exists = target.kind != FileKind::Missing;
  // An output of this run reached by another name (a link to an earlier piece) would be
  // replaced, and the verdict would count a file that is gone. The same name again (BenQ's
  // output over a piece saved under epromfile) replaces it knowingly.
  if (exists && target.identity != FileIdentity{} &&
      std::any_of(written_.begin(), written_.end(), [&](const Written& w) {
        return w.identity == target.identity && w.name != name;
      })) {
    raise(ErrorNumber::FileAlreadyOpen, quoted(name) + " is a file this run has already written");
  }
  const StandardStreams streams = exists ? streams_of(target.identity) : StandardStreams{};
  // Standard error redirected into the file is never written: that refusal has no cause line.
  if (streams.error) raise(ErrorNumber::FileAlreadyOpen, "");
  if (streams.output) {
    raise(ErrorNumber::FileAlreadyOpen, "standard output is redirected into " + quoted(name));
  }
  // A Windows device name is never a regular file, so the comparison below could not refuse it.
  if (device) raise(ErrorNumber::PathFileAccessError, quoted(name) + " is the name of a device");
  // The same file reached by a path whose identity differs (an overlay or network mount over the
  // source's own folder): its bytes give it away.
  if (source.open && target.kind == FileKind::Regular && target.size == source_length &&
      holds_source_bytes(name, source_length)) {
    raise(ErrorNumber::FileAlreadyOpen, quoted(name) + " holds the same bytes as the source file");
  }
  // A flasher given as the output (the two names swapped) would be replaced by its own image.
  // An output this run wrote under this name (a piece that BenQ's image replaces) is no flasher,
  // whatever its first bytes.
  const bool written_here = target.identity != FileIdentity{} &&
                            std::any_of(written_.begin(), written_.end(), [&](const Written& w) {
                              return w.identity == target.identity;
                            });
  if (target.kind == FileKind::Regular && !written_here && is_program(name)) {
    raise(ErrorNumber::PathFileAccessError,
          quoted(name) + " is a program (it begins with MZ); it is never replaced");
  }
  // An existing output opened for writing and closed again proves that it may be written.
  if (exists) host_.close(host_.open(name, OpenKind::Create), false);
  s.temporary.clear();
  s.target.clear();
  if (exists && target.kind != FileKind::Regular) {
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
  s.name = name;
  s.open = true;
  s.position = 1;
}

bool Files::holds_source_bytes(const std::string& name, Position length) {
  const OpenResult opened = host_.try_open(name, OpenKind::Compare);
  if (opened.failure) return false;
  const HandleGuard target(host_, opened.handle);
  constexpr std::size_t kCompareBlock = 65536;
  std::vector<std::uint8_t> ours(kCompareBlock);
  std::vector<std::uint8_t> theirs(kCompareBlock);
  bool same = true;
  for (Position offset = 0; same && offset < length;) {
    const auto n = static_cast<std::size_t>(std::min<Position>(kCompareBlock, length - offset));
    const ReadResult got =
        host_.try_read(slot(FileNumber::Source).handle, offset, std::span(ours).first(n));
    if (got.failure) {
      raise(ErrorNumber::DeviceIOError, "cannot read " + quoted(slot(FileNumber::Source).name) +
                                            " to compare it with " + quoted(name));
    }
    const ReadResult other = host_.try_read(target.get(), offset, std::span(theirs).first(n));
    same = got.got == n && !other.failure && other.got == n &&
           std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(n), theirs.begin());
    offset += static_cast<Position>(n);
  }
  return same;
}

void Files::commit_output() {
  Slot& s = open_slot(FileNumber::Output);
  host_.flush(s.handle);
  const FileIdentity identity = host_.status(s.handle).identity;
  // The handle is gone whatever the close reports; a temporary file left behind is removed by
  // the close of file 2 that ends every run.
  s.open = false;
  host_.close(s.handle, true);
  // Bytes copied from a source rewritten under the run may mix two files: such an output never
  // replaces its target.
  check_source_unchanged();
  if (!s.temporary.empty()) {
    host_.replace(s.temporary, s.target);
    s.temporary.clear();
  }
  written_.push_back({identity, s.name});
}

void Files::check_source_unchanged() {
  const Slot& s = slot(FileNumber::Source);
  if (s.open && host_.status(s.handle) != source_stamps_)
    raise(ErrorNumber::DeviceIOError, changed(s));
}

void Files::drop_temporary() noexcept {
  Slot& s = slot(FileNumber::Output);
  if (s.temporary.empty()) return;
  host_.remove(s.temporary);
  s.temporary.clear();
}

std::size_t Files::due(FileNumber file, Position position, std::size_t size) const noexcept {
  if (file == FileNumber::Output) return 0;
  return static_cast<std::size_t>(
      std::clamp<Position>(source_stamps_.size - position + 1, 0, static_cast<Position>(size)));
}

std::size_t Files::fill(FileNumber file, Slot& s, Position position,
                        std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  const std::size_t got = host_.read(s.handle, position - 1, buffer);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), std::uint8_t{0});
  s.position = position + static_cast<Position>(got);
  const std::size_t due = this->due(file, position, buffer.size());
  if (got < due) raise(ErrorNumber::DeviceIOError, changed(s));
  // Bytes past L read as 00 whatever the file holds now: a file that grew adds nothing.
  if (file == FileNumber::Source && got > due) {
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(due), buffer.end(), std::uint8_t{0});
  }
  return got;
}

void Files::read_at(FileNumber file, Position position, std::span<std::uint8_t> buffer) {
  Slot& s = open_slot(file);
  if (position < 1) raise(ErrorNumber::BadRecordNumber, below_one(s, position));
  fill(file, s, position, buffer);
}

ReadResult Files::read_ahead(FileNumber file, Position position, std::span<std::uint8_t> buffer) {
  const Slot& s = open_slot(file);
  if (position < 1) raise(ErrorNumber::BadRecordNumber, below_one(s, position));
  if (buffer.empty()) return {};
  ReadResult result = host_.try_read(s.handle, position - 1, buffer);
  if (result.failure) return result;
  const std::size_t due = this->due(file, position, buffer.size());
  // Bytes within L that did not come back are not 00: the reader must read them again.
  if (result.got < due) {
    result.failure = ErrorNumber::DeviceIOError;
    result.cause = changed(s);
    return result;
  }
  const std::size_t kept = file == FileNumber::Source ? due : result.got;
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(kept), buffer.end(), std::uint8_t{0});
  return result;
}

void Files::read_next(FileNumber file, std::span<std::uint8_t> buffer) {
  Slot& s = open_slot(file);
  fill(file, s, s.position, buffer);
}

void Files::write_next(FileNumber file, std::span<const std::uint8_t> buffer) {
  Slot& s = open_slot(file);
  if (buffer.empty()) return;
  const std::size_t written = host_.write(s.handle, s.position - 1, buffer);
  s.position += static_cast<Position>(written);
  if (written < buffer.size()) {
    raise(ErrorNumber::DiskFull,
          "cannot write " + quoted(s.name) + ": only " + std::to_string(written) + " of " +
              std::to_string(buffer.size()) +
              " bytes fitted (the disk is full or a size limit was reached)");
  }
}

void Files::seek_to(FileNumber file, Position position) {
  Slot& s = open_slot(file);
  if (position < 1) raise(ErrorNumber::BadRecordNumber, below_one(s, position));
  s.position = position;
}

Position Files::file_length(FileNumber file) {
  const Slot& s = open_slot(file);
  return file == FileNumber::Source ? source_stamps_.size : host_.status(s.handle).size;
}

Position Files::file_position(FileNumber file) {
  return open_slot(file).position - 1;
}

void Files::close_file(FileNumber file) noexcept {
  Slot& s = slot(file);
  if (s.open) {
    host_.close(s.handle, false);
    s.open = false;
  }
  if (file == FileNumber::Output) drop_temporary();
}

void Files::close_all() noexcept {
  close_file(FileNumber::Output);
  close_file(FileNumber::Source);
}

}  // namespace romsift
