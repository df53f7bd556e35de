#include "services/files.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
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

/// Closes a folder at the end of its scope unless it was released.
class FolderGuard {
 public:
  FolderGuard(FileSystem& host, Handle folder) : host_(host), folder_(folder) {}
  FolderGuard(const FolderGuard&) = delete;
  FolderGuard& operator=(const FolderGuard&) = delete;
  FolderGuard(FolderGuard&&) = delete;
  FolderGuard& operator=(FolderGuard&&) = delete;
  ~FolderGuard() {
    if (!released_) host_.close_folder(folder_);
  }
  void release() noexcept { released_ = true; }

 private:
  FileSystem& host_;
  Handle folder_;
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

/// What a file that is neither regular nor a folder is, for a cause: " is a device".
std::string special_text(FileKind kind) {
  switch (kind) {
    case FileKind::Fifo: return " is a pipe";
    case FileKind::CharacterDevice:
    case FileKind::BlockDevice: return " is a device";
    case FileKind::Missing:
    case FileKind::Regular:
    case FileKind::Directory:
    case FileKind::Other: break;
  }
  return " is a special file";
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

void Files::refuse_program(const Place& place, const FileStatus& target, const std::string& name) {
  if (target.kind != FileKind::Regular) return;
  // An output this run wrote under this name (a piece that BenQ's image replaces) is no flasher,
  // whatever its first bytes.
  if (target.identity != FileIdentity{} &&
      std::any_of(written_.begin(), written_.end(),
                  [&](const Written& w) { return w.identity == target.identity; })) {
    return;
  }
  std::string why;
  const OpenResult opened = host_.try_open(place, OpenKind::Compare);
  if (!opened.failure) {
    const HandleGuard file(host_, opened.handle);
    std::uint8_t head[2] = {};
    const ReadResult got = host_.try_read(file.get(), 0, head);
    // "MZ", and "ZM" that the oldest DOS loaders take as well.
    if (!got.failure && got.got == sizeof head &&
        ((head[0] == 'M' && head[1] == 'Z') || (head[0] == 'Z' && head[1] == 'M'))) {
      why = head[0] == 'M' ? "it begins with MZ" : "it begins with ZM";
    }
  }
  // A .COM program has no header at all: its name is all that tells it.
  const std::string last = upper_case(place.name);
  if (why.empty() && (last.ends_with(".EXE") || last.ends_with(".COM"))) {
    why = "its name ends in " + place.name.substr(place.name.size() - 4);
  }
  if (why.empty()) return;
  raise(ErrorNumber::PathFileAccessError,
        quoted(name) + " is a program (" + why + "); it is never replaced");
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

void Files::create_output(const std::string& name, OutputName origin) {
  if (name.empty()) raise(ErrorNumber::BadFileNameOrNumber, "the output name is empty");
  check_file_name(name, host_.current_directory());
  OutputFile& s = output_;
  if (s.open_) raise(ErrorNumber::FileAlreadyOpen, "file 2 is already open");
  // A Windows device name has no status to read and is never a regular file: nothing below
  // could refuse it.
  if (is_device_name(name, kHostNameRules)) {
    raise(ErrorNumber::PathFileAccessError, quoted(name) + " is the name of a device");
  }
  const SourceFile& source = source_;
  const Position source_length = source.stamps_.size;
  // One target, resolved once: every check below, the temporary file and the replace act on
  // this folder and this last name, so that a name swapped for a link meanwhile changes nothing.
  const Place place = host_.open_place(name);
  FolderGuard folder(host_, place.folder);
  const FileStatus target = host_.status(place);
  if (source.open_ && target.identity != FileIdentity{} &&
      target.identity == source.stamps_.identity) {
    raise(ErrorNumber::FileAlreadyOpen, quoted(name) + " is the source file");
  }
  const bool exists = target.kind != FileKind::Missing;
  // A numbered name (dsk1 typed, dsk2 derived) that leads to a device or a pipe is another
  // partition or program the user never named: never written, nor opened.
  if (origin == OutputName::Numbered && exists && target.kind != FileKind::Regular &&
      target.kind != FileKind::Directory) {
    raise(ErrorNumber::PathFileAccessError,
          quoted(name) + special_text(target.kind) +
              " and not the name you gave; it is never written (give an output name whose "
              "numbered names are free, such as a file in a folder)");
  }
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
  // The same file reached by a path whose identity differs (an overlay or network mount over the
  // source's own folder): its bytes give it away.
  if (source.open_ && target.kind == FileKind::Regular && target.size == source_length &&
      holds_source_bytes(place, name, source_length)) {
    raise(ErrorNumber::FileAlreadyOpen, quoted(name) + " holds the same bytes as the source file");
  }
  // A flasher given as the output (the two names swapped) would be replaced by its own image.
  refuse_program(place, target, name);
  // An existing output opened for writing and closed again proves that it may be written.
  if (exists) host_.close(host_.open(place, OpenKind::Create), false);
  s.temporary_.clear();
  if (exists && target.kind != FileKind::Regular) {
    // A device the user names (/dev/null) has no bytes to keep: written in place.
    s.handle_ = host_.create(place);
  } else {
    // Never in place: a folder that refuses the temporary file refuses the output, and the
    // target keeps its bytes.
    TemporaryFile temporary = host_.create_temporary(place);
    s.handle_ = temporary.handle;
    s.temporary_ = std::move(temporary.name);
  }
  s.place_ = place;
  s.folder_open_ = true;
  folder.release();
  s.name_ = name;
  s.open_ = true;
  s.position_ = 1;
}

bool Files::holds_source_bytes(const Place& place, const std::string& name, Position length) {
  const OpenResult opened = host_.try_open(place, OpenKind::Compare);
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
  check_copied_unchanged();
  if (!s.temporary_.empty()) {
    // A program copied to the target while the output was written is never replaced.
    refuse_program(s.place_, host_.status(s.place_), s.name_);
    host_.replace(Place{s.place_.folder, s.temporary_}, s.place_.name);
    s.temporary_.clear();
    // The name must now lead to the file written: another program that renamed its own file to
    // the temporary file's name, or put one at the target, would have it reported as the output.
    if (host_.status(s.place_).identity != identity) {
      raise(ErrorNumber::DeviceIOError,
            "another program put a file at " + quoted(s.name_) + " while it was replaced");
    }
  }
  s.close_folder();
  written_.push_back({identity, s.name_});
}

bool Files::is_earlier_file(const std::string& name) {
  // A Windows device name (COM1 behind an output COM0) is never a file, and is not looked up.
  if (is_device_name(name, kHostNameRules)) return false;
  const StatusResult named = host_.try_status(name);
  if (named.failure || named.status.kind != FileKind::Regular) return false;
  const FileIdentity& identity = named.status.identity;
  // Without an identity only the name can tell an output of this run.
  if (identity == FileIdentity{}) {
    return name != source_.name_ && std::none_of(written_.begin(), written_.end(),
                                                 [&](const Written& w) { return w.name == name; });
  }
  if (source_.open_ && identity == source_.stamps_.identity) return false;
  return std::none_of(written_.begin(), written_.end(),
                      [&](const Written& w) { return w.identity == identity; });
}

void Files::check_source_unchanged() {
  const SourceFile& s = source_;
  if (s.open_ && host_.status(s.handle_) != s.stamps_) {
    raise(ErrorNumber::DeviceIOError, changed(s.name_));
  }
}

void Files::check_copied_unchanged() {
  OutputFile& s = output_;
  const std::vector<ByteRange> copied = std::exchange(s.copied_, {});
  const std::uint64_t written = std::exchange(s.written_, {}).value();
  if (!source_.open_ || copied.empty()) return;
  // The bytes the source holds now at the same positions, past L read as 00 as at the copy.
  ContentHash again;
  const Position kept = source_.position_;
  for (const ByteRange& span : copied) {
    for (Offset offset = span.start; offset < span.end; offset += kCopyBlock) {
      source_.read_at(offset + 1, copy_block_);
      again.add(copy_block_);
    }
  }
  source_.position_ = kept;
  if (again.value() != written) raise(ErrorNumber::DeviceIOError, changed(source_.name_));
}

void Files::copy_next(Position size) {
  copy_block_.resize(static_cast<std::size_t>(kCopyBlock));
  OutputFile& output = output_;
  const Offset start = source_.position_ - 1;
  Position copied = 0;
  for (; copied < size; copied += kCopyBlock) {
    source_.read_next(copy_block_);
    output.write_next(copy_block_);
    output.written_.add(copy_block_);
  }
  if (copied == 0) return;
  // A copy that goes on where the last one ended extends its span.
  if (!output.copied_.empty() && output.copied_.back().end == start) {
    output.copied_.back().end += copied;
  } else {
    output.copied_.push_back({start, start + copied});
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
  close_folder();
}

void OutputFile::drop_temporary() noexcept {
  if (temporary_.empty()) return;
  // Moved, not copied: the removal at the end of a run that ran out of memory asks for none.
  host_.remove(Place{place_.folder, std::move(temporary_)});
  temporary_.clear();
}

void OutputFile::close_folder() noexcept {
  if (!folder_open_) return;
  host_.close_folder(place_.folder);
  folder_open_ = false;
}

}  // namespace romsift
