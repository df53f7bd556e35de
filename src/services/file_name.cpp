#include "services/file_name.h"

#include <vector>

#include "common/text.h"
#include "services/error.h"

namespace romsift {

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_forbidden(char c) {
  switch (c) {
    case '*': case '?': case '"': case '+': case ',': case ':': case ';':
    case '<': case '=': case '>': case '[': case ']': case '|':
      return true;
    default:
      return static_cast<unsigned char>(c) < 0x20;
  }
}

bool part_is_malformed(std::string_view part) {
  if (part == "." || part == "..") return false;
  if (!part.empty() && part.front() == '.') return true;
  return part.find('.') != part.rfind('.');
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool has_drive(std::string_view name) {
  return name.size() >= 2 && is_letter(name[0]) && name[1] == ':';
}

void check_windows_file_name(std::string_view name, std::string_view current_directory);

}  // namespace

std::optional<std::string> full_name(std::string_view name, std::string_view current_directory) {
  std::string joined;
  if (name.empty() || name.front() != '/') {
    joined.assign(current_directory);
    joined += '/';
  }
  joined.append(name);
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string full;
  for (std::string_view part : parts) {
    full += '/';
    full.append(part);
  }
  if (full.empty()) full.push_back('/');
  return full;
}

void check_file_name(std::string_view name, std::string_view current_directory, NameRules rules) {
  if (rules == NameRules::Windows) return check_windows_file_name(name, current_directory);
  if (name.empty()) raise(ErrorNumber::BadFileNameOrNumber);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == ':' && i == 1 && is_letter(name[0])) continue;
    if (is_forbidden(c)) raise(ErrorNumber::BadFileName);
  }
  std::string_view rest = name;
  while (true) {
    const std::size_t slash = rest.find('/');
    if (part_is_malformed(rest.substr(0, slash))) raise(ErrorNumber::BadFileName);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const std::optional<std::string> full = full_name(name, current_directory);
  if (!full || full->size() > kMaxFullName) raise(ErrorNumber::BadFileName);
}

std::optional<std::string> windows_full_name(std::string_view name,
                                             std::string_view current_directory) {
  std::string current_drive;
  std::string_view current_path = current_directory;
  if (has_drive(current_path)) {
    current_drive = upper_case(current_path.substr(0, 2));
    current_path.remove_prefix(2);
  }
  std::string drive = current_drive;
  std::string_view rest = name;
  if (has_drive(rest)) {
    drive = upper_case(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  std::string joined;
  // A relative name continues the current directory of its drive; only the current drive's is
  // known, so one on another drive starts at that drive's root.
  if ((rest.empty() || !is_separator(rest.front())) && drive == current_drive) {
    joined.assign(current_path);
    joined += '\\';
  }
  joined.append(rest);
  std::vector<std::string_view> parts;
  std::string_view left = joined;
  while (!left.empty()) {
    const std::size_t end = left.find_first_of("\\/");
    const std::string_view part = left.substr(0, end);
    left = end == std::string_view::npos ? std::string_view{} : left.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string full = drive;
  for (std::string_view part : parts) {
    full += '\\';
    full.append(part);
  }
  if (parts.empty()) full += '\\';
  return full;
}

namespace {

void check_windows_file_name(std::string_view name, std::string_view current_directory) {
  if (name.empty()) raise(ErrorNumber::BadFileNameOrNumber);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == ':' && i == 1 && is_letter(name[0])) continue;
    if (is_forbidden(c)) raise(ErrorNumber::BadFileName);
  }
  std::string_view rest = name;
  if (has_drive(rest)) rest.remove_prefix(2);
  while (true) {
    const std::size_t end = rest.find_first_of("\\/");
    if (part_is_malformed(rest.substr(0, end))) raise(ErrorNumber::BadFileName);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  const std::optional<std::string> full = windows_full_name(name, current_directory);
  if (!full || full->size() > kMaxFullName) raise(ErrorNumber::BadFileName);
}

}  // namespace

}  // namespace romsift
