// Real system-call faults injected into the built program with strace: every open, positioned
// read, positioned write and status query that touches the run's files fails in turn with each
// errno the host can give there. The run must end in the error report with the mapped number as
// exit status, keep exactly the writes completed before the fault, and never change the source.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>

#include "benq/marker.h"
#include "support/child_process.h"
#include "support/flasher_builder.h"
#include "support/program_texts.h"
#include "support/real_files.h"
#include "typed/signatures.h"

namespace romsift::testing {
namespace {

struct Scenario {
  const char* name;
  std::vector<std::uint8_t> (*source)();
  /// The output names the run writes, in order.
  std::vector<std::string> outputs;
};

std::vector<std::uint8_t> generic_source() {
  FlasherBuilder flasher(300000);
  flasher.generic_image(37857, 262144);
  return flasher.take();
}

std::vector<std::uint8_t> typed_source() {
  FlasherBuilder flasher(300000);
  flasher.typed_piece(1, 1, 65536);
  flasher.typed_piece(3, 120001, 65536);
  return flasher.take();
}

std::vector<std::uint8_t> benq_source() {
  FlasherBuilder flasher(200000);
  flasher.put(50001, kBenqMarker);
  flasher.put(50001 + 30 + 32768, kBenqMarker);
  return flasher.take();
}

void PrintTo(const Scenario& s, std::ostream* out) {
  *out << s.name;
}

const Scenario kScenarios[] = {
    {"Generic", generic_source, {"out.bin"}},
    {"Typed", typed_source, {"out.bin", "out.bi1"}},
    {"Benq", benq_source, {"out.bin"}},
};

/// One traced call: its name, its arguments as strace prints them, and its result.
struct Call {
  std::string syscall;
  std::string args;
  long result = 0;
};

std::vector<Call> parse_trace(const std::string& path) {
  std::vector<Call> calls;
  std::ifstream in(path);
  const std::regex line(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+(-?\d+).*$)");
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) calls.push_back({m[1], m[2], std::stol(m[3])});
  }
  return calls;
}

/// The injected errno values by call, with the number each must give; 0 where the program may
/// either carry on or stop with the number given for any number.
struct Injection {
  const char* errno_name;
  int number;
};

enum class OpenKind { Test, Binary, Create };

std::vector<Injection> injections(const std::string& syscall, OpenKind kind) {
  if (syscall == "openat") {
    const int catch_all = kind == OpenKind::Test ? 53 : kind == OpenKind::Create ? 67 : 75;
    return {{"EACCES", 75},
            {"EPERM", 75},
            {"EIO", 57},
            {"EROFS", 70},
            {"EBUSY", 70},
            {"EMFILE", kind == OpenKind::Binary ? 75 : catch_all},
            {"ENFILE", kind == OpenKind::Binary ? 75 : catch_all},
            {"ENOMEDIUM", 71},
            {"EMEDIUMTYPE", 72},
            {"ENAMETOOLONG", 64},
            {"ELOOP", catch_all}};
  }
  if (syscall == "pread64") return {{"EIO", 57}, {"EACCES", 75}, {"ENOMEDIUM", 71}};
  if (syscall == "ftruncate") return {{"EIO", 57}, {"EPERM", 75}, {"EROFS", 70}};
  if (syscall == "pwrite64") {
    return {{"ENOSPC", 61}, {"EDQUOT", 61}, {"EFBIG", 61}, {"EIO", 57}, {"EROFS", 70}};
  }
  return {{"EIO", 0}};  // a status query
}

class StraceFaults : public ::testing::TestWithParam<Scenario> {};

TEST_P(StraceFaults, EveryCallFailsInTurn) {
  const std::string strace = find_on_path("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  if (run_child({strace, "-o", "/dev/null", "/bin/true"}).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const Scenario& s = GetParam();
  const std::vector<std::uint8_t> source = s.source();
  ScratchDirectory dir;
  const std::string src = dir / "fw.exe";
  write_file(src, source);
  std::vector<std::string> outputs;
  for (const std::string& o : s.outputs) outputs.push_back(dir / o);
  const std::string traced = "openat,pread64,pwrite64,ftruncate,newfstatat,fstat";
  const auto command = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {strace, "-f", "-qq", "-e", "trace=" + traced, "-P", src};
    for (const std::string& o : outputs) argv.insert(argv.end(), {"-P", o});
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"--", ROMSIFT_BINARY, src, outputs.front()});
    return argv;
  };
  const auto clear_outputs = [&] {
    for (const std::string& o : outputs) std::filesystem::remove(o);
  };

  // The clean run, traced: which calls touch the run's files, and what each output holds.
  clear_outputs();
  ChildOptions in_dir;
  in_dir.cwd = dir.path();
  const ChildResult clean = run_child(command({"-o", dir / "trace.log"}), in_dir);
  ASSERT_EQ(clean.status, 0) << clean.out;
  const std::vector<Call> calls = parse_trace(dir / "trace.log");
  ASSERT_FALSE(calls.empty());
  std::map<std::string, std::vector<std::uint8_t>> clean_outputs;
  for (const std::string& o : outputs) {
    ASSERT_TRUE(read_file(o)) << o;
    clean_outputs[o] = *read_file(o);
  }

  std::map<std::string, int> ordinal;  // the when= of a call: its count among calls of its name
  std::map<long, std::string> fd_names;
  std::map<std::string, std::size_t> written;  // bytes each output holds before call i
  int source_opens = 0;
  int runs = 0;
  for (const Call& call : calls) {
    const int when = ++ordinal[call.syscall];
    OpenKind kind = OpenKind::Test;
    std::string named;
    if (call.syscall == "openat") {
      const bool create = call.args.find("O_CREAT") != std::string::npos;
      kind = create ? OpenKind::Create : ++source_opens == 1 ? OpenKind::Test : OpenKind::Binary;
      const std::size_t q = call.args.find('"');
      named = call.args.substr(q + 1, call.args.find('"', q + 1) - q - 1);
    }
    for (const Injection& injection : injections(call.syscall, kind)) {
      SCOPED_TRACE(::testing::Message() << s.name << ": " << call.syscall << "(" << call.args
                                        << ") #" << when << " fails with " << injection.errno_name);
      clear_outputs();
      const ChildResult r =
          run_child(command({"-o", "/dev/null", "-e",
                             "inject=" + call.syscall + ":error=" + injection.errno_name +
                                 ":when=" + std::to_string(when)}),
                    in_dir);
      ++runs;
      EXPECT_EQ(read_file(src), source) << "the source was changed";
      const std::vector<std::string> lines = plain_lines(r.out);
      const std::vector<std::string> clean_lines = plain_lines(clean.out);
      if (injection.number == 0 && r.status == 0) {
        EXPECT_EQ(r.out, clean.out);
        for (const std::string& o : outputs) EXPECT_EQ(read_file(o), clean_outputs[o]) << o;
        continue;
      }
      if (injection.number != 0) {
        EXPECT_EQ(r.status, injection.number) << r.out;
      }
      ASSERT_GE(lines.size(), 6u) << r.out;
      EXPECT_EQ(lines[lines.size() - 6], error_line(r.status));
      EXPECT_TRUE(std::equal(lines.begin(), lines.end() - 6, clean_lines.begin()))
          << "the lines before the report differ from the clean run's";
      // Each output holds exactly what the completed writes put there.
      for (const std::string& o : outputs) {
        auto it = written.find(o);
        if (it == written.end()) {
          const bool created_here = call.syscall == "openat" && named == o;
          EXPECT_FALSE(read_file(o) && !created_here) << o << " exists";
          if (read_file(o)) {
            EXPECT_TRUE(read_file(o)->empty()) << o;
          }
        } else {
          const std::vector<std::uint8_t>& full = clean_outputs[o];
          EXPECT_EQ(read_file(o),
                    std::vector<std::uint8_t>(
                        full.begin(), full.begin() + static_cast<std::ptrdiff_t>(it->second)))
              << o;
        }
      }
      if (HasFatalFailure()) return;
    }
    // Book-keeping for the calls after this one.
    if (call.syscall == "openat" && call.result >= 0) {
      fd_names[call.result] = named;
      if (call.args.find("O_CREAT") != std::string::npos) written[named] = 0;
    }
    if (call.syscall == "pwrite64" && call.result > 0) {
      const long fd = std::stol(call.args.substr(0, call.args.find(',')));
      written[fd_names[fd]] += static_cast<std::size_t>(call.result);
    }
  }
  std::printf("[ strace faults ] %s: %zu traced calls, %d faulted runs\n", s.name, calls.size(),
              runs);
}

/// The output names the source through a link: whichever call fails, the run must end in an
/// error and the source must keep every byte. A status query that fails must not let the same-file
/// test pass the name through.
TEST(StraceFaultsOnTheSource, NoFailingCallLetsTheRunWriteThroughALink) {
  const std::string strace = find_on_path("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  if (run_child({strace, "-o", "/dev/null", "/bin/true"}).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const std::vector<std::uint8_t> source = generic_source();
  int runs = 0;
  std::vector<std::string> damaged;
  for (const bool hard : {true, false}) {
    ScratchDirectory dir;
    const std::string src = dir / "fw.exe";
    const std::string link = dir / "link.bin";
    write_file(src, source);
    if (hard) {
      std::filesystem::create_hard_link(src, link);
    } else {
      std::filesystem::create_symlink(src, link);
    }
    const std::vector<std::string> run = {"--", ROMSIFT_BINARY, src, link};
    const auto command = [&](const std::vector<std::string>& extra) {
      std::vector<std::string> argv = {
          strace, "-f", "-qq", "-e", "trace=openat,pread64,pwrite64,ftruncate,newfstatat,fstat",
          "-P",   src,  "-P",  link};
      argv.insert(argv.end(), extra.begin(), extra.end());
      argv.insert(argv.end(), run.begin(), run.end());
      return argv;
    };
    const ChildResult clean = run_child(command({"-o", dir / "trace.log"}));
    ASSERT_EQ(clean.status, 55) << clean.out;
    std::map<std::string, int> ordinal;
    for (const Call& call : parse_trace(dir / "trace.log")) {
      const int when = ++ordinal[call.syscall];
      for (const char* err : {"EIO", "EACCES", "ENOENT"}) {
        const ChildResult r = run_child(command(
            {"-o", "/dev/null", "-e",
             "inject=" + call.syscall + ":error=" + err + ":when=" + std::to_string(when)}));
        ++runs;
        if (read_file(src) != source) {
          damaged.push_back(std::string(hard ? "hard" : "symbolic") + " link, " + call.syscall +
                            " #" + std::to_string(when) + " " + err + ": exit " +
                            std::to_string(r.status));
          write_file(src, source);
          if (!hard) continue;
          std::filesystem::remove(link);
          std::filesystem::create_hard_link(src, link);
          continue;
        }
        EXPECT_NE(r.status, 0) << call.syscall << " #" << when << " " << err;
      }
    }
  }
  std::printf("[ strace faults ] link to the source: %d faulted runs\n", runs);
  std::string list;
  for (const std::string& d : damaged) list += "  " + d + "\n";
  EXPECT_TRUE(damaged.empty()) << "the source was overwritten in " << damaged.size() << " runs:\n"
                               << list;
}

/// Standard output that fails: the lines are lost, the run goes on, the files and the exit status
/// are those of a run whose output reached its reader.
TEST(StraceFaultsOnStandardOutput, AFailingConsoleChangesNothingElse) {
  const std::string strace = find_on_path("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  if (run_child({strace, "-o", "/dev/null", "/bin/true"}).status != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  struct Case {
    const char* name;
    const char* inject;
    /// The source's name (a missing one fails with 53) and the exit status.
    const char* source;
    int status;
    /// How many lines still reach the reader.
    std::size_t lines;
  };
  const Case cases[] = {
      {"every line fails with EIO", "inject=write:error=EIO", "fw.exe", 0, 0},
      {"every line meets a closed pipe", "inject=write:error=EPIPE:signal=SIGPIPE", "fw.exe", 0, 0},
      {"lines from the third on fail", "inject=write:error=ENOSPC:when=3+", "fw.exe", 0, 2},
      {"the error report's lines fail", "inject=write:error=EIO", "gone.exe", 53, 0},
  };
  const std::vector<std::uint8_t> source = generic_source();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    write_file(dir / "fw.exe", source);
    // Standard output is a file, so that -P picks out its writes from any the runtime makes.
    ChildOptions options;
    options.cwd = dir.path();
    options.output = ChildOptions::Output::File;
    options.stdout_file = dir / "console.txt";
    const ChildResult r =
        run_child({strace, "-f", "-qq", "-o", "/dev/null", "-P", options.stdout_file, "-e",
                   "trace=write", "-e", c.inject, "--", ROMSIFT_BINARY, c.source, "out.bin"},
                  options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(plain_lines(r.out).size(), c.lines) << r.out;
    EXPECT_EQ(read_file(dir / "fw.exe"), source);
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir / "out.bin"), slice(source, 37857, 262144));
    } else {
      EXPECT_FALSE(read_file(dir / "out.bin"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Reliability, StraceFaults, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace romsift::testing
