// Every host call of a whole run made to fail in turn, with every failure kind the host can
// report for that call: the run must end in the error report with that number as its exit status,
// make no further call but the removal of its temporary file, leave every output it had not yet
// committed exactly as it was before and touch nothing else. A call whose failure is an answer
// (the comparison with an existing output, a read the searches' pass makes ahead, whose bytes are
// then read again by the windows that need them) lets the run end as the clean one does.
//
// Each fault names its call by what it does (a read by its file, offset and length, any other call
// by its kind, and which such call it is), not by its place among all the calls, since the source
// pass's workers make their reads in no fixed order. Every faulted run is made with one worker and
// checked as above, then with 2 and 4 workers, which must give the same console, standard error,
// exit status and files; so must the reads only a worker makes, made to fail or come back short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "benq/marker.h"
#include "support/flasher_builder.h"
#include "support/harness.h"
#include "support/program_texts.h"
#include "typed/signatures.h"

namespace romsift::testing {
namespace {

using Op = MemoryFileSystem::Op;
using CallKey = MemoryFileSystem::CallKey;

/// The worker counts each faulted run is made with besides one.
constexpr std::size_t kMoreWorkers[] = {2, 4};

/// A flasher, the files around it and the command tail of the run.
struct Scenario {
  const char* name;
  std::vector<std::uint8_t> (*source)();
  const char* tail;
  /// The stale output's bytes, made from the source's; none: 70000 bytes of 5A.
  std::vector<std::uint8_t> (*stale)(std::vector<std::uint8_t>) = nullptr;
  /// The exit status of the clean run: 2 when its verdict warns not to flash the file, 3 when it
  /// counts several pieces.
  int status = 0;
};

/// An output of the source's length that differs from it in the last byte only: the run compares
/// every byte before it replaces it.
std::vector<std::uint8_t> near_copy(std::vector<std::uint8_t> source) {
  source.back() ^= 0xFF;
  return source;
}

/// Three pieces in three windows, one hit that saves nothing in between.
std::vector<std::uint8_t> typed_flasher() {
  FlasherBuilder flasher(600000);
  flasher.typed_piece(1, 1, 65536);
  flasher.put(150001, {0x02, 0x41, 0xBC, 0xC6});
  flasher.typed_piece(2, 200001, 131072, true, 100);
  flasher.typed_piece(3, 400001, 65536);
  return flasher.take();
}

/// A piece saved under the output name, then a BenQ run of three chunks that replaces it.
std::vector<std::uint8_t> benq_flasher() {
  FlasherBuilder flasher(300000);
  flasher.typed_piece(1, 1, 65536);
  flasher.put(100001, kBenqMarker);
  flasher.put(100001 + 30 + 32768 + 17, kBenqMarker);
  flasher.put(100001 + 2 * (30 + 32768) + 17 + 170, kBenqMarker);
  return flasher.take();
}

void PrintTo(const Scenario& s, std::ostream* out) {
  *out << s.name;
}

const Scenario kScenarios[] = {
    {"Generic", generic_flasher, "fw.exe fw.bin"},
    {"Typed", typed_flasher, "fw.exe fw.bin", nullptr, 3},
    {"Benq", benq_flasher, "fw.exe fw.bin", nullptr, 2},
    {"GenericOverANearCopy", generic_flasher, "fw.exe fw.bin", near_copy},
};

/// The failure kinds the host can report for each call, by the rows of the error table: device
/// and medium faults, locks and write protection, refused access, and each open's own numbers.
std::vector<ErrorNumber> failure_kinds(Op op) {
  using E = ErrorNumber;
  const std::vector<E> device = {E::DeviceIOError, E::PermissionDenied, E::DiskNotReady,
                                 E::DiskMediaError, E::PathFileAccessError};
  std::vector<E> kinds = device;
  switch (op) {
    case Op::TestOpen:
      kinds.insert(kinds.end(),
                   {E::FileNotFound, E::PathNotFound, E::DeviceUnavailable, E::BadFileName});
      break;
    case Op::OpenExisting:
      kinds.insert(kinds.end(), {E::PathNotFound, E::DeviceUnavailable, E::BadFileName});
      break;
    case Op::Create:
    case Op::ProbeWritable:
    case Op::OpenFolder:
    case Op::CreateTemporary:
      kinds.insert(kinds.end(),
                   {E::TooManyFiles, E::PathNotFound, E::DeviceUnavailable, E::BadFileName});
      break;
    case Op::Read:
    case Op::Write: break;
    case Op::Stamps:
    case Op::Status:
    case Op::OpenQuietly: kinds = {E::DeviceIOError, E::PathFileAccessError}; break;
    case Op::Flush:
    case Op::Close:
    case Op::Rename:
      kinds = {E::DiskFull, E::DeviceIOError, E::PermissionDenied, E::PathFileAccessError};
      break;
    case Op::Remove:  // only after a failure
      kinds = {};
      break;
  }
  return kinds;
}

/// The exit status a failure of call index of ops gives: the clean run's for a call whose failure
/// is an answer (the run goes on as the clean one), 57 for a source read of the comparison, the
/// number itself otherwise. None for any other read: one the searches' pass made ahead is read
/// again by the windows that need its bytes, and the run then ends as the clean one; one a window
/// needs ends the run with the number.
std::optional<int> status_after(const std::vector<MemoryFileSystem::Operation>& ops,
                                std::size_t index, int number, int clean) {
  const MemoryFileSystem::Operation& op = ops[index];
  if (op.op == Op::OpenQuietly) return clean;
  if (is_comparison_read(ops, index)) return op.name == "/work/fw.exe" ? 57 : clean;
  if (op.op == Op::Read) return std::nullopt;
  // Behind the verdict the names the run could write are looked up for their notes: one that
  // cannot be told gets no note. The look-up right behind a rename is the replace's own check.
  if (op.op == Op::Status && (index == 0 || ops[index - 1].op != Op::Rename) &&
      std::all_of(ops.begin() + static_cast<std::ptrdiff_t>(index) + 1, ops.end(),
                  [](const MemoryFileSystem::Operation& later) {
                    return later.op == Op::Status || later.op == Op::Close;
                  })) {
    return clean;
  }
  return number;
}

bool is_temporary(const std::string& name) {
  return name.find("/.romsift-") != std::string::npos;
}

/// Standard error after a report for number: exactly one line, the cause line of that number,
/// that names the file of the failing call as the run gave it: the source, or an output (a
/// temporary file by its output's name: fw.bin or a numbered fw.bi1).
void expect_cause_line(const MemoryFileSystem& fs, int number, const std::string& failing_file) {
  const std::string& text = fs.standard_error_text();
  EXPECT_TRUE(text.starts_with(cause_prefix(number))) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_TRUE(text.ends_with("\n")) << text;
  const std::string named = failing_file == "/work/fw.exe" ? "\"fw.exe\"" : "\"fw.bi";
  EXPECT_NE(text.find(named), std::string::npos) << text;
}

/// A file system laid out for scenario s: the source, a stale output file and a bystander.
void lay_out(MemoryFileSystem& fs, const Scenario& s) {
  fs.add_file("fw.exe", s.source());
  fs.add_file("fw.bin",
              s.stale != nullptr ? s.stale(s.source()) : std::vector<std::uint8_t>(70000, 0x5A));
  fs.add_file("other.txt", {'k', 'e', 'e', 'p'});
}

/// What the files hold after the first count calls of a run once the temporary files of the
/// outputs not committed by then are removed.
FileContents replay(FileContents files, const std::vector<MemoryFileSystem::Operation>& ops,
                    std::size_t count) {
  for (std::size_t i = 0; i < count && i < ops.size(); ++i) {
    const MemoryFileSystem::Operation& op = ops[i];
    if (op.failure) continue;
    if (op.op == Op::Create || op.op == Op::CreateTemporary) files[op.name].clear();
    if (op.op == Op::Rename) {
      files[op.target] = files[op.name];
      files.erase(op.name);
    }
    if (op.op == Op::Write) {
      std::vector<std::uint8_t>& bytes = files[op.name];
      const std::size_t from = static_cast<std::size_t>(op.offset);
      if (bytes.size() < from + op.written.size()) bytes.resize(from + op.written.size());
      std::copy(op.written.begin(), op.written.end(),
                bytes.begin() + static_cast<std::ptrdiff_t>(from));
    }
  }
  std::erase_if(files, [](const auto& file) { return is_temporary(file.first); });
  return files;
}

/// One faulted run: the keyed call fails with number, or (fits given) moves only fits bytes. n is
/// the call's place (1-based) in the single-worker clean run; none for a read only a worker makes.
struct Fault {
  CallKey key;
  ErrorNumber number;
  std::optional<std::size_t> fits;
  std::optional<std::size_t> n;
};

std::string describe(const CallKey& key) {
  std::string text = "op " + std::to_string(static_cast<int>(key.op));
  if (MemoryFileSystem::is_read(key.op)) {
    text += " on " + key.name + " at " + std::to_string(key.offset) + " for " +
            std::to_string(key.length) + " bytes";
  }
  return text + ", its call " + std::to_string(key.nth);
}

/// The clean run of a scenario: the files before it, its host calls and its lines.
struct CleanRun {
  FileContents before;
  std::vector<MemoryFileSystem::Operation> ops;
  std::vector<std::string> lines;
  FileContents after;
  RunResult result;
  /// The reads (with what they moved) that clean runs with more workers make and the
  /// single-worker one does not.
  std::vector<std::pair<CallKey, std::size_t>> worker_reads;
};

bool same_key(const CallKey& a, const CallKey& b) {
  return a.op == b.op && a.name == b.name && a.offset == b.offset && a.length == b.length &&
         a.nth == b.nth;
}

/// The keys of the single-worker clean run's calls, in order.
std::vector<CallKey> keys_of(const CleanRun& clean) {
  std::vector<CallKey> keys;
  for (std::size_t i = 0; i < clean.ops.size(); ++i) {
    keys.push_back(MemoryFileSystem::key_of(clean.ops, i));
  }
  return keys;
}

CleanRun clean_run(const Scenario& s) {
  ProgramRun clean;
  clean.workers = 1;
  lay_out(clean.fs, s);
  CleanRun run{snapshot(clean.fs), {}, {}, {}, {}, {}};
  EXPECT_EQ(clean.run(s.tail), s.status);
  run.ops = clean.fs.operations();
  run.lines = clean.lines();
  run.after = snapshot(clean.fs);
  run.result = result_of(clean);
  std::vector<CallKey> keys = keys_of(run);
  for (const std::size_t workers : kMoreWorkers) {
    ProgramRun more;
    more.workers = workers;
    lay_out(more.fs, s);
    more.run(s.tail);
    EXPECT_EQ(differences(run.result, result_of(more)), "") << workers << " workers";
    const std::vector<MemoryFileSystem::Operation>& ops = more.fs.operations();
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (!MemoryFileSystem::is_read(ops[i].op)) continue;
      CallKey key = MemoryFileSystem::key_of(ops, i);
      const auto known = [&key](const CallKey& k) { return same_key(k, key); };
      if (std::none_of(keys.begin(), keys.end(), known)) {
        keys.push_back(key);
        run.worker_reads.emplace_back(std::move(key), ops[i].done);
      }
    }
  }
  return run;
}

/// Runs scenario s with the given workers under fault.
void run_faulted(ProgramRun& p, const Scenario& s, std::size_t workers, const Fault& fault) {
  lay_out(p.fs, s);
  p.workers = workers;
  if (fault.fits) {
    p.fs.cut_at(fault.key, *fault.fits);
  } else {
    p.fs.fail_at(fault.key, fault.number);
  }
  p.run(s.tail);
}

/// The faulted run with more workers gives what it gave with one, and leaves no file open.
void expect_same_with_more_workers(const Scenario& s, const Fault& fault, const RunResult& single) {
  for (const std::size_t workers : kMoreWorkers) {
    ProgramRun p;
    run_faulted(p, s, workers, fault);
    EXPECT_EQ(p.fs.open_handles(), 0) << workers << " workers";
    EXPECT_EQ(differences(single, result_of(p)), "")
        << "with " << workers << " workers, against the single-worker run";
  }
}

/// A fault on a read only the workers make: the single-worker run never meets it and ends as the
/// clean one; the runs with workers end the same.
void check_worker_fault(const Scenario& s, const CleanRun& clean, const Fault& fault) {
  ProgramRun p;
  run_faulted(p, s, 1, fault);
  EXPECT_EQ(differences(clean.result, result_of(p)), "") << "with one worker";
  expect_same_with_more_workers(s, fault, clean.result);
}

/// One faulted run of scenario s, checked against its clean run.
void check_faulted_run(const Scenario& s, const CleanRun& clean, const Fault& fault) {
  const std::vector<MemoryFileSystem::Operation>& ops = clean.ops;
  SCOPED_TRACE(::testing::Message()
               << s.name << ": " << describe(fault.key) << " (call "
               << (fault.n ? std::to_string(*fault.n) : std::string("made by a worker only"))
               << " of " << ops.size() << ") fails with " << static_cast<int>(fault.number)
               << (fault.fits ? " after fitting " + std::to_string(*fault.fits) : ""));
  if (!fault.n) {
    check_worker_fault(s, clean, fault);
    return;
  }
  const std::size_t n = *fault.n;
  const std::optional<int> expected =
      fault.fits ? static_cast<int>(fault.number)
                 : status_after(ops, n - 1, static_cast<int>(fault.number), s.status);
  ProgramRun p;
  run_faulted(p, s, 1, fault);
  const int number =
      expected.value_or(p.status == s.status ? s.status : static_cast<int>(fault.number));
  expect_same_with_more_workers(s, fault, result_of(p));
  EXPECT_EQ(p.status, number);
  EXPECT_EQ(p.fs.open_handles(), 0);
  EXPECT_EQ(*p.fs.contents("fw.exe"), clean.before.at("/work/fw.exe"));
  for (const std::string& name : p.fs.file_names())
    EXPECT_FALSE(is_temporary(name)) << name << " was left";
  if (number == s.status) {
    // A failure that is an answer: the run ends as the clean one.
    EXPECT_EQ(p.lines(), clean.lines);
    EXPECT_EQ(p.fs.standard_error_text(), "");
    EXPECT_EQ(snapshot(p.fs), clean.after);
    return;
  }

  // The failing call is the last one but the removal of the temporary file: nothing is retried
  // and nothing runs after it.
  const auto& got = p.fs.operations();
  ASSERT_GE(got.size(), n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    EXPECT_TRUE(got[i].op == ops[i].op && got[i].name == ops[i].name &&
                got[i].offset == ops[i].offset && got[i].length == ops[i].length)
        << "call " << i + 1 << " differs from the clean run";
  }
  for (std::size_t i = n; i < got.size(); ++i) {
    EXPECT_TRUE(got[i].op == Op::Remove && is_temporary(got[i].name))
        << "call " << i + 1 << " (op " << static_cast<int>(got[i].op) << " on " << got[i].name
        << ") after the failing one";
  }

  // The lines printed before the failure, then the report.
  const std::vector<std::string> lines = p.lines();
  const std::vector<std::string> report = report_lines(number);
  ASSERT_GE(lines.size(), report.size());
  const std::size_t before_report = lines.size() - report.size();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before_report),
                                     lines.end()),
            report);
  ASSERT_LE(before_report, clean.lines.size());
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(),
                               lines.begin() + static_cast<std::ptrdiff_t>(before_report)),
      std::vector<std::string>(clean.lines.begin(),
                               clean.lines.begin() + static_cast<std::ptrdiff_t>(before_report)));
  EXPECT_EQ(p.console.colour, Colour::LightGrey);
  expect_cause_line(p.fs, number, ops[n - 1].name);

  // Every output committed before the failure whole, the one under way as it was before it
  // began; no other file created or changed.
  EXPECT_EQ(snapshot(p.fs), replay(clean.before, ops, n - 1));
}

/// Every fault in turn, stopping after five failing ones.
void check_faulted_runs(const Scenario& s, const CleanRun& clean,
                        const std::vector<Fault>& faults) {
  int failed_cases = 0;
  for (const Fault& fault : faults) {
    const bool had_failure = ::testing::Test::HasFailure();
    check_faulted_run(s, clean, fault);
    if (!had_failure && ::testing::Test::HasFailure() && ++failed_cases >= 5) {
      ADD_FAILURE() << "stopping after 5 failing cases";
      break;
    }
  }
  std::printf(
      "[ fault matrix ] %s: %zu host calls and %zu reads only workers make, %zu faults, "
      "each with 1, 2 and 4 workers\n",
      s.name, clean.ops.size(), clean.worker_reads.size(), faults.size());
}

std::string scenario_name(const ::testing::TestParamInfo<Scenario>& param) {
  return param.param.name;
}

class FaultMatrix : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultMatrix, EveryCallFailsWithEveryKindInTurn) {
  const Scenario& s = GetParam();
  const CleanRun clean = clean_run(s);
  const std::vector<CallKey> keys = keys_of(clean);
  std::vector<Fault> faults;
  for (std::size_t n = 1; n <= clean.ops.size(); ++n) {
    for (ErrorNumber number : failure_kinds(clean.ops[n - 1].op))
      faults.push_back({keys[n - 1], number, {}, n});
  }
  for (const auto& [key, done] : clean.worker_reads) {
    for (ErrorNumber number : failure_kinds(key.op)) faults.push_back({key, number, {}, {}});
  }
  check_faulted_runs(s, clean, faults);
}

/// A worker that runs out of memory, at any of its calls, gives its chunk back to the walks,
/// which search it themselves: with 2 and 4 workers the run ends as the clean one does.
TEST_P(FaultMatrix, AWorkerOutOfMemoryGivesItsChunkBack) {
  const Scenario& s = GetParam();
  const CleanRun clean = clean_run(s);
  for (const std::size_t workers : kMoreWorkers) {
    ProgramRun whole;
    whole.workers = workers;
    lay_out(whole.fs, s);
    whole.run(s.tail);
    ASSERT_GT(whole.worker_host_calls, 0) << workers << " workers";
    for (int n = 1; n <= whole.worker_host_calls; ++n) {
      ProgramRun p;
      p.workers = workers;
      p.out_of_memory_at_worker_call = n;
      lay_out(p.fs, s);
      p.run(s.tail);
      EXPECT_EQ(p.fs.open_handles(), 0);
      EXPECT_EQ(differences(clean.result, result_of(p)), "")
          << s.name << ", " << workers << " workers, out of memory at worker call " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Reliability, FaultMatrix, ::testing::ValuesIn(kScenarios), scenario_name);

/// How much of a write of length bytes fits before the medium is full.
struct Cut {
  const char* name;
  std::size_t (*fits)(std::size_t length);
};

void PrintTo(const Cut& c, std::ostream* out) {
  *out << c.name;
}

const Cut kCuts[] = {
    {"NothingFits", [](std::size_t) { return std::size_t{0}; }},
    {"OneByteFits", [](std::size_t) { return std::size_t{1}; }},
    {"HalfFits", [](std::size_t length) { return length / 2; }},
    {"AllButOneByteFits", [](std::size_t length) { return length - 1; }},
};

class ShortWrites : public ::testing::TestWithParam<std::tuple<Scenario, Cut>> {};

TEST_P(ShortWrites, EveryWriteComesUpShortInTurn) {
  const auto& [s, cut] = GetParam();
  const CleanRun clean = clean_run(s);
  const std::vector<CallKey> keys = keys_of(clean);
  std::vector<Fault> faults;
  for (std::size_t n = 1; n <= clean.ops.size(); ++n) {
    if (clean.ops[n - 1].op == Op::Write) {
      faults.push_back({keys[n - 1], ErrorNumber::DiskFull, cut.fits(clean.ops[n - 1].length), n});
    }
  }
  check_faulted_runs(s, clean, faults);
}

INSTANTIATE_TEST_SUITE_P(Reliability, ShortWrites,
                         ::testing::Combine(::testing::ValuesIn(kScenarios),
                                            ::testing::ValuesIn(kCuts)),
                         [](const ::testing::TestParamInfo<std::tuple<Scenario, Cut>>& param) {
                           return std::string(std::get<0>(param.param).name) + "_" +
                                  std::get<1>(param.param).name;
                         });

/// A source that shrinks or is replaced under the run: every read of the clean run in turn comes
/// back with half of what it asked for. Every read of the source is judged against its length at
/// start-up, so a read that comes back short ends the run with 57 and leaves the outputs under way
/// as they were; a read made ahead that comes back short is read again by the windows that need
/// its bytes, so that run ends as the clean one does.
TEST_P(FaultMatrix, AReadThatComesBackShortEndsTheRunWith57) {
  const Scenario& s = GetParam();
  const CleanRun clean = clean_run(s);
  const std::vector<CallKey> keys = keys_of(clean);
  int runs = 0;
  for (std::size_t n = 1; n <= clean.ops.size(); ++n) {
    const MemoryFileSystem::Operation& op = clean.ops[n - 1];
    if (op.op != Op::Read || op.done == 0) continue;
    SCOPED_TRACE(::testing::Message() << s.name << ": read " << n << " at " << op.offset
                                      << " comes back with " << op.done / 2 << " bytes");
    const Fault fault{keys[n - 1], ErrorNumber::DeviceIOError, op.done / 2, n};
    ProgramRun p;
    run_faulted(p, s, 1, fault);
    ++runs;
    expect_same_with_more_workers(s, fault, result_of(p));
    if (is_comparison_read(clean.ops, n - 1) || p.status == s.status) {
      EXPECT_EQ(p.status, s.status);
      EXPECT_EQ(p.lines(), clean.lines);
      EXPECT_EQ(snapshot(p.fs), clean.after);
      continue;
    }
    EXPECT_EQ(p.status, 57);
    EXPECT_EQ(p.fs.open_handles(), 0);
    EXPECT_EQ(p.lines().back(), report_lines(57).back());
    EXPECT_EQ(p.fs.standard_error_text(), cause_line(57, "\"fw.exe\" changed while it was read"));
    EXPECT_EQ(snapshot(p.fs), replay(clean.before, clean.ops, n - 1));
  }
  for (const auto& [key, done] : clean.worker_reads) {
    if (key.op != Op::Read || done == 0) continue;
    SCOPED_TRACE(::testing::Message()
                 << s.name << ": " << describe(key) << ", made by a worker only, comes back with "
                 << done / 2 << " bytes");
    check_worker_fault(s, clean, {key, ErrorNumber::DeviceIOError, done / 2, {}});
    ++runs;
  }
  std::printf("[ fault matrix ] %s: %d reads cut short\n", s.name, runs);
}

/// What changes the source under the run: a touch (its times move on, as a truncate and regrow
/// with the same bytes does), or another flasher of the same length copied over it in place.
struct Change {
  const char* name;
  void (*apply)(MemoryFileSystem& fs);
  /// Whether the bytes change too, which the commit's second read of the spans copied sees.
  bool bytes;
};

void PrintTo(const Change& c, std::ostream* out) {
  *out << c.name;
}

const Change kChanges[] = {
    {"Touched", [](MemoryFileSystem& fs) { fs.touch("fw.exe"); }, false},
    {"RewrittenInPlace",
     [](MemoryFileSystem& fs) {
       std::vector<std::uint8_t> other = *fs.contents("fw.exe");
       for (std::uint8_t& byte : other) byte = static_cast<std::uint8_t>(byte ^ 0x5A);
       fs.rewrite("fw.exe", std::move(other));
     },
     true},
};

class SourceChanges : public ::testing::TestWithParam<std::tuple<Scenario, Change>> {};

/// The source changed before each call of the clean run after its stamps were taken at start-up:
/// the next check of its stamps (at a commit, after the output's close and before its rename, or
/// before the verdict), or for other bytes the commit's second read of the spans copied, ends the
/// run with 57. Outputs committed before the change stay, the one
/// under way keeps its target as it was, and no temporary file is left. A change after the last
/// check (the rename of an output already judged) ends the run as the clean one does. So with
/// 2 and 4 workers, but for a change before a read: a read may be a worker's, which is not sure to
/// be made (the workers stop once the walks need them no more), and a source that changes
/// under the run may be seen differently by workers that read it at other moments.
TEST_P(SourceChanges, EndTheRunWith57AtTheNextCheck) {
  const auto& [s, change] = GetParam();
  const CleanRun clean = clean_run(s);
  const std::vector<CallKey> keys = keys_of(clean);
  const auto is_source_check = [](const MemoryFileSystem::Operation& op) {
    return op.op == Op::Stamps && op.name == "/work/fw.exe";
  };
  const auto first = std::find_if(clean.ops.begin(), clean.ops.end(), is_source_check);
  ASSERT_NE(first, clean.ops.end());
  // The reads of a commit that follow its check of the stamps read the spans copied again.
  std::vector<bool> read_again(clean.ops.size(), false);
  for (std::size_t i = 1; i < clean.ops.size(); ++i) {
    const MemoryFileSystem::Operation& op = clean.ops[i];
    const bool after_check = (is_source_check(clean.ops[i - 1]) &&
                              clean.ops.begin() + static_cast<std::ptrdiff_t>(i) - 1 != first) ||
                             read_again[i - 1];
    read_again[i] = op.op == Op::Read && op.name == "/work/fw.exe" && after_check;
  }
  const bool bytes_change = change.bytes;
  const auto checks = [&](std::vector<MemoryFileSystem::Operation>::const_iterator op) {
    return is_source_check(*op) ||
           (bytes_change && read_again[static_cast<std::size_t>(op - clean.ops.begin())]);
  };
  int runs = 0;
  for (auto at = first + 1; at != clean.ops.end(); ++at) {
    const std::size_t n = static_cast<std::size_t>(at - clean.ops.begin()) + 1;
    auto check = at;
    while (check != clean.ops.end() && !checks(check)) ++check;
    const std::size_t checked = static_cast<std::size_t>(check - clean.ops.begin()) + 1;
    for (const std::size_t workers : {std::size_t{1}, kMoreWorkers[0], kMoreWorkers[1]}) {
      if (workers > 1 && at->op == Op::Read) continue;
      SCOPED_TRACE(::testing::Message() << s.name << ": " << change.name << " before call " << n
                                        << " (" << describe(keys[n - 1]) << "), checked at call "
                                        << checked << ", " << workers << " workers");
      ProgramRun p;
      lay_out(p.fs, s);
      p.workers = workers;
      p.fs.before_at(keys[n - 1], [&p, apply = change.apply] { apply(p.fs); });
      ++runs;
      const bool judged = check == clean.ops.end();
      EXPECT_EQ(p.run(s.tail), judged ? s.status : 57);
      EXPECT_EQ(p.fs.open_handles(), 0);
      if (judged) {
        EXPECT_EQ(p.lines(), clean.lines);
      } else {
        EXPECT_EQ(p.lines().back(), report_lines(57).back());
        EXPECT_EQ(p.fs.standard_error_text(),
                  cause_line(57, "\"fw.exe\" changed while it was read"));
      }
      FileContents files = snapshot(p.fs);
      files.erase("/work/fw.exe");
      FileContents expected = judged ? clean.after : replay(clean.before, clean.ops, checked - 1);
      expected.erase("/work/fw.exe");
      EXPECT_EQ(files, expected);
    }
  }
  std::printf("[ fault matrix ] %s: the source %s before %d calls, with 1, 2 and 4 workers\n",
              s.name, change.name, runs);
}

INSTANTIATE_TEST_SUITE_P(Reliability, SourceChanges,
                         ::testing::Combine(::testing::ValuesIn(kScenarios),
                                            ::testing::ValuesIn(kChanges)),
                         [](const ::testing::TestParamInfo<std::tuple<Scenario, Change>>& param) {
                           return std::string(std::get<0>(param.param).name) + "_" +
                                  std::get<1>(param.param).name;
                         });

}  // namespace
}  // namespace romsift::testing
