// Whole-process benchmark: the release romsift against `cat FILE >/dev/null` on the same file,
// run in alternation, pinned to one processor, with the page cache warm. The sources hold no
// firmware, so romsift makes both of its passes over every window. Prints median time ratios,
// the floor (the same reads with no search, as a ratio to cat), the straightforward per-pattern
// passes (romsift_baseline_passes) as a second yardstick, peak memory of the child (its VmHWM)
// and the per-byte cost at each size.
//
//   romsift_process_bench [--quick] [--romsift PATH] [--baseline PATH] [--static-runtime PATH]
//                         [--dir DIR]
//
// --static-runtime names a romsift linked with the C++ runtime, measured once more on the usual
// flasher size (built as romsift_static_runtime where the toolchain can).
//
// The data files go to a fresh directory under DIR (default $TMPDIR or /tmp) and are deleted.
#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/byte_search.h"
#include "profiles.h"

namespace romsift::bench {
namespace {

struct Sample {
  double seconds = 0;
};

/// The data directory and its two files, for removal on a signal too: an interrupted run must not
/// leave gigabytes behind.
char g_dir[4096];
char g_source[4200];
char g_output[4200];

void remove_data() noexcept {
  if (g_dir[0] == '\0') return;
  ::unlink(g_source);
  ::unlink(g_output);
  ::rmdir(g_dir);
}

void on_signal(int signal_number) {
  remove_data();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void remove_data_on_signals(const std::string& dir) {
  std::snprintf(g_dir, sizeof g_dir, "%s", dir.c_str());
  std::snprintf(g_source, sizeof g_source, "%s/flash.exe", dir.c_str());
  std::snprintf(g_output, sizeof g_output, "%s/fw.bin", dir.c_str());
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    std::signal(signal_number, on_signal);
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& dir,
                             bool traced) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
  ::execv(args[0], args.data());
  ::_exit(127);
}

void check_status(const std::vector<std::string>& argv, int status) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " ended with status " + std::to_string(status));
  }
}

/// Runs argv in directory dir with stdout and stderr on /dev/null and times it; the run must end
/// with status 0.
Sample run_child(const std::vector<std::string>& argv, const std::string& dir) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(argv, dir, false);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
  const auto end = std::chrono::steady_clock::now();
  check_status(argv, status);
  return {std::chrono::duration<double>(end - start).count()};
}

/// The peak resident memory of argv's own image, in KiB: VmHWM of the child read at its exit.
/// ru_maxrss would not do: it also counts the pages the child shared with this process between
/// fork and exec.
long peak_memory_kib(const std::vector<std::string>& argv, const std::string& dir) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(argv, dir, true);
  int status = 0;
  long peak = -1;
  // The child stops at its exec, then at the exit event; other stops pass their signal on.
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    throw std::runtime_error("cannot trace " + argv[0]);
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
  ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  while (::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    long signal = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
      char line[256];
      while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtol(line + 6, nullptr, 10);
      }
      if (file != nullptr) std::fclose(file);
    } else {
      signal = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(signal));
  }
  check_status(argv, status);
  if (peak < 0) throw std::runtime_error("no VmHWM for " + argv[0]);
  return peak;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Case {
  Profile profile;
  std::uint64_t size;
  int rounds;           // paired cat / romsift runs
  int baseline_rounds;  // runs of the per-pattern passes (0: none)
};

struct Result {
  Case c;
  double cat = 0;       // median seconds
  double romsift = 0;   // median seconds
  double ratio = 0;     // median of the paired romsift / cat ratios
  double floor = 0;     // median of the paired floor / cat ratios: reads alone, no search
  double baseline = 0;  // median seconds, 0 when not run
  long rss_kib = 0;     // romsift's peak resident memory (VmHWM)
};

std::string size_text(std::uint64_t size) {
  char text[32];
  if (size >= (std::uint64_t{1} << 30)) {
    std::snprintf(text, sizeof text, "%g GiB", static_cast<double>(size) / (1 << 30));
  } else if (size >= (std::uint64_t{1} << 20) && size % (1 << 20) == 0) {
    std::snprintf(text, sizeof text, "%g MiB", static_cast<double>(size) / (1 << 20));
  } else {
    std::snprintf(text, sizeof text, "%g MB", static_cast<double>(size) / 1e6);
  }
  return text;
}

/// Pins this process, and so its children, to one processor.
int pin_to_one_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return -1;
  std::size_t cpu = CPU_SETSIZE;
  for (std::size_t i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) cpu = i;  // the last one allowed: usually the least busy
  }
  if (cpu == CPU_SETSIZE) return -1;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(0, sizeof set, &set) == 0 ? static_cast<int>(cpu) : -1;
}

Result measure(const Case& c, const std::string& dir, const std::string& romsift,
               const std::string& baseline) {
  const std::string file = dir + "/flash.exe";
  write_profile_file(file, c.profile, c.size);
  const std::vector<std::string> cat = {"/bin/cat", "flash.exe"};
  const std::vector<std::string> program = {romsift, "flash.exe", "fw.bin"};
  const std::vector<std::string> passes = {baseline, "flash.exe"};
  const std::vector<std::string> reads = {baseline, "flash.exe", "--read-only"};
  // Warm the page cache and check that the run finds nothing: it must make both passes.
  run_child(cat, dir);
  run_child(program, dir);
  struct stat st {};
  if (::stat((dir + "/fw.bin").c_str(), &st) == 0) {
    throw std::runtime_error(std::string("the ") + profile_name(c.profile) +
                             " source holds firmware: the benchmark needs a source without");
  }
  Result r{c};
  r.rss_kib = peak_memory_kib(program, dir);
  std::vector<double> cat_times, romsift_times, ratios, floors, baseline_times;
  for (int round = 0; round < c.rounds; ++round) {
    const Sample a = run_child(cat, dir);
    const Sample b = run_child(program, dir);
    const Sample f = run_child(reads, dir);
    cat_times.push_back(a.seconds);
    romsift_times.push_back(b.seconds);
    ratios.push_back(b.seconds / a.seconds);
    floors.push_back(f.seconds / a.seconds);
  }
  for (int round = 0; round < c.baseline_rounds; ++round) {
    baseline_times.push_back(run_child(passes, dir).seconds);
  }
  ::unlink(file.c_str());
  r.cat = median(cat_times);
  r.romsift = median(romsift_times);
  r.ratio = median(ratios);
  r.floor = median(floors);
  if (!baseline_times.empty()) r.baseline = median(baseline_times);
  return r;
}

std::string option(int argc, char** argv, const char* name, std::string fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

bool flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

const char* verdict(bool met) {
  return met ? "met" : "MISSED";
}

int bench_main(int argc, char** argv) {
  const bool quick = flag(argc, argv, "--quick");
  const std::string romsift = option(argc, argv, "--romsift", ROMSIFT_BINARY);
  const std::string baseline = option(argc, argv, "--baseline", ROMSIFT_BASELINE_BINARY);
#ifdef ROMSIFT_STATIC_RUNTIME_BINARY
  const std::string static_runtime =
      option(argc, argv, "--static-runtime", ROMSIFT_STATIC_RUNTIME_BINARY);
#else
  const std::string static_runtime = option(argc, argv, "--static-runtime", "");
#endif
  const char* tmp = std::getenv("TMPDIR");
  std::string base = option(argc, argv, "--dir", tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  std::string pattern = base + "/romsift-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  const std::string dir = pattern;
  remove_data_on_signals(dir);

  constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  std::vector<Case> cases;
  const std::uint64_t large = quick ? 256 * MiB : GiB;
  cases.push_back({Profile::FlasherLike, 1'200'000, quick ? 101 : 301, quick ? 21 : 101});
  for (Profile p : {Profile::FlasherLike, Profile::Random, Profile::AllZero}) {
    cases.push_back({p, 128 * MiB, quick ? 5 : 9, 3});
  }
  for (Profile p : {Profile::FlasherLike, Profile::Random, Profile::AllZero}) {
    cases.push_back({p, large, quick ? 3 : 5, quick ? 1 : 3});
  }
  if (!quick) cases.push_back({Profile::AllZero, 4 * GiB, 3, 0});  // sparse

  const int cpu = pin_to_one_cpu();
  std::printf("romsift: %s\nbaseline: %s\nsearch kernel: %s\npinned to cpu %d; data in %s\n\n",
              romsift.c_str(), baseline.c_str(), search_kernel_name(best_search_kernel()), cpu,
              dir.c_str());
  std::printf("%-13s %9s %9s %11s %7s %7s %12s %7s %8s %9s\n", "profile", "size", "cat ms",
              "romsift ms", "x cat", "floor", "baseline ms", "x base", "ns/byte", "peak KiB");
  const auto print_row = [](const char* label, const Result& r) {
    char base_ms[32] = "-";
    char base_ratio[32] = "-";
    if (r.baseline > 0) {
      std::snprintf(base_ms, sizeof base_ms, "%.1f", r.baseline * 1e3);
      std::snprintf(base_ratio, sizeof base_ratio, "%.3f", r.romsift / r.baseline);
    }
    std::printf("%-13s %9s %9.2f %11.2f %7.2f %7.2f %12s %7s %8.3f %9ld\n", label,
                size_text(r.c.size).c_str(), r.cat * 1e3, r.romsift * 1e3, r.ratio, r.floor,
                base_ms, base_ratio, r.romsift * 1e9 / static_cast<double>(r.c.size), r.rss_kib);
    std::fflush(stdout);
  };
  std::vector<Result> results;
  try {
    for (const Case& c : cases) {
      results.push_back(measure(c, dir, romsift, baseline));
      print_row(profile_name(c.profile), results.back());
    }
    // The same program with the C++ runtime linked in, where start-up is most of the cost.
    if (!static_runtime.empty()) {
      print_row("(static C++)", measure(cases.front(), dir, static_runtime, baseline));
      std::printf("(static C++): romsift linked with -static-libstdc++ -static-libgcc: %s\n",
                  static_runtime.c_str());
    }
  } catch (...) {
    remove_data();
    throw;
  }
  remove_data();

  // The goals, from the figures above.
  std::printf("\n");
  bool small_met = true;
  bool large_met = true;
  bool never_above_5 = true;
  bool baseline_met = true;
  long rss = 0;
  for (const Result& r : results) {
    if (r.c.size == 1'200'000) small_met = small_met && r.ratio <= 1.5;
    if (r.c.size == large) large_met = large_met && r.ratio <= 4.0;
    if (r.c.size > 1'200'000) never_above_5 = never_above_5 && r.ratio <= 5.0;
    if (r.baseline > 0 && r.c.size > 1'200'000) {
      baseline_met = baseline_met && r.romsift <= 0.25 * r.baseline;
    }
    rss = std::max(rss, r.rss_kib);
  }
  std::printf("usual flasher (1.2 MB) within 1.5 x cat:            %s\n", verdict(small_met));
  std::printf("%s within 4 x cat on every profile:             %s\n", size_text(large).c_str(),
              verdict(large_met));
  std::printf("never above 5 x cat from 128 MiB on:                %s\n", verdict(never_above_5));
  std::printf("at most 0.25 x the per-pattern passes:              %s\n", verdict(baseline_met));
  std::printf("peak memory below 4 MiB (largest %ld KiB):         %s\n", rss, verdict(rss < 4096));
  // Linearity: per-byte cost at the largest size of a profile against that at 128 MiB.
  for (Profile p : {Profile::FlasherLike, Profile::Random, Profile::AllZero}) {
    const Result* small = nullptr;
    const Result* big = nullptr;
    for (const Result& r : results) {
      if (r.c.profile != p || r.c.size < 128 * MiB) continue;
      if (small == nullptr || r.c.size < small->c.size) small = &r;
      if (big == nullptr || r.c.size > big->c.size) big = &r;
    }
    if (small == nullptr || big == small) continue;
    const double growth = (big->romsift / static_cast<double>(big->c.size)) /
                          (small->romsift / static_cast<double>(small->c.size));
    std::printf("%-13s per-byte cost at %s / at %s: %.3f   %s\n", profile_name(p),
                size_text(big->c.size).c_str(), size_text(small->c.size).c_str(), growth,
                verdict(growth <= 1.15));
  }
  return 0;
}

}  // namespace
}  // namespace romsift::bench

int main(int argc, char** argv) {
  try {
    return romsift::bench::bench_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "romsift_process_bench: %s\n", e.what());
    return 1;
  }
}
