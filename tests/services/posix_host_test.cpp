#include "services/posix_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace romsift {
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
  const int probe = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no pseudo-terminal on this host";
  ::close(probe);
  const struct {
    int signal_number;
    std::optional<const char*> no_color;
    bool ignored_before;  // the caller already ignores the signal
    std::string_view out;
    int killed_by;  // 0: the process survives the signal
  } cases[] = {
      {SIGTERM, std::nullopt, false, "\x1b[0m", SIGTERM},
      {SIGINT, std::nullopt, false, "\x1b[0m", SIGINT},
      {SIGHUP, std::nullopt, false, "\x1b[0m", SIGHUP},
      {SIGTERM, "1", false, "", SIGTERM},  // no colours, nothing to reset
      {SIGINT, std::nullopt, true, "", 0},
  };
  for (const auto& c : cases) {
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.no_color) {
        ::setenv("NO_COLOR", *c.no_color, 1);
      } else {
        ::unsetenv("NO_COLOR");
      }
      std::signal(c.signal_number, c.ignored_before ? SIG_IGN : SIG_DFL);
      prepare_process();
      ::raise(c.signal_number);
      ::_exit(0);
    }
    std::string out;
    char buffer[256];
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(out, c.out) << c.signal_number;
    if (c.killed_by != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.killed_by) << c.signal_number;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.signal_number;
    }
  }
}

}  // namespace
}  // namespace romsift
