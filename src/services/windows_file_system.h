#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/error.h"
#include "services/file_system.h"
#include "services/temporary_name.h"

namespace romsift {

/// Where the random part of a temporary file's name comes from: 64 random bits, or none when the
/// system gives none.
using RandomSource = std::function<std::optional<std::uint64_t>()>;

/// 64 random bits from the operating system (rand_s); none when it gives none.
std::optional<std::uint64_t> system_random() noexcept;

/// How many names create_temporary draws before it gives up with 67.
inline constexpr std::uint32_t kTemporaryAttempts = 100;

/// The host's file system through the Windows API: one positioned ReadFile or WriteFile per
/// buffer (64-bit offsets in an OVERLAPPED), Windows error codes mapped onto the program's error
/// numbers, the same-file test by volume serial number and file index. Names are UTF-8 and reach
/// the system in UTF-16 (the W calls, through wide_name): none goes through a code page. An open
/// of an existing file and create raise 75 for a handle that is not a disk file. A temporary file
/// is named ".romsift-PID-RANDOM.tmp" (RANDOM: 16 hex digits from random) beside the existing
/// target's final path, created exclusively, and replaces it with MoveFileEx (replace,
/// write-through); while it exists its name is kept where remove_pending_temporary finds it.
///
/// The calls on a place wrap the calls by name: a place is the output's name as the run gave it
/// and its final path, taken once by open_place. The temporary file is made beside the final path
/// found again, which must be the one taken (else another program put a link on the way: 75), and
/// replaces that path itself. Nothing is kept open for the temporary file: its handle would bar
/// the move, and an NTFS file index carries a sequence number, so that no other file takes it soon.
class WindowsFileSystem final : public FileSystem {
 public:
  explicit WindowsFileSystem(RandomSource random = system_random);

  using FileSystem::status;

  /// The current directory as Windows spells it ("C:\DIR").
  std::string current_directory() override;
  StatusResult try_status(const std::string& name) override;
  OpenResult try_open(const std::string& name, OpenKind kind) override;
  Place open_place(const std::string& name) override;
  void close_folder(Handle folder) noexcept override;
  StatusResult try_status(const Place& place) override;
  OpenResult try_open(const Place& place, OpenKind kind) override;
  Handle create(const Place& place) override;
  TemporaryFile create_temporary(const Place& place) override;
  ReadResult try_read(Handle handle, Offset offset, std::span<std::uint8_t> buffer) override;
  std::size_t write(Handle handle, Offset offset, std::span<const std::uint8_t> buffer) override;
  FileStatus status(Handle handle) override;
  std::optional<ByteRange> next_data(Handle handle, Offset offset) noexcept override;
  void flush(Handle handle) override;
  void close(Handle handle, bool report) override;
  void replace(const Place& temporary, const std::string& target) override;
  void remove(const Place& temporary) noexcept override;

  /// The calls by name that the calls on a place wrap. create_temporary makes the file beside
  /// name's final path and returns its full name and that path.
  Handle create(const std::string& name);
  TemporaryFile create_temporary(const std::string& name);
  void replace(const std::string& temporary, const std::string& target);
  void remove(const std::string& name) noexcept;

 private:
  /// The name a handle was opened under, as the run gave it, for the causes of its failures.
  std::string name_of(Handle handle) const;

  /// A place open_place took: the output's name as the run gave it, its final path (the name
  /// itself when it leads to no file), and the full names of the temporary files made there, by
  /// their last names.
  struct Target {
    std::string shown;
    std::string path;
    std::map<std::string, std::string> temporaries;
  };
  /// The name a call on place acts on: the output's own name for its target's entry.
  const std::string& name_at(const Place& place);
  std::map<Handle, Target> places_;
  Handle next_place_ = 1;

  RandomSource random_;
  /// Each open handle's name as the run gave it.
  std::map<Handle, std::string> names_;
  /// Each temporary file's output name as the run gave it.
  std::map<std::string, std::string> outputs_;
};

/// name in UTF-16 for the system's W calls (MultiByteToWideChar from UTF-8); none when it is not
/// valid UTF-8: a lone surrogate of the command line, or a character cut in two. Every call of
/// WindowsFileSystem that takes a name converts it so; one that cannot refuses the name (64).
std::optional<std::wstring> wide_name(std::string_view name);

/// text (UTF-16, as Windows gives the command line and names) in UTF-8, as the program holds
/// every name. A lone surrogate becomes the three bytes that would encode it, which no UTF-8
/// decoder takes: a name holding one is refused where it is used, never turned into another.
std::string utf8_of(std::wstring_view text);

/// Writes UTF-8 texts to a console (a HANDLE) as their characters, one after another, through
/// WriteConsoleW: converted in a buffer on the stack (no memory asked for), one write for what
/// fits in it; bytes that are not UTF-8 show as U+FFFD. False when the console refused a write.
bool write_console_text(void* console, std::span<const std::string_view> parts) noexcept;
bool write_console_text(void* console, std::string_view text) noexcept;

/// True when handle (a HANDLE) is a console.
bool is_console(void* handle) noexcept;

/// The system's message for Windows error code err (FormatMessage), without its closing full stop
/// and line end: "The system cannot find the file specified".
std::string windows_message(std::uint32_t err);
/// The system's text for err in UTF-8, written into out, without memory of its own; empty when
/// there is none or it does not fit.
std::string_view windows_message_in(std::uint32_t err, std::span<char> out) noexcept;

/// The error number for Windows error code err (GetLastError) of an open of the given kind.
ErrorNumber windows_open_error(std::uint32_t err, OpenKind kind);
/// The error number for Windows error code err of a read, a write or a size query.
ErrorNumber windows_transfer_error(std::uint32_t err);
/// The error number for Windows error code err of the flush, close or move that commits an output.
ErrorNumber windows_commit_error(std::uint32_t err);

/// folder + the temporary name of process with random (services/temporary_name.h).
std::string temporary_name(const std::string& folder, std::uint32_t process, std::uint64_t random);

/// Removes the temporary file of the output being written, if there is one (marked for deletion
/// through its handle while it is open), for the console control handler, which runs on a thread
/// of its own. It keeps the file system's temporary files locked: it is the last step before the
/// process ends.
void remove_pending_temporary() noexcept;

}  // namespace romsift
