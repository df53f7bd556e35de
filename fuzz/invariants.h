#pragma once

// The properties every run of the program must have, whatever the source and the command tail:
// checked on every fuzz input and on every committed regression case.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "benq/marker.h"
#include "common/text.h"
#include "fuzz_case.h"
#include "generic/locator.h"
#include "services/error.h"
#include "support/harness.h"
#include "typed/signatures.h"

namespace romsift::fuzz {

/// Where a case runs: the source and a few neighbours that a mutated command tail may name.
inline constexpr const char* kSourceName = "f.exe";

inline void lay_out(MemoryFileSystem& fs, const Case& c) {
  fs.add_file(kSourceName, c.source);
  fs.add_file("out.bin", std::vector<std::uint8_t>(5000, 0x5A));
  fs.add_file("ro.bin", std::vector<std::uint8_t>(10, 0x11));
  fs.set_read_only("ro.bin");
  fs.add_directory("d");
  fs.add_link("link.exe", kSourceName);
}

namespace detail {

using Bytes = std::vector<std::uint8_t>;

inline bool contains(const Bytes& haystack, const std::uint8_t* needle, std::size_t n) {
  if (n == 0) return true;
  return ::memmem(haystack.data(), haystack.size(), needle, n) != nullptr;
}

inline bool starts_with(const Bytes& b, ByteView prefix) {
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

inline bool ends_with(const Bytes& b, ByteView suffix) {
  return b.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(),
                    b.end() - static_cast<std::ptrdiff_t>(suffix.size()));
}

inline bool power_of_two(std::size_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

/// The value whose number text is text, if it is one.
inline std::optional<std::int64_t> number_of(std::string_view text,
                                             const std::function<std::string(std::int64_t)>& form) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == ' ' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + (ch - '0');
  }
  if (text.front() == '-') value = -value;
  if (form(value) != text) return std::nullopt;
  return value;
}

/// The middle of line between prefix and suffix, if line has both.
inline std::optional<std::string_view> between(std::string_view line, std::string_view prefix,
                                               std::string_view suffix) {
  if (line.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  if (line.substr(line.size() - suffix.size()) != suffix) return std::nullopt;
  return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

}  // namespace detail

/// The lines of the credits screen and of the banner, as the program prints them.
struct OwnTexts {
  std::vector<std::string> banner;
  std::vector<std::string> credits;

  static const OwnTexts& get() {
    static const OwnTexts texts = [] {
      OwnTexts t;
      testing::ProgramRun usage;
      usage.run("");
      const std::vector<std::string> lines = usage.lines();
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
};

/// The two names as the start-up cuts them from a raw command tail: leading spaces skipped, cut
/// before CR or 00, upper-cased; the first word in double quotes when the tail starts with one
/// and its partner ends the tail or stands before a space, else up to the first space; the rest
/// trimmed of spaces, and its quotes dropped when it is one quoted name.
struct Names {
  bool split = false;
  std::string exefile;
  std::string epromfile;
};

inline Names names_of(std::string_view raw) {
  Names n;
  std::string tail;
  std::size_t i = 0;
  while (i < raw.size() && raw[i] == ' ') ++i;
  for (; i < raw.size() && raw[i] != '\r' && raw[i] != '\0'; ++i) {
    const char ch = raw[i];
    tail += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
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

/// What kind of file a message says was written.
enum class Kind { Generic, Piece, Benq };

/// Every violation of the run's properties, empty when there is none.
inline std::vector<std::string> check_run(const Case& c, const testing::ProgramRun& p,
                                          const std::map<std::string, detail::Bytes>& before) {
  using detail::between;
  using detail::Bytes;
  std::vector<std::string> problems;
  const auto fail = [&problems](std::string what) { problems.push_back(std::move(what)); };
  const MemoryFileSystem& fs = p.fs;
  const std::vector<std::string> lines = p.lines();
  const OwnTexts& own = OwnTexts::get();
  const Names names = names_of(c.tail);

  // The source is never changed, through any of its names.
  if (fs.contents(kSourceName) != std::optional<Bytes>(c.source)) fail("the source was changed");
  for (const MemoryFileSystem::Operation& op : fs.operations()) {
    if ((op.op == MemoryFileSystem::Op::Write || op.op == MemoryFileSystem::Op::Create) &&
        (op.name == "/work/f.exe" || op.name == "/work/link.exe")) {
      fail("the source was opened for writing");
    }
  }
  if (fs.open_handles() != 0) fail("files left open at the end");
  if (p.console.finishes != 1) fail("the console was not finished exactly once");

  // The exit status and the error report.
  const std::set<int> numbers = {6, 52, 53, 55, 57, 61, 63, 64, 67, 68, 70, 71, 72, 75, 76};
  std::size_t last = lines.size();
  if (p.status != 0) {
    if (numbers.count(p.status) == 0) fail("exit status " + std::to_string(p.status));
    const std::vector<std::string> report = {
        "Error" + number_text(p.status) + " has occured. ",
        "",
        "Parameters: ROMSIFT <exefile> <epromfile>",
        "The operation is done immediately and any existing file is overwritten.",
        "No file is overwritten, if the source file didn't contain a valid firmware.",
        "Use the /thanx parameter to display credits!"};
    if (lines.size() < report.size() + own.banner.size() ||
        !std::equal(report.begin(), report.end(),
                    lines.end() - static_cast<std::ptrdiff_t>(report.size()))) {
      fail("a failing run does not end in the error report");
    } else {
      last = lines.size() - report.size();
    }
  }
  const bool credits = !lines.empty() && lines == own.credits;
  if (!credits && (lines.size() < own.banner.size() ||
                   !std::equal(own.banner.begin(), own.banner.end(), lines.begin()))) {
    fail("the run does not begin with the banner");
  }

  // Every other line is one of the program's own texts.
  std::vector<std::pair<Kind, std::int64_t>> kinds;  // what each message says was written
  std::int64_t generic_size = -1;
  std::int64_t benq_size = -1;
  bool benq_extracted = false;
  const bool benq_cut_warning =
      std::find(lines.begin(), lines.end(), "WARNING! The source EXE ends inside the firmware.") !=
      lines.end();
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
      "This file appears to contain too many pieces of firmware. Maximum number of possible saves "
      "is 10. Please consider getting a whole new and better firmware file!",
      "The file " + names.exefile + " doesn't contain any Lite-ON Firmware. Sorry...",
      "The file " + names.exefile +
          " contains a typical string for firmware file, but it doesn't contain valid memory "
          "headers per 64 kB!",
  };
  const auto number = [](std::string_view text) { return detail::number_of(text, number_text); };
  const auto count = [](std::string_view text) { return detail::number_of(text, count_text); };
  const auto piece_name = [&](std::string_view name) {
    const std::string& e = names.epromfile;
    if (e.empty() || name.size() != e.size()) return false;
    if (name == e) return true;
    return name.substr(0, e.size() - 1) == std::string_view(e).substr(0, e.size() - 1) &&
           name.back() >= '1' && name.back() <= '9';
  };
  for (std::size_t i = credits ? lines.size() : std::min(own.banner.size(), last); i < last; ++i) {
    const std::string& line = lines[i];
    if (fixed.count(line) != 0) continue;
    if (line == "Reading " + names.exefile) continue;
    if (names.split && line == "Writing to " + names.epromfile) {
      kinds.push_back({Kind::Generic, 0});
      continue;
    }
    if (names.split && line == "BENQ Detected. Writing to " + names.epromfile) {
      kinds.push_back({Kind::Benq, 0});
      continue;
    }
    if (auto name = between(line, "A piece of firmware has been saved to ", "");
        name && piece_name(*name)) {
      kinds.push_back({Kind::Piece, 0});
      continue;
    }
    if (auto m = between(line, "A working sequence with size of", " B has been found.")) {
      if (auto v = number(*m);
          v && *v >= 65536 && detail::power_of_two(static_cast<std::size_t>(*v))) {
        generic_size = *v;
        continue;
      }
    }
    if (auto m = between(line, "BENQ firmware is extracted. FileSize is", "")) {
      if (auto v = number(*m);
          v && *v >= 65536 && *v <= 2097152 && detail::power_of_two(static_cast<std::size_t>(*v))) {
        benq_size = *v;
        benq_extracted = true;
        continue;
      }
    }
    if (auto m = between(line, "WARNING! File size", " is not credible.")) {
      const auto credible = [](std::int64_t n) {
        return n >= 65536 && n <= 2097152 && detail::power_of_two(static_cast<std::size_t>(n));
      };
      if (auto v = number(*m); v && *v > 0 && *v % 32768 == 0 && !credible(*v)) {
        benq_size = *v;
        continue;
      }
    }
    if (auto m = between(line, "", " binary files have been created.")) {
      if (auto v = count(*m); v && *v >= 2) continue;
    }
    if (auto m = between(line, "The file " + names.exefile + " contains",
                         " typical strings, but none of them fits to valid memory headers!")) {
      if (auto v = count(*m); v && *v >= 2) continue;
    }
    fail("a line that is none of the program's texts: \"" + line + "\"");
  }

  // Every file the run created holds what its message says, cut from the source.
  // A planned fault that was reached ends the run at that very call, with its number.
  const std::vector<MemoryFileSystem::Operation>& ops = fs.operations();
  bool fired = false;
  if (c.fault && c.fault->call >= 1 && static_cast<std::size_t>(c.fault->call) <= ops.size()) {
    const MemoryFileSystem::Operation& op = ops[static_cast<std::size_t>(c.fault->call) - 1];
    fired = c.fault->fits ? op.op == MemoryFileSystem::Op::Write && op.done < op.length
                          : op.failure == c.fault->number;
    if (fired && p.status != static_cast<int>(c.fault->number)) {
      fail("a failing call ended the run with status " + std::to_string(p.status));
    }
    if (fired && ops.size() != static_cast<std::size_t>(c.fault->call)) {
      fail("calls were made after the failing one");
    }
  }

  std::vector<std::string> created;
  for (const MemoryFileSystem::Operation& op : ops) {
    if (op.op == MemoryFileSystem::Op::Create && !op.failure) created.push_back(op.name);
  }
  // A piece that a fault cut short has no message yet.
  if (fired && created.size() == kinds.size() + 1) kinds.push_back({Kind::Piece, 0});
  if (created.size() != kinds.size()) {
    fail(std::to_string(created.size()) + " files created, " + std::to_string(kinds.size()) +
         " reported");
    return problems;
  }
  std::map<std::string, Kind> final_kind;
  for (std::size_t i = 0; i < created.size(); ++i) final_kind[created[i]] = kinds[i].first;
  // The file a fault may have cut short: it holds a beginning of what it would have held.
  const std::string cut_short = fired && !created.empty() ? created.back() : std::string();

  // Marker positions (0-based) in the source as the program reads it: 00 past the end. Markers
  // wholly inside come from the source itself, the ones that run past its end from its last
  // bytes followed by 00.
  std::vector<std::size_t> markers;
  const auto find_all = [&markers](const Bytes& text, std::size_t from, std::size_t base) {
    while (from < text.size()) {
      const void* hit =
          ::memmem(text.data() + from, text.size() - from, kBenqMarker.data(), kBenqMarker.size());
      if (hit == nullptr) break;
      const std::size_t at =
          static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - text.data());
      markers.push_back(base + at);
      from = at + 1;
    }
  };
  find_all(c.source, 0, 0);
  const std::size_t cut = c.source.size() - std::min(c.source.size(), kBenqMarker.size() - 1);
  Bytes end(c.source.begin() + static_cast<std::ptrdiff_t>(cut), c.source.end());
  const std::size_t last_bytes = end.size();
  end.resize(last_bytes + kBenqMarker.size(), 0);
  for (std::size_t from = 0; from < last_bytes; ++from) {
    if (std::equal(kBenqMarker.begin(), kBenqMarker.end(),
                   end.begin() + static_cast<std::ptrdiff_t>(from))) {
      markers.push_back(cut + from);
    }
  }

  for (const std::string& name : fs.file_names()) {
    if (name == "/work/f.exe" || name == "/work/link.exe") continue;  // checked above
    const Bytes bytes = *fs.contents(name);
    auto kind = final_kind.find(name);
    if (kind == final_kind.end()) {
      auto old = before.find(name);
      if (old == before.end() || old->second != bytes) fail(name + " changed without a message");
      continue;
    }
    const std::size_t size = bytes.size();
    switch (kind->second) {
      case Kind::Generic:
        if (name != cut_short) {
          if (!detail::power_of_two(size) || size < 65536 || size > c.source.size())
            fail(name + ": generic image of " + std::to_string(size) + " bytes");
          if (generic_size >= 0 && static_cast<std::size_t>(generic_size) != size)
            fail(name + ": size differs from the message");
          if (!detail::starts_with(bytes, ByteView(kMemoryHeader)) ||
              !detail::ends_with(bytes, ByteView(kTypicalString)))
            fail(name + ": generic image without its header and typical string");
        } else if (generic_size >= 0 && size > static_cast<std::size_t>(generic_size)) {
          fail(name + ": a cut generic image longer than the whole");
        }
        if (!detail::contains(c.source, bytes.data(), size))
          fail(name + ": generic image not cut from the source");
        break;
      case Kind::Piece: {
        if (name != cut_short) {
          if (!detail::power_of_two(size) || size < 65536 || size > 2097152)
            fail(name + ": piece of " + std::to_string(size) + " bytes");
          bool framed = false;
          for (const SignatureSet& set : kSignatureTable) {
            framed = framed || (detail::starts_with(bytes, set.locator) &&
                                detail::ends_with(bytes, set.tail));
          }
          if (!framed) fail(name + ": piece without a locator and its tail");
        } else if (size > 2097152) {
          fail(name + ": a cut piece longer than any piece");
        }
        if (!detail::contains(c.source, bytes.data(), size))
          fail(name + ": piece not cut from the source");
        break;
      }
      case Kind::Benq: {
        const bool partial = name == cut_short;
        if (!partial && (size == 0 || size % 32768 != 0)) {
          fail(name + ": BenQ image of " + std::to_string(size) + " bytes");
          break;
        }
        if (!partial && benq_size >= 0 && static_cast<std::size_t>(benq_size) != size)
          fail(name + ": size differs from the message");
        const std::size_t chunks = (size + 32767) / 32768;
        for (std::size_t k = 0; k < chunks; ++k) {
          const std::uint8_t* chunk = bytes.data() + k * 32768;
          const std::size_t length = std::min<std::size_t>(32768, size - k * 32768);
          // Each chunk follows a marker in the source; only the last may run past its end, and
          // then the rest of it is 00.
          bool whole = false;
          bool completed = false;
          for (std::size_t m : markers) {
            const std::size_t from = m + kBenqMarker.size();
            const std::size_t inside =
                from >= c.source.size() ? 0 : std::min<std::size_t>(32768, c.source.size() - from);
            if (inside < 32768 && k + 1 != chunks) continue;
            const std::size_t compared = std::min(inside, length);
            if (compared > 0 && std::memcmp(chunk, c.source.data() + from, compared) != 0) continue;
            if (std::any_of(chunk + compared, chunk + length,
                            [](std::uint8_t b) { return b != 0; }))
              continue;
            (inside == 32768 ? whole : completed) = true;
          }
          if (!whole && !completed)
            fail(name + ": BenQ chunk " + std::to_string(k + 1) + " is not a chunk of the source");
          // An image that needed 00 bytes past the end is never called extracted, and the
          // warning about it never comes without such a chunk.
          if (k + 1 == chunks && !whole && benq_extracted)
            fail(name + ": a BenQ image completed with 00 bytes is reported as extracted");
          if (k + 1 == chunks && !completed && benq_cut_warning)
            fail(name + ": the warning about the end of the source without a completed chunk");
        }
        break;
      }
    }
  }
  return problems;
}

/// Runs a case in memory and checks it; returns the violations.
inline std::vector<std::string> run_and_check(const Case& c, int* status = nullptr) {
  testing::ProgramRun p;
  lay_out(p.fs, c);
  p.fs.keep_written_bytes(false);
  if (c.fault && c.fault->call >= 1) {
    if (c.fault->fits) {
      p.fs.cut_write(c.fault->call, *c.fault->fits);
    } else {
      p.fs.fail_call(c.fault->call, c.fault->number);
    }
  }
  std::map<std::string, std::vector<std::uint8_t>> before;
  for (const std::string& name : p.fs.file_names()) {
    if (name != "/work/f.exe" && name != "/work/link.exe") before[name] = *p.fs.contents(name);
  }
  p.run(c.tail);
  if (status != nullptr) *status = p.status;
  return check_run(c, p, before);
}

}  // namespace romsift::fuzz
