#include "services/posix_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace romsift::testing {
namespace {

TEST(HostCommandTail, ArgumentsJoinedBySingleSpaces) {
  const struct {
    std::vector<const char*> args;
    std::string tail;
  } cases[] = {
      {{}, ""},
      {{"fw.exe"}, "fw.exe"},
      {{"fw.exe", "out.bin"}, "fw.exe out.bin"},
      {{"Fw.Exe", "Out.Bin"}, "Fw.Exe Out.Bin"},  // case is kept here
      {{"fw.exe", "out", "bin"}, "fw.exe out bin"},
      // An argument that holds spaces keeps them; the start-up splits at the first one.
      {{"fw.exe out.bin"}, "fw.exe out.bin"},
      {{"fw.exe", "  out.bin  "}, "fw.exe   out.bin  "},
      {{"", "fw.exe"}, " fw.exe"},
      {{"fw.exe", ""}, "fw.exe "},
      {{"fw.exe\tout.bin"}, "fw.exe\tout.bin"},
      {{"/thanx"}, "/thanx"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"romsift"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(command_tail(static_cast<int>(argv.size()), argv.data()), c.tail)
        << '"' << c.tail << '"';
  }
}

TEST(PrepareProcess, InterruptingSignalResetsTheTerminalFirst) {
  if (!have_pseudo_terminal()) GTEST_SKIP() << "no pseudo-terminal on this host";
  const struct {
    int signal_number;
    std::optional<std::string> no_color;
    bool ignored_before;  // the caller already ignores the signal
    std::string_view out;
    int status;  // 128 + the signal that ends the process, 0 when it survives the signal
  } cases[] = {
      {SIGTERM, std::nullopt, false, "\x1b[0m", 128 + SIGTERM},
      {SIGINT, std::nullopt, false, "\x1b[0m", 128 + SIGINT},
      {SIGHUP, std::nullopt, false, "\x1b[0m", 128 + SIGHUP},
      {SIGTERM, "1", false, "", 128 + SIGTERM},  // no colours, nothing to reset
      {SIGINT, std::nullopt, true, "", 0},
  };
  for (const auto& c : cases) {
    ChildOptions options;
    options.output = ChildOptions::Output::Terminal;
    options.no_color = c.no_color;
    options.timeout_seconds = 10;
    const ChildResult r = run_in_child(
        [&c] {
          std::signal(c.signal_number, c.ignored_before ? SIG_IGN : SIG_DFL);
          prepare_process();
          ::raise(c.signal_number);
        },
        options);
    EXPECT_EQ(r.out, c.out) << c.signal_number;
    EXPECT_EQ(r.status, c.status) << c.signal_number;
  }
}

TEST(PrepareProcess, ClosedStandardDescriptorThatCannotBeFilledEndsAtOnce) {
  // Standard input and error closed, and no descriptor may be opened: /dev/null cannot take
  // their place, so the process ends with 57 before anything could land on them.
  ChildOptions options;
  options.timeout_seconds = 10;
  const ChildResult r = run_in_child(
      [] {
        ::close(STDIN_FILENO);
        ::close(STDERR_FILENO);
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(126);
        prepare_process();
        static constexpr char kWentOn[] = "went on";
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, kWentOn, sizeof kWentOn - 1);
      },
      options);
  EXPECT_EQ(r.status, 57);
  EXPECT_EQ(r.out, "");
  // With room for them, the closed descriptors are filled and the process goes on.
  const ChildResult filled = run_in_child(
      [] {
        ::close(STDIN_FILENO);
        ::close(STDERR_FILENO);
        prepare_process();
        if (::fcntl(STDIN_FILENO, F_GETFD) < 0 || ::fcntl(STDERR_FILENO, F_GETFD) < 0) ::_exit(1);
      },
      options);
  EXPECT_EQ(filled.status, 0);
}

}  // namespace
}  // namespace romsift::testing
