// An output is replaced whole or not at all, met by the built program: killed at every write, a
// failing flush, close or rename, the source reached through a mount that shows it under another
// identity or through a plain copy, a source cut short or changed through a shared mapping under
// the run, and two runs on one output at once. The target always holds either what it held before
// or the complete new image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/flasher_builder.h"
#include "support/program_texts.h"
#include "support/real_files.h"

namespace romsift::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// A flasher of 1200000 bytes holding a 1 MiB generic image at 100001, and that image.
struct Flasher {
  Bytes bytes;
  Bytes image;
};

Flasher flasher_with_image(std::uint32_t seed, Position image_size = 1048576) {
  FlasherBuilder flasher(1200000, FlasherBuilder::Filler::Noise, seed);
  flasher.generic_image(100001, image_size);
  Flasher f{flasher.take(), {}};
  f.image = slice(f.bytes, 100001, image_size);
  return f;
}

bool has_temporary_file(const std::string& path) {
  for (const std::string& name : entries(path)) {
    if (name.rfind(".romsift-", 0) == 0) return true;
  }
  return false;
}

/// A run killed (or interrupted) at each write of a 1 MiB image over a good image of an earlier
/// run: the target is the old image or the complete new one, never a part of it. SIGKILL may
/// leave the temporary file beside it; every signal whose default ends the process (SIGINT,
/// SIGQUIT, SIGUSR1, SIGPWR, ...) removes it and ends the run as the signal does. A later run is
/// not hindered by a file a killed run left.
TEST(ReplaceWhole, AKilledRunLeavesTheOldImageOrTheNewOne) {
  std::string why;
  const std::string strace = usable_strace(why);
  if (strace.empty()) GTEST_SKIP() << why;
  const Flasher old = flasher_with_image(11);
  const Flasher now = flasher_with_image(12);
  ScratchDirectory dir;
  write_file(dir / "fw.exe", now.bytes);
  ChildOptions in_dir;
  in_dir.cwd = dir.path();
  const auto run_signalled = [&](const std::string& syscall, int when, const char* signal) {
    for (const std::string& name : entries(dir.path())) {
      if (name.rfind(".romsift-", 0) == 0) std::filesystem::remove(dir / name);
    }
    write_file(dir / "fw.bin", old.image);
    return run_child({strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall, "-e",
                      "inject=" + syscall + ":signal=" + signal + ":when=" + std::to_string(when),
                      "--", ROMSIFT_BINARY, "fw.exe", "fw.bin"},
                     in_dir);
  };
  int runs = 0;
  for (int when = 1; when <= 64; ++when) {
    SCOPED_TRACE("SIGKILL at write " + std::to_string(when));
    const ChildResult r = run_signalled("pwrite64", when, "SIGKILL");
    ++runs;
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_EQ(read_file(dir / "fw.bin"), old.image);
  }
  // Killed once the copy is complete: at its flush, and at its rename.
  for (const char* syscall : {"fsync", "renameat"}) {
    SCOPED_TRACE(std::string("SIGKILL at ") + syscall);
    const ChildResult r = run_signalled(syscall, 1, "SIGKILL");
    ++runs;
    EXPECT_EQ(r.status, 128 + SIGKILL);
    const std::optional<Bytes> target = read_file(dir / "fw.bin");
    EXPECT_TRUE(target == old.image || target == now.image);
  }
  // Every asynchronous signal whose default ends the process removes the temporary file first.
  struct Interrupt {
    const char* name;
    int number;
    std::vector<int> writes;
  };
  std::vector<Interrupt> interrupts = {
      {"SIGINT", SIGINT, {1, 20, 33, 64}}, {"SIGTERM", SIGTERM, {1, 20, 33, 64}},
      {"SIGHUP", SIGHUP, {1, 20, 33, 64}}, {"SIGQUIT", SIGQUIT, {20}},
      {"SIGUSR1", SIGUSR1, {20}},          {"SIGUSR2", SIGUSR2, {20}},
      {"SIGALRM", SIGALRM, {20}},          {"SIGVTALRM", SIGVTALRM, {20}},
      {"SIGPROF", SIGPROF, {20}},          {"SIGXCPU", SIGXCPU, {1, 20}},
  };
#if defined(__linux__)
  interrupts.push_back({"SIGIO", SIGIO, {20}});
  interrupts.push_back({"SIGPWR", SIGPWR, {20, 64}});
#endif
  for (const auto& [name, number, writes] : interrupts) {
    for (const int when : writes) {
      SCOPED_TRACE(std::string(name) + " at write " + std::to_string(when));
      const ChildResult r = run_signalled("pwrite64", when, name);
      ++runs;
      EXPECT_EQ(r.status, 128 + number);
      EXPECT_EQ(read_file(dir / "fw.bin"), old.image);
      EXPECT_FALSE(has_temporary_file(dir.path()));
    }
  }
  // The files that the killed runs left do not hinder a run.
  const ChildResult good = run_child({ROMSIFT_BINARY, "fw.exe", "fw.bin"}, in_dir);
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_EQ(plain_lines(good.out).back(), "Done OK.");
  EXPECT_EQ(read_file(dir / "fw.bin"), now.image);
  std::printf("[ replace whole ] %d signalled runs\n", runs);
}

/// The error report of a failing commit, and the target as it was.
TEST(ReplaceWhole, AFailingFlushCloseOrRenameIsAnErrorAndKeepsTheTarget) {
  std::string why;
  const std::string strace = usable_strace(why);
  if (strace.empty()) GTEST_SKIP() << why;
  const Flasher old = flasher_with_image(13, 262144);
  const Flasher now = flasher_with_image(14, 262144);
  ScratchDirectory dir;
  write_file(dir / "fw.exe", now.bytes);
  ChildOptions in_dir;
  in_dir.cwd = dir.path();
  // The output's close is the last close of a descriptor of its temporary file while it has that
  // name (the one kept on it past the rename shows the output's name): count the closes of a
  // clean run up to it.
  ScratchDirectory logs;
  write_file(dir / "fw.bin", old.image);
  ASSERT_EQ(run_child({strace, "-f", "-qq", "-y", "-o", logs / "trace.log", "-e",
                       "trace=close,fsync", "--", ROMSIFT_BINARY, "fw.exe", "fw.bin"},
                      in_dir)
                .status,
            0);
  int output_close = 0;
  {
    std::ifstream trace(logs / "trace.log");
    int closes = 0;
    for (std::string line; std::getline(trace, line);) {
      if (line.find(" close(") == std::string::npos) continue;
      ++closes;
      if (line.find("/.romsift-") != std::string::npos) output_close = closes;
    }
  }
  ASSERT_GT(output_close, 0);
  const struct {
    const char* syscall;
    const char* error;
    int when;
    int status;
  } cases[] = {
      {"fsync", "EIO", 1, 57},
      {"fsync", "ENOSPC", 1, 61},
      {"fsync", "EDQUOT", 1, 61},
      {"close", "EIO", output_close, 57},
      {"close", "ENOSPC", output_close, 61},
      {"renameat", "EIO", 1, 57},
      {"renameat", "ENOSPC", 1, 61},
      {"renameat", "EROFS", 1, 70},
      {"renameat", "EBUSY", 1, 70},
      {"renameat", "EXDEV", 1, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.syscall) + " fails with " + c.error);
    write_file(dir / "fw.bin", old.image);
    const ChildResult r = run_child(
        {strace, "-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + c.syscall, "-e",
         std::string("inject=") + c.syscall + ":error=" + c.error +
             ":when=" + std::to_string(c.when),
         "--", ROMSIFT_BINARY, "fw.exe", "fw.bin"},
        in_dir);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.out.find("Done OK."), std::string::npos) << r.out;
    const std::vector<std::string> lines = plain_lines(r.out);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[lines.size() - 6], "Error " + std::to_string(c.status) + " has occured. ");
    EXPECT_EQ(read_file(dir / "fw.bin"), old.image);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"fw.exe", "fw.bin"}));
  }
  // The folder's flush comes after the rename: its failure is ignored.
  write_file(dir / "fw.bin", old.image);
  const ChildResult r =
      run_child({strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                 "inject=fsync:error=EIO:when=2", "--", ROMSIFT_BINARY, "fw.exe", "fw.bin"},
                in_dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(dir / "fw.bin"), now.image);
}

/// The source under another identity: an overlay mount shows the folder's files with another
/// device number, so only their bytes tell that the output is the source; a plain copy of the
/// source is refused the same way. Either ends in 55 and both files keep every byte.
TEST(ReplaceWhole, TheSourceThroughAnotherMountOrAsACopyIsRefused) {
  const Flasher f = flasher_with_image(15, 262144);
  ScratchDirectory dir;
  write_file(dir / "fw.exe", f.bytes);
  std::filesystem::copy_file(dir / "fw.exe", dir / "copy.exe");
  std::vector<std::pair<std::string, std::string>> runs = {{dir / "fw.exe", dir / "copy.exe"}};
  const std::string lower = dir / "lo";
  const std::string merged = dir / "mg";
  for (const char* sub : {"lo", "up", "wk", "mg"}) std::filesystem::create_directory(dir / sub);
  write_file(lower + "/fw.exe", f.bytes);
  std::string options = "lowerdir=" + lower;
  options += ",upperdir=" + (dir / "up");
  options += ",workdir=" + (dir / "wk");
  const bool mounted = ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) == 0;
  if (mounted) runs.emplace_back(merged + "/fw.exe", lower + "/fw.exe");
  for (const auto& [source, output] : runs) {
    SCOPED_TRACE(::testing::Message() << source << " " << output);
    const ChildResult r = run_child({ROMSIFT_BINARY, source, output});
    EXPECT_EQ(r.status, 55) << r.out;
    EXPECT_EQ(r.out.find("Done OK."), std::string::npos);
    EXPECT_EQ(read_file(source), f.bytes);
    EXPECT_EQ(read_file(output), f.bytes);
  }
  if (mounted) {
    ::umount2(merged.c_str(), MNT_DETACH);
  } else {
    GTEST_SKIP() << "an overlay mount could not be made here (it needs CAP_SYS_ADMIN); only the "
                    "plain copy was run";
  }
}

/// A source cut short between the search and the copy: the copy reads come back short, which is
/// error 57; the target keeps its bytes. The first write is held back long enough for the source
/// to be cut under the run once its temporary file exists.
TEST(ReplaceWhole, ASourceCutShortUnderTheRunIsADeviceError) {
  std::string why;
  const std::string strace = usable_strace(why);
  if (strace.empty()) GTEST_SKIP() << why;
  const Flasher old = flasher_with_image(16, 262144);
  const Flasher now = flasher_with_image(17, 262144);
  ScratchDirectory dir;
  write_file(dir / "fw.exe", now.bytes);
  write_file(dir / "fw.bin", old.image);
  ChildOptions in_dir;
  in_dir.cwd = dir.path();
  // The copy has begun once a temporary file is beside the target (or the target was emptied).
  const auto copy_begun = [&] {
    return has_temporary_file(dir.path()) || read_file(dir / "fw.bin") != old.image;
  };
  std::thread cutter([&] {
    for (int waited = 0; waited < 2000 && !copy_begun(); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::filesystem::resize_file(dir / "fw.exe", 200000);
  });
  const ChildResult r = run_child(
      {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
       "inject=pwrite64:delay_enter=2000000:when=1", "--", ROMSIFT_BINARY, "fw.exe", "fw.bin"},
      in_dir);
  cutter.join();
  EXPECT_EQ(r.status, 57) << r.out;
  EXPECT_EQ(r.out.find("Done OK."), std::string::npos);
  EXPECT_EQ(read_file(dir / "fw.bin"), old.image);
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"fw.exe", "fw.bin"}));
}

/// A writer that has the flasher mapped MAP_SHARED changes bytes of the image in a loop, which
/// moves neither its size nor its times: the spans copied, read again before the commit, tell
/// it. Every run ends with 57, the old image stays and no temporary file is left.
TEST(ReplaceWhole, AFlasherChangedThroughASharedMappingIsADeviceError) {
  const Flasher old = flasher_with_image(20, 262144);
  const Flasher now = flasher_with_image(21, 262144);
  ScratchDirectory dir;
  write_file(dir / "fw.exe", now.bytes);
  write_file(dir / "fw.bin", old.image);
  // Set by the test when the writer is to stop; shared with the writer's process.
  void* const shared =
      ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  volatile int* const stop = static_cast<volatile int*>(shared);
  *stop = 0;
  const std::string flasher = dir / "fw.exe";
  std::thread writer([&] {
    run_in_child([&] {
      const int fd = ::open(flasher.c_str(), O_RDWR);
      if (fd < 0) ::_exit(1);
      void* const mapped =
          ::mmap(nullptr, now.bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (mapped == MAP_FAILED) ::_exit(1);
      auto* const bytes = static_cast<volatile std::uint8_t*>(mapped);
      // Bytes inside the image's banks, away from their headers and the typical string, so that
      // the search still finds it.
      for (std::uint8_t round = 1; *stop == 0; ++round) {
        for (std::size_t at = 100000 + 1000; at < 100000 + 262144 - 64; at += 4096) {
          bytes[at] = round;
        }
      }
      ::_exit(0);
    });
  });
  // The writer is at work once the flasher no longer holds its own bytes.
  for (int waited = 0; waited < 2000 && read_file(dir / "fw.exe") == now.bytes; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ChildOptions in_dir;
  in_dir.cwd = dir.path();
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    in_dir.errors = ChildOptions::Errors::Pipe;
    const ChildResult r = run_child({ROMSIFT_BINARY, "fw.exe", "fw.bin"}, in_dir);
    EXPECT_EQ(r.status, 57) << r.out;
    EXPECT_EQ(r.out.find("Done OK."), std::string::npos);
    EXPECT_EQ(r.err,
              "romsift: error 57 (Device I/O error): \"fw.exe\" changed while it was read\n");
    EXPECT_EQ(read_file(dir / "fw.bin"), old.image);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"fw.exe", "fw.bin"}));
  }
  *stop = 1;
  writer.join();
  ::munmap(shared, sizeof(int));
}

/// Two runs on one output at once, the first slowed down at every write: each writes its own
/// temporary file, so the output ends up as one of the two images, whole.
TEST(ReplaceWhole, TwoRunsOnOneOutputLeaveOneWholeImage) {
  std::string why;
  const std::string strace = usable_strace(why);
  if (strace.empty()) GTEST_SKIP() << why;
  const Flasher slow = flasher_with_image(18, 262144);
  const Flasher fast = flasher_with_image(19, 262144);
  ScratchDirectory dir;
  write_file(dir / "slow.exe", slow.bytes);
  write_file(dir / "fast.exe", fast.bytes);
  ChildOptions in_dir;
  in_dir.cwd = dir.path();
  ChildResult slow_run;
  std::thread first([&] {
    slow_run =
        run_child({strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                   "inject=pwrite64:delay_enter=60000", "--", ROMSIFT_BINARY, "slow.exe", "fw.bin"},
                  in_dir);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const ChildResult fast_run = run_child({ROMSIFT_BINARY, "fast.exe", "fw.bin"}, in_dir);
  first.join();
  EXPECT_EQ(slow_run.status, 0) << slow_run.out;
  EXPECT_EQ(fast_run.status, 0) << fast_run.out;
  const std::optional<Bytes> target = read_file(dir / "fw.bin");
  ASSERT_TRUE(target);
  EXPECT_TRUE(*target == slow.image || *target == fast.image)
      << "the output matches neither image (" << target->size() << " bytes)";
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"slow.exe", "fast.exe", "fw.bin"}));
}

/// Names planted for the run's own process number, as another user of a shared folder could plant
/// them: the random part of the temporary name passes them by, also when the system gives no
/// random bytes and the clock serves. The name has its form either way, with the run's process
/// number, and the planted files stay as they are.
TEST(ReplaceWhole, NamesPlantedForTheRunsProcessNumberDoNotHinder) {
  const Flasher old = flasher_with_image(20, 262144);
  const Flasher now = flasher_with_image(21, 262144);
  std::string why;
  const std::string strace = usable_strace(why);
  const struct {
    const char* name;
    const char* random_fails_with;  // getrandom's error; none: it works
  } cases[] = {
      {"random bytes from the system", nullptr},
      {"no getrandom on this kernel", "ENOSYS"},
      {"the random pool not ready yet", "EAGAIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (strace.empty() && c.random_fails_with != nullptr) {
      std::printf("[ skipped ] %s: %s\n", c.name, why.c_str());
      continue;
    }
    ScratchDirectory dir;
    ScratchDirectory logs;
    write_file(dir / "fw.exe", now.bytes);
    write_file(dir / "fw.bin", old.image);
    std::vector<std::string> argv;
    if (!strace.empty()) {
      argv = {strace, "-f", "-qq", "-o", logs / "trace.log", "-e", "trace=getrandom,renameat"};
      if (c.random_fails_with != nullptr) {
        argv.push_back("-e");
        argv.push_back(std::string("inject=getrandom:error=") + c.random_fails_with);
      }
      argv.push_back("--");
    }
    // The shell's process number is the program's: exec keeps it.
    for (const std::string& a :
         {std::string("/bin/sh"), std::string("-c"),
          std::string("for i in $(seq 1 300); do : >.romsift-$$-$i.tmp; done; "
                      "exec \"$0\" fw.exe fw.bin"),
          std::string(ROMSIFT_BINARY)})
      argv.push_back(a);
    ChildOptions in_dir;
    in_dir.cwd = dir.path();
    const ChildResult r = run_child(argv, in_dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(plain_lines(r.out).back(), "Done OK.");
    EXPECT_EQ(read_file(dir / "fw.bin"), now.image);
    std::set<std::string> names = entries(dir.path());
    EXPECT_EQ(names.size(), 302u);
    names.erase("fw.exe");
    names.erase("fw.bin");
    for (const std::string& name : names) {
      EXPECT_EQ(read_file(dir / name), Bytes{}) << name;
    }
    if (strace.empty()) continue;
    // "PID  renameat(4, ".romsift-PID-R.tmp", 4, "fw.bin") = 0": the run's own number, 16 hex
    // digits, in the folder the run keeps open.
    const std::regex renamed(
        R"(^([0-9]+) +renameat\(([0-9]+), "\.romsift-([0-9]+)-[0-9a-f]{16}\.tmp", \2, "fw\.bin"\) = 0$)");
    std::ifstream trace(logs / "trace.log");
    int renames = 0;
    for (std::string line; std::getline(trace, line);) {
      if (line.find("renameat(") == std::string::npos) continue;
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, renamed)) << line;
      EXPECT_EQ(m[1], m[3]) << line;
      ++renames;
    }
    EXPECT_EQ(renames, 1);
  }
}

}  // namespace
}  // namespace romsift::testing
