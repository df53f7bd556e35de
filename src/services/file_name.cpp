#include "services/file_name.h"

#include <string>
#include <vector>

#include "common/text.h"
#include "services/error.h"

namespace romsift {

namespace {

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_forbidden(char c) {
  switch (c) {
    case '*':
    case '?':
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|': return true;
    default: return static_cast<unsigned char>(c) < 0x20;
  }
}

/// The rules a name can break, each with its way out.
enum class Fault { Byte, Dots, LeadingDot, AboveRoot, Length };

/// What is wrong with one name part: nothing (empty), a leading dot or a second dot.
std::string_view part_fault(std::string_view part) {
  if (part == "." || part == "..") return {};
  if (!part.empty() && part.front() == '.') return " begins with a dot";
  return part.find('.') != part.rfind('.') ? " holds more than one dot" : std::string_view{};
}

/// What a user does about a name that broke the rule: the rules hold on every host, so the way
/// out is another name for the same file. in_folder: the fault lies in a folder of the name, not
/// in the file's own part; relative: the name counts the current folder. Windows users copy or
/// rename (a link needs rights there).
std::string_view way_out(Fault fault, bool in_folder, bool relative, NameRules rules) {
  const bool windows = rules == NameRules::Windows;
  if (in_folder) {
    return windows ? "change into the file's folder first, or copy the file out of it"
                   : "change into the file's folder first, or give a link that does not pass "
                     "through it";
  }
  switch (fault) {
    case Fault::Byte:
      return windows ? "rename the file, or a copy of it, to a name without that byte"
                     : "give the file a name without that byte, or a link to it with such a name";
    case Fault::Dots:
      return windows ? "rename the file, or a copy of it, to a name with one dot"
                     : "give the file a name with one dot, or a link to it with such a name";
    case Fault::LeadingDot:
      return windows ? "rename the file, or a copy of it, to a name that does not begin with a "
                       "dot"
                     : "give the file a name that does not begin with a dot, or a link to it "
                       "with such a name";
    case Fault::AboveRoot: return "give the name without the \"..\" that climbs above the root";
    case Fault::Length:
      if (!relative) {
        return windows ? "copy the file to a short name near the root"
                       : "give a link or copy with a short name near the root";
      }
      return windows ? "run it from a folder closer to the root, or copy the file to a short "
                       "name near the root"
                     : "run it from a folder closer to the root, or give a link or copy with a "
                       "short name";
  }
  return {};
}

/// Raises 64 for name, which broke a rule: the rule (why), then the way out.
[[noreturn]] void refuse_name(std::string_view name, std::string_view why, Fault fault,
                              bool in_folder, bool relative, NameRules rules) {
  raise(ErrorNumber::BadFileName, quoted(name) + ": " + std::string(why) + "; " +
                                      std::string(way_out(fault, in_folder, relative, rules)));
}

/// The rule a forbidden byte breaks: "the byte '*' (2A) is not allowed in a name"; a control
/// byte shown by its hex value only.
std::string forbidden_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  std::string text = "the byte ";
  if (byte < 0x20) {
    text += hex_byte(byte);
  } else {
    text += '\'';
    text += c;
    text += "' (" + hex_byte(byte) + ")";
  }
  return text + " is not allowed in a name";
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool has_drive(std::string_view name) {
  return name.size() >= 2 && is_letter(name[0]) && name[1] == ':';
}

/// Resolves "." and ".." among the parts of path (split at any of separators) and appends what is
/// left to full, each part behind separator; none when a ".." climbs above the root.
std::optional<std::string> resolve(std::string_view path, std::string_view separators,
                                   std::string full, char separator) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t end = path.find_first_of(separators);
    const std::string_view part = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view{} : path.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (std::string_view part : parts) {
    full += separator;
    full.append(part);
  }
  if (parts.empty()) full += separator;
  return full;
}

/// Raises 52 for an empty name and 64 for a forbidden byte or a malformed name part (parts split
/// at any of separators, behind the drive when skip_drive).
void check_bytes_and_parts(std::string_view name, std::string_view separators, bool skip_drive,
                           bool relative, NameRules rules) {
  if (name.empty()) raise(ErrorNumber::BadFileNameOrNumber, "the name is empty");
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == ':' && i == 1 && is_letter(name[0])) continue;
    if (is_forbidden(c)) {
      const bool in_folder = name.find_first_of(separators, i) != std::string_view::npos;
      refuse_name(name, forbidden_byte(c), Fault::Byte, in_folder, relative, rules);
    }
  }
  std::string_view rest = name;
  if (skip_drive && has_drive(rest)) rest.remove_prefix(2);
  while (true) {
    const std::size_t end = rest.find_first_of(separators);
    const std::string_view part = rest.substr(0, end);
    if (const std::string_view fault = part_fault(part); !fault.empty()) {
      refuse_name(name, "the part " + quoted(part) + std::string(fault),
                  part.front() == '.' ? Fault::LeadingDot : Fault::Dots,
                  end != std::string_view::npos, relative, rules);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<std::string> full_name(std::string_view name, std::string_view current_directory) {
  std::string joined;
  if (name.empty() || name.front() != '/') {
    joined.assign(current_directory);
    joined += '/';
  }
  joined.append(name);
  return resolve(joined, "/", {}, '/');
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
  return resolve(joined, "\\/", drive, '\\');
}

void check_file_name(std::string_view name, std::string_view current_directory, NameRules rules) {
  const bool windows = rules == NameRules::Windows;
  // Whether the current folder counts in the full name: not for a name from the root ("/FW",
  // "\FW", "C:\FW").
  std::string_view path = name;
  if (windows && has_drive(path)) path.remove_prefix(2);
  const bool relative =
      path.empty() || (windows ? !is_separator(path.front()) : path.front() != '/');
  check_bytes_and_parts(name, windows ? "\\/" : "/", windows, relative, rules);
  const std::optional<std::string> full =
      windows ? windows_full_name(name, current_directory) : full_name(name, current_directory);
  if (!full) {
    refuse_name(name, "\"..\" climbs above the root", Fault::AboveRoot, false, relative, rules);
  }
  if (full->size() > kMaxFullName) {
    refuse_name(name,
                "the full name is " + std::to_string(full->size()) +
                    (relative ? " bytes with the current folder; at most " : " bytes; at most ") +
                    std::to_string(kMaxFullName),
                Fault::Length, false, relative, rules);
  }
}

bool is_device_name(std::string_view name, NameRules rules) {
  if (rules != NameRules::Windows) return false;
  if (has_drive(name)) name.remove_prefix(2);
  const std::size_t separator = name.find_last_of("\\/");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  // Windows drops the spaces and dots that end a name, and a device answers to its name under
  // any extension: "nul .bin", "NUL " and "con." are devices too.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string upper = upper_case(base);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  // Windows takes the superscript digits too: COM¹, LPT³ (U+00B9, U+00B2, U+00B3 in UTF-8).
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace romsift
