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

/// The cause for a file that changed under the run: "\"FW.EXE\" changed while it was read".
std::string changed(const std::string& name) {
  return quoted(name) + " changed while it was read";
}

/// The cause for a position below 1 in the named file.
std::string below_one(const std::string& name, Position position) {
  return "position " + std::to_string(position) + " of " + quoted(name) +
         " is below 1: positions begin at 1";
}

/// How many bytes of a read of size bytes at position lie within the length L.
std::size_t due(Position length, Position position, std::size_t size) noexcept {
  return static_cast<std::size_t>(
      std::clamp<Position>(length - position + 1, 0, static_cast<Position>(size)));
}

}  // namespace

bool Files::is_program(const std::string& name) {
  const OpenResult opened = host_.try_open(name, OpenKind::Compare);
  if (opened.failure) return false;
  const HandleGuard target(host_, opened.handle);
  std::uint8_t head[2] = {};
  const ReadResult got = host_.try_read(target.get(), 0, head);
  return !got.failure && got.got == sizeof head && head[0] == 'M' && head[1] == 'Z';
}

void Files::open_source(const std::string& name) {
  if (name.empty()) raise(ErrorNumber::BadFileNameOrNumber, "the source name is empty");
  check_file_name(name, host_.current_directory());
  SourceFile& s = source_;
  if (s.open_) raise(ErrorNumber::FileAlreadyOpen, "file 1 is already open");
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
  s.name_ = name;
  s.stamps_ = stamps;
  s.handle_ = handle.release();
  s.open_ = true;
  s.position_ = 1;
}

void Files::create_output(const std::string& name) {
  if (name.empty()) raise(ErrorNumber::BadFileNameOrNumber, "the output name is empty");
  check_file_name(name, host_.current_directory());
  OutputFile& s = output_;
  if (s.open_) raise(ErrorNumber::FileAlreadyOpen, "file 2 is already open");
  const SourceFile& source = source_;
  const Position source_length = source.stamps_.size;
  // The status of a Windows device name cannot be read; such a name is refused below.
  const bool device = is_device_name(name, kHostNameRules);
  const FileStatus target = device ? FileStatus{FileKind::Other, 0, {}, 0, 0} : host_.status(name);
  if (source.open_ && target.identity != FileIdentity{} &&
      target.identity == source.stamps_.identity) {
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
  if (source.open_ && target.kind == FileKind::Regular && target.size == source_length &&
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
  s.temporary_.clear();
  s.target_.clear();
  if (exists && target.kind != FileKind::Regular) {
    // A device the user names (/dev/null) has no bytes to keep: written in place.
    s.handle_ = host_.create(name);
  } else {
    // Never in place: a folder that refuses the temporary file refuses the output, and the
    // target keeps its bytes.
    TemporaryFile temporary = host_.create_temporary(name);
    s.handle_ = temporary.handle;
    s.temporary_ = std::move(temporary.name);
    s.target_ = std::move(temporary.target);
  }
  s.name_ = name;
  s.open_ = true;
  s.position_ = 1;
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
    const ReadResult got = host_.try_read(source_.handle_, offset, std::span(ours).first(n));
    if (got.failure) {
      raise(ErrorNumber::DeviceIOError,
            "cannot read " + quoted(source_.name_) + " to compare it with " + quoted(name));
    }
    const ReadResult other = host_.try_read(target.get(), offset, std::span(theirs).first(n));
    same = got.got == n && !other.failure && other.got == n &&
           std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(n), theirs.begin());
    offset += static_cast<Position>(n);
  }
  return same;
}

void Files::commit_output() {
  OutputFile& s = output_;
  s.check_open();
  host_.flush(s.handle_);
  const FileIdentity identity = host_.status(s.handle_).identity;
  // The handle is gone whatever the close reports; a temporary file left behind is removed by
  // the close of file 2 that ends every run.
  s.open_ = false;
  host_.close(s.handle_, true);
  // Bytes copied from a source rewritten under the run may mix two files: such an output never
  // replaces its target.
  check_source_unchanged();
  if (!s.temporary_.empty()) {
    host_.replace(s.temporary_, s.target_);
    s.temporary_.clear();
  }
  written_.push_back({identity, s.name_});
}

void Files::check_source_unchanged() {
  const SourceFile& s = source_;
  if (s.open_ && host_.status(s.handle_) != s.stamps_) {
    raise(ErrorNumber::DeviceIOError, changed(s.name_));
  }
}

void Files::copy_next(Position size) {
  copy_block_.resize(static_cast<std::size_t>(kCopyBlock));
  for (Position copied = 0; copied < size; copied += kCopyBlock) {
    source_.read_next(copy_block_);
    output_.write_next(copy_block_);
  }
}

void Files::close_all() noexcept {
  output_.close_file();
  source_.close_file();
}

void NumberedFile::check_open() const {
  if (!open_) {
    raise(ErrorNumber::BadFileNameOrNumber, "file " + std::to_string(number_) + " is not open");
  }
}

Position NumberedFile::file_position() const {
  check_open();
  return position_ - 1;
}

void NumberedFile::close_handle() noexcept {
  if (!open_) return;
  host_.close(handle_, false);
  open_ = false;
}

void SourceFile::read_at(Position position, std::span<std::uint8_t> buffer) {
  check_open();
  if (position < 1) raise(ErrorNumber::BadRecordNumber, below_one(name_, position));
  if (buffer.empty()) return;
  const std::size_t got = host_.read(handle_, position - 1, buffer);
  position_ = position + static_cast<Position>(got);
  const std::size_t within = due(stamps_.size, position, buffer.size());
  if (got < within) raise(ErrorNumber::DeviceIOError, changed(name_));
  // Bytes past L read as 00 whatever the file holds now: a file that grew adds nothing.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(within), buffer.end(), std::uint8_t{0});
}

ReadResult SourceFile::try_read_at(Position position, std::span<std::uint8_t> buffer) {
  if (!is_open()) {
    return {0, ErrorNumber::BadFileNameOrNumber, "file 1 is not open"};
  }
  if (position < 1) return {0, ErrorNumber::BadRecordNumber, below_one(name_, position)};
  if (buffer.empty()) return {};
  ReadResult result = host_.try_read(handle_, position - 1, buffer);
  if (result.failure) return result;
  const std::size_t within = due(stamps_.size, position, buffer.size());
  // Bytes within L that did not come back are not 00: the reader must read them again.
  if (result.got < within) {
    result.failure = ErrorNumber::DeviceIOError;
    result.cause = changed(name_);
    return result;
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(within), buffer.end(), std::uint8_t{0});
  return result;
}

void SourceFile::read_next(std::span<std::uint8_t> buffer) {
  check_open();
  read_at(position_, buffer);
}

void SourceFile::seek_to(Position position) {
  check_open();
  if (position < 1) raise(ErrorNumber::BadRecordNumber, below_one(name_, position));
  position_ = position;
}

Position SourceFile::file_length() const {
  check_open();
  return stamps_.size;
}

std::optional<ByteRange> SourceFile::next_data(Offset offset) const noexcept {
  const Offset length = stamps_.size;
  if (!open_ || offset >= length) return std::nullopt;
  const std::optional<ByteRange> data = host_.next_data(handle_, offset);
  if (!data || data->start >= length) return std::nullopt;
  return ByteRange{std::max(data->start, offset), std::min(data->end, length)};
}

void OutputFile::write_next(std::span<const std::uint8_t> buffer) {
  check_open();
  if (buffer.empty()) return;
  const std::size_t written = host_.write(handle_, position_ - 1, buffer);
  position_ += static_cast<Position>(written);
  if (written < buffer.size()) {
    raise(ErrorNumber::DiskFull,
          "cannot write " + quoted(name_) + ": only " + std::to_string(written) + " of " +
              std::to_string(buffer.size()) +
              " bytes fitted (the disk is full or a size limit was reached)");
  }
}

Position OutputFile::file_length() const {
  check_open();
  return host_.status(handle_).size;
}

void OutputFile::close_file() noexcept {
  close_handle();
  drop_temporary();
}

void OutputFile::drop_temporary() noexcept {
  if (temporary_.empty()) return;
  host_.remove(temporary_);
  temporary_.clear();
}

}  // namespace romsift
