#include "support/fuzz_invariants.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "benq/marker.h"
#include "common/text.h"
#include "generic/locator.h"
#include "services/error.h"
#include "support/program_texts.h"
#include "typed/signatures.h"

namespace romsift::fuzz {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Op = MemoryFileSystem::Op;

// Operations and file listings give full names, so the checks compare with these, while lay_out
// uses the short ones.
constexpr const char* kSourceFullName = "/work/f.exe";
constexpr const char* kLinkFullName = "/work/link.exe";
constexpr const char* kCopyName = "copy.exe";
constexpr const char* kCopyFullName = "/work/copy.exe";
constexpr std::size_t kChunk = 32768;

/// The statuses of a run that reached its verdict; every other status is an error number.
bool ends_in_a_verdict(int status) {
  return status >= 0 && status <= 3;
}

// The slash belongs to the pattern: only a name part that begins with .romsift- matches, not one
// that holds it further on.
bool is_temporary(const std::string& name) {
  return name.find("/.romsift-") != std::string::npos;
}

/// An output the run began: its final name, and whether it was written in place or, from a
/// temporary file, renamed over its target.
struct Begun {
  std::string name;
  bool in_place;
  // True from the start for an output written in place, since its bytes land under the final name
  // at once.
  bool committed;
};

// Lists the outputs in the order they were begun, which lets check_every_created_file_is_reported
// pair the first with the first message, and so on. A creation that failed gives no entry, and a
// name written twice gives two.
std::vector<Begun> outputs_begun(const std::vector<MemoryFileSystem::Operation>& ops) {
  std::vector<Begun> begun;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const MemoryFileSystem::Operation& op = ops[i];
    if (op.failure) continue;
    if (op.op == Op::Create) begun.push_back({op.name, true, true});
    if (op.op == Op::CreateTemporary) {
      // Only a later rename from this very temporary name that succeeded commits the output.
      const bool renamed =
          std::any_of(ops.begin() + static_cast<std::ptrdiff_t>(i), ops.end(),
                      [&op](const MemoryFileSystem::Operation& later) {
                        return later.op == Op::Rename && !later.failure && later.name == op.name;
                      });
      begun.push_back({op.target, false, renamed});
    }
  }
  return begun;
}

/// The first 0-based position at or after from where needle occurs in haystack, if any, in time
/// linear in both: fuzz sources are full of runs of equal bytes, where the standard searchers take
/// up to n * m steps. glibc's memmem is linear; elsewhere (the Windows test build replays the
/// corpus) a Knuth-Morris-Pratt search is.
std::optional<std::size_t> find_from(const Bytes& haystack, std::size_t from,
                                     const std::uint8_t* needle, std::size_t n) {
  if (from > haystack.size()) return std::nullopt;
  // An empty needle is found at once; the search further down reads needle[0] and so needs at
  // least one byte.
  if (n == 0) return from;
#ifdef __GLIBC__
  // The pointer is turned back into a position from the start of the haystack, not from where the
  // search began.
  const void* at = ::memmem(haystack.data() + from, haystack.size() - from, needle, n);
  if (at == nullptr) return std::nullopt;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(at) - haystack.data());
#else
  // border[i] is the length of the longest proper prefix of the needle that also ends at i. For
  // the needle A A B A A the values are 0 1 0 1 2.
  std::vector<std::size_t> border(n, 0);
  for (std::size_t i = 1, k = 0; i < n; ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  // i never steps back. On a mismatch k falls to the border of what had matched, which is the
  // longest beginning of the needle that can still be under way here.
  for (std::size_t i = from, k = 0; i < haystack.size(); ++i) {
    while (k > 0 && haystack[i] != needle[k]) k = border[k - 1];
    if (haystack[i] == needle[k]) ++k;
    if (k == n) return i + 1 - n;
  }
  return std::nullopt;
#endif
}

/// Whether needle occurs in haystack. Pieces and images are long and begin with bytes that occur
/// seldom, so the places where their first bytes occur are tried first; a needle whose first bytes
/// occur too often is searched for whole.
bool contains(const Bytes& haystack, const std::uint8_t* needle, std::size_t n) {
  // Shorter needles are probed whole. An empty one is found at position 0, so an output cut before
  // its first byte counts as contained.
  const std::size_t probe = std::min<std::size_t>(n, 64);
  int tries = 0;
  for (auto at = find_from(haystack, 0, needle, probe); at;
       at = find_from(haystack, *at + 1, needle, probe)) {
    // Later hits lie further right and leave even less room, so the search can end here.
    if (haystack.size() - *at < n) return false;
    if (std::memcmp(haystack.data() + *at, needle, n) == 0) return true;
    // After 16 places that match the probe but not the whole, one linear search for the full
    // needle settles it. This keeps the number of long comparisons fixed in sources made of equal
    // bytes.
    if (++tries == 16) return find_from(haystack, *at + 1, needle, n).has_value();
  }
  return false;
}

bool starts_with(const Bytes& b, ByteView prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

bool ends_with(const Bytes& b, ByteView suffix) {
  return b.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(),
                    b.end() - static_cast<std::ptrdiff_t>(suffix.size()));
}

// n & (n - 1) clears the lowest set bit: 65536 becomes 0, while 98304 leaves 65536. Zero has no
// bit to clear and is ruled out first.
bool power_of_two(std::size_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

// Accepts the six powers of two from 65536 to 2097152, that is 2 to 64 chunks. The range is tested
// first, so the cast never meets a negative value.
bool credible_benq_size(std::int64_t n) {
  return n >= 65536 && n <= 2097152 && power_of_two(static_cast<std::size_t>(n));
}

/// The value whose number text is text, if it is one.
std::optional<std::int64_t> number_of(std::string_view text,
                                      const std::function<std::string(std::int64_t)>& form) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == ' ' || digits.front() == '-')) digits.remove_prefix(1);
  // Eighteen digits stay below the limit of a signed 64-bit value, so the loop cannot overflow.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  if (text.front() == '-') value = -value;
  // Writing the value back must give the same text, so that only the spelling form itself produces
  // is accepted, with its own sign or leading space.
  if (form(value) != text) return std::nullopt;
  return value;
}

/// The middle of line between prefix and suffix, if line has both.
std::optional<std::string_view> between(std::string_view line, std::string_view prefix,
                                        std::string_view suffix) {
  // Without this test prefix and suffix could share characters: abcd would pass for the prefix abc
  // and the suffix cd. The result is a view into line and lives no longer than it.
  if (line.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  if (line.substr(line.size() - suffix.size()) != suffix) return std::nullopt;
  return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

/// The 0-based positions of the BenQ marker in the source as the program reads it, 00 past its
/// end: markers wholly inside come from the source itself, the ones that run past its end from
/// its last bytes followed by 00.
std::vector<std::size_t> marker_positions(const Bytes& source) {
  std::vector<std::size_t> markers;
  // The search goes on one byte behind each hit, not behind the whole marker, so overlapping
  // markers are found too.
  for (auto at = find_from(source, 0, kBenqMarker.data(), kBenqMarker.size()); at;
       at = find_from(source, *at + 1, kBenqMarker.data(), kBenqMarker.size())) {
    markers.push_back(*at);
  }
  // A marker that runs past the end starts in the last size - 1 bytes of the source; one that
  // starts earlier lies wholly inside and was found above. So no position is listed twice, and the
  // list stays in ascending order.
  const std::size_t cut = source.size() - std::min(source.size(), kBenqMarker.size() - 1);
  Bytes end(source.begin() + static_cast<std::ptrdiff_t>(cut), source.end());
  const std::size_t last_bytes = end.size();
  // With a marker's length of 00 behind them, the comparison from the last real byte still stays
  // inside end.
  end.resize(last_bytes + kBenqMarker.size(), 0);
  for (std::size_t from = 0; from < last_bytes; ++from) {
    if (std::equal(kBenqMarker.begin(), kBenqMarker.end(),
                   end.begin() + static_cast<std::ptrdiff_t>(from))) {
      markers.push_back(cut + from);
    }
  }
  return markers;
}

}  // namespace

// Gives the names in a command tail something to meet: the source, a link to it, a copy of it, an
// ordinary file to overwrite, a read-only file and a directory. The checks count on the source,
// link and copy being here under these names.
void lay_out(MemoryFileSystem& fs, const Case& c) {
  fs.add_file(kSourceName, c.source);
  fs.add_file("out.bin", std::vector<std::uint8_t>(5000, 0x5A));
  fs.add_file("ro.bin", std::vector<std::uint8_t>(10, 0x11));
  fs.set_read_only("ro.bin");
  fs.add_directory("d");
  fs.add_link("link.exe", kSourceName);
  // A copy of the source: the same bytes under another identity, as another mount shows it.
  fs.add_file(kCopyName, c.source);
}

// Takes the reference texts from the program itself: the banner is the first lines of a run with
// an empty tail, the credits are the whole output of /thanx. The static makes both runs happen
// once, at the first call, and later calls share the result.
const OwnTexts& OwnTexts::get() {
  static const OwnTexts texts = [] {
    OwnTexts t;
    testing::ProgramRun usage;
    usage.run("");
    const std::vector<std::string> lines = usage.lines();
    // At most six lines are taken; the min keeps the range valid when the run printed fewer.
    t.banner.assign(
        lines.begin(),
        lines.begin() + std::min<std::ptrdiff_t>(6, static_cast<std::ptrdiff_t>(lines.size())));
    testing::ProgramRun thanks;
    thanks.run("/thanx");
    t.credits = thanks.lines();
    return t;
  }();
  return texts;
}

namespace {

/// names_of's cut, with a-z upper-cased (as messages show the names) or as typed.
Names cut_names(std::string_view raw, bool upper) {
  Names n;
  std::string tail;
  std::size_t i = 0;
  while (i < raw.size() && raw[i] == ' ') ++i;
  for (; i < raw.size() && raw[i] != '\r' && raw[i] != '\0'; ++i) {
    const char ch = raw[i];
    tail += upper && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  std::string rest;
  const std::size_t close = tail.empty() || tail[0] != '"' ? std::string::npos : tail.find('"', 1);
  if (close != std::string::npos && close + 1 == tail.size()) return n;
  if (close != std::string::npos && tail[close + 1] == ' ') {
    n.exefile = tail.substr(1, close - 1);
    rest = tail.substr(close + 1);
  } else {
    const std::size_t space = tail.find(' ');
    if (space == std::string::npos) return n;
    n.exefile = tail.substr(0, space);
    rest = tail.substr(space + 1);
  }
  n.split = true;
  const std::size_t first = rest.find_first_not_of(' ');
  rest = first == std::string::npos ? std::string() : rest.substr(first);
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"' &&
      std::count(rest.begin(), rest.end(), '"') == 2) {
    rest = rest.substr(1, rest.size() - 2);
  }
  n.epromfile = rest;
  return n;
}

}  // namespace

Names names_of(std::string_view raw) {
  Names n = cut_names(raw, true);
  n.typed_epromfile = cut_names(raw, false).epromfile;
  return n;
}

namespace {

/// Whether the case's change of the source was made: its call was a write.
bool change_made(const Case& c, const std::vector<MemoryFileSystem::Operation>& ops) {
  return c.fault && c.fault->change && c.fault->call >= 1 &&
         static_cast<std::size_t>(c.fault->call) <= ops.size() &&
         ops[static_cast<std::size_t>(c.fault->call) - 1].op == Op::Write;
}

/// The change of the source the case makes, as the memory file system's action.
std::function<void()> change_of(MemoryFileSystem& fs, std::size_t offset) {
  return [&fs, offset] {
    fs.change_in_place(kSourceName,
                       [offset](std::span<std::uint8_t> bytes) { apply_change(bytes, offset); });
  };
}

}  // namespace

void check_source_unchanged(const Case& c, const testing::ProgramRun& p, Problems& problems) {
  const Bytes* source = p.fs.view(kSourceName);
  Bytes expected = c.source;
  // A change the case made itself is the only one.
  if (change_made(c, p.fs.operations())) apply_change(expected, *c.fault->change);
  if (source == nullptr || *source != expected) {
    problems.emplace_back("the source was changed");
  }
  const Bytes* copy = p.fs.view(kCopyName);
  if (copy != nullptr && *copy != c.source)
    problems.emplace_back("the copy of the source was changed");
  const auto is_source = [](const std::string& name) {
    return name == kSourceFullName || name == kLinkFullName;
  };
  for (const MemoryFileSystem::Operation& op : p.fs.operations()) {
    if (((op.op == Op::Write || op.op == Op::Create || op.op == Op::ProbeWritable) &&
         is_source(op.name)) ||
        (op.op == Op::Rename && is_source(op.target))) {
      problems.emplace_back("the source was opened for writing");
    }
  }
}

// Holds for failing runs as well as for good ones, but not for screen words, which check_run sorts
// out beforehand.
void check_files_closed_and_console_finished(const testing::ProgramRun& p, Problems& problems) {
  if (p.fs.open_handles() != 0) problems.emplace_back("files left open at the end");
  for (const std::string& name : p.fs.file_names()) {
    if (is_temporary(name)) problems.push_back("a temporary file was left: " + name);
  }
  if (p.console.finishes != 1) problems.emplace_back("the console was not finished exactly once");
}

// Sets body_end, which the banner check and the reading of the body depend on: the start of the
// error report when it is there, otherwise the end of all lines. If the report is missing, its
// place is thus read as body and any strange line is named too.
void check_failure_ends_in_the_error_report(const testing::ProgramRun& p, Transcript& t,
                                            Problems& problems) {
  t.body_end = t.lines.size();
  if (ends_in_a_verdict(p.status)) return;
  static const std::set<int> kNumbers = {6, 52, 53, 55, 57, 61, 63, 64, 67, 68, 70, 71, 72, 75, 76};
  if (kNumbers.count(p.status) == 0) problems.push_back("exit status " + std::to_string(p.status));
  const std::vector<std::string> report = testing::report_lines(p.status);
  // The length is tested first, since the iterator below would otherwise start before the first
  // line. Room for the banner is asked for as well, so that banner and report cannot share lines.
  if (t.lines.size() < report.size() + OwnTexts::get().banner.size() ||
      !std::equal(report.begin(), report.end(),
                  t.lines.end() - static_cast<std::ptrdiff_t>(report.size()))) {
    problems.emplace_back("a failing run does not end in the error report");
  } else {
    t.body_end = t.lines.size() - report.size();
  }
}

void check_one_cause_line(const Case& c, const testing::ProgramRun& p, Problems& problems) {
  const std::string& text = p.fs.standard_error_text();
  if (ends_in_a_verdict(p.status)) {
    check_only_notes_behind_a_verdict(c, p, problems);
    return;
  }
  // Standard error redirected into an output refuses it with 55 and is never written.
  if (text.empty() && p.status == 55 && p.standard_error_is_a_file()) return;
  const std::string prefix = testing::cause_prefix(p.status);
  if (std::count(text.begin(), text.end(), '\n') != 1 || !text.ends_with('\n') ||
      !text.starts_with(prefix) || text.size() == prefix.size() + 1) {
    problems.push_back("standard error does not hold exactly one cause line for error " +
                       std::to_string(p.status) + ": \"" + text + "\"");
  }
}

void check_only_notes_behind_a_verdict(const Case& c, const testing::ProgramRun& p,
                                       Problems& problems) {
  const std::string& text = p.fs.standard_error_text();
  if (text.empty()) return;
  // The names the run could write, in order: the typed epromfile, then its last byte counted up
  // from that byte's digit value (0 for a non-digit) to 9.
  std::vector<std::string> names;
  if (const std::string e = names_of(c.tail).typed_epromfile; !e.empty()) {
    names.push_back(e);
    const char last = e.back();
    for (int d = (last >= '0' && last <= '9' ? last - '0' : 0) + 1; d <= 9; ++d) {
      names.push_back(e);
      names.back().back() = static_cast<char>('0' + d);
    }
  }
  const std::vector<Begun> begun = outputs_begun(p.fs.operations());
  const FileIdentity source = p.fs.identity_of(kSourceName);
  std::size_t next = 0;  // the notes follow the names' order, each name once
  std::size_t from = 0;
  for (std::size_t end = 0; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = text.substr(from, end - from);
    std::size_t at = next;
    while (at < names.size() && line != "romsift: note: " + quoted(names[at]) +
                                            " is from an earlier run; this run did not write it") {
      ++at;
    }
    if (at == names.size()) {
      problems.push_back("behind a verdict, standard error holds a line that is no note: " + line);
      return;
    }
    next = at + 1;
    const std::string& name = names[at];
    const FileIdentity identity = p.fs.identity_of(name);
    if (p.fs.view(name) == nullptr || identity == FileIdentity{}) {
      problems.push_back("a note for " + name + ", which holds no file");
    }
    if (identity == source) problems.push_back("a note for " + name + ", the source");
    for (const Begun& b : begun) {
      if (b.committed && p.fs.identity_of(b.name) == identity) {
        problems.push_back("a note for " + name + ", which the run wrote");
      }
    }
  }
  if (from != text.size()) problems.push_back("standard error ends inside a line: " + text);
}

// Sets body_begin and needs body_end from the error report check. A run that printed exactly the
// credits has no banner and gets an empty body.
void check_run_begins_with_the_banner(Transcript& t, Problems& problems) {
  const OwnTexts& own = OwnTexts::get();
  // Empty output is never taken for the credits, even if the reference run had printed nothing.
  t.credits = !t.lines.empty() && t.lines == own.credits;
  if (t.credits) {
    t.body_begin = t.body_end = t.lines.size();
    return;
  }
  if (t.lines.size() < own.banner.size() ||
      !std::equal(own.banner.begin(), own.banner.end(), t.lines.begin())) {
    problems.emplace_back("the run does not begin with the banner");
  }
  // Keeps body_begin from passing body_end when the output is shorter than the banner.
  t.body_begin = std::min(own.banner.size(), t.body_end);
}

Messages check_every_line_is_a_program_text(const Transcript& t, Problems& problems) {
  const Names& names = t.names;
  Messages said;
  said.benq_cut_warning =
      std::find(t.lines.begin(), t.lines.end(),
                "WARNING! The source EXE ends inside the firmware.") != t.lines.end();
  said.too_many = std::any_of(t.lines.begin() + static_cast<std::ptrdiff_t>(t.body_begin),
                              t.lines.begin() + static_cast<std::ptrdiff_t>(t.body_end),
                              [](const std::string& line) {
                                return line.starts_with("This file appears to contain too many");
                              });
  said.do_not_flash =
      std::find(t.lines.begin(), t.lines.end(),
                "I do not recommend flashing this file. The source EXE may be corrupted.") !=
      t.lines.end();
  const std::set<std::string> nothing_found = {
      "The file " + names.exefile + " doesn't contain any Lite-ON Firmware. Sorry...",
      "The file " + names.exefile +
          " contains a typical string for firmware file, but it doesn't contain valid memory "
          "headers per 64 kB!",
  };
  const std::set<std::string> fixed = {
      "No generic firmware for new CD writer by Lite-ON found.",
      "Now trying to search for some specific supported types.",
      "Done OK.",
      "Congratulations! The file is extracted.",
      "Usually, the last one is the newest. But be very careful!",
      "I shall take no responsibility for any hardware damage!",
      "This happens when more CD-writers' revisions are supported",
      "by a single EXE file. A wrong choice shouldn't damage anything.",
      "I do not recommend flashing this file. The source EXE may be corrupted.",
      "WARNING! The source EXE ends inside the firmware.",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message, too long for a line
      "This file appears to contain too many pieces of firmware. Maximum number of possible saves "
      "is 10. Please consider getting a whole new and better firmware file!",
      "The file " + names.exefile + " doesn't contain any Lite-ON Firmware. Sorry...",
      "The file " + names.exefile +
          " contains a typical string for firmware file, but it doesn't contain valid memory "
          "headers per 64 kB!",
  };
  const auto number = [](std::string_view text) { return number_of(text, number_text); };
  const auto count = [](std::string_view text) { return number_of(text, count_text); };
  const auto piece_name = [&](std::string_view name) {
    const std::string& e = names.epromfile;
    if (e.empty() || name.size() != e.size()) return false;
    if (name == e) return true;
    return name.substr(0, e.size() - 1) == std::string_view(e).substr(0, e.size() - 1) &&
           name.back() >= '1' && name.back() <= '9';
  };
  for (std::size_t i = t.body_begin; i < t.body_end; ++i) {
    const std::string& line = t.lines[i];
    if (nothing_found.count(line) != 0) said.nothing_found = true;
    if (fixed.count(line) != 0) continue;
    if (line == "Reading " + names.exefile) continue;
    if (names.split && line == "Writing to " + names.epromfile) {
      said.written.push_back(Kind::Generic);
      continue;
    }
    if (names.split && line == "BENQ Detected. Writing to " + names.epromfile) {
      said.written.push_back(Kind::Benq);
      continue;
    }
    if (auto name = between(line, "A piece of firmware has been saved to ", "");
        name && piece_name(*name)) {
      said.written.push_back(Kind::Piece);
      continue;
    }
    if (auto m = between(line, "A working sequence with size of", " B has been found.")) {
      if (auto v = number(*m); v && *v >= 65536 && power_of_two(static_cast<std::size_t>(*v))) {
        said.generic_size = *v;
        continue;
      }
    }
    if (auto m = between(line, "BENQ firmware is extracted. FileSize is", "")) {
      if (auto v = number(*m); v && credible_benq_size(*v)) {
        said.benq_size = *v;
        said.benq_extracted = true;
        continue;
      }
    }
    if (auto m = between(line, "WARNING! File size", " is not credible.")) {
      if (auto v = number(*m); v && *v > 0 && *v % 32768 == 0 && !credible_benq_size(*v)) {
        said.benq_size = *v;
        continue;
      }
    }
    if (auto m = between(line, "", " binary files have been created.")) {
      if (auto v = count(*m); v && *v >= 2) {
        said.several_pieces = true;
        continue;
      }
    }
    if (auto m = between(line, "The file " + names.exefile + " contains",
                         " typical strings, but none of them fits to valid memory headers!")) {
      if (auto v = count(*m); v && *v >= 2) {
        said.nothing_found = true;
        continue;
      }
    }
    problems.push_back("a line that is none of the program's texts: \"" + line + "\"");
  }
  return said;
}

void check_status_follows_the_verdict(const testing::ProgramRun& p, const Messages& messages,
                                      Problems& problems) {
  if (!ends_in_a_verdict(p.status)) return;  // an error number, checked with the error report
  const int expected = messages.nothing_found                       ? 1
                       : messages.do_not_flash || messages.too_many ? 2
                       : messages.several_pieces                    ? 3
                                                                    : 0;
  if (p.status != expected) {
    problems.push_back("exit status " + std::to_string(p.status) +
                       " after a verdict that calls for " + std::to_string(expected));
  }
}

bool check_a_screen_word_prints_nothing_else(const Case& c, const testing::ProgramRun& p,
                                             Problems& problems) {
  std::string_view tail = c.tail;
  tail.remove_prefix(std::min(tail.size(), tail.find_first_not_of(' ')));
  tail = tail.substr(0, tail.find_first_of(std::string_view("\r\0", 2)));
  tail = tail.substr(0, tail.find_last_not_of(" \t") + 1);
  static const std::set<std::string_view> kWords = {"--help", "-h", "-?", "/?", "--version", "-V"};
  if (kWords.count(tail) == 0) return false;
  if (p.status != 0)
    problems.push_back("a screen word ended with status " + std::to_string(p.status));
  if (!p.console.events.empty() || p.console.finishes != 0) {
    problems.emplace_back("a screen word used the console");
  }
  if (!p.fs.operations().empty()) problems.emplace_back("a screen word touched a file");
  return true;
}

bool check_a_fault_ends_the_run_at_its_call(const Case& c, const testing::ProgramRun& p,
                                            Problems& problems) {
  const std::vector<MemoryFileSystem::Operation>& ops = p.fs.operations();
  if (!c.fault || c.fault->call < 1 || static_cast<std::size_t>(c.fault->call) > ops.size()) {
    return false;
  }
  const auto index = static_cast<std::size_t>(c.fault->call) - 1;
  const MemoryFileSystem::Operation& op = ops[index];
  if (c.fault->change) {
    // The source changed in place while an output was copied, its stamps as they were: once the
    // copy has read a block with an inverted byte before the change, the output holds bytes that
    // differ from the source's at start, and the run must never end with a verdict.
    if (op.op != Op::Write) return false;
    std::size_t created = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (!ops[i].failure && (ops[i].op == Op::CreateTemporary || ops[i].op == Op::Create))
        created = i;
    }
    const std::size_t at = *c.fault->change;
    const bool stale = std::any_of(
        ops.begin() + static_cast<std::ptrdiff_t>(created),
        ops.begin() + static_cast<std::ptrdiff_t>(index),
        [at](const MemoryFileSystem::Operation& r) {
          // The copy reads in blocks of 16384 bytes; a block holds the inverted byte when it
          // reached it.
          if (r.op != Op::Read || r.name != kSourceFullName || r.length != kChangeStride)
            return false;
          const auto offset = static_cast<std::size_t>(r.offset);
          const std::size_t first =
              offset + (at + kChangeStride - offset % kChangeStride) % kChangeStride;
          return first < offset + r.done;
        });
    if (stale && p.status != 57) {
      problems.push_back("an output copied while the source changed ended the run with status " +
                         std::to_string(p.status));
    }
    return stale;
  }
  const bool comparison = is_comparison_read(ops, index);
  // Whether the run made calls after the faulted one but the removal of its temporary file.
  const bool went_on = std::any_of(ops.begin() + static_cast<std::ptrdiff_t>(index) + 1, ops.end(),
                                   [](const MemoryFileSystem::Operation& later) {
                                     return later.op != Op::Remove || !is_temporary(later.name);
                                   });
  if (c.fault->read_cut) {
    // A source read that came back short within the source's length at start-up is 57 at that
    // very read; one made ahead is read again by the windows that need its bytes, and a
    // comparison's read that differs is an answer.
    const auto length = static_cast<Position>(c.source.size());
    const auto due = static_cast<std::size_t>(
        std::clamp<Position>(length - op.offset, 0, static_cast<Position>(op.length)));
    const bool short_read = op.name == kSourceFullName && op.done < due;
    // A read made ahead is the one whose run went on.
    const bool fired = op.op == Op::Read && !comparison && short_read && !went_on;
    if (fired && p.status != 57) {
      problems.push_back("a source read cut short ended the run with status " +
                         std::to_string(p.status));
    }
    for (std::size_t i = static_cast<std::size_t>(c.fault->call); fired && i < ops.size(); ++i) {
      if (ops[i].op != Op::Remove || !is_temporary(ops[i].name)) {
        problems.emplace_back("calls were made after the short read");
        break;
      }
    }
    return fired;
  }
  const bool source_read = comparison && op.name == kSourceFullName;
  // A failure that is an answer lets the run go on: the comparison's open and its reads of the
  // output, a read the searches' pass made ahead (the windows that need its bytes read them again
  // later; such a read is the one whose run went on).
  // The look-ups of the names behind a verdict, for its notes: a name that cannot be told gets
  // no note.
  const bool note_look_up = op.op == Op::Status && ends_in_a_verdict(p.status) &&
                            std::all_of(ops.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                        ops.end(), [](const MemoryFileSystem::Operation& later) {
                                          return later.op == Op::Status || later.op == Op::Close;
                                        });
  const bool answer = op.op == Op::OpenQuietly || (comparison && !source_read) ||
                      (op.op == Op::Read && !comparison && went_on) || note_look_up;
  const bool fired = !answer && (c.fault->fits ? op.op == Op::Write && op.done < op.length
                                               : op.failure == c.fault->number);
  const int expected = source_read ? 57 : static_cast<int>(c.fault->number);
  if (fired && p.status != expected) {
    problems.push_back("a failing call ended the run with status " + std::to_string(p.status));
  }
  // Only the removal of the temporary file may follow the failing call.
  for (std::size_t i = static_cast<std::size_t>(c.fault->call); fired && i < ops.size(); ++i) {
    if (ops[i].op != Op::Remove || !is_temporary(ops[i].name)) {
      problems.emplace_back("calls were made after the failing one");
      break;
    }
  }
  return fired;
}

// Pairs the outputs begun with the files reported, by order, and returns the kind expected under
// each final name. When the counts differ no pairing can be relied on, so it returns none and
// check_run stops there. messages is a copy, because an entry may be added to it.
std::optional<std::map<std::string, Kind>> check_every_created_file_is_reported(
    const testing::ProgramRun& p, Messages messages, bool fault_fired, Problems& problems) {
  const std::vector<Begun> begun = outputs_begun(p.fs.operations());
  // A piece that a fault cut short has no message yet.
  if (fault_fired && begun.size() == messages.written.size() + 1) {
    messages.written.push_back(Kind::Piece);
  }
  if (begun.size() != messages.written.size()) {
    problems.push_back(std::to_string(begun.size()) + " files created, " +
                       std::to_string(messages.written.size()) + " reported");
    return std::nullopt;
  }
  if (!begun.empty() && !begun.back().committed && ends_in_a_verdict(p.status)) {
    problems.emplace_back("a run that ended well left an output uncommitted");
  }
  // An output not committed leaves its name as it was (or as an earlier output of the run left
  // it).
  std::map<std::string, Kind> kinds;
  for (std::size_t i = 0; i < begun.size(); ++i) {
    // A name written twice keeps the later kind, which matches the bytes now stored under it.
    if (begun[i].committed) kinds[begun[i].name] = messages.written[i];
  }
  return kinds;
}

void check_other_files_untouched(const testing::ProgramRun& p, const testing::FileContents& before,
                                 const std::map<std::string, Kind>& created, Problems& problems) {
  for (const std::string& name : p.fs.file_names()) {
    if (name == kSourceFullName || name == kLinkFullName || name == kCopyFullName ||
        created.count(name) != 0) {
      continue;  // the source's names and its copy are checked against the case itself
    }
    const auto old = before.find(name);
    // A file that was not there before the run counts as changed, too.
    if (old == before.end() || old->second != *p.fs.view(name)) {
      problems.push_back(name + " changed without a message");
    }
  }
}

void check_generic_image(const Case& c, const std::string& name, const Bytes& bytes,
                         const Messages& messages, bool cut_short, Problems& problems) {
  const std::size_t size = bytes.size();
  // A whole image is judged by its size and both its ends. A cut one may lack either end, so only
  // its length is bounded.
  if (!cut_short) {
    if (!power_of_two(size) || size < 65536 || size > c.source.size())
      problems.push_back(name + ": generic image of " + std::to_string(size) + " bytes");
    if (messages.generic_size && static_cast<std::size_t>(*messages.generic_size) != size)
      problems.push_back(name + ": size differs from the message");
    if (!starts_with(bytes, ByteView(kMemoryHeader)) || !ends_with(bytes, ByteView(kTypicalString)))
      problems.push_back(name + ": generic image without its header and typical string");
  } else if (messages.generic_size && size > static_cast<std::size_t>(*messages.generic_size)) {
    problems.push_back(name + ": a cut generic image longer than the whole");
  }
  // The bytes must stand in the source as one unbroken run, for a cut image as well.
  if (!contains(c.source, bytes.data(), size))
    problems.push_back(name + ": generic image not cut from the source");
}

void check_piece(const Case& c, const std::string& name, const Bytes& bytes, bool cut_short,
                 Problems& problems) {
  const std::size_t size = bytes.size();
  if (!cut_short) {
    if (!power_of_two(size) || size < 65536 || size > 2097152)
      problems.push_back(name + ": piece of " + std::to_string(size) + " bytes");
    // Locator and tail must come from the same set; the locator of one with the tail of another
    // does not pass.
    const bool framed = std::any_of(
        std::begin(kSignatureTable), std::end(kSignatureTable), [&bytes](const SignatureSet& set) {
          return starts_with(bytes, set.locator) && ends_with(bytes, set.tail);
        });
    if (!framed) problems.push_back(name + ": piece without a locator and its tail");
  } else if (size > 2097152) {
    problems.push_back(name + ": a cut piece longer than any piece");
  }
  if (!contains(c.source, bytes.data(), size))
    problems.push_back(name + ": piece not cut from the source");
}

// A BenQ image is its chunks joined without their markers, so it is no single run of the source as
// the other kinds are. Each chunk is therefore looked up by itself behind the markers.
void check_benq_image(const Case& c, const std::string& name, const Bytes& bytes,
                      const Messages& messages, bool cut_short, Problems& problems) {
  const std::size_t size = bytes.size();
  if (!cut_short && (size == 0 || size % kChunk != 0)) {
    problems.push_back(name + ": BenQ image of " + std::to_string(size) + " bytes");
    return;
  }
  if (!cut_short && messages.benq_size && static_cast<std::size_t>(*messages.benq_size) != size)
    problems.push_back(name + ": size differs from the message");
  const std::vector<std::size_t> markers = marker_positions(c.source);
  // Rounded up for a cut image: 40000 bytes are two chunks, the second of 7232 bytes.
  const std::size_t chunks = (size + kChunk - 1) / kChunk;
  for (std::size_t k = 0; k < chunks; ++k) {
    const std::uint8_t* chunk = bytes.data() + k * kChunk;
    const std::size_t length = std::min(kChunk, size - k * kChunk);
    // Each chunk follows a marker in the source; only the last may run past its end, and then
    // the rest of it is 00.
    bool whole = false;
    // Both flags can become true, as the same bytes may follow one marker inside the source and
    // another near its end. That is why the message checks below ask only whether the needed kind
    // is missing.
    bool completed = false;
    for (std::size_t m : markers) {
      const std::size_t from = m + kBenqMarker.size();
      // With 100000 source bytes and a chunk from 90000 on, 10000 lie inside and the other 22768
      // must be 00. A marker that itself runs past the end leaves none inside.
      const std::size_t inside =
          from >= c.source.size() ? 0 : std::min(kChunk, c.source.size() - from);
      if (inside < kChunk && k + 1 != chunks) continue;
      // A cut image may end before the source does, so no more is compared than the output holds.
      const std::size_t compared = std::min(inside, length);
      if (compared > 0 && std::memcmp(chunk, c.source.data() + from, compared) != 0) continue;
      if (std::any_of(chunk + compared, chunk + length, [](std::uint8_t b) { return b != 0; }))
        continue;
      (inside == kChunk ? whole : completed) = true;
    }
    if (!whole && !completed)
      problems.push_back(name + ": BenQ chunk " + std::to_string(k + 1) +
                         " is not a chunk of the source");
    // An image that needed 00 bytes past the end is never called extracted, and the warning
    // about it never comes without such a chunk.
    if (k + 1 == chunks && !whole && messages.benq_extracted)
      problems.push_back(name + ": a BenQ image completed with 00 bytes is reported as extracted");
    if (k + 1 == chunks && !completed && messages.benq_cut_warning)
      problems.push_back(name +
                         ": the warning about the end of the source without a completed chunk");
  }
}

Problems check_run(const Case& c, const testing::ProgramRun& p,
                   const testing::FileContents& before) {
  Problems problems;
  check_source_unchanged(c, p, problems);
  if (check_a_screen_word_prints_nothing_else(c, p, problems)) return problems;
  check_files_closed_and_console_finished(p, problems);

  Transcript transcript{p.lines(), names_of(c.tail)};
  check_failure_ends_in_the_error_report(p, transcript, problems);
  check_one_cause_line(c, p, problems);
  check_run_begins_with_the_banner(transcript, problems);
  const Messages messages = check_every_line_is_a_program_text(transcript, problems);
  check_status_follows_the_verdict(p, messages, problems);

  const bool fired = check_a_fault_ends_the_run_at_its_call(c, p, problems);
  const auto created = check_every_created_file_is_reported(p, messages, fired, problems);
  if (!created) return problems;
  check_other_files_untouched(p, before, *created, problems);

  // The file a fault may have cut short, when it was written in place (a device): it holds a
  // beginning of what it would have held.
  std::string cut_short;
  if (fired) {
    const std::vector<Begun> begun = outputs_begun(p.fs.operations());
    if (!begun.empty() && begun.back().in_place) cut_short = begun.back().name;
  }
  for (const auto& [name, kind] : *created) {
    const Bytes* bytes = p.fs.view(name);
    if (bytes == nullptr || name == kSourceFullName || name == kLinkFullName)
      continue;  // checked above
    const bool cut = name == cut_short;
    switch (kind) {
      case Kind::Generic: check_generic_image(c, name, *bytes, messages, cut, problems); break;
      case Kind::Piece: check_piece(c, name, *bytes, cut, problems); break;
      case Kind::Benq: check_benq_image(c, name, *bytes, messages, cut, problems); break;
    }
  }
  return problems;
}

std::optional<std::pair<MemoryFileSystem::CallKey, Fault>> keyed_fault(
    const Case& c, const std::vector<MemoryFileSystem::Operation>& ops) {
  if (!c.fault || c.fault->call < 1 || static_cast<std::size_t>(c.fault->call) > ops.size()) {
    return std::nullopt;
  }
  const auto index = static_cast<std::size_t>(c.fault->call) - 1;
  const Op op = ops[index].op;
  // A cut by place touches only a read (read_cut) or a write, a change only a write; a failure,
  // any call.
  if (c.fault->fits && (c.fault->read_cut ? !MemoryFileSystem::is_read(op) : op != Op::Write)) {
    return std::nullopt;
  }
  if (c.fault->change && op != Op::Write) return std::nullopt;
  return std::pair{MemoryFileSystem::key_of(ops, index), *c.fault};
}

namespace {

/// Lays the case out in p's file system, as every run of it starts.
void prepare(const Case& c, testing::ProgramRun& p) {
  lay_out(p.fs, c);
  p.fs.keep_written_bytes(false);
}

}  // namespace

void check_same_with_workers(const Case& c, const testing::ProgramRun& single, std::size_t workers,
                             Problems& problems) {
  testing::ProgramRun p;
  prepare(c, p);
  p.workers = workers;
  if (const auto keyed = keyed_fault(c, single.fs.operations())) {
    const auto& [key, fault] = *keyed;
    if (fault.change) {
      p.fs.before_at(key, change_of(p.fs, *fault.change));
    } else if (fault.fits) {
      p.fs.cut_at(key, *fault.fits);
    } else {
      p.fs.fail_at(key, fault.number);
    }
  }
  p.run(c.tail);
  const std::string differs =
      testing::differences(testing::result_of(single), testing::result_of(p));
  if (!differs.empty()) {
    problems.push_back("with " + std::to_string(workers) +
                       " workers the run differs from the single-worker run:\n" + differs);
  }
  if (p.fs.open_handles() != 0) {
    problems.push_back("with " + std::to_string(workers) + " workers a file was left open");
  }
}

Problems run_and_check(const Case& c, int* status, bool more_workers) {
  testing::ProgramRun p;
  prepare(c, p);
  p.workers = 1;
  if (c.fault && c.fault->call >= 1) {
    if (c.fault->change) {
      p.fs.before_call(c.fault->call, change_of(p.fs, *c.fault->change), Op::Write);
    } else if (c.fault->read_cut) {
      p.fs.cut_read(c.fault->call, *c.fault->fits);
    } else if (c.fault->fits) {
      p.fs.cut_write(c.fault->call, *c.fault->fits);
    } else {
      p.fs.fail_call(c.fault->call, c.fault->number);
    }
  }
  // The source's names and its copy are compared with the case itself.
  const testing::FileContents before =
      testing::snapshot(p.fs, {kSourceFullName, kLinkFullName, kCopyFullName});
  p.run(c.tail);
  if (status != nullptr) *status = p.status;
  Problems problems = check_run(c, p, before);
  if (more_workers) {
    for (const std::size_t workers : kMoreWorkers) check_same_with_workers(c, p, workers, problems);
  }
  return problems;
}

// One line for each problem, and an empty text when there are none.
std::string joined(const Problems& problems) {
  std::string text;
  for (const std::string& problem : problems) text += problem + "\n";
  return text;
}

}  // namespace romsift::fuzz
