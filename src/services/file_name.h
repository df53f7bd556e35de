#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace romsift {

/// Longest full name (drive or root, directories and file) the program accepts.
inline constexpr std::size_t kMaxFullName = 129;

/// How a host spells names: Posix separates parts by '/' only; Windows by '\' and '/', with an
/// optional drive letter and colon in front ("C:\DIR\FW.EXE", "C:FW.EXE", "\FW.EXE").
enum class NameRules { Posix, Windows };

#ifdef _WIN32
inline constexpr NameRules kHostNameRules = NameRules::Windows;
#else
inline constexpr NameRules kHostNameRules = NameRules::Posix;
#endif

/// The full name of name (current directory prepended when relative, "." and ".." resolved,
/// links not followed), or none when a ".." climbs above the root.
std::optional<std::string> full_name(std::string_view name, std::string_view current_directory);

/// Raises 52 for an empty name and 64 for a malformed one: a byte below 20, a wildcard, one of
/// " + , : ; < = > [ ] | (a colon only as the second byte behind a drive letter), a second dot
/// in one name part, a part that begins with a dot other than "." and "..", a ".." above the
/// root, or a full name longer than kMaxFullName. Name parts are separated by '/' (Posix), or by
/// '\' and '/' behind an optional drive (Windows, judged on windows_full_name).
void check_file_name(std::string_view name, std::string_view current_directory,
                     NameRules rules = kHostNameRules);

/// True under Windows rules when the last part of name, before its first dot, without the spaces
/// that end it and in any letter case, is a device: CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
/// LPT9, COM¹ COM² COM³ LPT¹ LPT² LPT³ (superscript digits, in UTF-8), CONIN$ or CONOUT$
/// (whatever the extension). Never under Posix rules.
bool is_device_name(std::string_view name, NameRules rules = kHostNameRules);

/// The full Windows name of name ("C:\DIR\FILE": drive, '\'-separated parts, "." and ".."
/// resolved), or none when a ".." climbs above the root. current_directory is "C:\DIR" (or
/// '/'-separated, or without a drive). A relative name on another drive than the current one
/// starts at that drive's root.
std::optional<std::string> windows_full_name(std::string_view name,
                                             std::string_view current_directory);

}  // namespace romsift
