// Names outside any code page through the whole path of romsift.exe (run under Wine by CI): each
// command line is handed over in UTF-16 (CreateProcessW), so the tail, the name checks, the
// open, the create, the replace and the cause line all see the name as typed. Beside the output
// lie files a code page's "best fit" would reach instead (fo.bin, fw.bin, sub\fw.bin): they must
// keep their bytes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/windows_file_system.h"
#include "support/flasher_builder.h"

namespace romsift {
namespace {

using testing::generic_flasher;
using testing::slice;

const std::vector<std::uint8_t> kOld = {'o', 'l', 'd'};

/// The built program's name as Windows spells it: a POSIX path is drive Z: under Wine.
std::wstring program_name() {
  std::wstring name = *wide_name(ROMSIFT_BINARY);
  if (name.starts_with(L"/")) name = L"Z:" + name;
  std::replace(name.begin(), name.end(), L'/', L'\\');
  return name;
}

bool write_bytes(const std::wstring& name, const std::vector<std::uint8_t>& bytes) {
  const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const BOOL written =
      bytes.empty() ||
      ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  ::CloseHandle(h);
  return written != 0 && put == bytes.size();
}

std::optional<std::vector<std::uint8_t>> read_bytes(const std::wstring& name) {
  const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  DWORD got = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  ::CloseHandle(h);
  return bytes;
}

std::string text_of(const std::optional<std::vector<std::uint8_t>>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

/// The names in a folder, and in its folders, as "SUB\NAME".
std::set<std::wstring> names_in(const std::wstring& folder, const std::wstring& prefix = {}) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      for (const std::wstring& inner : names_in(folder + L"\\" + name, prefix + name + L"\\"))
        names.insert(inner);
    } else {
      names.insert(prefix + name);
    }
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
  return names;
}

void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring full = folder + L"\\" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        remove_tree(full);
      } else {
        ::DeleteFileW(full.c_str());
      }
    } while (::FindNextFileW(search, &found) != 0);
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}

struct ProgramRun {
  DWORD status = 0xFFFFFFFFu;
  std::string out;
  std::string err;
};

class WindowsNames : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    base_ = std::wstring(temp) + L"rsn" + std::to_wstring(::GetCurrentProcessId()) + L"." +
            std::to_wstring(::GetTickCount());
    ASSERT_NE(::CreateDirectoryW(base_.c_str(), nullptr), 0);
    folder_ = base_ + L"\\run";
  }

  void TearDown() override { remove_tree(base_); }

  /// A fresh folder holding the flasher as source and the files a wrong name would reach.
  void fresh_folder(const std::wstring& source) {
    remove_tree(folder_);
    ASSERT_NE(::CreateDirectoryW(folder_.c_str(), nullptr), 0);
    ASSERT_NE(::CreateDirectoryW((folder_ + L"\\sub").c_str(), nullptr), 0);
    ASSERT_TRUE(write_bytes(folder_ + L"\\" + source, flasher_));
    for (const wchar_t* bystander : kBystanders)
      ASSERT_TRUE(write_bytes(folder_ + L"\\" + bystander, kOld));
  }

  /// romsift.exe with the command tail in the folder, standard output and error into files.
  ProgramRun run(const std::wstring& tail) {
    ProgramRun result;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    const std::wstring out_name = base_ + L"\\out.txt";
    const std::wstring err_name = base_ + L"\\err.txt";
    const auto open_for_child = [&](const std::wstring& name, DWORD access, DWORD disposition) {
      return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    const HANDLE out = open_for_child(out_name, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = open_for_child(err_name, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE in = open_for_child(L"NUL", GENERIC_READ, OPEN_EXISTING);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring program = program_name();
    std::wstring line = L"romsift.exe " + tail;
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, folder_.c_str(), &startup, &process);
    for (const HANDLE h : {out, err, in}) ::CloseHandle(h);
    if (started == 0) return result;
    if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
      ::GetExitCodeProcess(process.hProcess, &result.status);
    } else {
      ::TerminateProcess(process.hProcess, 1);
      ::WaitForSingleObject(process.hProcess, 10000);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    result.out = text_of(read_bytes(out_name));
    result.err = text_of(read_bytes(err_name));
    return result;
  }

  static constexpr const wchar_t* kBystanders[] = {L"fo.bin", L"fw.bin", L"sub\\fw.bin"};
  const std::vector<std::uint8_t> flasher_ = generic_flasher();
  const std::vector<std::uint8_t> image_ = slice(flasher_, 37857, 262144);
  std::wstring base_;
  std::wstring folder_;
};

TEST_F(WindowsNames, EveryNameReachesTheFileAsTyped) {
  // The full name counts UTF-8 bytes: the folder (ASCII here), a backslash and the name, whose
  // two-byte letters fill it to 129 and to 130.
  const std::size_t folder_bytes = utf8_of(folder_).size() + 1;
  ASSERT_LT(folder_bytes + 10, 129u);
  const std::size_t room = 129 - folder_bytes - 4;  // behind the name: ".bin"
  const std::wstring fits = std::wstring(room / 2, L'\u0151') + std::wstring(room % 2, L'1');
  const std::wstring over = fits + L'2';
  const struct {
    const char* what;
    std::wstring source;  // the flasher's name in the folder
    std::wstring tail;
    bool existing;  // the output exists already (it holds "old")
    DWORD status;
    std::wstring written;  // the file that holds the image afterwards, if any
    std::string expected;  // a line of standard output (status 0) or the cause's text
  } cases[] = {
      {"Latin letter outside ASCII", L"src.exe", L"src.exe f\u0151.bin", false, 0, L"f\u0151.bin",
       "Writing to F\u0151.BIN"},
      {"the same name, replaced whole", L"src.exe", L"src.exe f\u0151.bin", true, 0, L"f\u0151.bin",
       "Writing to F\u0151.BIN"},
      {"full-width letters beside fw.bin", L"src.exe", L"src.exe \uff46\uff57.bin", false, 0,
       L"\uff46\uff57.bin", "Writing to \uff46\uff57.BIN"},
      {"full-width backslash: no folder entered", L"src.exe", L"src.exe sub\uff3cfw.bin", false, 0,
       L"sub\uff3cfw.bin", "Writing to SUB\uff3cFW.BIN"},
      {"division slash", L"src.exe", L"src.exe sub\u2215fw.bin", false, 0, L"sub\u2215fw.bin",
       "Writing to SUB\u2215FW.BIN"},
      {"full-width quotes", L"src.exe", L"src.exe \uff02fw.bin\uff02", false, 0,
       L"\uff02fw.bin\uff02", "Writing to \uff02FW.BIN\uff02"},
      {"Latin source name", L"F\u0151tan\u00fas\u00edtv\u00e1ny.exe",
       L"F\u0151tan\u00fas\u00edtv\u00e1ny.exe fw1.bin", false, 0, L"fw1.bin",
       "Reading F\u0151TAN\u00faS\u00edTV\u00e1NY.EXE"},
      {"Cyrillic source name", L"\u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0430.exe",
       L"\u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0430.exe fw1.bin", false, 0, L"fw1.bin",
       "Reading \u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0430.EXE"},
      {"CJK source name", L"\u56fa\u4ef6.exe", L"\u56fa\u4ef6.exe fw1.bin", false, 0, L"fw1.bin",
       "Reading \u56fa\u4ef6.EXE"},
      {"emoji", L"src.exe", L"src.exe fw\U0001f600.bin", false, 0, L"fw\U0001f600.bin",
       "Writing to FW\U0001f600.BIN"},
      {"full name of 129 UTF-8 bytes", L"src.exe", L"src.exe " + fits + L".bin", false, 0,
       fits + L".bin", "Writing to " + utf8_of(fits) + ".BIN"},
      {"full name of 130 UTF-8 bytes", L"src.exe", L"src.exe " + over + L".bin", false, 64, L"",
       "the full name is 130 bytes"},
      {"lone surrogate in the output", L"src.exe", L"src.exe fw\xd800.bin", false, 64, L"",
       "lone surrogate"},
      {"lone surrogate in the source", L"src.exe", L"src\xdc00.exe fw.bin", false, 64, L"",
       "lone surrogate"},
      {"missing source, its cause as typed", L"src.exe", L"m\u0151.exe fw.bin", false, 53, L"",
       "romsift: error 53 (File not found): cannot open \"m\u0151.exe\": "},
  };
  for (const auto& c : cases) {
    fresh_folder(c.source);
    if (c.existing) {
      ASSERT_TRUE(write_bytes(folder_ + L"\\" + c.written, kOld)) << c.what;
    }
    const ProgramRun r = run(c.tail);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.expected + "\r\n"), std::string::npos) << c.what << "\n" << r.out;
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.what << "\n" << r.err;
      EXPECT_TRUE(r.err.ends_with("\r\n")) << c.what;
    }
    // The image under its own name and nowhere else; nothing else made, nothing left beside it.
    std::set<std::wstring> expected_names = {c.source, L"fo.bin", L"fw.bin", L"sub\\fw.bin"};
    if (!c.written.empty()) {
      expected_names.insert(c.written);
      EXPECT_EQ(read_bytes(folder_ + L"\\" + c.written), image_) << c.what;
    }
    EXPECT_EQ(names_in(folder_), expected_names) << c.what;
    for (const wchar_t* bystander : kBystanders) {
      if (c.written != bystander) {
        EXPECT_EQ(read_bytes(folder_ + L"\\" + bystander), kOld) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace romsift
