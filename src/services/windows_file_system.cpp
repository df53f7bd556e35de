#include "services/windows_file_system.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

/// The number for a name on a drive that does not exist, whatever code the open gave: 68 when
/// the name is relative to that drive ("Q:FW.EXE"), 76 when it starts at its root ("Q:\FW.EXE");
/// none when no drive is named or it exists.
std::optional<ErrorNumber> missing_drive_error(const std::string& name) {
  if (name.size() < 2 || name[1] != ':') return std::nullopt;
  const char letter = name[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::nullopt;
  const char root[] = {letter, ':', '\\', '\0'};
  if (::GetDriveTypeA(root) != DRIVE_NO_ROOT_DIR) return std::nullopt;
  const bool from_root = name.size() > 2 && (name[2] == '\\' || name[2] == '/');
  return from_root ? ErrorNumber::PathNotFound : ErrorNumber::DeviceUnavailable;
}

[[noreturn]] void raise_open(WindowsOpen kind, const std::string& name) {
  const DWORD err = ::GetLastError();
  if (const std::optional<ErrorNumber> number = missing_drive_error(name)) raise(*number);
  raise(windows_open_error(err, kind));
}

HANDLE open_for_reading(const std::string& name) {
  // Others may read the source meanwhile but not change it.
  return ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

/// Only disk files are sources: a device (CON, a pipe) would block or never end.
bool is_disk_file(HANDLE handle) {
  return ::GetFileType(handle) == FILE_TYPE_DISK;
}

OVERLAPPED at_offset(Position offset) {
  OVERLAPPED overlapped{};
  const auto value = static_cast<std::uint64_t>(offset);
  overlapped.Offset = static_cast<DWORD>(value & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(value >> 32);
  return overlapped;
}

}  // namespace

ErrorNumber windows_open_error(std::uint32_t err, WindowsOpen kind) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
      switch (kind) {
        case WindowsOpen::TestOpen: return ErrorNumber::FileNotFound;
        case WindowsOpen::Create: return ErrorNumber::PathNotFound;
        case WindowsOpen::BinaryOpen: return ErrorNumber::PathFileAccessError;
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
    case WindowsOpen::TestOpen: return ErrorNumber::FileNotFound;
    case WindowsOpen::Create: return ErrorNumber::TooManyFiles;
    case WindowsOpen::BinaryOpen: break;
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

std::string WindowsFileSystem::current_directory() {
  std::string buffer(MAX_PATH, '\0');
  DWORD length = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length > buffer.size()) {
    buffer.resize(length);
    length = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (length == 0 || length > buffer.size()) return "\\";
  buffer.resize(length);
  return buffer;
}

void WindowsFileSystem::test_open(const std::string& name) {
  const HANDLE handle = open_for_reading(name);
  if (handle == INVALID_HANDLE_VALUE) raise_open(WindowsOpen::TestOpen, name);
  const bool disk = is_disk_file(handle);
  ::CloseHandle(handle);
  if (!disk) raise(ErrorNumber::PathFileAccessError);
}

Handle WindowsFileSystem::open_existing(const std::string& name) {
  // Read access only: the source is never written, so it is never asked for.
  const HANDLE handle = open_for_reading(name);
  if (handle == INVALID_HANDLE_VALUE) raise_open(WindowsOpen::BinaryOpen, name);
  if (!is_disk_file(handle)) {
    ::CloseHandle(handle);
    raise(ErrorNumber::PathFileAccessError);
  }
  return handle_from(handle);
}

bool WindowsFileSystem::denotes(Handle handle, const std::string& name) {
  // No access asked for: only the identity is read, and a file open elsewhere still answers.
  const HANDLE named =
      ::CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION open_file{};
  BY_HANDLE_FILE_INFORMATION named_file{};
  const bool known = ::GetFileInformationByHandle(handle_of(handle), &open_file) != 0 &&
                     ::GetFileInformationByHandle(named, &named_file) != 0;
  ::CloseHandle(named);
  return known && open_file.dwVolumeSerialNumber == named_file.dwVolumeSerialNumber &&
         open_file.nFileIndexHigh == named_file.nFileIndexHigh &&
         open_file.nFileIndexLow == named_file.nFileIndexLow;
}

FileKind WindowsFileSystem::kind(Handle handle) noexcept {
  switch (::GetFileType(handle_of(handle))) {
    case FILE_TYPE_DISK: {
      BY_HANDLE_FILE_INFORMATION info{};
      if (::GetFileInformationByHandle(handle_of(handle), &info) == 0) return FileKind::Other;
      return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                     : FileKind::Regular;
    }
    case FILE_TYPE_CHAR: return FileKind::CharacterDevice;
    case FILE_TYPE_PIPE: return FileKind::Fifo;
    default: return FileKind::Other;
  }
}

StandardStreams WindowsFileSystem::standard_streams_at(const std::string& name) noexcept {
  const auto is_named = [this, &name](DWORD standard) {
    const HANDLE handle = ::GetStdHandle(standard);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && is_disk_file(handle) &&
           denotes(handle_from(handle), name);
  };
  return {is_named(STD_OUTPUT_HANDLE), is_named(STD_ERROR_HANDLE)};
}

void WindowsFileSystem::write_standard_error_line(std::string_view text) noexcept {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  std::string line(text);
  line += "\r\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    const auto want = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 0x10000));
    DWORD put = 0;
    if (::WriteFile(handle, rest.data(), want, &put, nullptr) == 0 || put == 0) return;
    rest.remove_prefix(put);
  }
}

Handle WindowsFileSystem::create(const std::string& name) {
  // Standard output or error redirected into the named file would write the console's lines
  // into the image: that file counts as already open.
  for (const DWORD standard : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(standard);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && is_disk_file(handle) &&
        denotes(handle_from(handle), name)) {
      raise(ErrorNumber::FileAlreadyOpen);
    }
  }
  // A read-only file is refused (75) before the open: an administrator's CREATE_ALWAYS (and
  // Wine's as root) would empty it.
  const DWORD attributes = ::GetFileAttributesA(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    raise(ErrorNumber::PathFileAccessError);
  }
  // CREATE_ALWAYS creates the file or empties an existing one.
  const HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) raise_open(WindowsOpen::Create, name);
  return handle_from(handle);
}

std::size_t WindowsFileSystem::read(Handle handle, Position offset,
                                    std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  // One request for the whole buffer; the loop only continues a read the system cut short.
  while (done < buffer.size()) {
    OVERLAPPED overlapped = at_offset(offset + static_cast<Position>(done));
    const auto want = static_cast<DWORD>(std::min(buffer.size() - done, kMaxRequest));
    DWORD got = 0;
    if (::ReadFile(handle_of(handle), buffer.data() + done, want, &got, &overlapped) == 0) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_HANDLE_EOF) break;
      raise(windows_transfer_error(err));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::size_t WindowsFileSystem::write(Handle handle, Position offset,
                                     std::span<const std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    OVERLAPPED overlapped = at_offset(offset + static_cast<Position>(done));
    const auto want = static_cast<DWORD>(std::min(buffer.size() - done, kMaxRequest));
    DWORD put = 0;
    if (::WriteFile(handle_of(handle), buffer.data() + done, want, &put, &overlapped) == 0) {
      const ErrorNumber number = windows_transfer_error(::GetLastError());
      // No room left: report how much fitted; the caller raises 61 for the rest.
      if (number == ErrorNumber::DiskFull) return done + put;
      raise(number);
    }
    if (put == 0) break;
    done += put;
  }
  return done;
}

Position WindowsFileSystem::size(Handle handle) {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(handle_of(handle), &size) == 0)
    raise(windows_transfer_error(::GetLastError()));
  return static_cast<Position>(size.QuadPart);
}

void WindowsFileSystem::close(Handle handle) noexcept {
  ::CloseHandle(handle_of(handle));
}

}  // namespace romsift
