// Whole-process benchmark: the release romsift against `cat FILE >/dev/null` on the same file,
// run in alternation, pinned to one processor, with the page cache warm. The sources hold no
// firmware, so both searches go through every window. Prints median time ratios, the floor (the
// file read once in 128 KiB spans with no search, as a ratio to cat), the straightforward
// per-pattern passes (romsift_baseline_passes) as a second yardstick, peak memory of the child
// (its VmHWM) and the per-byte cost at each size; then 1000 flashers of 1.2 MB through
// `xargs -P 3`, against cat through the same xargs, on the processors the benchmark was given
// (run it under `taskset -c` with at least three); then a verdict line per goal.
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

/// How many flashers the xargs case makes (flash0.exe ...); removed with the rest.
int g_many = 0;

void remove_data() noexcept {
  if (g_dir[0] == '\0') return;
  ::unlink(g_source);
  ::unlink(g_output);
  char name[4300];
  for (int i = 0; i < g_many; ++i) {
    std::snprintf(name, sizeof name, "%s/flash%d.exe", g_dir, i);
    ::unlink(name);
  }
  for (const char* list : {"/pairs.txt", "/names.txt"}) {
    std::snprintf(name, sizeof name, "%s%s", g_dir, list);
    ::unlink(name);
  }
  ::rmdir(g_dir);
}

/// The processors the benchmark was started on, before it pinned itself to one.
cpu_set_t g_given_cpus;
int g_given_count = 0;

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

/// How a child runs besides its arguments.
struct ChildSetup {
  /// A file in dir for standard input (none: standard input is kept).
  std::string input;
  /// On every processor the benchmark was given, not only on the one it pinned itself to.
  bool all_given_cpus = false;
  /// The exit status the run must end with.
  int status = 0;
};

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& dir,
                             bool traced, const ChildSetup& setup = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  if (!setup.input.empty()) {
    const int in = ::open(setup.input.c_str(), O_RDONLY);
    if (in < 0) ::_exit(126);
    ::dup2(in, STDIN_FILENO);
  }
  if (setup.all_given_cpus && ::sched_setaffinity(0, sizeof g_given_cpus, &g_given_cpus) != 0) {
    ::_exit(126);
  }
  if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
  ::execv(args[0], args.data());
  ::_exit(127);
}

void check_status(const std::vector<std::string>& argv, int status, int expected = 0) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
    throw std::runtime_error(argv[0] + " ended with status " + std::to_string(status));
  }
}

/// Runs argv in directory dir with stdout and stderr on /dev/null and times it; the run must end
/// with the setup's status.
Sample run_child(const std::vector<std::string>& argv, const std::string& dir,
                 const ChildSetup& setup = {}) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(argv, dir, false, setup);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");
  const auto end = std::chrono::steady_clock::now();
  check_status(argv, status, setup.status);
  return {std::chrono::duration<double>(end - start).count()};
}

/// The peak resident memory of argv's own image, in KiB: VmHWM of the child read at its exit.
/// ru_maxrss would not do: it also counts the pages the child shared with this process between
/// fork and exec.
long peak_memory_kib(const std::vector<std::string>& argv, const std::string& dir, int expected) {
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
  check_status(argv, status, expected);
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
  /// Instead of the profile: every window full of the patterns both searches look for.
  bool hostile = false;
};

/// A hostile source: the typical string and the four locators over and over, and nothing that
/// completes a header, a tail or a BenQ marker. Every window of both searches holds a hit.
void write_signature_file(const std::string& path, std::uint64_t size) {
  const std::uint8_t unit[] = {'L',  'I',  'T',  'E',  'O',  'N',  'I',  'T',
                               0x02, 0x00, 0x5B, 0xD9, 0x02, 0x42, 0x98, 0xC6,
                               0x00, 0x00, 0x05, 0xF4, 0x02, 0x41, 0xBC, 0xC6};
  std::vector<std::uint8_t> chunk(1 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = unit[i % sizeof unit];
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  std::uint64_t done = 0;
  while (done < size) {
    // Each megabyte starts where the unit left off, so the pattern runs on across chunks.
    const std::size_t skip = static_cast<std::size_t>(done % sizeof unit);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size() - sizeof unit, size - done));
    if (std::fwrite(chunk.data() + skip, 1, n, file) != n) throw std::runtime_error("short write");
    done += n;
  }
  std::fclose(file);
}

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
  g_given_cpus = set;
  g_given_count = CPU_COUNT(&set);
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
  if (c.hostile) {
    write_signature_file(file, c.size);
  } else {
    write_profile_file(file, c.profile, c.size);
  }
  const std::vector<std::string> cat = {"/bin/cat", "flash.exe"};
  const std::vector<std::string> program = {romsift, "flash.exe", "fw.bin"};
  const std::vector<std::string> passes = {baseline, "flash.exe"};
  const std::vector<std::string> reads = {baseline, "flash.exe", "--one-pass"};
  // Warm the page cache and check that the run finds nothing (status 1): it must make both passes.
  const ChildSetup nothing_found{{}, false, 1};
  run_child(cat, dir);
  run_child(program, dir, nothing_found);
  struct stat st {};
  if (::stat((dir + "/fw.bin").c_str(), &st) == 0) {
    throw std::runtime_error(std::string("the ") +
                             (c.hostile ? "hostile" : profile_name(c.profile)) +
                             " source holds firmware: the benchmark needs a source without");
  }
  Result r{c};
  r.rss_kib = peak_memory_kib(program, dir, nothing_found.status);
  std::vector<double> cat_times, romsift_times, ratios, floors, baseline_times;
  for (int round = 0; round < c.rounds; ++round) {
    const Sample a = run_child(cat, dir);
    const Sample b = run_child(program, dir, nothing_found);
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

struct ManyResult {
  int files = 0;
  double cat = 0;      // median seconds of the whole xargs run
  double romsift = 0;  // median seconds of the whole xargs run
  double ratio = 0;    // median of the paired ratios
};

/// files copies of the 1.2 MB flasher-like source, each given to its own process by
/// `xargs -P 3`: romsift against cat, round by round, on every processor the benchmark was given.
ManyResult measure_many(int files, int rounds, const std::string& dir, const std::string& romsift) {
  const std::vector<std::uint8_t> bytes = profile_bytes(Profile::FlasherLike, 1'200'000);
  g_many = files;
  std::string pairs;
  std::string names;
  for (int i = 0; i < files; ++i) {
    const std::string name = "flash" + std::to_string(i) + ".exe";
    FILE* file = std::fopen((dir + "/" + name).c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      throw std::runtime_error("cannot write " + name);
    }
    std::fclose(file);
    pairs += name + " out.bin\n";
    names += name + "\n";
  }
  for (const auto& [list, text] :
       {std::pair{"/pairs.txt", &pairs}, std::pair{"/names.txt", &names}}) {
    FILE* file = std::fopen((dir + list).c_str(), "wb");
    if (file == nullptr || std::fwrite(text->data(), 1, text->size(), file) != text->size()) {
      throw std::runtime_error(std::string("cannot write ") + list);
    }
    std::fclose(file);
  }
  const std::vector<std::string> cat = {"/usr/bin/xargs", "-P", "3", "-n", "1", "/bin/cat"};
  const std::vector<std::string> program = {"/usr/bin/xargs", "-P", "3", "-n", "2", romsift};
  const ChildSetup cat_setup{dir + "/names.txt", true};
  // xargs ends with 123 when a run it started ended with 1 to 125: each finds nothing (1).
  const ChildSetup program_setup{dir + "/pairs.txt", true, 123};
  run_child(cat, dir, cat_setup);
  run_child(program, dir, program_setup);
  struct stat st {};
  if (::stat((dir + "/out.bin").c_str(), &st) == 0) {
    throw std::runtime_error("the many-files source holds firmware");
  }
  std::vector<double> cat_times, romsift_times, ratios;
  for (int round = 0; round < rounds; ++round) {
    const Sample a = run_child(cat, dir, cat_setup);
    const Sample b = run_child(program, dir, program_setup);
    cat_times.push_back(a.seconds);
    romsift_times.push_back(b.seconds);
    ratios.push_back(b.seconds / a.seconds);
  }
  return {files, median(cat_times), median(romsift_times), median(ratios)};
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
  for (Profile p : {Profile::FlasherLike, Profile::Random, Profile::AllZero}) {
    const bool flasher = p == Profile::FlasherLike;
    cases.push_back({p, 1'200'000,
                     quick     ? 51
                     : flasher ? 301
                               : 101,
                     flasher ? (quick ? 21 : 101) : 0});
  }
  for (Profile p : {Profile::FlasherLike, Profile::Random, Profile::AllZero}) {
    cases.push_back({p, 128 * MiB, quick ? 5 : 9, 1});
  }
  for (Profile p : {Profile::FlasherLike, Profile::Random, Profile::AllZero}) {
    cases.push_back({p, large, quick ? 3 : 5, quick ? 0 : 1});
  }
  if (!quick) {
    // all-00 is sparse: the 4 GiB file only reads holes.
    for (Profile p : {Profile::FlasherLike, Profile::Random, Profile::AllZero}) {
      cases.push_back({p, 4 * GiB, 3, 0});
    }
  }
  // Peak memory where every window holds a hit (and the kept list of them is full).
  cases.push_back({Profile::FlasherLike, quick ? 64 * MiB : 256 * MiB, 1, 0, true});

  const int cpu = pin_to_one_cpu();
  std::printf(
      "romsift: %s\nbaseline: %s\nsearch kernel: %s\npinned to cpu %d of the %d given; "
      "data in %s\n\n",
      romsift.c_str(), baseline.c_str(), search_kernel_name(best_search_kernel()), cpu,
      g_given_count, dir.c_str());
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
  ManyResult many;
  try {
    for (const Case& c : cases) {
      results.push_back(measure(c, dir, romsift, baseline));
      print_row(c.hostile ? "(hostile)" : profile_name(c.profile), results.back());
    }
    std::printf("(hostile): the typical string and the four locators in every window\n");
    // The same program with the C++ runtime linked in, where start-up is most of the cost.
    if (!static_runtime.empty()) {
      print_row("(static C++)", measure(cases.front(), dir, static_runtime, baseline));
      std::printf("(static C++): romsift linked with -static-libstdc++ -static-libgcc: %s\n",
                  static_runtime.c_str());
    }
    many = measure_many(quick ? 200 : 1000, quick ? 3 : 5, dir, romsift);
    std::printf(
        "\n%d flashers of 1.2 MB, xargs -P 3 on %d processors: cat %.1f ms, romsift "
        "%.1f ms, x cat %.3f\n",
        many.files, g_given_count, many.cat * 1e3, many.romsift * 1e3, many.ratio);
  } catch (...) {
    remove_data();
    throw;
  }
  remove_data();

  // The goals, from the figures above.
  std::printf("\n");
  const auto worst = [&results](std::uint64_t size, bool flasher_only) {
    double ratio = 0;
    for (const Result& r : results) {
      if (r.c.size == size && !r.c.hostile &&
          (!flasher_only || r.c.profile == Profile::FlasherLike)) {
        ratio = std::max(ratio, r.ratio);
      }
    }
    return ratio;
  };
  bool baseline_met = true;
  long rss = 0;
  for (const Result& r : results) {
    if (r.baseline > 0 && r.c.size > 1'200'000) {
      baseline_met = baseline_met && r.romsift <= 0.25 * r.baseline;
    }
    rss = std::max(rss, r.rss_kib);
  }
  const double usual = worst(1'200'000, true);
  std::printf("usual flasher (1.2 MB) within 1.05 x cat (%.2f):               %s\n", usual,
              verdict(usual <= 1.05));
  for (const std::uint64_t size : {large, 4 * GiB}) {
    if (quick && size == 4 * GiB) continue;
    const double ratio = worst(size, false);
    std::printf("%-7s within 1.8 x cat on every profile (worst %.2f):      %s\n",
                size_text(size).c_str(), ratio, verdict(ratio <= 1.8));
  }
  std::printf("%d flashers with xargs -P 3 no slower than cat (%.3f):      %s%s\n", many.files,
              many.ratio, verdict(many.ratio <= 1.0),
              g_given_count < 3 ? " (fewer than 3 processors given)" : "");
  std::printf("peak memory below 4 MiB on every input (largest %ld KiB):    %s\n", rss,
              verdict(rss < 4096));
  std::printf("at most 0.25 x the per-pattern passes:                        %s\n",
              verdict(baseline_met));
  // Linearity: per-byte cost at the largest size of a profile against that at 128 MiB.
  for (Profile p : {Profile::FlasherLike, Profile::Random, Profile::AllZero}) {
    const Result* small = nullptr;
    const Result* big = nullptr;
    for (const Result& r : results) {
      if (r.c.profile != p || r.c.size < 128 * MiB || r.c.hostile) continue;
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
