#pragma once

// The program's fixed texts as the tests expect them: the banner and the error report, as lines
// and as the bytes plain mode prints.
#include <string>
#include <string_view>
#include <vector>

#include "services/error.h"
#include "services/file_name.h"

namespace romsift::testing {

/// The six banner lines.
inline const std::vector<std::string> kBannerLines = {
    "ROMSIFT. Reanimate Your CD-RW",
    "              Version 2.0 released. Enjoy wider support!",
    "Made by the ROMSIFT developers; the README tells how to report a problem.",
    "Built from the ROMSIFT sources; every package holds its README and licence.",
    "Freeware under the MIT licence: use it, copy it, share it, at your own risk.",
    "",
};

/// What standard error gets when standard output is the source, or an existing output, and the
/// run stops before the banner.
inline const std::string kStdoutIsSourceLine =
    "romsift: standard output is the source file; nothing was done\n";
inline const std::string kStdoutIsOutputLine =
    "romsift: standard output is an output file; nothing was done\n";

/// How the cause line on standard error begins for error number: "romsift: error 53 (File not
/// found): ".
inline std::string cause_prefix(int number) {
  return "romsift: error " + std::to_string(number) + " (" +
         std::string(error_text(static_cast<ErrorNumber>(number))) + "): ";
}

/// The whole cause line for error number, as the in-memory file system records it.
inline std::string cause_line(int number, std::string_view cause) {
  return cause_prefix(number) + std::string(cause) + "\n";
}

/// How the cause of error 64 ends on the host the tests run on, for a name whose own part breaks
/// a rule: a byte that is not allowed, or more than one dot.
inline const std::string kByteWayOut =
    kHostNameRules == NameRules::Windows
        ? "; rename the file, or a copy of it, to a name without that byte"
        : "; give the file a name without that byte, or a link to it with such a name";
inline const std::string kDotsWayOut =
    kHostNameRules == NameRules::Windows
        ? "; rename the file, or a copy of it, to a name with one dot"
        : "; give the file a name with one dot, or a link to it with such a name";

/// The note behind a verdict for an older file under a name the run could write, as the in-memory
/// file system records it; name as quoted shows it.
inline std::string note_line(std::string_view name) {
  return "romsift: note: " + quoted(name) + " is from an earlier run; this run did not write it\n";
}

/// The first line of the error report for error number.
inline std::string error_line(int number) {
  return "Error " + std::to_string(number) + " has occured. ";
}

/// The six lines of the error report for error number.
inline std::vector<std::string> report_lines(int number) {
  return {error_line(number),
          "",
          "Parameters: ROMSIFT <exefile> <epromfile>",
          "The operation is done immediately and any existing file is overwritten.",
          "No file is overwritten, if the source file didn't contain a valid firmware.",
          "Use the /thanx parameter to display credits!"};
}

/// Lines as plain mode prints them: each followed by CR LF.
inline std::string plain_bytes(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

/// The banner as plain mode prints it.
inline const std::string kPlainBanner = plain_bytes(kBannerLines);

/// The error report for error number, as plain mode prints it.
inline std::string plain_report(int number) {
  return plain_bytes(report_lines(number));
}

/// The plain-mode lines of captured output, CR LF removed.
inline std::vector<std::string> plain_lines(std::string_view out) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end = 0; (end = out.find("\r\n", from)) != std::string_view::npos;
       from = end + 2) {
    lines.emplace_back(out.substr(from, end - from));
  }
  if (from < out.size()) lines.emplace_back(out.substr(from));
  return lines;
}

}  // namespace romsift::testing
