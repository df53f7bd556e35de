#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace romsift {

/// Longest full name (drive or root, directories and file) the program accepts.
inline constexpr std::size_t kMaxFullName = 129;

/// The full name of name (current directory prepended when relative, "." and ".." resolved,
/// links not followed), or none when a ".." climbs above the root.
std::optional<std::string> full_name(std::string_view name, std::string_view current_directory);

/// Raises 52 for an empty name and 64 for a malformed one: a byte below 20, a wildcard, one of
/// " + , : ; < = > [ ] | (a colon only as the second byte behind a drive letter), a second dot
/// in one name part, a part that begins with a dot other than "." and "..", a ".." above the
/// root, or a full name longer than kMaxFullName. Name parts are separated by '/'.
void check_file_name(std::string_view name, std::string_view current_directory);

}  // namespace romsift
