#include "services/posix_file_system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/error.h"

namespace romsift {

namespace {

int fd_of(Handle handle) {
  return static_cast<int>(handle);
}

/// True when the directory part of name exists and is a directory.
bool parent_exists(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return true;
  const std::string parent = slash == 0 ? "/" : name.substr(0, slash);
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileIdentity identity_of(const struct stat& st) noexcept {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileKind kind_of(mode_t mode) noexcept {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISFIFO(mode)) return FileKind::Fifo;
  if (S_ISCHR(mode)) return FileKind::CharacterDevice;
  if (S_ISBLK(mode)) return FileKind::BlockDevice;
  return FileKind::Other;
}

std::int64_t nanoseconds(const struct timespec& t) noexcept {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

/// What a stat or fstat told.
FileStatus status_from(const struct stat& st) noexcept {
  return {kind_of(st.st_mode), static_cast<Offset>(st.st_size), identity_of(st),
          nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

int open_retrying(int at, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(at, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int open_retrying(const std::string& name, int flags, mode_t mode = 0) {
  return open_retrying(AT_FDCWD, name.c_str(), flags, mode);
}

/// A last name as openat and fstatat take it: an empty one (a name that ends in '/') is the
/// folder itself.
const char* entry_of(const std::string& name) {
  return name.empty() ? "." : name.c_str();
}

/// The cause for a link found at an output's place after its links were followed.
std::string link_put_at(const std::string& name) {
  return "another program put a link at " + quoted(name) + " while it was checked";
}

/// The name of the temporary file that exists now, for a signal handler to remove.
char g_pending_name[PATH_MAX + 64];
volatile std::sig_atomic_t g_pending = 0;

/// Holds off the signals that remove the temporary file while its name and existence change.
class SignalsHeld {
 public:
  SignalsHeld() noexcept {
    sigset_t held;
    ::sigemptyset(&held);
    for (const int signal_number : kEndingSignals) ::sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, &saved_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_{};
};

void set_pending(const std::string& name) noexcept {
  g_pending = 0;
  if (name.size() >= sizeof g_pending_name) return;
  std::memcpy(g_pending_name, name.c_str(), name.size() + 1);
  g_pending = 1;
}

/// The folder part of name, with its trailing '/' ("" for a name in the current directory).
std::string folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

/// True when the link path, whose status is link, lies in a folder that everyone may write and
/// only owners may rename in (sticky, as /tmp) and belongs neither to that folder's owner nor to
/// this process: another user put it there, and the kernel's own rule for such links
/// (fs.protected_symlinks) refuses to follow it.
bool is_foreign_shared_link(const std::string& path, const struct stat& link) {
  const std::string folder = folder_of(path);
  struct stat st {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0) return false;
  const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
  return shared && link.st_uid != st.st_uid && link.st_uid != ::geteuid();
}

/// name with its symbolic links followed to the final target, which may not exist; ELOOP when
/// they never end, EACCES at a link that another user put in a shared folder.
std::optional<std::string> final_target(const std::string& name) {
  std::string path = name;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (is_foreign_shared_link(path, st)) {
      errno = EACCES;
      return std::nullopt;
    }
    std::vector<char> link(static_cast<std::size_t>(PATH_MAX) + 1);
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size() - 1);
    if (n < 0) return path;
    std::string to(link.data(), static_cast<std::size_t>(n));
    if (to.empty() || to.front() != '/') to.insert(0, folder_of(path));
    path = std::move(to);
  }
  errno = ELOOP;
  return std::nullopt;
}

/// "cannot read \"FW.EXE\": Input/output error": what was being done to name, and the host's
/// own message for err.
std::string cause_of(std::string_view doing, const std::string& name, int err) {
  return std::string(doing) + " " + quoted(name) + ": " + std::strerror(err);
}

}  // namespace

ErrorNumber open_error(int err, OpenKind kind, const std::string& name) {
  switch (err) {
    case ENOENT:
      if (!parent_exists(name)) return ErrorNumber::PathNotFound;
      return kind == OpenKind::TestOpen ? ErrorNumber::FileNotFound
             : kind == OpenKind::Create ? ErrorNumber::PathNotFound
                                        : ErrorNumber::PathFileAccessError;
    case ENOTDIR: return ErrorNumber::PathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return ErrorNumber::PathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case EBUSY: return ErrorNumber::PermissionDenied;
    case EIO: return ErrorNumber::DeviceIOError;
    case ENAMETOOLONG: return ErrorNumber::BadFileName;
    case ENOMEDIUM: return ErrorNumber::DiskNotReady;
    case EMEDIUMTYPE: return ErrorNumber::DiskMediaError;
    default: break;
  }
  switch (kind) {
    case OpenKind::TestOpen: return ErrorNumber::FileNotFound;
    case OpenKind::Create: return ErrorNumber::TooManyFiles;
    case OpenKind::BinaryOpen:
    case OpenKind::Compare: break;
  }
  return ErrorNumber::PathFileAccessError;
}

ErrorNumber transfer_error(int err) {
  switch (err) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return ErrorNumber::DiskFull;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBADF: return ErrorNumber::PathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case EBUSY: return ErrorNumber::PermissionDenied;
    case ENOMEDIUM: return ErrorNumber::DiskNotReady;
    case EMEDIUMTYPE: return ErrorNumber::DiskMediaError;
    default: return ErrorNumber::DeviceIOError;
  }
}

ErrorNumber commit_error(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ErrorNumber::DiskFull;
    case EIO: return ErrorNumber::DeviceIOError;
    case EROFS:
    case EBUSY:
    case ETXTBSY: return ErrorNumber::PermissionDenied;
    default: return ErrorNumber::PathFileAccessError;
  }
}

std::uint64_t temporary_random() noexcept {
  std::uint64_t random = 0;
  ssize_t got = -1;
  do {
    // Never waits: a pool not yet ready at boot gives EAGAIN, and the clock serves instead.
    got = ::getrandom(&random, sizeof random, GRND_NONBLOCK);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof random)) return random;
  static std::uint64_t calls = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return fallback_random(static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                             static_cast<std::uint64_t>(now.tv_nsec),
                         static_cast<std::uint64_t>(::getpid()), ++calls);
}

void remove_pending_temporary() noexcept {
  if (g_pending != 0) ::unlink(g_pending_name);
  g_pending = 0;
}

PosixFileSystem::PosixFileSystem(std::function<std::uint64_t()> random)
    : random_(std::move(random)) {}

std::string PosixFileSystem::current_directory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return "/";
  return buffer.data();
}

OpenResult PosixFileSystem::try_open(const std::string& name, OpenKind kind) {
  return open_at(AT_FDCWD, name.c_str(), 0, kind, name);
}

OpenResult PosixFileSystem::try_open(const Place& place, OpenKind kind) {
  return open_at(fd_of(place.folder), entry_of(place.name), O_NOFOLLOW, kind,
                 folders_[fd_of(place.folder)].shown);
}

OpenResult PosixFileSystem::open_at(int at, const char* path, int nofollow, OpenKind kind,
                                    const std::string& shown) {
  const bool writing = kind == OpenKind::Create;
  // Read access only, but for the output's probe: the source is never written, so it is never
  // asked for. Non-blocking, so that a named pipe without a writer (or, for writing, without a
  // reader) cannot hold the run.
  const int fd =
      open_retrying(at, path, (writing ? O_WRONLY : O_RDONLY) | O_NOCTTY | O_NONBLOCK | nofollow);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP && nofollow != 0) {
      return {0, ErrorNumber::PathFileAccessError, link_put_at(shown)};
    }
    return {0, open_error(err, kind, shown),
            cause_of(writing ? "cannot open for writing" : "cannot open", shown, err)};
  }
  if (kind == OpenKind::Compare) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return {0, ErrorNumber::PathFileAccessError, quoted(shown) + " is not a regular file"};
    }
  } else if (!writing) {
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return {0, ErrorNumber::PathFileAccessError, quoted(shown) + " is a folder, not a file"};
    }
    if (kind == OpenKind::BinaryOpen) sources_[fd] = known ? identity_of(st) : FileIdentity{};
  }
  names_[fd] = shown;
  return {fd, {}, {}};
}

Place PosixFileSystem::open_place(const std::string& name) {
  const std::optional<std::string> target = final_target(name);
  if (!target) {
    const int err = errno;
    if (err == EACCES) {
      raise(ErrorNumber::PathFileAccessError,
            quoted(name) + " is a link that another user put in a shared folder; it is never " +
                "followed (give the name of the file itself)");
    }
    raise(open_error(err, OpenKind::Create, name), cause_of("cannot create", name, err));
  }
  const std::string folder = folder_of(*target);
  const std::string at = folder.empty() ? "." : folder;
  int fd = open_retrying(at, O_RDONLY | O_DIRECTORY);
#ifdef O_PATH
  // A folder that may be searched and written but not listed is still the output's folder.
  if (fd < 0 && errno == EACCES) fd = open_retrying(at, O_PATH | O_DIRECTORY);
#endif
  if (fd < 0) {
    const int err = errno;
    // A folder that refuses to be looked into, or a device fault, fails as a status of the
    // name does; whatever else, as a new file's create.
    if (err == EACCES || err == EPERM || err == EIO) {
      raise(transfer_error(err), cause_of("cannot look up", name, err));
    }
    raise(open_error(err, OpenKind::Create, name), cause_of("cannot create", name, err));
  }
  folders_[fd] = {folder, name, -1};
  return {fd, target->substr(folder.size())};
}

void PosixFileSystem::close_folder(Handle folder) noexcept {
  const auto it = folders_.find(fd_of(folder));
  if (it != folders_.end() && it->second.kept >= 0) ::close(it->second.kept);
  ::close(fd_of(folder));
  if (it != folders_.end()) folders_.erase(it);
}

std::string PosixFileSystem::folder_path(Handle folder) const {
  const auto it = folders_.find(fd_of(folder));
  return it == folders_.end() ? std::string() : it->second.path;
}

StatusResult PosixFileSystem::try_status(const Place& place) {
  struct stat st {};
  if (::fstatat(fd_of(place.folder), entry_of(place.name), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) return {};
    return {{},
            transfer_error(err),
            cause_of("cannot look up", folders_[fd_of(place.folder)].shown, err)};
  }
  FileStatus status = status_from(st);
  if (status.kind != FileKind::Regular) status.size = 0;
  return {status, {}, {}};
}

StatusResult PosixFileSystem::try_status(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    // What cannot be reached is created, and fails, as a new file.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) return {};
    return {{}, transfer_error(err), cause_of("cannot look up", name, err)};
  }
  FileStatus status = status_from(st);
  if (status.kind != FileKind::Regular) status.size = 0;
  return {status, {}, {}};
}

Handle PosixFileSystem::create(const Place& place) {
  const std::string& name = folders_[fd_of(place.folder)].shown;
  // Opened without truncation: only a regular file is emptied, once it is known to be one.
  const int fd = open_retrying(fd_of(place.folder), entry_of(place.name),
                               O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666);
  if (fd < 0) {
    const int err = errno;
    if (err == ELOOP) raise(ErrorNumber::PathFileAccessError, link_put_at(name));
    raise(open_error(err, OpenKind::Create, name), cause_of("cannot create", name, err));
  }
  struct stat created {};
  // Devices and pipes have nothing to cut (and refuse ftruncate).
  if (::fstat(fd, &created) == 0 && S_ISREG(created.st_mode) && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    raise(transfer_error(err), cause_of("cannot empty", name, err));
  }
  names_[fd] = name;
  return fd;
}

TemporaryFile PosixFileSystem::create_temporary(const Place& place) {
  const int at = fd_of(place.folder);
  const std::string& name = folders_[at].shown;
  struct stat existing {};
  const bool exists = ::fstatat(at, entry_of(place.name), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(existing.st_mode);
  // Files judged the name first; this is the last defence, for a name whose status was misread
  // (a failing stat): the rename would put the output in place of the source.
  const auto source = std::find_if(sources_.begin(), sources_.end(), [&](const auto& open) {
    return open.second == FileIdentity{} || open.second == identity_of(existing);
  });
  if (exists && source != sources_.end()) {
    raise(ErrorNumber::FileAlreadyOpen, quoted(name) + " is the source file");
  }
  const std::string folder = folder_path(place.folder);
  // A random name, so that nobody can foresee it and plant files under the names a run takes.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = temporary_name(static_cast<std::uint64_t>(::getpid()), random_());
    int fd = -1;
    int kept = -1;
    int err = 0;
    {
      const SignalsHeld held;
      fd = open_retrying(at, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY,
                         exists ? 0600 : 0666);
      err = errno;
      if (fd >= 0) {
        set_pending(folder + temporary);
        // Kept open until the rename or the removal, whenever the writer's handle is closed: the
        // file's number cannot go to another file while the replace may still be checked by it.
        kept = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      }
    }
    if (fd < 0) {
      if (err == EEXIST) continue;
      // The temporary file is the run's own business: a folder that refuses it refuses a new
      // file beside the output; any other failure is the output's.
      const ErrorNumber number = open_error(err, OpenKind::Create, folder + temporary);
      raise(number,
            cause_of(number == ErrorNumber::PathFileAccessError ? "cannot create a file beside"
                                                                : "cannot create",
                     name, err));
    }
    if (exists) {
      // The replacement keeps the target's owner and group where the host allows it (only the
      // group, when only that is allowed); a refusal leaves it the runner's, as an editor's save
      // does. The owner is set first: a change of owner clears the set-ID bits.
      if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
        [[maybe_unused]] const int group_only =
            ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
      }
      // The permission bits without set-user-ID, set-group-ID and sticky: the bytes come from
      // the flasher, and a privileged run must not make them a privileged program.
      static_cast<void>(::fchmod(fd, existing.st_mode & 0777));
    }
    names_[fd] = name;
    outputs_[temporary] = {name, kept};
    return TemporaryFile{fd, temporary, place.name};
  }
  raise(ErrorNumber::TooManyFiles, "no free name for the temporary file beside " + quoted(name));
}

void PosixFileSystem::flush(Handle handle) {
  while (::fsync(fd_of(handle)) != 0) {
    if (errno == EINTR) continue;
    // A device or a pipe that cannot be flushed has nothing to keep.
    if (errno == EINVAL) return;
    const int err = errno;
    raise(commit_error(err), cause_of("cannot flush", name_of(handle), err));
  }
}

void PosixFileSystem::close(Handle handle, bool report) {
  const int fd = fd_of(handle);
  // Linux frees the descriptor even when close fails; an interrupted close is done too.
  const bool failed = ::close(fd) != 0 && errno != EINTR;
  const int err = errno;
  sources_.erase(fd);
  const auto named = names_.find(fd);
  if (failed && report) {
    const std::string name = name_of(handle);
    if (named != names_.end()) names_.erase(named);
    raise(commit_error(err), cause_of("cannot close", name, err));
  }
  if (named != names_.end()) names_.erase(named);
}

void PosixFileSystem::replace(const Place& temporary, const std::string& target) {
  const int at = fd_of(temporary.folder);
  {
    const SignalsHeld held;
    if (::renameat(at, temporary.name.c_str(), at, entry_of(target)) != 0) {
      const int err = errno;
      const auto output = outputs_.find(temporary.name);
      raise(commit_error(err),
            "cannot replace " +
                quoted(output == outputs_.end() ? folders_[at].shown : output->second.output) +
                " with the new file: " + std::strerror(err));
    }
    g_pending = 0;
  }
  // The folder's entry made durable; a failure is ignored: the file is in place.
  static_cast<void>(::fsync(at));
  const auto output = outputs_.find(temporary.name);
  if (output == outputs_.end()) return;
  // Still kept while the caller checks what the target's name leads to; closed with the folder.
  folders_[at].kept = output->second.kept;
  outputs_.erase(output);
}

void PosixFileSystem::remove(const Place& temporary) noexcept {
  const SignalsHeld held;
  ::unlinkat(fd_of(temporary.folder), temporary.name.c_str(), 0);
  const auto output = outputs_.find(temporary.name);
  if (output != outputs_.end()) {
    if (output->second.kept >= 0) ::close(output->second.kept);
    outputs_.erase(output);
  }
  g_pending = 0;
}

ReadResult PosixFileSystem::try_read(Handle handle, Offset offset, std::span<std::uint8_t> buffer) {
  ReadResult result;
  // One request for the whole buffer; the loop only continues a read the kernel cut short.
  while (result.got < buffer.size()) {
    const ssize_t n = ::pread(fd_of(handle), buffer.data() + result.got, buffer.size() - result.got,
                              static_cast<off_t>(offset + static_cast<Offset>(result.got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      result.failure = transfer_error(err);
      result.cause = cause_of("cannot read", name_of(handle), err);
      break;
    }
    if (n == 0) break;
    result.got += static_cast<std::size_t>(n);
  }
  return result;
}

std::size_t PosixFileSystem::write(Handle handle, Offset offset,
                                   std::span<const std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pwrite(fd_of(handle), buffer.data() + done, buffer.size() - done,
                               static_cast<off_t>(offset + static_cast<Offset>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      const ErrorNumber number = transfer_error(err);
      // No room left: report how much fitted; the caller raises 61 for the rest.
      if (number == ErrorNumber::DiskFull) break;
      raise(number, cause_of("cannot write", name_of(handle), err));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

FileStatus PosixFileSystem::status(Handle handle) {
  struct stat st {};
  if (::fstat(fd_of(handle), &st) != 0) {
    const int err = errno;
    raise(transfer_error(err), cause_of("cannot look up", name_of(handle), err));
  }
  return status_from(st);
}

std::optional<ByteRange> PosixFileSystem::next_data(Handle handle, Offset offset) noexcept {
  const ByteRange rest{offset, std::numeric_limits<Offset>::max()};
  const int fd = fd_of(handle);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return rest;
  // A file with as many blocks as its size needs has no holes: its map is never asked, so a
  // file system whose map lags behind its data cannot hide any of it.
  if (static_cast<Offset>(st.st_blocks) * 512 >= st.st_size) return rest;
  const off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) {
    // ENXIO: nothing but holes from offset to the end. Anything else: no map to go by.
    if (errno == ENXIO && offset < st.st_size) return std::nullopt;
    return rest;
  }
  const off_t hole = ::lseek(fd, data, SEEK_HOLE);
  if (hole <= data) return ByteRange{std::max<Offset>(offset, data), rest.end};
  return ByteRange{std::max<Offset>(offset, data), hole};
}

std::string PosixFileSystem::name_of(Handle handle) const {
  const auto it = names_.find(fd_of(handle));
  return it == names_.end() ? "file " + std::to_string(handle) : it->second;
}

std::optional<OutputFailure> write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that moves nothing has found no room.
    const int err = n < 0 ? errno : ENOSPC;
    if (n <= 0) {
      const bool no_room = err == ENOSPC || err == EDQUOT || err == EFBIG;
      return OutputFailure{no_room ? ErrorNumber::DiskFull : ErrorNumber::DeviceIOError,
                           std::strerror(err)};
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

StandardStreamFiles standard_regular_files() noexcept {
  const auto file_at = [](int fd) -> std::optional<FileIdentity> {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
  };
  return {file_at(STDOUT_FILENO), file_at(STDERR_FILENO)};
}

}  // namespace romsift
