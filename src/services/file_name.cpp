#include "services/file_name.h"

#include <vector>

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
  if (full.empty()) full = "/";
  return full;
}

void check_file_name(std::string_view name, std::string_view current_directory) {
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

}  // namespace romsift
