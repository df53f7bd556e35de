// The source pass alone, over real files: one worker (the sequential pass) beside the workers
// the machine gives, in either page-cache state, and over sparse sources fed their data ranges.
//
//   romsift_pass_bench make PROFILE SIZE_MIB FILE    a dense file written in 4 KiB pieces
//   romsift_pass_bench drop FILE                     fsync, POSIX_FADV_DONTNEED, read back once
//   romsift_pass_bench pass FILE [ROUNDS [WORKERS]]  the pass, 1 worker and WORKERS (0: as the
//                                                    program chooses), alternating
//   romsift_pass_bench sparse DIR [ROUNDS]           4 GiB of holes; 4 GiB holding 256 MiB data
//
// PROFILE is flasher-like, random or all-00. Nothing here is a test.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "generic/locator.h"
#include "profiles.h"
#include "run/source_pass.h"
#include "services/host.h"
#include "services/posix_file_system.h"
#include "services/processors.h"
#include "typed/typed_scan.h"

namespace romsift::bench {
namespace {

void make(const std::string& name, const std::string& path, std::uint64_t size) {
  Profile profile = Profile::FlasherLike;
  if (name == "random") profile = Profile::Random;
  if (name == "all-00") profile = Profile::AllZero;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  ProfileStream stream(profile);
  std::vector<std::uint8_t> piece(4096);
  for (std::uint64_t done = 0; done < size; done += piece.size()) {
    // all-00 is written too: a dense file, unlike the process benchmark's sparse one.
    if (profile == Profile::AllZero) {
      std::fill(piece.begin(), piece.end(), std::uint8_t{0});
    } else {
      stream.next(piece);
    }
    if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
      throw std::runtime_error("cannot write " + path);
    }
  }
  ::close(fd);
}

void drop(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::vector<char> buffer(std::size_t{1} << 17);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
}

struct Timed {
  double wall_ms = 0;
  double cpu_ms = 0;
};

double cpu_now_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

/// Both scans' walks taken to their ends over the file, as a run that finds nothing does.
Timed run_pass(const std::string& path, std::size_t workers, const std::vector<ByteRange>& ranges) {
  PosixFileSystem host;
  Files files(host);
  files.open_source(path);
  const Position length = files.source().file_length();
  TextConsole console(ConsoleMode::Plain, [](std::string_view) {});
  Services io{console, files, write_standard_error_parts};
  StartupValues values{io, {}, {}};
  values.length = length;
  values.blocks = length / kBlockSpan;
  values.rem = length % kBlockSpan;
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = cpu_now_ms();
  {
    PassOptions options;
    // 0: as many as the program would have, whatever the size.
    options.workers =
        workers > 0 ? workers : std::min(SourcePass::kMaxWorkers, usable_processors());
    options.parallel_from = 0;
    SourcePass pass(files, options);
    if (!ranges.empty()) pass.add_data_ranges(ranges);
    SourcePass::Walk generic = pass.add_walk(generic_walk(values));
    SourcePass::Walk typed = pass.add_walk(typed_walk(values));
    for (auto hit = generic.next_hit(1, values.blocks); hit;
         hit = generic.next_hit(hit->window + 1, values.blocks)) {
    }
    for (auto hit = typed.next_hit(1, values.blocks); hit;
         hit = typed.next_hit(hit->window + 1, values.blocks)) {
    }
  }
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - wall;
  return {took.count(), cpu_now_ms() - cpu};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

/// Rounds of the pass with one worker and with the machine's count, in alternating order.
void compare(const std::string& label, const std::string& path, int rounds,
             const std::vector<ByteRange>& ranges, std::size_t workers = 0) {
  std::vector<double> one, many, many_cpu, ratio;
  for (int r = 0; r < rounds; ++r) {
    Timed a, b;
    if (r % 2 == 0) {
      a = run_pass(path, 1, ranges);
      b = run_pass(path, workers, ranges);
    } else {
      b = run_pass(path, workers, ranges);
      a = run_pass(path, 1, ranges);
    }
    one.push_back(a.wall_ms);
    many.push_back(b.wall_ms);
    many_cpu.push_back(b.cpu_ms);
    ratio.push_back(b.wall_ms / a.wall_ms);
  }
  std::sort(ratio.begin(), ratio.end());
  std::printf(
      "%-28s 1 worker %9.2f ms   workers %9.2f ms (cpu %9.2f ms)   ratio %.3f (%.3f to %.3f)\n",
      label.c_str(), median(one), median(many), median(many_cpu), median(ratio), ratio.front(),
      ratio.back());
}

void sparse(const std::string& dir, int rounds) {
  constexpr std::uint64_t kSize = std::uint64_t{4} << 30;
  const std::string holes = dir + "/holes.bin";
  const std::string mixed = dir + "/mixed.bin";
  for (const std::string& path : {holes, mixed}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kSize)) != 0) {
      throw std::runtime_error("cannot make " + path);
    }
    ::close(fd);
  }
  // 256 MiB of flasher-like data in 16 pieces of 16 MiB, spread over the 4 GiB.
  std::vector<ByteRange> ranges;
  {
    const int fd = ::open(mixed.c_str(), O_WRONLY | O_CLOEXEC);
    ProfileStream stream(Profile::FlasherLike);
    std::vector<std::uint8_t> chunk(std::size_t{16} << 20);
    for (std::uint64_t i = 0; i < 16; ++i) {
      const std::uint64_t at = i * (kSize / 16) + 12345;
      stream.next(chunk);
      if (::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)) !=
          static_cast<ssize_t>(chunk.size())) {
        throw std::runtime_error("cannot write " + mixed);
      }
      ranges.push_back({static_cast<Position>(at), static_cast<Position>(at + chunk.size())});
    }
    ::close(fd);
  }
  compare("4 GiB of holes", holes, rounds, {{0, 0}});
  compare("4 GiB, 256 MiB of data", mixed, rounds, ranges);
  ::unlink(holes.c_str());
  ::unlink(mixed.c_str());
}

int bench_main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "make") {
    make(args[1], args[3], std::stoull(args[2]) << 20);
  } else if (args.size() == 2 && args[0] == "drop") {
    drop(args[1]);
  } else if (args.size() >= 2 && args[0] == "pass") {
    compare(args[1], args[1], args.size() > 2 ? std::stoi(args[2]) : 9, {},
            args.size() > 3 ? std::stoul(args[3]) : 0);
  } else if (args.size() >= 2 && args[0] == "sparse") {
    sparse(args[1], args.size() > 2 ? std::stoi(args[2]) : 5);
  } else {
    std::fprintf(stderr, "usage: see the head of bench/pass_bench.cpp\n");
    return 64;
  }
  return 0;
}

}  // namespace
}  // namespace romsift::bench

int main(int argc, char** argv) {
  try {
    return romsift::bench::bench_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "romsift_pass_bench: %s\n", e.what());
    return 1;
  }
}
