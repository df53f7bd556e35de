// Real faults on real files, met by the built program as root and as an unprivileged user:
// a full device, a file-size limit, an interrupt, refused access, directories, missing
// directories, the source reached again through links, and malformed names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "benq/marker.h"
#include "support/child_process.h"
#include "support/flasher_builder.h"
#include "support/program_texts.h"
#include "support/real_files.h"
#include "typed/signatures.h"

namespace romsift::testing {
namespace {

const std::vector<std::uint8_t>& source_bytes() {
  static const std::vector<std::uint8_t> bytes = generic_flasher();
  return bytes;
}

std::vector<std::uint8_t> image_prefix(std::size_t n) {
  return slice(source_bytes(), 37857, static_cast<Position>(n));
}

enum class User { Root, Nobody };

struct RealFault {
  const char* name;
  /// Lays out the scratch directory beside the source fw.exe.
  std::function<void(const ScratchDirectory&)> setup;
  std::string source;
  std::string output;
  /// Expected exit status for root and for nobody.
  int as_root;
  int as_nobody;
  /// The output's expected bytes after the run (none: it must not exist), for root and nobody.
  std::function<std::optional<std::vector<std::uint8_t>>(User)> output_after;
  std::optional<rlim_t> file_size_limit = std::nullopt;
  /// SIGINT delivered at this write of the image (the run goes through strace).
  std::optional<int> interrupt_at_write = std::nullopt;
  /// The folder "full" is a device of its own with no room left, laid out before setup.
  bool on_full_device = false;
};

/// Fills the folder's device: a file that takes every byte still free.
void fill_device(const std::string& folder) {
  const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::vector<char> block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

/// A writable output of three bytes in a folder the unprivileged user may not write.
void lock_writable_output(const std::string& folder) {
  write_file(folder + "/out.bin", {1, 2, 3});
  ::chmod((folder + "/out.bin").c_str(), 0666);
  ::chmod(folder.c_str(), 0555);
}

const auto kNoOutput = [](User) { return std::optional<std::vector<std::uint8_t>>(); };

/// A good image from an earlier run, of another flasher.
std::vector<std::uint8_t> earlier_image() {
  FlasherBuilder flasher(70000, FlasherBuilder::Filler::Noise, 7);
  flasher.generic_image(1, 65536);
  return slice(flasher.bytes(), 1, 65536);
}
const auto kWholeImage = [](User) { return std::optional(image_prefix(262144)); };

std::vector<RealFault> cases() {
  std::vector<RealFault> all = {
      {"full device", [](const ScratchDirectory&) {}, "fw.exe", "/dev/full", 61, 61, kNoOutput},
      // A file-size limit leaves no part of the new image: an earlier image keeps its bytes.
      {"file-size limit mid-write, over an earlier image",
       [](const ScratchDirectory& d) {
         write_file(d / "out.bin", earlier_image());
         ::chmod((d / "out.bin").c_str(), 0666);
       },
       "fw.exe", "out.bin", 61, 61, [](User) { return std::optional(earlier_image()); },
       rlim_t{40000}},
      {"file-size limit at a block's end", [](const ScratchDirectory&) {}, "fw.exe", "out.bin", 61,
       61, kNoOutput, rlim_t{32768}},
      {"read-only output file",
       [](const ScratchDirectory& d) {
         write_file(d / "out.bin", {1, 2, 3});
         ::chmod((d / "out.bin").c_str(), 0444);
       },
       "fw.exe", "out.bin", 0, 75,
       [](User u) {
         return u == User::Root ? std::optional(image_prefix(262144))
                                : std::optional(std::vector<std::uint8_t>{1, 2, 3});
       }},
      {"output in a directory that may not be written",
       [](const ScratchDirectory& d) {
         std::filesystem::create_directory(d / "locked");
         ::chmod((d / "locked").c_str(), 0555);
       },
       "fw.exe", "locked/out.bin", 0, 75,
       [](User u) { return u == User::Root ? std::optional(image_prefix(262144)) : std::nullopt; }},
      // No temporary file can be made there: the output is refused, never written in place,
      // whatever fault would have met the writes.
      {"writable output in a directory that may not be written",
       [](const ScratchDirectory& d) {
         std::filesystem::create_directory(d / "locked");
         lock_writable_output(d / "locked");
       },
       "fw.exe", "locked/out.bin", 0, 75,
       [](User u) {
         return u == User::Root ? std::optional(image_prefix(262144))
                                : std::optional(std::vector<std::uint8_t>{1, 2, 3});
       }},
      {"writable output in a directory that may not be written, under a file-size limit",
       [](const ScratchDirectory& d) {
         std::filesystem::create_directory(d / "locked");
         lock_writable_output(d / "locked");
       },
       "fw.exe", "locked/out.bin", 61, 75,
       [](User) {
         return std::optional(std::vector<std::uint8_t>{1, 2, 3});
       },
       rlim_t{40000}},
      {"writable output in a directory that may not be written, interrupted at write 8",
       [](const ScratchDirectory& d) {
         std::filesystem::create_directory(d / "locked");
         lock_writable_output(d / "locked");
       },
       "fw.exe", "locked/out.bin", 128 + SIGINT, 75,
       [](User) {
         return std::optional(std::vector<std::uint8_t>{1, 2, 3});
       },
       std::nullopt, 8},
      {"writable output in a directory that may not be written, on a full device",
       [](const ScratchDirectory& d) {
         write_file(d / "full/out.bin", {1, 2, 3});
         fill_device(d / "full");
         ::chmod((d / "full/out.bin").c_str(), 0666);
         ::chmod((d / "full").c_str(), 0555);
       },
       "fw.exe", "full/out.bin", 61, 75,
       [](User) {
         return std::optional(std::vector<std::uint8_t>{1, 2, 3});
       },
       std::nullopt, std::nullopt, true},
      {"writable output on a full device",
       [](const ScratchDirectory& d) {
         write_file(d / "full/out.bin", {1, 2, 3});
         fill_device(d / "full");
         ::chmod((d / "full/out.bin").c_str(), 0666);
         ::chmod((d / "full").c_str(), 0777);
       },
       "fw.exe", "full/out.bin", 61, 61,
       [](User) {
         return std::optional(std::vector<std::uint8_t>{1, 2, 3});
       },
       std::nullopt, std::nullopt, true},
      {"unreadable source", [](const ScratchDirectory& d) { ::chmod((d / "fw.exe").c_str(), 0); },
       "fw.exe", "out.bin", 0, 75,
       [](User u) { return u == User::Root ? std::optional(image_prefix(262144)) : std::nullopt; }},
      {"source in a directory that may not be searched",
       [](const ScratchDirectory& d) {
         std::filesystem::create_directory(d / "closed");
         write_file(d / "closed/fw.exe", source_bytes());
         ::chmod((d / "closed").c_str(), 0600);
       },
       "closed/fw.exe", "out.bin", 0, 75,
       [](User u) { return u == User::Root ? std::optional(image_prefix(262144)) : std::nullopt; }},
      {"directory as source",
       [](const ScratchDirectory& d) { std::filesystem::create_directory(d / "dir"); }, "dir",
       "out.bin", 75, 75, kNoOutput},
      {"directory as output",
       [](const ScratchDirectory& d) { std::filesystem::create_directory(d / "dir"); }, "fw.exe",
       "dir", 75, 75, kNoOutput},
      {"missing directory of the source", [](const ScratchDirectory&) {}, "nodir/fw.exe", "out.bin",
       76, 76, kNoOutput},
      {"missing directory of the output", [](const ScratchDirectory&) {}, "fw.exe", "nodir/out.bin",
       76, 76, kNoOutput},
      {"missing source", [](const ScratchDirectory&) {}, "gone.exe", "out.bin", 53, 53, kNoOutput},
      // Only a regular file that standard output is written to could be the source: the pipe
      // that takes the lines is no flasher, and says so in the error report.
      {"standard output's pipe as source", [](const ScratchDirectory&) {}, "/dev/stdout", "out.bin",
       75, 75, kNoOutput},
      {"output is the source through a symbolic link",
       [](const ScratchDirectory& d) { std::filesystem::create_symlink("fw.exe", d / "out.bin"); },
       "fw.exe", "out.bin", 55, 55, [](User) { return std::optional(source_bytes()); }},
      {"output is the source through a hard link",
       [](const ScratchDirectory& d) {
         std::filesystem::create_hard_link(d / "fw.exe", d / "out.bin");
       },
       "fw.exe", "out.bin", 55, 55, [](User) { return std::optional(source_bytes()); }},
      {"output is the source by another spelling",
       [](const ScratchDirectory& d) { std::filesystem::create_directory(d / "dir"); }, "fw.exe",
       "./dir/../fw.exe", 55, 55, [](User) { return std::optional(source_bytes()); }},
      {"named pipe as source, with no writer",
       [](const ScratchDirectory& d) { ::mkfifo((d / "pipe").c_str(), 0666); }, "pipe", "out.bin",
       75, 75, kNoOutput},
      {"named pipe as output, with no reader",
       [](const ScratchDirectory& d) {
         ::mkfifo((d / "pipe").c_str(), 0666);
         ::chmod((d / "pipe").c_str(), 0666);
       },
       "fw.exe", "pipe", 67, 67, kNoOutput},
      {"a good run, for comparison", [](const ScratchDirectory&) {}, "fw.exe", "out.bin", 0, 0,
       kWholeImage},
  };
  // Every control byte the command tail passes on (CR ends it) and every forbidden character,
  // in the output name and in the source name.
  std::string bad = "*?\"+,;<=>[]|";
  for (char c = 1; c < 0x20; ++c) {
    if (c != '\r') bad += c;
  }
  for (char c : bad) {
    const std::string name = std::string("a") + c + "b";
    all.push_back({"malformed output name", [](const ScratchDirectory&) {}, "fw.exe", name, 64, 64,
                   kNoOutput});
    all.push_back({"malformed source name", [](const ScratchDirectory&) {}, name, "out.bin", 64, 64,
                   kNoOutput});
  }
  all.push_back({"colon after the second byte", [](const ScratchDirectory&) {}, "fw.exe", "ab:c",
                 64, 64, kNoOutput});
  return all;
}

std::string printable(const std::string& name) {
  std::string out;
  for (char c : name)
    out += c < 0x20 ? "\\x" + std::to_string(static_cast<int>(c)) : std::string(1, c);
  return out;
}

TEST(RealFaults, EachEndsInItsErrorAndKeepsTheCompletedWrites) {
  const bool root = ::geteuid() == 0;
  // A copy of the program that every user may run, wherever the build tree lies (a checkout
  // under /root is closed to nobody).
  ScratchDirectory bin;
  const std::string program = bin / "romsift";
  std::filesystem::copy_file(ROMSIFT_BINARY, program);
  ::chmod(program.c_str(), 0755);
  std::string why;
  const std::string strace = usable_strace(why);
  int runs = 0;
  for (const User user : {User::Root, User::Nobody}) {
    if (user == User::Root && !root) continue;  // as an ordinary user, the Nobody pass covers it
    if (user == User::Nobody && root && !nobody()) continue;
    for (const RealFault& c : cases()) {
      const bool unprivileged = user == User::Nobody;
      SCOPED_TRACE(std::string(c.name) + " (" + printable(c.source) + " " + printable(c.output) +
                   ") as " + (unprivileged ? "an unprivileged user" : "root"));
      ScratchDirectory dir;
      write_file(dir / "fw.exe", source_bytes());
      ::chmod((dir / "fw.exe").c_str(), 0644);
      std::vector<std::string> argv = {program, c.source, c.output};
      if (c.interrupt_at_write) {
        if (strace.empty()) {
          std::printf("[ skipped ] %s: %s\n", c.name, why.c_str());
          continue;
        }
        argv.insert(
            argv.begin(),
            {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
             "inject=pwrite64:signal=SIGINT:when=" + std::to_string(*c.interrupt_at_write), "--"});
      }
      const std::string device = dir / "full";
      if (c.on_full_device) {
        std::filesystem::create_directory(device);
        if (::mount("tmpfs", device.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) {
          std::printf(
              "[ skipped ] %s: a small device could not be mounted here (it needs "
              "CAP_SYS_ADMIN)\n",
              c.name);
          continue;
        }
      }
      c.setup(dir);
      // The output's own folder, when it is not the scratch directory: nothing may be left there.
      const std::size_t slash = c.output.rfind('/');
      std::string folder = slash == std::string::npos || c.output.starts_with("/dev/")
                               ? std::string()
                               : dir / c.output.substr(0, slash);
      if (!std::filesystem::is_directory(folder)) folder.clear();
      const std::set<std::string> laid_out = entries(dir.path());
      const std::set<std::string> laid_out_in_folder =
          folder.empty() ? std::set<std::string>() : entries(folder);
      ChildOptions options;
      options.cwd = dir.path();
      options.file_size_limit = c.file_size_limit;
      options.as_nobody = unprivileged && root;
      options.timeout_seconds = 60;
      options.errors = ChildOptions::Errors::Pipe;
      const ChildResult r = run_child(argv, options);
      ++runs;
      const int expected = unprivileged ? c.as_nobody : c.as_root;
      EXPECT_EQ(r.status, expected) << r.out;
      const std::vector<std::string> lines = plain_lines(r.out);
      if (expected != 0 && expected < 128) {
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(lines[lines.size() - 6], error_line(expected));
        // One cause line behind the report, naming the source or the output as typed.
        EXPECT_TRUE(r.err.starts_with(cause_prefix(expected))) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(r.err.find(romsift::quoted(c.source)) != std::string::npos ||
                    r.err.find(romsift::quoted(c.output)) != std::string::npos)
            << r.err;
      } else if (expected == 0 && c.output_after(user)) {
        EXPECT_EQ(lines.back(), "Done OK.");
      }
      if (c.output != "/dev/full") {
        EXPECT_EQ(read_file(dir / c.output), c.output_after(user));
      }
      // The source is never changed, and nothing else appears beside it or the output.
      ::chmod((dir / "fw.exe").c_str(), 0644);
      EXPECT_EQ(read_file(dir / "fw.exe"), source_bytes());
      std::set<std::string> expected_entries = laid_out;
      std::set<std::string> expected_in_folder = laid_out_in_folder;
      if (c.output_after(user)) {
        (folder.empty() ? expected_entries : expected_in_folder)
            .insert(c.output.substr(slash == std::string::npos ? 0 : slash + 1));
      }
      EXPECT_EQ(entries(dir.path()), expected_entries);
      if (!folder.empty()) {
        EXPECT_EQ(entries(folder), expected_in_folder);
      }
      if (c.on_full_device) ::umount2(device.c_str(), MNT_DETACH);
    }
  }
  std::printf("[ real faults ] %d runs of the built program\n", runs);
}

/// What standard error is told for real faults: what was being done, the name as typed and the
/// host's own message.
TEST(RealFaults, CausesHoldTheHostsMessage) {
  const struct {
    const char* name;
    std::function<void(const ScratchDirectory&)> setup;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"missing source",
       [](const ScratchDirectory&) {},
       {"Gone.exe", "out.bin"},
       "romsift: error 53 (File not found): cannot open \"Gone.exe\": No such file or directory"},
      {"missing directory of the output",
       [](const ScratchDirectory&) {},
       {"fw.exe", "nodir/fw.bin"},
       "romsift: error 76 (Path not found): cannot create \"nodir/fw.bin\": No such file or "
       "directory"},
      {"full device",
       [](const ScratchDirectory&) {},
       {"fw.exe", "/dev/full"},
       "romsift: error 61 (Disk full): cannot write \"/dev/full\": only 0 of 16384 bytes fitted "
       "(the disk is full or a size limit was reached)"},
      {"directory as output",
       [](const ScratchDirectory& d) { std::filesystem::create_directory(d / "Dir"); },
       {"fw.exe", "Dir"},
       "romsift: error 75 (Path/File access error): cannot open for writing \"Dir\": Is a "
       "directory"},
      {"named pipe as output, with no reader",
       [](const ScratchDirectory& d) { ::mkfifo((d / "pipe").c_str(), 0666); },
       {"fw.exe", "pipe"},
       "romsift: error 67 (Too many files): cannot open for writing \"pipe\": No such device or "
       "address"},
      {"the flasher as the output",
       [](const ScratchDirectory&) {},
       {"fw.bin", "fw.exe"},
       "romsift: error 75 (Path/File access error): \"fw.exe\" is a program (it begins with "
       "MZ); it is never replaced"},
      {"a name with a control byte",
       [](const ScratchDirectory&) {},
       {"fw.exe", "a\x1b[2Jb"},
       "romsift: error 64 (Bad file name): \"a\\x1B[2Jb\": the byte 1B is not allowed in a name"
       "; give the file a name without that byte, or a link to it with such a name"},
  };
  // A flasher that begins with MZ and an image found in fw.bin, for the swapped names.
  FlasherBuilder flasher(100000);
  flasher.put(1, "MZ");
  flasher.generic_image(16385, 65536);
  const std::vector<std::uint8_t> program = flasher.take();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    write_file(dir / "fw.exe", program);
    write_file(dir / "fw.bin", slice(program, 16385, 65536));
    c.setup(dir);
    ChildOptions options;
    options.cwd = dir.path();
    options.errors = ChildOptions::Errors::Pipe;
    std::vector<std::string> argv = {ROMSIFT_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ChildResult r = run_child(argv, options);
    EXPECT_EQ(r.err, c.line + "\n");
    EXPECT_TRUE(r.out.ends_with(plain_report(r.status))) << r.out;
    EXPECT_EQ(read_file(dir / "fw.exe"), program);
  }
}

/// A file-size limit met by each kind of output: every file written before keeps all its bytes,
/// the one being written never appears.
TEST(RealFaults, AFileSizeLimitKeepsEveryEarlierFileAndNoPartOfTheCutOne) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    Bytes source;
    rlim_t limit;
    /// The files afterwards and their bytes.
    std::vector<std::pair<std::string, Bytes>> files;
  };
  FlasherBuilder typed(400000);
  typed.typed_piece(1, 1, 65536);
  typed.typed_piece(2, 120001, 131072, true, 100);
  FlasherBuilder benq(200000);
  for (Position marker = 50001, i = 0; i < 3; ++i, marker += 30 + 32768)
    benq.put(marker, kBenqMarker);
  const Case cases[] = {
      {"nothing may be written", source_bytes(), 0, {}},
      {"the second piece is cut",
       typed.bytes(),
       100000,
       {{"fw.bin", slice(typed.bytes(), 1, 65536)}}},
      {"the second BenQ chunk is cut", benq.bytes(), 50000, {}},
  };
  ScratchDirectory bin;
  const std::string program = bin / "romsift";
  std::filesystem::copy_file(ROMSIFT_BINARY, program);
  ::chmod(program.c_str(), 0755);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    write_file(dir / "fw.exe", c.source);
    ChildOptions options;
    options.cwd = dir.path();
    options.file_size_limit = c.limit;
    const ChildResult r = run_child({program, "fw.exe", "fw.bin"}, options);
    EXPECT_EQ(r.status, 61) << r.out;
    EXPECT_EQ(read_file(dir / "fw.exe"), c.source);
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(read_file(dir / name), bytes) << name;
    EXPECT_FALSE(read_file(dir / "fw.bi1"));
    EXPECT_EQ(entries(dir.path()).size(), c.files.size() + 1);
  }
}

}  // namespace
}  // namespace romsift::testing
