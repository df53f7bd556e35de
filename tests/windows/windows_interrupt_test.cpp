// A run ended by Ctrl+C, Ctrl+Break or the console's closing (run under Wine by CI). This test
// program starts itself again as the interrupted child: the child writes an output to a
// temporary file and is interrupted at a chosen stage; the parent reads its exit code and looks
// at what is left in the folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "services/windows_file_system.h"
#include "services/windows_host.h"
#include "support/write_file.h"

namespace romsift {
namespace {

using testing::write_file;

constexpr char kChildVariable[] = "ROMSIFT_INTERRUPTED_CHILD";
constexpr char kTarget[] = "FW.BIN";
constexpr std::size_t kOldSize = 3000;
constexpr std::size_t kNewSize = 16384;

std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return bytes;
}

/// The child's part: "STAGE FOLDER" in kChildVariable. The output FOLDER\FW.BIN is written to a
/// temporary file up to STAGE, then the run is interrupted: through the handler's body, or
/// (stage "event") through a real Ctrl+C raised in a console of the child's own. Never returns.
[[noreturn]] void interrupted_child(const std::string& stage, const std::string& folder) {
  if (stage == "event") prepare_process();
  WindowsFileSystem fs;
  const TemporaryFile temporary = fs.create_temporary(folder + "\\" + kTarget);
  fs.write(temporary.handle, 0, bytes_of(kNewSize, 5));
  if (stage == "closed" || stage == "committed") {
    fs.flush(temporary.handle);
    fs.close(temporary.handle, true);
  }
  if (stage == "committed") fs.replace(temporary.name, temporary.target);
  if (stage == "event") {
    // Started without a console: this one is the child's alone, and the event reaches only it.
    if (::GetConsoleWindow() == nullptr) ::AllocConsole();
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    ::Sleep(30000);
    ::ExitProcess(99);  // the event never came
  }
  end_interrupted_run();
}

/// Before any test: the child runs its part and ends, the parent goes on to the tests.
[[maybe_unused]] const bool kIsChild = [] {
  const char* value = std::getenv(kChildVariable);
  if (value == nullptr) return false;
  const std::string text = value;
  const std::size_t space = text.find(' ');
  interrupted_child(text.substr(0, space), text.substr(space + 1));
}();

class Interrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathA(MAX_PATH, temp), 0u);
    dir_ = std::string(temp) + "rsi" + std::to_string(::GetCurrentProcessId()) + "." +
           std::to_string(::GetTickCount());
    ASSERT_NE(::CreateDirectoryA(dir_.c_str(), nullptr), 0);
    write_file(target(), bytes_of(kOldSize, 1));
  }

  void TearDown() override {
    for (const std::string& name : names()) ::DeleteFileA((dir_ + "\\" + name).c_str());
    ::RemoveDirectoryA(dir_.c_str());
  }

  std::string target() const { return dir_ + "\\" + kTarget; }

  static std::vector<std::uint8_t> read_file(const std::string& name) {
    std::vector<std::uint8_t> bytes(kNewSize * 2);
    const HANDLE h = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    DWORD got = 0;
    ::ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    ::CloseHandle(h);
    bytes.resize(got);
    return bytes;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found_names;
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA((dir_ + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return found_names;
    do {
      const std::string name = found.cFileName;
      if (name != "." && name != "..") found_names.push_back(name);
    } while (::FindNextFileA(search, &found) != 0);
    ::FindClose(search);
    return found_names;
  }

  /// Runs this program as the child interrupted at stage; its exit code, or none when it did not
  /// end within a minute (then it is ended).
  std::optional<DWORD> run_child(const std::string& stage, DWORD flags) {
    char self[MAX_PATH + 1] = {};
    if (::GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) return std::nullopt;
    const std::string value = stage + " " + dir_;
    ::SetEnvironmentVariableA(kChildVariable, value.c_str());
    std::string command = std::string("\"") + self + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessA(self, command.data(), nullptr, nullptr, FALSE, flags,
                                          nullptr, nullptr, &startup, &process);
    ::SetEnvironmentVariableA(kChildVariable, nullptr);
    if (started == 0) return std::nullopt;
    std::optional<DWORD> code;
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
      DWORD exit_code = 0;
      if (::GetExitCodeProcess(process.hProcess, &exit_code) != 0) code = exit_code;
    } else {
      ::TerminateProcess(process.hProcess, 1);
      ::WaitForSingleObject(process.hProcess, 10000);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code;
  }

  std::string dir_;
};

TEST_F(Interrupted, TheTemporaryFileGoesAndTheExitCodeSaysSo) {
  // Whatever the stage, the exit code is STATUS_CONTROL_C_EXIT and nothing but the target is
  // left; the target has its new bytes only once the replace is done.
  const struct {
    const char* stage;
    bool replaced;
  } cases[] = {
      {"writing", false},   // the temporary file open: marked for deletion through its handle
      {"closed", false},    // closed, not yet renamed: deleted by name
      {"committed", true},  // nothing left to remove
  };
  for (const auto& c : cases) {
    // Each stage from the same start: the old target alone.
    for (const std::string& name : names()) ::DeleteFileA((dir_ + "\\" + name).c_str());
    write_file(target(), bytes_of(kOldSize, 1));
    EXPECT_EQ(run_child(c.stage, 0), kInterruptedExitCode) << c.stage;
    EXPECT_EQ(names(), std::vector<std::string>{kTarget}) << c.stage;
    EXPECT_EQ(read_file(target()), c.replaced ? bytes_of(kNewSize, 5) : bytes_of(kOldSize, 1))
        << c.stage;
  }
}

TEST_F(Interrupted, ARealCtrlCReachesTheHandler) {
  // The child raises Ctrl+C in a console of its own; the installed handler ends it.
  EXPECT_EQ(run_child("event", CREATE_NEW_CONSOLE), kInterruptedExitCode);
  EXPECT_EQ(names(), std::vector<std::string>{kTarget});
  EXPECT_EQ(read_file(target()), bytes_of(kOldSize, 1));
}

}  // namespace
}  // namespace romsift
