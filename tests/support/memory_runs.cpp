/*
 * Checks what a run left in the in-memory file system and prepares searches that run without the
 * start-up. audit_files cuts each output into parts and looks each one up in the source, gathering
 * what it finds wrong as text. SearchBench opens its source through the read log, derives the
 * block counts from the length and then empties the log, so that it holds just the reads made
 * afterwards.
 */
#include "support/memory_runs.h"

#include <algorithm>
#include <functional>

#include "services/file_name.h"

namespace romsift::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Iter = Bytes::const_iterator;

/// True when part is a run of consecutive bytes of source, or, when padded is allowed, a run that
/// reaches source's last byte followed only by 00 bytes.
bool made_of_source(Iter begin, Iter end, const Bytes& source, bool padded) {
  const std::boyer_moore_horspool_searcher searcher(begin, end);
  if (std::search(source.begin(), source.end(), searcher) != source.end()) return true;
  if (!padded) return false;
  // Padded: the part without its trailing 00 bytes (core) ends the source, or ends it but for
  // some 00 bytes that the part has as well.
  Iter core_end = end;
  while (core_end != begin && *(core_end - 1) == 0) --core_end;
  const std::size_t core = static_cast<std::size_t>(core_end - begin);
  const std::size_t length = static_cast<std::size_t>(end - begin);
  // Here j counts the source's own last 00 bytes that stand between the core and its end. With
  // part 41 42 00 00 and a source ending in 41 42 00, j = 0 compares 42 00 and fails; j = 1
  // compares 41 42 and matches.
  for (std::size_t j = 0; core + j < length && core + j <= source.size(); ++j) {
    if (j > 0 && source[source.size() - j] != 0) break;
    if (std::equal(begin, core_end, source.end() - static_cast<std::ptrdiff_t>(core + j))) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string audit_files(MemoryFileSystem& fs, const std::string& source_name, const Bytes& source,
                        Position unit, const std::vector<std::string>& untouched) {
  std::string faults;
  if (fs.contents(source_name) != source) faults += source_name + " was changed; ";
  const std::vector<std::string> names = fs.file_names();
  const auto full = [&fs](const std::string& name) {
    // A name that yields no full name is compared as given.
    return full_name(name, fs.current_directory()).value_or(name);
  };
  const std::string source_key = full(source_name);
  for (const std::string& name : names) {
    if (name == source_key) continue;
    if (std::any_of(untouched.begin(), untouched.end(),
                    [&](const std::string& u) { return full(u) == name; })) {
      continue;
    }
    const Bytes bytes = *fs.contents(name);
    // With unit 0 the whole file is one part. An empty file has no parts and passes.
    const std::size_t step =
        unit == 0 ? std::max<std::size_t>(bytes.size(), 1) : static_cast<std::size_t>(unit);
    if (unit != 0 && bytes.size() % step != 0) {
      faults += name + " is not made of whole parts; ";
      continue;
    }
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      const Iter from = bytes.begin() + static_cast<std::ptrdiff_t>(at);
      const Iter to = from + static_cast<std::ptrdiff_t>(std::min(step, bytes.size() - at));
      if (!made_of_source(from, to, source, unit != 0)) {
        faults += name + " at offset " + std::to_string(at) + " is not source bytes; ";
        // One fault per file is enough, so the later parts are skipped.
        break;
      }
    }
  }
  return faults;
}

std::vector<Position> ReadLog::reads_of(std::size_t length) const {
  std::vector<Position> positions;
  for (const auto& [position, n] : reads) {
    if (n == length) positions.push_back(position);
  }
  return positions;
}

SearchBench::SearchBench(std::vector<std::uint8_t> source, const std::string& epromfile) {
  run.epromfile = {upper_case(epromfile), epromfile};
  fs.add_file("fw.exe", std::move(source));
  files.open_source("fw.exe");
  run.length = files.source().file_length();
  // A source shorter than kBlockSpan gives 0 blocks and its whole length as rem.
  run.blocks = run.length / kBlockSpan;
  run.rem = run.length % kBlockSpan;
  log.reads.clear();
}

}  // namespace romsift::testing
