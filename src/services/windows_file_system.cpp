// rand_s, the C runtime's call of the system's random number generator, is declared only so.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier): the runtime's own switch
#include "services/windows_file_system.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace romsift {

namespace {

HANDLE handle_of(Handle handle) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

Handle handle_from(HANDLE handle) {
  return static_cast<Handle>(reinterpret_cast<std::intptr_t>(handle));
}

/// The largest single request: ReadFile and WriteFile count in 32 bits.
constexpr std::size_t kMaxRequest = 0x40000000;

/// What a name that is not valid UTF-8 is: a lone surrogate from the command line (ED A0 to
/// ED BF), or a character cut in two (a numbered name whose last byte was counted up).
std::string not_unicode(const std::string& name) {
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (static_cast<unsigned char>(name[i]) == 0xED &&
        static_cast<unsigned char>(name[i + 1]) >= 0xA0) {
      return quoted(name) +
             ": it holds a lone surrogate (half of a UTF-16 pair), which is no "
             "character";
    }
  }
  return quoted(name) + ": it is not valid UTF-8 (a character cut in two)";
}

/// name in UTF-16 for a W call; raises 64 when name is not valid UTF-8.
std::wstring wide(const std::string& name) {
  std::optional<std::wstring> converted = wide_name(name);
  if (!converted) raise(ErrorNumber::BadFileName, not_unicode(name));
  return std::move(*converted);
}

/// The number for a name on a drive that does not exist, whatever code the open gave: 68 when
/// the name is relative to that drive ("Q:FW.EXE"), 76 when it starts at its root ("Q:\FW.EXE");
/// none when no drive is named or it exists.
std::optional<ErrorNumber> missing_drive_error(const std::string& name) {
  if (name.size() < 2 || name[1] != ':') return std::nullopt;
  const char letter = name[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::nullopt;
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  if (::GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) return std::nullopt;
  const bool from_root = name.size() > 2 && (name[2] == '\\' || name[2] == '/');
  return from_root ? ErrorNumber::PathNotFound : ErrorNumber::DeviceUnavailable;
}

/// "cannot read \"FW.EXE\": The device is not ready": what was being done to name, and the
/// system's own message for err.
std::string cause_of(std::string_view doing, const std::string& name, DWORD err) {
  return std::string(doing) + " " + quoted(name) + ": " + windows_message(err);
}

/// The failure of an open of name (shown as the run gave it) that the system just refused.
OpenResult open_failure(OpenKind kind, std::string_view doing, const std::string& name,
                        const std::string& shown) {
  const DWORD err = ::GetLastError();
  if (const std::optional<ErrorNumber> number = missing_drive_error(name)) {
    return {0, *number, cause_of(doing, shown, err)};
  }
  return {0, windows_open_error(err, kind), cause_of(doing, shown, err)};
}

[[noreturn]] void raise_open(OpenKind kind, std::string_view doing, const std::string& name,
                             const std::string& shown) {
  OpenResult failed = open_failure(kind, doing, name, shown);
  raise(*failed.failure, std::move(failed.cause));
}

std::string no_disk_file(const std::string& name) {
  return quoted(name) + " is a device, not a file on a disk";
}

HANDLE open_for_reading(const std::wstring& name) {
  // Others may read the source meanwhile but not change it.
  return ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

/// Only disk files are sources: a device (CON, a pipe) would block or never end.
bool is_disk_file(HANDLE handle) {
  return ::GetFileType(handle) == FILE_TYPE_DISK;
}

OVERLAPPED at_offset(Offset offset) {
  OVERLAPPED overlapped{};
  const auto value = static_cast<std::uint64_t>(offset);
  overlapped.Offset = static_cast<DWORD>(value & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(value >> 32);
  return overlapped;
}

FileIdentity identity_from(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

/// The identity of the file a name leads to; none when it cannot be opened. No access is asked
/// for: only the identity is read, and a file open elsewhere, even without sharing, still answers.
std::optional<FileIdentity> identity_at(const std::wstring& name) {
  const HANDLE named =
      ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(named, &info) != 0;
  ::CloseHandle(named);
  if (!known) return std::nullopt;
  return identity_from(info);
}

/// The temporary file of the output being written, for the console control handler, which runs
/// on a thread of its own: its name and, while it is open, its handle (opened with DELETE
/// access, so that the handler can mark it for deletion under the writes). The lock is held
/// while the file comes into being, is closed, renamed or removed.
struct PendingTemporary {
  SRWLOCK lock = SRWLOCK_INIT;
  bool exists = false;
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string name;
  /// The name in UTF-16, for the handler's DeleteFileW, which may not allocate.
  std::wstring wide_name;
};

PendingTemporary& pending() {
  static PendingTemporary state;
  return state;
}

class PendingLock {
 public:
  PendingLock() noexcept { ::AcquireSRWLockExclusive(&pending().lock); }
  ~PendingLock() { ::ReleaseSRWLockExclusive(&pending().lock); }
  PendingLock(const PendingLock&) = delete;
  PendingLock& operator=(const PendingLock&) = delete;
};

/// Forgets the handle of the temporary file when handle is it (it is being closed).
void forget_pending_handle(HANDLE handle) noexcept {
  PendingTemporary& state = pending();
  if (state.exists && state.handle == handle) state.handle = INVALID_HANDLE_VALUE;
}

}  // namespace

std::optional<std::wstring> wide_name(std::string_view name) {
  if (name.empty()) return std::wstring();
  if (name.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  const int size = static_cast<int>(name.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring converted(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, converted.data(),
                            length) != length) {
    return std::nullopt;
  }
  return converted;
}

std::string utf8_of(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(text[++i]) - 0xDC00);
    }
    // A lone surrogate takes the three bytes that would encode it, which no UTF-8 decoder
    // accepts: the name keeps it and is refused where it is used, never read as another name.
    if (code < 0x80) {
      bytes += static_cast<char>(code);
    } else if (code < 0x800) {
      bytes += static_cast<char>(0xC0 | (code >> 6));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      bytes += static_cast<char>(0xE0 | (code >> 12));
      bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (code >> 18));
      bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return bytes;
}

bool write_console_text(void* console, std::span<const std::string_view> parts) noexcept {
  // Gathered in UTF-16 in a buffer on the stack: one write for a line that fits, and no memory
  // asked for. Each UTF-8 byte makes at most one UTF-16 unit, and a piece converted on its own
  // never ends inside a character.
  constexpr std::size_t kUnits = 2048;
  wchar_t buffer[kUnits];
  std::size_t used = 0;
  const auto flush = [&] {
    const wchar_t* rest = buffer;
    while (used > 0) {
      DWORD put = 0;
      if (::WriteConsoleW(static_cast<HANDLE>(console), rest, static_cast<DWORD>(used), &put,
                          nullptr) == 0 ||
          put == 0) {
        return false;
      }
      rest += put;
      used -= put;
    }
    return true;
  };
  for (std::string_view text : parts) {
    while (!text.empty()) {
      const std::size_t room = kUnits - used;
      std::size_t take = std::min(text.size(), room);
      if (take < text.size()) {
        std::size_t cut = take;
        while (cut > 0 && take - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
          --cut;
        take = cut;
      }
      if (take == 0) {
        if (!flush()) return false;
        continue;
      }
      // Bytes that are not UTF-8 show as U+FFFD: the console shows what it can of them.
      const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(take),
                                               buffer + used, static_cast<int>(room));
      if (length <= 0) return false;
      used += static_cast<std::size_t>(length);
      text.remove_prefix(take);
    }
  }
  return flush();
}

bool write_console_text(void* console, std::string_view text) noexcept {
  return write_console_text(console, std::span(&text, 1));
}

bool is_console(void* handle) noexcept {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetConsoleMode(static_cast<HANDLE>(handle), &mode) != 0;
}

std::string_view windows_message_in(std::uint32_t err, std::span<char> out) noexcept {
  wchar_t text[512];
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, err, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                                  sizeof text / sizeof text[0], nullptr);
  // The system's messages end in a full stop and a line end: the cause ends without them.
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                        text[length - 1] == L' ' || text[length - 1] == L'.')) {
    --length;
  }
  // In UTF-8, as every text the program writes.
  const int bytes =
      length == 0 ? 0
                  : ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(),
                                          static_cast<int>(out.size()), nullptr, nullptr);
  return {out.data(), bytes > 0 ? static_cast<std::size_t>(bytes) : 0};
}

std::string windows_message(std::uint32_t err) {
  char text[1536];
  const std::string_view message = windows_message_in(err, text);
  if (message.empty()) return "system error " + std::to_string(err);
  return std::string(message);
}

ErrorNumber windows_open_error(std::uint32_t err, OpenKind kind) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
      switch (kind) {
        case OpenKind::TestOpen: return ErrorNumber::FileNotFound;
        case OpenKind::Create: return ErrorNumber::PathNotFound;
        case OpenKind::BinaryOpen:
        case OpenKind::Compare: return ErrorNumber::PathFileAccessError;
      }
      break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY: return ErrorNumber::PathNotFound;
    case ERROR_INVALID_DRIVE:
    case ERROR_DEV_NOT_EXIST: return ErrorNumber::DeviceUnavailable;
    case ERROR_ACCESS_DENIED: return ErrorNumber::PathFileAccessError;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return ErrorNumber::PermissionDenied;
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE: return ErrorNumber::DiskNotReady;
    case ERROR_CRC:
    case ERROR_NOT_DOS_DISK:
    case ERROR_UNRECOGNIZED_MEDIA: return ErrorNumber::DiskMediaError;
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_SEEK:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE: return ErrorNumber::DeviceIOError;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return ErrorNumber::BadFileName;
    default: break;
  }
  // Too many open files, a full directory and everything unnamed: the open's own catch-all.
  switch (kind) {
    case OpenKind::TestOpen: return ErrorNumber::FileNotFound;
    case OpenKind::Create: return ErrorNumber::TooManyFiles;
    case OpenKind::BinaryOpen:
    case OpenKind::Compare: break;
  }
  return ErrorNumber::PathFileAccessError;
}

ErrorNumber windows_transfer_error(std::uint32_t err) {
  switch (err) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorNumber::DiskFull;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE: return ErrorNumber::PathFileAccessError;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return ErrorNumber::PermissionDenied;
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE: return ErrorNumber::DiskNotReady;
    case ERROR_CRC:
    case ERROR_NOT_DOS_DISK:
    case ERROR_UNRECOGNIZED_MEDIA: return ErrorNumber::DiskMediaError;
    default: return ErrorNumber::DeviceIOError;
  }
}

ErrorNumber windows_commit_error(std::uint32_t err) {
  switch (err) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ErrorNumber::DiskFull;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return ErrorNumber::PermissionDenied;
    case ERROR_IO_DEVICE:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE: return ErrorNumber::DeviceIOError;
    default: return ErrorNumber::PathFileAccessError;
  }
}

std::string WindowsFileSystem::current_directory() {
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length > buffer.size()) {
    buffer.resize(length);
    length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (length == 0 || length > buffer.size()) return "\\";
  buffer.resize(length);
  return utf8_of(buffer);
}

StatusResult WindowsFileSystem::try_status(const std::string& name) {
  const std::optional<std::wstring> wide_text = wide_name(name);
  if (!wide_text) return {{}, ErrorNumber::BadFileName, not_unicode(name)};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (::GetFileAttributesExW(wide_text->c_str(), GetFileExInfoStandard, &data) == 0) {
    const DWORD err = ::GetLastError();
    // What cannot be reached is created, and fails, as a new file.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
        err == ERROR_BAD_PATHNAME || err == ERROR_INVALID_DRIVE || err == ERROR_BAD_NETPATH ||
        err == ERROR_BAD_NET_NAME || err == ERROR_FILENAME_EXCED_RANGE) {
      return {};
    }
    return {{}, windows_transfer_error(err), cause_of("cannot look up", name, err)};
  }
  FileStatus status;
  status.identity = identity_at(*wide_text).value_or(FileIdentity{});
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    status.kind = FileKind::Directory;
    return {status, {}, {}};
  }
  status.kind = FileKind::Regular;
  status.size = static_cast<Offset>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                    data.nFileSizeLow);
  return {status, {}, {}};
}

namespace {

/// True for a read-only file, which an output's open refuses (75) before any open: an
/// administrator's CREATE_ALWAYS (and Wine's as root) would empty it.
bool is_read_only(const std::wstring& name) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string read_only_text(const std::string& name) {
  return quoted(name) + " is read-only";
}

/// The folder part of name, with its trailing separator ("" for a bare name).
std::string folder_of(const std::string& name) {
  std::size_t end = name.find_last_of("\\/");
  if (end == std::string::npos && name.size() >= 2 && name[1] == ':') end = 1;
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

/// The final path of an existing file (links followed), or none.
std::optional<std::string> final_path(const std::wstring& name) {
  const HANDLE handle =
      ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED);
  if (length >= path.size()) {
    path.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                         FILE_NAME_NORMALIZED);
  }
  ::CloseHandle(handle);
  if (length == 0 || length >= path.size()) return std::nullopt;
  path.resize(length);
  return utf8_of(path);
}

}  // namespace

OpenResult WindowsFileSystem::try_open(const std::string& name, OpenKind kind) {
  const std::optional<std::wstring> wide_text = wide_name(name);
  if (!wide_text) return {0, ErrorNumber::BadFileName, not_unicode(name)};
  HANDLE handle = INVALID_HANDLE_VALUE;
  switch (kind) {
    case OpenKind::TestOpen:
    case OpenKind::BinaryOpen:
      // Read access only: the source is never written, so it is never asked for.
      handle = open_for_reading(*wide_text);
      break;
    case OpenKind::Compare:
      handle = ::CreateFileW(wide_text->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case OpenKind::Create:
      if (is_read_only(*wide_text))
        return {0, ErrorNumber::PathFileAccessError, read_only_text(name)};
      handle = ::CreateFileW(wide_text->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    return open_failure(kind, kind == OpenKind::Create ? "cannot open for writing" : "cannot open",
                        name, name);
  }
  if (!is_disk_file(handle)) {
    ::CloseHandle(handle);
    return {0, ErrorNumber::PathFileAccessError, no_disk_file(name)};
  }
  names_[handle_from(handle)] = name;
  return {handle_from(handle), {}, {}};
}

Handle WindowsFileSystem::create(const std::string& name) {
  const std::wstring wide_text = wide(name);
  if (is_read_only(wide_text)) raise(ErrorNumber::PathFileAccessError, read_only_text(name));
  // CREATE_ALWAYS creates the file or empties an existing one.
  const HANDLE handle = ::CreateFileW(wide_text.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) raise_open(OpenKind::Create, "cannot create", name, name);
  if (!is_disk_file(handle)) {
    ::CloseHandle(handle);
    raise(ErrorNumber::PathFileAccessError, no_disk_file(name));
  }
  names_[handle_from(handle)] = name;
  return handle_from(handle);
}

std::optional<std::uint64_t> system_random() noexcept {
  unsigned int high = 0;
  unsigned int low = 0;
  if (::rand_s(&high) != 0 || ::rand_s(&low) != 0) return std::nullopt;
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::string temporary_name(const std::string& folder, std::uint32_t process, std::uint64_t random) {
  return folder + temporary_name(std::uint64_t{process}, random);
}

WindowsFileSystem::WindowsFileSystem(RandomSource random) : random_(std::move(random)) {}

TemporaryFile WindowsFileSystem::create_temporary(const std::string& name) {
  const std::string target = final_path(wide(name)).value_or(name);
  const std::string folder = folder_of(target);
  const std::uint32_t process = ::GetCurrentProcessId();
  for (std::uint32_t attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    std::optional<std::uint64_t> random = random_ ? random_() : std::nullopt;
    if (!random) {
      FILETIME now{};
      ::GetSystemTimePreciseAsFileTime(&now);
      const std::uint64_t ticks =
          (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
      random = fallback_random(ticks * 100, process, attempt);
    }
    std::string temporary = temporary_name(folder, process, *random);
    std::wstring wide_temporary = wide(temporary);
    // Made before the lock, so that nothing under it allocates.
    std::string kept_name = temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD err = 0;
    {
      // The name is where the console control handler finds it as soon as the file exists.
      const PendingLock held;
      handle = ::CreateFileW(wide_temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      err = ::GetLastError();
      if (handle != INVALID_HANDLE_VALUE) {
        PendingTemporary& state = pending();
        state.exists = true;
        state.handle = handle;
        state.name.swap(kept_name);
        state.wide_name.swap(wide_temporary);
      }
    }
    if (handle != INVALID_HANDLE_VALUE) {
      names_[handle_from(handle)] = name;
      outputs_[temporary] = name;
      return TemporaryFile{handle_from(handle), std::move(temporary), target};
    }
    // A name taken already (by chance, or left by a killed run): draw another.
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
    ::SetLastError(err);
    const bool refused =
        windows_open_error(err, OpenKind::Create) == ErrorNumber::PathFileAccessError;
    raise_open(OpenKind::Create, refused ? "cannot create a file beside" : "cannot create",
               temporary, name);
  }
  raise(ErrorNumber::TooManyFiles, "no free name for the temporary file beside " + quoted(name));
}

void WindowsFileSystem::flush(Handle handle) {
  if (::FlushFileBuffers(handle_of(handle)) != 0) return;
  const DWORD err = ::GetLastError();
  // A handle that cannot be flushed (a device) has nothing to keep.
  if (err == ERROR_INVALID_FUNCTION || err == ERROR_INVALID_HANDLE) return;
  raise(windows_commit_error(err), cause_of("cannot flush", name_of(handle), err));
}

void WindowsFileSystem::close(Handle handle, bool report) {
  BOOL closed = 0;
  {
    const PendingLock held;
    forget_pending_handle(handle_of(handle));
    closed = ::CloseHandle(handle_of(handle));
  }
  const DWORD err = closed == 0 ? ::GetLastError() : 0;
  const auto named = names_.find(handle);
  if (closed == 0 && report) {
    const std::string name = name_of(handle);
    if (named != names_.end()) names_.erase(named);
    raise(windows_commit_error(err), cause_of("cannot close", name, err));
  }
  if (named != names_.end()) names_.erase(named);
}

namespace {

/// Why a replace that was refused access was refused: a target that may be deleted, or that is
/// held by another program without delete sharing, is in use (70); one whose deletion is refused
/// by its read-only mark or its permissions is refused (75).
ErrorNumber refused_replace_error(const std::wstring& target) {
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return ErrorNumber::PathFileAccessError;
  const HANDLE probe =
      ::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return ErrorNumber::PermissionDenied;
  }
  const DWORD err = ::GetLastError();
  return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION
             ? ErrorNumber::PermissionDenied
             : ErrorNumber::PathFileAccessError;
}

}  // namespace

void WindowsFileSystem::replace(const std::string& temporary, const std::string& target) {
  const std::wstring wide_temporary = wide(temporary);
  const std::wstring wide_target = wide(target);
  DWORD err = 0;
  {
    const PendingLock held;
    if (::MoveFileExW(wide_temporary.c_str(), wide_target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
      pending().exists = false;
      outputs_.erase(temporary);
      return;
    }
    err = ::GetLastError();
  }
  const auto output = outputs_.find(temporary);
  const std::string cause = "cannot replace " +
                            quoted(output == outputs_.end() ? target : output->second) +
                            " with the new file: " + windows_message(err);
  // Windows refuses the replace of a file open in another program as access denied.
  if (err == ERROR_ACCESS_DENIED) raise(refused_replace_error(wide_target), cause);
  raise(windows_commit_error(err), cause);
}

void WindowsFileSystem::remove(const std::string& name) noexcept {
  std::optional<std::wstring> wide_text;
  try {
    wide_text = wide_name(name);
  } catch (const std::bad_alloc&) {
    // No memory for the UTF-16 name: the temporary file's own, kept since its making, serves.
  }
  const PendingLock held;
  PendingTemporary& state = pending();
  const bool temporary = state.exists && state.name == name;
  if (wide_text) {
    ::DeleteFileW(wide_text->c_str());
  } else if (temporary) {
    ::DeleteFileW(state.wide_name.c_str());
  }
  if (temporary) state.exists = false;
  outputs_.erase(name);
}

ReadResult WindowsFileSystem::try_read(Handle handle, Offset offset,
                                       std::span<std::uint8_t> buffer) {
  ReadResult result;
  // One request for the whole buffer; the loop only continues a read the system cut short.
  while (result.got < buffer.size()) {
    OVERLAPPED overlapped = at_offset(offset + static_cast<Offset>(result.got));
    const auto want = static_cast<DWORD>(std::min(buffer.size() - result.got, kMaxRequest));
    DWORD got = 0;
    if (::ReadFile(handle_of(handle), buffer.data() + result.got, want, &got, &overlapped) == 0) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      result.failure = windows_transfer_error(err);
      result.cause = cause_of("cannot read", name_of(handle), err);
      break;
    }
    if (got == 0) break;
    result.got += got;
  }
  return result;
}

std::size_t WindowsFileSystem::write(Handle handle, Offset offset,
                                     std::span<const std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    OVERLAPPED overlapped = at_offset(offset + static_cast<Offset>(done));
    const auto want = static_cast<DWORD>(std::min(buffer.size() - done, kMaxRequest));
    DWORD put = 0;
    if (::WriteFile(handle_of(handle), buffer.data() + done, want, &put, &overlapped) == 0) {
      const DWORD err = ::GetLastError();
      const ErrorNumber number = windows_transfer_error(err);
      // No room left: report how much fitted; the caller raises 61 for the rest.
      if (number == ErrorNumber::DiskFull) return done + put;
      raise(number, cause_of("cannot write", name_of(handle), err));
    }
    if (put == 0) break;
    done += put;
  }
  return done;
}

std::optional<ByteRange> WindowsFileSystem::next_data(Handle /*handle*/, Offset offset) noexcept {
  // Every file is read whole here: its sparse ranges are not asked for.
  return ByteRange{offset, std::numeric_limits<Offset>::max()};
}

FileStatus WindowsFileSystem::status(Handle handle) {
  FileStatus status;
  switch (::GetFileType(handle_of(handle))) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_CHAR: status.kind = FileKind::CharacterDevice; return status;
    case FILE_TYPE_PIPE: status.kind = FileKind::Fifo; return status;
    default: status.kind = FileKind::Other; return status;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandle(handle_of(handle), &info) == 0 ||
      ::GetFileInformationByHandleEx(handle_of(handle), FileBasicInfo, &basic, sizeof basic) == 0) {
    const DWORD err = ::GetLastError();
    raise(windows_transfer_error(err), cause_of("cannot look up", name_of(handle), err));
  }
  status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                        : FileKind::Regular;
  status.size = static_cast<Offset>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                    info.nFileSizeLow);
  status.identity = identity_from(info);
  status.modified = basic.LastWriteTime.QuadPart;
  status.changed = basic.ChangeTime.QuadPart;
  return status;
}

Place WindowsFileSystem::open_place(const std::string& name) {
  std::string path = final_path(wide(name)).value_or(name);
  const std::size_t folder = folder_of(path).size();
  std::string last = path.substr(folder);
  places_[next_place_] = Target{name, std::move(path), {}};
  return {next_place_++, std::move(last)};
}

void WindowsFileSystem::close_folder(Handle folder) noexcept {
  places_.erase(folder);
}

const std::string& WindowsFileSystem::name_at(const Place& place) {
  return places_.at(place.folder).shown;
}

StatusResult WindowsFileSystem::try_status(const Place& place) {
  return try_status(name_at(place));
}

OpenResult WindowsFileSystem::try_open(const Place& place, OpenKind kind) {
  return try_open(name_at(place), kind);
}

Handle WindowsFileSystem::create(const Place& place) {
  return create(name_at(place));
}

TemporaryFile WindowsFileSystem::create_temporary(const Place& place) {
  Target& target = places_.at(place.folder);
  TemporaryFile made = create_temporary(target.shown);
  // The final path found again, by a handle on the file: a link put on the way since open_place
  // would put the output where nothing was checked.
  if (made.target != target.path) {
    close(made.handle, false);
    remove(made.name);
    raise(ErrorNumber::PathFileAccessError,
          "another program put a link at " + quoted(target.shown) + " while it was checked");
  }
  std::string last = made.name.substr(folder_of(made.name).size());
  target.temporaries[last] = made.name;
  return TemporaryFile{made.handle, std::move(last), place.name};
}

void WindowsFileSystem::replace(const Place& temporary, const std::string& /*target*/) {
  Target& target = places_.at(temporary.folder);
  replace(target.temporaries.at(temporary.name), target.path);
  target.temporaries.erase(temporary.name);
}

void WindowsFileSystem::remove(const Place& temporary) noexcept {
  const auto target = places_.find(temporary.folder);
  if (target == places_.end()) return;
  const auto made = target->second.temporaries.find(temporary.name);
  if (made == target->second.temporaries.end()) return;
  remove(made->second);
  target->second.temporaries.erase(made);
}

std::string WindowsFileSystem::name_of(Handle handle) const {
  const auto it = names_.find(handle);
  return it == names_.end() ? "file " + std::to_string(handle) : it->second;
}

void remove_pending_temporary() noexcept {
  // Held for good: the process ends behind this, and no other thread may rename the file meanwhile.
  ::AcquireSRWLockExclusive(&pending().lock);
  PendingTemporary& state = pending();
  if (!state.exists) return;
  state.exists = false;
  if (state.handle != INVALID_HANDLE_VALUE) {
    // Marked for deletion through the writing handle itself: it goes when the handle closes.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(state.handle, FileDispositionInfo, &disposition,
                                     sizeof disposition) != 0) {
      return;
    }
    ::CloseHandle(state.handle);
    state.handle = INVALID_HANDLE_VALUE;
  }
  ::DeleteFileW(state.wide_name.c_str());
}

}  // namespace romsift
